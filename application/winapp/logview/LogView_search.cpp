// Searching the view: the find dialog's commands, the search run from the view's cursor with
// the cancellable progress dialog, the outcome (the hit row selected and scrolled into view,
// its data bytes outlined, or the not-found message), and the search for the next transaction
// like a given one.
#include <wx/app.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <chrono>
#include <memory>

#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/mainwnd/SmallDialogs.h"
#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/search/ui/BtnFrame.h"
#include "application/winapp/search/ui/DlgCancel.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/search/ui/SearchRun.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace {

using search::ui::kCmdFind;
using search::ui::kCmdFindNext;
using search::ui::kCmdFindNextDirect;
using search::ui::kCmdFindPrevious;
using search::ui::kCmdFindPreviousDirect;

using search::ui::kCmdFindLikeNext;
using search::ui::kCmdFindLikePrevious;
// Milliseconds the pointer has to rest before UpdateFindButtons runs. Each motion without a
// pressed button starts the one-shot timer afresh, so a moving pointer does not trigger a hit
// test.
constexpr int kRestMs = 500;

// Taken from the steady clock, so a change of the system time during a search cannot distort the
// measured span. Only the difference of two readings has a meaning.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Uses `fallback` when there is no application object or it has no top window.
wxWindow* MainWindow(wxWindow* fallback) {
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return top ? top : fallback;
}

// The window a search's messages and questions stand over: the find dialog while it is up, else
// `fallback`. Over any other window the dialog, which floats over the main window, comes in front
// of the message at the first click into it and then takes no input while the message blocks it.
wxWindow* SearchMessageOwner(wxWindow* fallback) {
  search::ui::CDlgFind* dialog = search::ui::GetFindDialog();
  return dialog && dialog->IsShown() ? dialog : fallback;
}

// The main status bar as the matching methods write it.
class StatusBarBridge final : public search::IStatusBar {
 public:
  // The control is fetched once for each bridge. If none is delivered, `bar_` stays empty and
  // SetText does nothing, so a search runs without a status bar too.
  StatusBarBridge() { ::GetStatusBarCtrl(&bar_); }
  void SetText(UINT stringId, long argument) override {
    if (bar_) bar_->SetText(StringIdFormat(stringId), argument);
  }

 private:
  ComPtr<::IStatusBar> bar_;
};

}  // namespace

// What the error search's toggle checks need of the view: the jump to a transaction, the
// cancellable wait and the transfer-type prompt.
class CPelmorView::X_ISearchHost final : public search::ISearchHost {
 public:
  // Keeps a plain pointer to the view, so the host must not be used after the view is gone.
  // FindNext makes the host on the first search and reuses it through `searchHost_`.
  explicit X_ISearchHost(CPelmorView* view) : view_(view) {}
  void JumpToTransaction(ULONG transaction) override {
    ULONG row = 0;
    // A transaction without a row in this view leaves selection and scroll position as they are.
    if (SUCCEEDED(view_->RowOfTransaction(transaction, &row))) {
      view_->pager_.SelectRowByKey(row, false, false);
      if (view_->pager_.EnsureItemVisible(row, -1, kWhenceMiddle) != 1) view_->RefreshAtTopRow();
    }
  }
  void BeginWaitCursor() override { wxBeginBusyCursor(); }
  void EndWaitCursor() override { wxEndBusyCursor(); }
  void BeginCancellableWait(UINT messageId) override {
    // Only creates the dialog. It is shown by the first PumpCancellableWait, so a wait that ends
    // before it is pumped never flashes a window. Each begin needs its EndCancellableWait, because
    // the next begin overwrites `wait_`.
    wait_ = new search::ui::CDlgCancel(MainWindow(view_->window_));
    wait_->SetMessage(messageId);
    wait_->CentreOnParent();
    shown_ = false;
  }
  bool PumpCancellableWait() override {
    // Without a wait begun the answer is false. Otherwise the dialog's own answer is passed on.
    if (!wait_) return false;
    if (!shown_) {
      wait_->Show();
      shown_ = true;
    }
    return wait_->PumpMessages();
  }
  void EndCancellableWait() override {
    // A wx top-level window is given up with Destroy, not delete, so that events still queued for
    // it can be handled. Clearing the pointer makes a second call harmless.
    if (wait_) wait_->Destroy();
    wait_ = nullptr;
  }
  int PromptTransferType(const UsbDB::TransactionRecord& record, ULONG, int* transferType, int* speed) override {
    return ::PromptTransferType(record, transferType, speed, SearchMessageOwner(MainWindow(view_->window_)));
  }

