// The view while its rows grow: notices of the view database and the image builder, the
// document's update hints, following the end, the prefetch scan of control traffic and the
// status text.
#include <wx/app.h>
#include <wx/event.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdio>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/mainwnd/DlgStatistic.h"
#include "application/winapp/mainwnd/QuickFilter.h"
#include "application/winapp/search/ui/BtnFrame.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "LogView_live.cpp";
constexpr int kLiveTimerMs = 500;
constexpr ULONG kPrefetchBudgetMs = 200;
// A capture failure on its way to the view; its int is the stage (0 posted, 1 after the stop).
wxDEFINE_EVENT(EVT_CAPTURE_ERROR_NOTICE, wxThreadEvent);

// Ends the statistics dialog that counts in the database, if one is up.
void CloseStatisticsOf(UsbDB::IUsbDataBase* db) {
  if (!db) return;
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<CDlgStatistic*>(window); dialog && dialog->IsModal() && dialog->Database() == db)
      dialog->CloseForReplacedDatabase();
}
}  // namespace

const LogViewMessages& ViewMessages() {
  using pelmor::ui::RegisterWindowMessage;
  static const LogViewMessages messages{
      RegisterWindowMessage("_KT_ViewDataBase_Notification_Event_"),
      RegisterWindowMessage("_KT_ViewDataBase_Notification_Error_"),
      RegisterWindowMessage("_KT_ImageBuilder_Notification_Error_"),
      RegisterWindowMessage("_KT_RebuildAndRedrawCurrentView_"),
      RegisterWindowMessage("_KT_RenewView_"),
      RegisterWindowMessage("__KTItemHeaderChanges__"),
  };
  return messages;
}

// ---- coalesced notices --------------------------------------------------------------------

void ViewNotices::SetTarget(pelmor::ui::HWND window, UINT message) {
  std::lock_guard<std::mutex> hold(lock_);
  window_ = window;
  message_ = message;
}

bool ViewNotices::Raise(DWORD type) {
  mask_.fetch_or(type < 32 ? 1u << type : 0x80000000u, std::memory_order_acq_rel);
  if (pending_.exchange(true, std::memory_order_acq_rel)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (window_ == pelmor::ui::kNoWindow || !pelmor::ui::PostMessage(window_, message_, 0, 0)) {
    pending_ = false;
    return false;
  }
  return true;
}

std::uint32_t ViewNotices::Take() {
  // The flag goes first: a notice raised after it posts again and is seen by the next take.
  pending_.store(false, std::memory_order_release);
  return mask_.exchange(0, std::memory_order_acq_rel);
}

void CPelmorView::X_IUsbEventSink::OnFailure(HRESULT code) {
  pelmor::ui::PostMessage(view_->windowHandle_.load(), ViewMessages().error, static_cast<WPARAM>(code), 0);
}

void CPelmorView::X_IUsbEventSink_FromImageBuilder::OnFailure(HRESULT) {
  pelmor::ui::PostMessage(view_->windowHandle_.load(), ViewMessages().builderError, 0, 0);
}

void CPelmorView::BindMessages() {
  using pelmor::ui::BindMessage;
  const LogViewMessages& m = ViewMessages();
  BindMessage(window_, m.event, [this](WPARAM, LPARAM) { OnViewDataBaseEvent(); });
  BindMessage(window_, m.error, [this](WPARAM code, LPARAM) { OnViewDataBaseError(static_cast<HRESULT>(code)); });
  BindMessage(window_, m.builderError, [this](WPARAM, LPARAM) { OnImageBuilderError(); });
  BindMessage(window_, m.rebuildRedraw, [this](WPARAM, LPARAM) { RefreshAtTopRow(); });
  BindMessage(window_, m.renew, [this](WPARAM, LPARAM) { BuildViewDatabase(); });
  BindMessage(window_, m.headerChanges, [this](WPARAM, LPARAM) { OnItemHeaderChanged(); });
  BindMessage(window_, quickfilter::ApplyFilterMessage(), [this](WPARAM, LPARAM) { OnApplyQuickFilter(); });
  window_->Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
    if (e.IdFrom() == kSideBarId) OnSideBarClick(e.Code(), e.point, e.shift);
    else e.Skip();
  });
  window_->Bind(EVT_CAPTURE_ERROR_NOTICE, [this](wxThreadEvent& e) {
    OnCaptureErrorNotice(e.GetInt(), e.GetPayload<CaptureErrorNotice>());
  });
  {
    std::lock_guard<std::mutex> hold(noticeTargetLock_);
    noticeTarget_ = window_;
  }
}

