/*
 * Fetches records, data bytes and PIDs from the view and the database for the search code. Each
 * free function gets an object, treats success with a null pointer as E_FAIL, and turns other
 * success codes into S_OK. ViewRowReader adds a window of cached rows and falls back to
 * ReadViewRow for rows it must not or could not cache.
 */
#include "application/winapp/search/SearchRows.h"

#include <algorithm>

#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"

namespace search {

HRESULT ReadViewRow(UsbDB::IUsbViewDatabase* view, ULONG row, UsbDB::ViewRowRecord* out) {
  ComPtr<UsbDB::IUsbViewItem> item;
  HRESULT hr = view->GetItem(row, &item, FALSE);
  if (FAILED(hr)) return hr;
  if (!item) return E_FAIL;
  hr = item->GetRecord(out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ViewRowReader::Read(ULONG row, UsbDB::ViewRowRecord* out) {
  // One unsigned comparison tests both ends: with first_ 100, row 99 wraps to 0xFFFFFFFF and
  // misses. An empty window never matches.
  if (row - first_ < count_) {
    *out = rows_[row - first_];
    return S_OK;
  }
  const ULONG rows = view_->GetRowCount();
  // The view's last row, or one beyond it, bypasses the window, so a row that may still change is
  // never cached.
  if (row + 1 >= rows) return ReadViewRow(view_, row, out);
  // Walking backward the window ends at the row, otherwise it starts there.
  const ULONG start = count_ && row < first_ ? (row + 1 >= kWindow ? row + 1 - kWindow : 0) : row;
  // Stops short of the last row. Walking back from a window at 1000 to row 999 gives start 744
  // and, if enough rows follow, n 256, covering 744 to 999.
  ULONG n = std::min<ULONG>(kWindow, rows - 1 - start);
  UsbDB::IUsbViewItem* items[kWindow];
  // Emptied before rows_ is overwritten, so a failure midway leaves no window mixing old and new
  // rows.
  count_ = 0;
  HRESULT hr = view_->GetItems(start, &n, items, FALSE);
  if (FAILED(hr)) return hr;
  // Every item is released even after a GetRecord failure; only the reading stops.
  for (ULONG i = 0; i < n; ++i) {
    if (SUCCEEDED(hr)) hr = items[i]->GetRecord(&rows_[i]);
    items[i]->Release();
  }
  if (FAILED(hr)) return hr;
  first_ = start;
  count_ = n;
  // GetItems may return fewer rows than asked for, leaving the wanted row outside the window.
  if (row - first_ >= count_) return ReadViewRow(view_, row, out);
  *out = rows_[row - first_];
  return S_OK;
}

HRESULT ReadTransaction(UsbDB::IUsbDataBase* database, ULONG index, UsbDB::TransactionRecord* out) {
  ComPtr<UsbDB::IUsbTransaction> t;
  HRESULT hr = database->GetTransaction(index, &t);
  if (FAILED(hr)) return hr;
  if (!t) return E_FAIL;
  hr = t->GetRecord(out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadDataBytes(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record,
                      ComPtr<UsbDB::IUsbPacket2>& packet, const BYTE** data, WORD* count) {
  HRESULT hr = database->GetPacket(GetTransactionPacketIndex(record, UsbDB::TRF_DATA), &packet);
  if (FAILED(hr)) return hr;
  if (!packet) return E_FAIL;
  hr = packet->GetData(data, count);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadPartPid(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record, BYTE part, BYTE* pid) {
  ComPtr<UsbDB::IUsbPacket2> packet;
  HRESULT hr = database->GetPacket(GetTransactionPacketIndex(record, part), &packet);
  if (FAILED(hr)) return hr;
  if (!packet) return E_FAIL;
  hr = packet->GetPid(pid);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace search