 private:
  CPelmorView* view_;
  search::ui::CDlgCancel* wait_ = nullptr;
  bool shown_ = false;
};

void CPelmorView::BindSearchCommands() {
  // The handlers outlive the loop, so `id` is captured by value. All five commands share
  // OnFindCommand and are enabled only while the view has its row database.
  for (UINT id : {kCmdFind, kCmdFindNext, kCmdFindPrevious, kCmdFindNextDirect, kCmdFindPreviousDirect}) {
    Bind(wxEVT_MENU, [this, id](wxCommandEvent&) { OnFindCommand(id); }, pelmor::ui::WxCommandId(id));
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(viewDb_ != nullptr); }, pelmor::ui::WxCommandId(id));
  }
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { RunFindButtonSearch(true); }, pelmor::ui::WxCommandId(kCmdFindLikeNext));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { RunFindButtonSearch(false); },
       pelmor::ui::WxCommandId(kCmdFindLikePrevious));
  // Without a window there is no canvas to attach to, and an existing frame is kept instead of
  // being made twice.
  if (!window_ || findButtons_) return;
  wxWindow* canvas = window_->Canvas();
  findButtons_ = new search::ui::BtnFrame(canvas);
  findButtons_->SetEnabled(true);
  wxWeakRef<search::ui::BtnFrame> frame(findButtons_);
  // A lifetime token for handlers that sit on other windows and may run after the view is gone.
  // They hold it weakly and do nothing once lock() fails. Dropping the last strong reference also
  // destroys the button frame, and the weak window reference skips that step when wx has already
  // deleted it.
  searchToken_ = std::shared_ptr<CPelmorView*>(new CPelmorView*(this), [frame](CPelmorView** view) {
    if (frame) frame->Destroy();
    delete view;
  });
  std::weak_ptr<CPelmorView*> token = searchToken_;
  // The buttons are a top-level window of their own: whoever destroys them (the program's end
  // takes its floating windows first), the view lets go of them.
  findButtons_->Bind(wxEVT_DESTROY, [token, frame](wxWindowDestroyEvent& e) {
    const auto view = token.lock();
    // Destroy events travel up from child windows, so the event's object must be the frame itself.
    // The last comparison keeps a late event of an old frame from clearing a pointer that has
    // since changed.
    if (view && frame && e.GetEventObject() == frame.get() && (*view)->findButtons_ == frame.get())
      (*view)->findButtons_ = nullptr;
    e.Skip();
  });
  // The timer is a member of the view, so capturing `this` needs no token here. The pointer
  // position is read when the timer fires, not when it was started.
  restTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (window_) UpdateFindButtons(window_->Canvas()->ScreenToClient(wxGetMousePosition()));
  });
  canvas->Bind(wxEVT_MOTION, [token](wxMouseEvent& e) {
    if (const auto view = token.lock()) {
      if ((*view)->findButtons_) (*view)->findButtons_->HideIfOutside(e.GetPosition());
      // A drag starts no timer, so the buttons do not pop up in the middle of a selection.
      // Starting a running wxTimer restarts it.
      if (!e.Dragging()) (*view)->restTimer_.StartOnce(kRestMs);
    }
    e.Skip();
  });
  // The buttons belong to the rows under the pointer: they go when the pointer leaves the rows
  // (unless onto a button), when the rows lose the focus to another window (a dialog, another
  // program) and when the main window moves.
  const auto hideUnlessPointed = [token] {
    const auto view = token.lock();
    search::ui::BtnFrame* buttons = view ? (*view)->findButtons_ : nullptr;
    // `busy` is set while a button's search runs, when dialogs take the focus from the rows. The
    // pointer test is needed because moving onto a button makes the canvas report that the pointer
    // left it, and hiding then would remove the button before it can be clicked.
    if (!buttons || buttons->busy || buttons->ContainsScreenPoint(wxGetMousePosition())) return;
    (*view)->restTimer_.Stop();
    buttons->Hide();
  };
  canvas->Bind(wxEVT_LEAVE_WINDOW, [hideUnlessPointed](wxMouseEvent& e) {
    hideUnlessPointed();
    e.Skip();
  });
  canvas->Bind(wxEVT_KILL_FOCUS, [hideUnlessPointed](wxFocusEvent& e) {
    hideUnlessPointed();
    e.Skip();
  });
  if (wxWindow* top = wxGetTopLevelParent(canvas)) {
    // The frame is placed in screen coordinates and would stay behind when the main window moves.
    // The top-level window can outlive the view, hence the token.
    top->Bind(wxEVT_MOVE, [token](wxMoveEvent& e) {
      if (const auto view = token.lock(); view && (*view)->findButtons_ && !(*view)->findButtons_->busy)
        (*view)->findButtons_->Hide();
      e.Skip();
    });
  }
  canvas->Bind(wxEVT_DESTROY, [token, canvas](wxWindowDestroyEvent& e) {
    const auto view = token.lock();
    // Destroy events of the canvas's children arrive here as well and are ignored. For the canvas
    // itself the timer has to stop, since its handler reaches for the canvas, and the frame goes
    // along with it.
    if (view && e.GetEventObject() == canvas) {
      (*view)->restTimer_.Stop();
      if ((*view)->findButtons_) (*view)->findButtons_->Destroy();
      (*view)->findButtons_ = nullptr;
    }
    e.Skip();
  });
}