// ---- handlers -----------------------------------------------------------------------------

void CPelmorView::OnViewDataBaseEvent() {
  const std::uint32_t types = notices_.Take();
  // The rows stop growing (the records stopped coming in): the user is told; the rows built so
  // far stay on show.
  if (types & (1u << kUsbEventInputStopped)) ShowMessage(kIdsViewDataError);
  if (types & (1u << kUsbEventNewData)) OnNewRows();
}

void CPelmorView::OnViewDataBaseError(HRESULT code) {
  if (code != kUsbFailureMediumFull && code != kUsbFailure) {
    ReportInternalError(kSource, __LINE__);
    return;
  }
  if (disabled_) return;
  disabled_ = true;
  ShowMessage(code == kUsbFailureMediumFull ? kIdsViewMediumFull : kIdsViewDataError);
  if (window_) window_->Canvas()->Refresh();
}

void CPelmorView::OnImageBuilderError() {
  if (builderError_.exchange(1)) return;
  if (ShowMessage(kIdsBuilderFailed, true)) {
    if (builder_) builder_->ClearError();
    builderError_ = 0;
    RefreshAtTopRow();
    if (window_) window_->Canvas()->Refresh();
  } else {
    ShowMessage(kIdsBuilderStays);
  }
}

void CPelmorView::FollowEndWhileCapturing(bool fresh) {
  // A saved log or a converted capture shows its first rows; a capture keeps its end in view,
  // from the moment it attaches until the user scrolls away.
  CPelmorDoc* doc = Doc();
  const bool capturing = doc && doc->Core().CaptureAttached();
  if (fresh) pager_.SetFollowEnd(capturing);
  else if (capturing && !followingCapture_) pager_.SetFollowEnd(true);
  followingCapture_ = capturing;
}

void CPelmorView::OnNewRows() {
  if (disabled_ || !ready_ || !viewDb_) return;
  ++refreshes_;
  FollowEndWhileCapturing(false);
  pager_.TakeEndRequest();
  RefreshAtTopRow();
  const std::uint32_t n = RowCount();
  if (n) InvalidateRows(n - 1, n - 1);
  StartLiveTimer();
  if (DescParse::IsDescriptionLoaded()) PostPrefetch(0);
  // The status bar follows: the rows still being built show their progress there.
  if (CPelmorDoc* doc = Doc()) doc->RefreshStatusText();
}

void CPelmorView::StartLiveTimer() {
  if (liveTimerOn_) return;
  liveTimerOn_ = true;
  liveTimer_.StartOnce(kLiveTimerMs);
}

void CPelmorView::OnLiveTimer() {
  liveTimerOn_ = false;
  MapMarks();
  UpdateSideBar();
}

// ---- undo points -------------------------------------------------------------------------

