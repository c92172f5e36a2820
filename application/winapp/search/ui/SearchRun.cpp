#include "application/winapp/search/ui/SearchRun.h"

#include <algorithm>
#include <memory>

namespace search::ui {

bool ContinuesLastResult(const SearchView& v) {
  if (!v.result || !v.result->HasCursor()) return false;
  if (v.currentRow < 0) return true;
  ComPtr<IFindPtr> cursor = ComPtr<IFindPtr>::Attach(v.result->GetCursor());
  ULONG row = 0;
  return SUCCEEDED(cursor->GetPosition(&row, nullptr)) && static_cast<std::int64_t>(row) == v.currentRow;
}

std::int64_t SearchOrigin(const SearchView& v, bool backward) {
  if (ContinuesLastResult(v)) {
    ComPtr<IFindPtr> cursor = ComPtr<IFindPtr>::Attach(v.result->GetCursor());
    ULONG row = 0;
    if (SUCCEEDED(cursor->GetPosition(&row, nullptr))) return row;
  }
  const std::int64_t count = v.view ? v.view->GetRowCount() : 0;
  if (v.currentRow >= 0 && v.currentRow < count) return v.currentRow;
  return backward ? std::max<std::int64_t>(count - 1, 0) : 0;
}

HRESULT MakeFindCursor(const SearchView& v, bool backward, bool data, ComPtr<IFindPtr>* out) {
  if (ContinuesLastResult(v)) {
    ComPtr<IFindPtr> cursor;
    cursor = ComPtr<IFindPtr>::Attach(v.result->GetCursor());
    // A data search goes on byte by byte; every other search row by row, also after a data
    // hit: stepping the bytes of a row would ask the method about the same row again.
    if (data) {
      if (cursor->IsRepeatModeOff()) cursor->SetRepeatMode(true, 0);
    } else if (!cursor->IsRepeatModeOff()) {
      cursor->SetRepeatMode(false, 0);
    }
    cursor->SetBackward(backward);
    const HRESULT hr = cursor->Step();
    if (hr != S_OK) return hr;
    *out = cursor;
    return S_OK;
  }
  ComPtr<IFindPtr> cursor;
  if (!CreateFindPtr(&cursor)) return E_OUTOFMEMORY;
  const ULONG count = v.view->GetRowCount();
  if (count == 0) return 1;
  const bool hasCurrent = v.currentRow >= 0 && static_cast<std::uint64_t>(v.currentRow) < count;
  const ULONG start = hasCurrent ? static_cast<ULONG>(v.currentRow) : backward ? count - 1 : 0;
  HRESULT hr = cursor->Init(v.database, v.view, start);
  if (FAILED(hr)) return hr;
  if (data) cursor->SetRepeatMode(true, 0);
  cursor->SetBackward(backward);
  if (hasCurrent && !data) {
    hr = cursor->Step();
    if (hr != S_OK) return hr;
  }
  *out = cursor;
  return S_OK;
}

HRESULT RunMatchLoop(IUsbMatchingMethod* method, IFindPtr* cursor, IStatusBar* status, ISearchProgress* progress,
                     bool dataLoop, CFindResult* out, bool* reportFailure, std::int64_t lastRow) {
  *reportFailure = false;
  if (status) status->SetText(kIdsReady, 0);
  const bool forward = cursor->IsForward();
  std::int64_t noted = progress->NowMs();
  bool shown = false, hit = false;
  for (;;) {
    ComPtr<IHilightItems> set;
    const HRESULT hr = method->Match(cursor, status, &set);
    if (FAILED(hr)) {
      *reportFailure = dataLoop || hr != E_ABORT;
      return hr;
    }
    if (hr == S_OK) {
      out->Set(cursor, set.Get());
      hit = true;
      break;
    }
    if (progress->NowMs() - noted > kPumpIntervalMs) {
      if (!shown) {
        progress->Show();
        shown = true;
      }
      if (progress->Pump()) break;
      noted = progress->NowMs();
    }
    const HRESULT step = cursor->Step();
    if (FAILED(step)) return step;
    if (step != S_OK) break;
    if (lastRow >= 0) {
      ULONG row = 0;
      if (FAILED(cursor->GetPosition(&row, nullptr))) break;
      const std::int64_t at = row;
      if (forward ? at > lastRow : at < lastRow) break;
    }
  }
  if (progress->Cancelled()) return E_ABORT;
  return hit ? S_OK : 1;
}

HRESULT RunSearch(const SearchView& v, IUsbMatchingMethod* method, bool backward, IStatusBar* status,
                  ISearchProgress* progress, CFindResult* out, bool* reportFailure) {
  *reportFailure = false;
  if (!v.view || v.view->GetRowCount() == 0) return 1;
  if (!method) return E_FAIL;
  ComPtr<IUnknown> data;
  const bool dataLoop = SUCCEEDED(method->QueryInterface(IUsbDataMatchingMethod::iid, data.PutVoid())) && data;
  // Where the view's cursor stands, to put it back when the run finds nothing.
  ComPtr<IFindPtr> kept;
  ULONG keptRow = 0;
  WORD keptOffset = 0;
  bool keptRepeat = false, keptForward = true;
  if (v.result && v.result->HasCursor()) {
    kept = ComPtr<IFindPtr>::Attach(v.result->GetCursor());
    if (FAILED(kept->GetPosition(&keptRow, &keptOffset))) kept = nullptr;
    else {
      keptRepeat = !kept->IsRepeatModeOff();
      keptForward = kept->IsForward();
    }
  }
  auto restore = [&] {
    if (!kept) return;
    if (FAILED(kept->Init(v.database, v.view, keptRow))) return;
    kept->SetRepeatMode(keptRepeat, keptRepeat ? keptOffset : 0);
    kept->SetBackward(!keptForward);
  };
  ComPtr<IFindPtr> cursor;
  HRESULT hr = MakeFindCursor(v, backward, dataLoop, std::addressof(cursor));
  if (hr != S_OK) {
    restore();
    return hr;
  }
  hr = method->Setup(v.database, v.view);
  if (FAILED(hr)) return hr;
  hr = RunMatchLoop(method, cursor.Get(), status, progress, dataLoop, out, reportFailure, v.lastRow);
  if (hr != S_OK) restore();
  return hr;
}

HRESULT RunSearchWithWrap(std::int64_t origin, std::int64_t rowCount, bool backward,
                          const std::function<HRESULT(std::int64_t lastRow)>& run,
                          const std::function<bool()>& askWrap) {
  const HRESULT hr = run(-1);
  const bool beganAtEdge = backward ? origin >= rowCount - 1 : origin <= 0;
  if (hr != 1 || beganAtEdge) return hr;
  return askWrap() ? run(origin) : E_ABORT;
}

}  // namespace search::ui