void CPelmorView::UpdateFindButtons(const wxPoint& point) {
  // `point` is in the canvas's client coordinates. Inside the hot area the frame stays exactly as
  // it is, with its row and criteria, so that the user can reach the buttons.
  if (!findButtons_ || !findButtons_->IsEnabledFrame() || findButtons_->InHotArea(point)) return;
  ComPtr<IEnumItemImage> hits;
  bool shown = false;
  if (page_ && database_ && SUCCEEDED(page_->HitTest(point.x, point.y, &hits)) && hits) {
    hits->Reset();
    for (;;) {
      ComPtr<IItemImage> image;
      if (hits->Next(1, &image, nullptr) != S_OK) break;
      // The first transaction body among the hits decides. When its row or transaction cannot be
      // read the loop ends with `shown` still false, and the buttons are hidden.
      if (image->GetKind() != kImageTransactionBody) continue;
      ComPtr<UsbDB::IUsbViewItem> item;
      UsbDB::ViewRowRecord r{};
      ComPtr<UsbDB::IUsbTransaction> transaction;
      UsbDB::TransactionRecord t{};
      if (FAILED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item ||
          FAILED(item->GetRecord(&r)) || r.kind != UsbDB::kViewRowTransaction ||
          FAILED(database_->GetTransaction(r.first, &transaction)) || !transaction ||
          FAILED(transaction->GetRecord(&t)))
        break;
      // The layout FindTransactionLike reads: token PID, address, endpoint, data present,
      // handshake PID. Zero in a PID byte means that the part is absent, so the flags are checked
      // before the stored PID is used. An IN token (0x69) to address 5, endpoint 1, with data and
      // an ACK (0xD2) gives {0x69, 5, 1, 1, 0xD2}.
      const std::array<BYTE, 5> criteria{
          static_cast<BYTE>((t.flags & UsbDB::TRF_TOKEN) ? t.tokenPid : 0), static_cast<BYTE>(t.address),
          static_cast<BYTE>(t.endpoint), static_cast<BYTE>((t.flags & UsbDB::TRF_DATA) ? 1 : 0),
          static_cast<BYTE>((t.flags & UsbDB::TRF_HANDSHAKE) ? t.handshakePid : 0)};
      ImageRect cell{};
      image->GetRect(&cell);
      wxWindow* canvas = window_->Canvas();
      // ShowAt gets screen positions, at the pointer's x and the cell's top and bottom edges,
      // while the cell rectangle stays in canvas coordinates.
      const wxPoint top = canvas->ClientToScreen(wxPoint(point.x, cell.top));
      const wxPoint bottom = canvas->ClientToScreen(wxPoint(point.x, cell.bottom));
      findButtons_->ShowAt(top.x, top.y, bottom.y, wxRect(cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top),
                           criteria, r.rowIndex);
      shown = true;
      break;
    }
  }
  if (!shown) findButtons_->Hide();
}