namespace {
// One view's part of an undo point: which view and view database took it, and the rows then.
class ViewUndoEntry final : public IUnknown {
 public:
  ViewUndoEntry(std::uint64_t identity, std::uint64_t generation, ComPtr<IUsbDBSnapshot> snapshot)
      : identity(identity), generation(generation), snapshot(std::move(snapshot)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  const std::uint64_t identity;
  const std::uint64_t generation;
  const ComPtr<IUsbDBSnapshot> snapshot;

 private:
  ~ViewUndoEntry() = default;
  std::atomic<ULONG> refs_{1};
};
}  // namespace

bool CPelmorView::AddUndoPart(ViewUndoPart* part) {
  if (!part) return false;
  ComPtr<IUsbDBSnapshot> snapshot;
  if (!viewDb_ || viewDb_->CreateSnapshot(&snapshot) != S_OK || !snapshot) return false;
  try {
    part->entries.push_back(
        ComPtr<IUnknown>::Attach(new ViewUndoEntry(identity_, generation_, std::move(snapshot))));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void CPelmorView::RestoreUndoPart(const ViewUndoPart& part) {
  if (!viewDb_) return;
  const ViewUndoEntry* mine = nullptr;
  for (const ComPtr<IUnknown>& entry : part.entries)
    if (auto* e = dynamic_cast<const ViewUndoEntry*>(entry.Get()); e && e->identity == identity_) mine = e;
  // A view built again since the point was taken starts over from its empty state and builds
  // its rows from the restored database.
  IUsbDBSnapshot* snapshot = mine && mine->generation == generation_ ? mine->snapshot.Get() : initialSnapshot_.Get();
  viewDb_->Flush();
  if (snapshot) viewDb_->RestoreSnapshot(snapshot);
  const std::uint32_t n = RowCount();
  DropDetailsFromRow(n);
  DropSearchHits();  // a hit or a search cursor may lie on rows that are gone
  if (pager_.Focus() >= static_cast<std::int64_t>(n)) pager_.SetFocusRow(-1);
  if (n > 0)
    pager_.MutableSelection().IntersectWith(RowRangeSet().AssignRange(0, n - 1));
  else
    pager_.MutableSelection().Clear();
  if (database_) {
    ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
    if (SUCCEEDED(database_->GetDeviceClassScanner(&scanner)) && scanner) scanner->Reset();
  }
  RefreshAtTopRow();
}

void CPelmorView::OnUpdate(wxView*, wxObject* hintObject) {
  const int hint = ViewHintNumber(hintObject);
  auto* data = dynamic_cast<CViewHint*>(reinterpret_cast<std::uintptr_t>(hintObject) < 0x1000 ? nullptr : hintObject);
  if (!initialized_) {
    OnInitialUpdate();
    return;
  }
  if (disabled_ || hint == 0) return;
  switch (hint) {
    case 1:
      // The document's database was replaced: the request windows show transactions of the
      // old one, which is closed, and a statistics dialog counts in it.
      DropDetailsFromRow(0);
      CloseStatisticsOf(database_.Get());
      if (!BuildViewDatabase()) {
        ReportInternalError(kSource, __LINE__);
        return;
      }
      break;
    case 2:
    case kHintRefresh:
      break;
    case kHintLiveOff:
      ready_ = false;
      liveTimer_.Stop();
      liveTimerOn_ = false;
      break;
    case kHintLiveOn:
      ready_ = true;
      if (window_) window_->Canvas()->Refresh();
      StartLiveTimer();
      break;
    case kHintSuspend:
      if (viewDb_) viewDb_->SuspendJob(TRUE);
      if (jobs_) jobs_->Suspend(job_.get());
      break;
    case kHintResume:
      if (jobs_) jobs_->Resume(job_.get());
      if (viewDb_) {
        viewDb_->SuspendJob(FALSE);
        viewDb_->PostJob(TRUE);
      }
      break;
    case kHintUndoPoint:
      if (data && data->part && !AddUndoPart(data->part)) data->part->agree = false;
      break;
    case kHintUndo:
      if (data && data->part) RestoreUndoPart(*data->part);
      break;
    case kHintClear:
      if (jobs_) jobs_->Cancel(job_.get());
      if (mapper_) mapper_->Clear();
      if (database_) {
        ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
        if (SUCCEEDED(database_->GetDeviceClassScanner(&scanner)) && scanner) scanner->Reset();
      }
      if (!ResetViewState()) {
        ReportInternalError(kSource, __LINE__);
        if (data) data->refused = true;
        return;
      }
      break;
    case kHintItemCount: {
      CPelmorDoc* doc = Doc();
      if (!doc) return;
      markCursor_ = -1;
      // The capture's first trigger or VBUS event comes into view; one that comes while the
      // capture's first rows still fit on the page leaves them in sight from the first row.
      pager_.SetPendingJump(doc->Core().ReportedItemCount(), true);
      break;
    }
    default:
      ReportInternalError(kSource, __LINE__);
      return;
  }
  OnNewRows();
}

void CPelmorView::OnActivateView(bool activate, wxView* activated, wxView* deactivated) {
  if (!activate) {
    tipTimer_.Stop();
    HideTip();
  }
  // The floating find buttons work for the active view only.
  if (findButtons_) findButtons_->SetEnabled(activate);
  if (!disabled_) {
    // The request-detail windows belong to their log: they go when another log's tab is chosen
    // (or another log opens, which may come while one of these windows has the focus) and come
    // back with this one. A deactivation because another program (or one of the detail windows)
    // took the focus from the main window leaves them where they are.
    if (activate) {
      if (details_) details_->ShowAll(true);
      if (wxDocManager* docs = wxDocManager::GetDocumentManager())
        for (wxDocument* doc : docs->GetDocumentsVector())
          for (wxView* other : doc->GetViewsVector())
            if (auto* log = dynamic_cast<CPelmorView*>(other); log && log != this && log->details_)
              log->details_->ShowAll(false);
    } else if (details_) {
      wxTopLevelWindow* top = window_ ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(window_)) : nullptr;
      if (top && top->IsActive()) details_->ShowAll(false);
    }
    PostPrefetch(activate ? 2 : 0);
    if (viewDb_) viewDb_->PostJob(activate ? TRUE : FALSE);
    if (CPelmorDoc* doc = Doc()) doc->SetActiveJob(activate);
    // The device summary shows the active log's focused row, not the one left.
    ScheduleDeviceSummary(activate, pager_.Focus());
  }
  if (activate && window_) SetQuickFilterTarget(window_);
  if (activate) ActivateClassSetup();
  wxView::OnActivateView(activate, activated, deactivated);
}

void CPelmorView::PostPrefetch(int priority) {
  if (jobs_ && DescParse::IsDescriptionLoaded()) jobs_->Post(job_.get(), priority);
}

// On the job thread: scans control traffic for at most 200 ms a run; when the scan has caught
// up with the database the view draws its request rows again. The step holds the job lock
// throughout, so a view letting go of its database (the document closes it right after) waits
// for a step still reading it.
int CPelmorView::RunPrefetchJob() {
  ++prefetchSteps_;
  std::lock_guard<std::mutex> hold(jobLock_);
  if (!database_) return -1;
  ULONG n = 0;
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  if (FAILED(database_->GetTransactionCount(&n)) || FAILED(database_->GetDeviceClassScanner(&scanner)) || !scanner)
    return -1;
  if (scanner->GetScannedCount() == n) return -1;
  const HRESULT hr = scanner->FindDevice(n, 0, kPrefetchBudgetMs, nullptr);
  if (hr == S_OK) pelmor::ui::PostMessage(windowHandle_.load(), ViewMessages().rebuildRedraw, 0, 0);
  return hr == UsbDB::kDeviceNotReached ? 0 : -1;
}

// ---- capture failures ----------------------------------------------------------------------

void CPelmorView::PostCaptureErrorNotice(const CaptureErrorNotice& notice) {
  std::lock_guard<std::mutex> hold(noticeTargetLock_);
  if (!noticeTarget_) return;
  auto* event = new wxThreadEvent(EVT_CAPTURE_ERROR_NOTICE);
  event->SetInt(0);
  event->SetPayload(notice);
  wxQueueEvent(noticeTarget_, event);
}

void CPelmorView::OnCaptureErrorNotice(int stage, const CaptureErrorNotice& notice) {
  if (notice.code < 1 || notice.code > 4) return;
  if (stage == 0) {
    // The capture stops first; the messages come after it.
    if (wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr) {
      auto* stop = new wxCommandEvent(wxEVT_MENU, pelmor::ui::WxCommandId(kCmdStopCapture));
      stop->SetEventObject(main);
      wxQueueEvent(main, stop);
    }
    if (window_) {
      auto* again = new wxThreadEvent(EVT_CAPTURE_ERROR_NOTICE);
      again->SetInt(1);
      again->SetPayload(notice);
      wxQueueEvent(window_, again);
    }
    return;
  }
  if (wxTheApp) wxTheApp->ProcessIdle();
  switch (notice.code) {
    case 1: ShowMessage(notice.detail == 13 ? kIdsCaptureDeviceLost : kIdsViewDataError); break;
    case 2:
      ShowMessageText(kIdsCaptureSizeLimit, FormatResourceString(kIdsCaptureSizeLimit, static_cast<int>(notice.value)));
      break;
    case 3: ShowMessage(kIdsCaptureStorage); break;
    case 4: ShowMessage(kIdsCaptureBuffer); break;
  }
  if (notice.code != 3) ShowMessage(kIdsCaptureStopped);
}

bool CPelmorView::OnGetStatusText(std::string* text) {
  if (!viewDb_) return false;
  ULONG done = 0, total = 0;
  if (viewDb_->GetProgress(&done, &total) != S_OK || total == 0) return false;
  if (pelmor::ui::LoadResourceString(kIdsViewProgress).empty()) return false;
  const int percent = static_cast<int>(double(done) / double(total) * 100.0);
  *text = FormatResourceString(kIdsViewProgress, percent);
  return true;
}