void CPelmorView::RunFindButtonSearch(bool forward) {
  if (!findButtons_) return;
  // Has to be set before the search, or the focus change caused by its dialogs would hide the
  // frame through the canvas's handlers.
  findButtons_->busy = true;
  const bool hit = FindTransactionLike(forward, findButtons_->Criteria().data(), findButtons_->StartRow());
  // Events are handled while a message is up, and the destroy handlers can clear `findButtons_`
  // meanwhile, so the pointer is tested again before use.
  if (findButtons_) {
    findButtons_->busy = false;
    if (hit) findButtons_->InvalidateRow();
  }
}

void CPelmorView::OnFindCommand(UINT command) {
  search::ui::CDlgFind* dialog = search::ui::GetFindDialog();
  if (!dialog) return;
  switch (command) {
    case kCmdFind: dialog->ShowFindDialog(); break;
    case kCmdFindNext:
    case kCmdFindPrevious:
      // The plain next and previous commands open the dialog when it has no search ready. The
      // direct ones go straight to FindNext, which reports a failure if no matching method can be
      // built.
      if (dialog->IsSearchReady()) FindNext(command == kCmdFindPrevious);
      else dialog->ShowFindDialog();
      break;
    case kCmdFindNextDirect: FindNext(false); break;
    case kCmdFindPreviousDirect: FindNext(true); break;
    default: break;
  }
}

// A `lastRow` of zero or more asks for the wrapped part of a search, ending at that row. A
// negative one starts from the focus and the last result. `out` receives the hit, and
// `findResult_` is replaced only later, by ShowFindOutcome.
HRESULT CPelmorView::RunFindSearch(search::IUsbMatchingMethod* method, bool backward, std::int64_t lastRow,
                                   search::CFindResult* out) {
  // From the edge: the first (or, backward, the last) row on, whatever the focus and the last
  // result; the view's result is then neither continued nor touched.
  const search::ui::SearchView v =
      lastRow >= 0 ? search::ui::SearchView{database_.Get(), viewDb_.Get(), -1, nullptr, lastRow}
                   : search::ui::SearchView{database_.Get(), viewDb_.Get(), pager_.Focus(), &findResult_};
  StatusBarBridge status;
  search::ui::DlgCancelProgress progress(MainWindow(window_), window_);
  // RunSearch only raises this flag. The internal error is reported here, after the search has
  // returned.
  bool report = false;
  const HRESULT hr = search::ui::RunSearch(v, method, backward, &status, &progress, out, &report);
  if (report) PELMOR_REPORT_INTERNAL_ERROR();
  return hr;
}

void CPelmorView::FindNext(bool backward) {
  if (!viewDb_) return;
  if (findResult_.HasHilight()) {
    // Attach takes over the reference that GetHilight hands out. The rows of the old hit are
    // invalidated before the search starts, and an empty range (lo above hi) is skipped.
    ComPtr<search::IHilightItems> old = ComPtr<search::IHilightItems>::Attach(findResult_.GetHilight());
    std::uint32_t lo = 0, hi = 0;
    if (old->GetRowRange(&lo, &hi) && lo <= hi) InvalidateRows(lo, hi);
  }
  search::CFindResult result;
  const std::int64_t start = NowMs();
  HRESULT hr;
  if (viewDb_->GetRowCount() == 0) {
    // 1 is the not-found answer, so an empty view gives the usual message without a matching
    // method being built.
    hr = 1;
  } else {
    if (!searchHost_) searchHost_ = std::make_shared<X_ISearchHost>(this);
    ComPtr<search::IUsbMatchingMethod> method;
    search::ui::CDlgFind* dialog = search::ui::GetFindDialog();
    if (!dialog || !dialog->BuildMatchingMethod(searchHost_.get(), &method) || !method) {
      // Ends in the search-failed message of ShowFindOutcome.
      hr = E_FAIL;
    } else {
      // A search that did not begin at the log's edge may go on from the other end up to where
      // it began, when the user wants it; declined, the question was the last word.
      if (findResultView_ != viewDb_.Get()) {
        // The stored result holds rows of the view it was found in. After a switch to another row
        // database those numbers mean nothing, so the result is dropped before it can serve as a
        // starting point.
        findResult_.Reset(true);
        findResultView_ = viewDb_.Get();
      }
      // Computed before the search runs, because it is both the place the first pass starts from
      // and the limit for a wrapped one.
      const std::int64_t origin = search::ui::SearchOrigin(
          search::ui::SearchView{database_.Get(), viewDb_.Get(), pager_.Focus(), &findResult_}, backward);
      hr = search::ui::RunSearchWithWrap(
          origin, viewDb_->GetRowCount(), backward,
          [&](std::int64_t lastRow) { return RunFindSearch(method.Get(), backward, lastRow, &result); },
          [&] {
            return ShowMessage(backward ? search::ui::kIdsWrapToEnd : search::ui::kIdsWrapToStart, true,
                               SearchMessageOwner(window_));
          });
    }
  }
  // Only a hit rings the bell, and only after a long search. The time spent on the wrap question
  // counts too.
  if (hr == S_OK && NowMs() - start > search::ui::kBeepAfterMs) wxBell();
  ShowFindOutcome(hr, result);
}

void CPelmorView::ShowFindOutcome(HRESULT answer, search::CFindResult& result) {
  // Common end of FindNext and FindTransactionLike. S_OK is a hit, 1 is not found, E_ABORT is a
  // cancelled search, and anything else is a failure. A cancelled or failed search keeps the
  // previous result, while not found clears it together with its highlight.
  lastFindAnswer_ = answer;
  if (answer == E_ABORT) return;
  if (answer == 1) {
    SetHilight(nullptr, true);
    findResult_.Reset(false);
    StatusBarBridge().SetText(search::ui::kIdsNotFound, 0);
    ShowMessage(search::ui::kIdsNotFound, false, SearchMessageOwner(window_));
    return;
  }
  if (answer != S_OK) {
    ShowMessage(search::ui::kIdsSearchFailed, false, SearchMessageOwner(window_));
    return;
  }
  // Copied first, because the highlight and the cursor are then read from the view's own copy,
  // which is also what the next search continues from.
  findResult_.CopyFrom(result);
  ComPtr<search::IHilightItems> set = ComPtr<search::IHilightItems>::Attach(findResult_.GetHilight());
  ComPtr<search::IFindPtr> cursor = ComPtr<search::IFindPtr>::Attach(findResult_.GetCursor());
  ULONG row = 0;
  WORD offset = 0;
  if (!cursor || FAILED(cursor->GetPosition(&row, &offset))) return;
  pager_.SelectRowByKey(row, false, false);
  const std::int64_t line = cursor->IsRepeatModeOff() ? 0 : offset / 8;
  if (pager_.EnsureItemVisible(row, line, kWhenceMiddle) != 1) RefreshAtTopRow();
  // Selecting, scrolling and outlining come before the dialog is moved, since MoveFindDialogAway
  // compares the dialog with the outline where it finally stands.
  ShowHilightSet(set.Get());
  MoveFindDialogAway();
}

// Clears what is drawn and what is remembered together, so that no later search continues from a
// hit that is no longer shown.
void CPelmorView::DropSearchHits() {
  SetHilight(nullptr, true);
  findResult_.Reset(true);
}

void CPelmorView::MoveFindDialogAway() {
  search::ui::CDlgFind* dialog = search::ui::GetFindDialog();
  if (!dialog || !dialog->IsShown() || outline_.Empty() || !window_) return;
  wxRect d = dialog->GetScreenRect();
  const wxPoint origin = window_->Canvas()->ClientToScreen(wxPoint(0, 0));
  // The dialog's rectangle in canvas coordinates. wxRect::GetRight is the last pixel inside, so
  // one is added for an exclusive edge: x 100 and width 50 give right 149 and an edge of 150.
  ImageRect test{d.x - origin.x, d.y - origin.y, d.GetRight() + 1 - origin.x, d.GetBottom() + 1 - origin.y};
  if (!outline_.HitTest(&test)) return;
  // HitTest gets `test` by pointer, and what it holds afterwards is the box to uncover, here
  // turned back into screen coordinates.
  const wxRect box(origin.x + test.left, origin.y + test.top, test.right - test.left, test.bottom - test.top);
  const wxRect work = WorkAreaOf(window_);
  const wxPoint centre(box.x + box.width / 2, box.y + box.height / 2);
  const wxPoint workCentre(work.x + work.width / 2, work.y + work.height / 2);
  wxPoint to = d.GetPosition();
  // The dialog goes to the side with more room. With a work area from 0 to 1040 and a box at y
  // 200, 40 high, the centre 220 is above 520, so the dialog's top becomes 240, just below the
  // box.
  to.y = centre.y < workCentre.y ? box.GetBottom() + 1 : box.y - d.height;
  if (to.y < 0 || to.y + d.height >= work.GetBottom() + 1) {
    // No room above or below: the old height is kept and the dialog moves beside the box instead,
    // chosen by the same comparison of centres.
    to.y = d.y;
    to.x = centre.x < workCentre.x ? box.GetRight() + 1 : box.x - d.width;
  }
  dialog->Move(to);
}

bool CPelmorView::FindTransactionLike(bool forward, const BYTE criteria[5], std::int64_t startRow) {
  // `criteria` has the layout built in UpdateFindButtons. The result is true only for a hit.
  // Without databases or a matching method it is false and no message appears.
  if (!viewDb_ || !database_) return false;
  AddrEndpBitmap set{};
  if (criteria[0]) {
    // Masked to the 128 addresses and 16 endpoints of USB, so the index and the shift stay in
    // range. An IN token for address 5, endpoint 1 sets entries[5].in to 0x0002, and other tokens
    // use the `out` half. Without a token there is no address to compare, and everything is
    // selected.
    const BYTE address = criteria[1] & 0x7F, endpoint = criteria[2] & 0x0F;
    if (criteria[0] == 0x69) set.entries[address].in = static_cast<std::uint16_t>(1u << endpoint);
    else set.entries[address].out = static_cast<std::uint16_t>(1u << endpoint);
  } else {
    set.SelectAll();
  }
  ComPtr<search::IUsbMatchingMethod> method;
  if (!search::CreateTransactionMatchingMethod(criteria[0] != 0, criteria[0], criteria[3] != 0, criteria[4] != 0,
                                               criteria[4], set, &method))
    return false;
  if (findResultView_ != viewDb_.Get()) {
    findResult_.Reset(true);
    findResultView_ = viewDb_.Get();
  }
  HRESULT hr;
  search::CFindResult result;
  ComPtr<search::IFindPtr> cursor;
  // A negative start row continues from the focus or the last result, as FindNext does. Otherwise
  // the search begins beside the given row.
  if (startRow < 0) {
    search::ui::SearchView v{database_.Get(), viewDb_.Get(), pager_.Focus(), &findResult_};
    hr = search::ui::MakeFindCursor(v, !forward, false, std::addressof(cursor));
  } else if (!search::CreateFindPtr(&cursor)) {
    hr = E_OUTOFMEMORY;
  } else {
    hr = cursor->Init(database_.Get(), viewDb_.Get(), static_cast<ULONG>(startRow));
    if (SUCCEEDED(hr)) {
      // The direction must be set before Step, which leaves the start row so that it does not find
      // itself. Any answer of Step but S_OK skips the match loop and becomes the outcome.
      cursor->SetBackward(!forward);
      hr = cursor->Step();
    }
  }
  if (hr == S_OK) {
    hr = method->Setup(database_.Get(), viewDb_.Get());
    if (SUCCEEDED(hr)) {
      StatusBarBridge status;
      search::ui::DlgCancelProgress progress(MainWindow(window_), window_);
      bool report = false;
      // There is no wrap question here: a search that reaches the end of the rows is reported as
      // not found.
      hr = search::ui::RunMatchLoop(method.Get(), cursor.Get(), &status, &progress, false, &result, &report);
      if (report) PELMOR_REPORT_INTERNAL_ERROR();
    }
  }
  ShowFindOutcome(hr, result);
  return hr == S_OK;
}
