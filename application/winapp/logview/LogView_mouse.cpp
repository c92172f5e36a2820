// The left mouse button of the view: clicks on rows and on their cells (expand box, time
// cells), drag selection with auto-scroll (timer 3), select all and invert; and the wiring of
// the view's interaction commands and events.
#include <wx/utils.h>

#include <chrono>

#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/logview/LogViewMouse.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/render/ImageBuilder.h"
#include "platform/ui/messages.h"

namespace {
// Turns pointer events on the canvas into row actions and, through BindInteraction, ties timers,
// commands and the mark message to the view's methods. A press is hit-tested against the images of
// the current page; HandleRowClick folds the row or sets a time mark itself, or hands the press to
// mouse_. From then on moves, the release, timer ticks and a lost capture go to mouse_, which
// keeps the state of the drag. While mouse_ is idle, moves drive the tip timer instead. Nothing
// arrives until BindInteraction has run with window_ present.
constexpr int kDragScrollMs = 100;
constexpr UINT kMsgJumpToMark = 0x400 + 54;
constexpr std::size_t kTimeColumn = 6;
constexpr UINT kTimeColumnCursor = 201;

// The pointer over the time column; the arrow when its picture is missing.
const wxCursor& TimeColumnCursor() {
  // Built on the first call and kept, so motion events do not load the picture again; the arrow
  // fallback is kept in the same way.
  static const wxCursor cursor = [] {
    wxImage image = LoadResourcePng(kTimeColumnCursor);
    if (!image.IsOk()) return wxCursor(wxCURSOR_ARROW);
    // The hot spot has to be on the image before the cursor is made from it, as wxCursor reads it
    // from these options.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 1);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 1);
    return wxCursor(image);
  }();
  return cursor;
}

// Appends the images under the point in the order the page reports them. True only says that the
// hit test worked: the list may still be empty, so callers must cope with no images.
bool HitImages(UsbDB::IViewItemMapping* page, int x, int y, std::vector<ComPtr<IItemImage>>* out) {
  ComPtr<IEnumItemImage> hits;
  if (!page || FAILED(page->HitTest(x, y, &hits)) || !hits) return false;
  hits->Reset();
  for (;;) {
    ComPtr<IItemImage> image;
    // The end of a COM enumeration is S_FALSE, which counts as success; a SUCCEEDED test here
    // would not end the loop.
    if (hits->Next(1, &image, nullptr) != S_OK) break;
    out->push_back(image);
  }
  return true;
}

// The record is reached through the image's content, so an image whose content is not a view item
// gives false. Use r only after true.
bool RecordOf(IItemImage* image, UsbDB::ViewRowRecord* r) {
  ComPtr<UsbDB::IUsbViewItem> item;
  return SUCCEEDED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) && item &&
         SUCCEEDED(item->GetRecord(r));
}
}  // namespace

// Only differences between two values mean anything; the steady clock does not jump when the
// system time is changed.
std::int64_t CPelmorView::MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The pointer's x is ignored and the page is probed at x = 10, so the answer depends on the height
// alone. row and rect are written only when the result is true, and rect may be null.
bool CPelmorView::RowAtPoint(int, int y, std::uint32_t* row, wxRect* rect) {
  std::vector<ComPtr<IItemImage>> images;
  if (!HitImages(page_.Get(), 10, y, &images)) return false;
  for (const ComPtr<IItemImage>& image : images) {
    if (image->GetKind() != kImageRowFrame) continue;
    UsbDB::ViewRowRecord r{};
    if (!RecordOf(image.Get(), &r)) return false;
    *row = r.rowIndex;
    if (rect) {
      ImageRect ir;
      image->GetRect(&ir);
      *rect = wxRect(wxPoint(ir.left, ir.top), wxPoint(ir.right, ir.bottom));
    }
    return true;
  }
  return false;
}

// Several images can lie under one point, so the loop first gathers what was hit and the order of
// the tests after it decides: fold, then time mark, then selection. A press that reports both a
// row frame and its expand box folds the row and leaves the selection alone. False lets the caller
// skip the event on to default handling.
bool CPelmorView::HandleRowClick(const wxPoint& point, bool shift, bool ctrl) {
  if (disabled_ || !page_) return false;
  std::vector<ComPtr<IItemImage>> images;
  if (!HitImages(page_.Get(), point.x, point.y, &images)) return false;
  bool refold = false, timeMark = false, body = false;
  std::uint32_t bodyRow = 0, timeRow = 0;
  for (const ComPtr<IItemImage>& image : images) {
    UsbDB::ViewRowRecord r{};
    switch (image->GetKind()) {
      case kImageRowFrame:
        if (RecordOf(image.Get(), &r)) body = true, bodyRow = r.rowIndex;
        break;
      case kImageRowTime:
      case kImageTimeMarkIcon:
        if (RecordOf(image.Get(), &r)) timeMark = true, timeRow = r.rowIndex;
        break;
      case kImageExpandBox:
        // Asks for the opposite of the present state. If SetRowExpanded refuses, refold stays
        // false and the press can still count as a time mark or a selection.
        if (RecordOf(image.Get(), &r) && SetRowExpanded(r.rowIndex, r.expanded == 0)) refold = true;
        break;
      // Sets no flag, so the same press goes on to select the row when its frame was hit too.
      case kImageTransactionBody:
        // The transaction cell pre-selects its address and endpoint in the class-setting dialog.
        if (RecordOf(image.Get(), &r) && r.kind == UsbDB::kViewRowTransaction) SelectForClassSetup(r.first);
        break;
      default:
        break;
    }
  }
  if (refold) {
    RefreshAtTopRow();
    return true;
  }
  if (timeMark) {
    SetTimeMark(timeRow, shift);
    return true;
  }
  if (body) return mouse_.BeginRowSelection(shift, ctrl, point.x, point.y, bodyRow);
  mouse_.Cancel();
  return false;
}

void CPelmorView::OnLeftUp(bool ctrl) { mouse_.OnButtonUp(ctrl); }

void CPelmorView::OnMouseMove(const wxPoint& point) {
  if (tipWindow_ && !tipRect_.Contains(point)) HideTip();
  if (mouse_.GetState() != MouseSelector::kIdle) {
    mouse_.OnMouseMove(point.x, point.y);
    return;
  }
  // A motion event can repeat the last point. Only a real move restarts the 500 ms wait, so the
  // timer can run out while the pointer rests.
  if (point != tipPoint_) {
    tipPoint_ = point;
    tipTimer_.StartOnce(500);
  }
}

int CPelmorView::ClientHeight() { return window_ ? window_->Canvas()->GetClientSize().y : 0; }

// Safe to repeat with the same value: wx stacks captures and asserts on a release without one,
// hence the HasCapture tests.
void CPelmorView::SetMouseCapture(bool on) {
  if (!window_) return;
  wxWindow* canvas = window_->Canvas();
  if (on && !canvas->HasCapture()) canvas->CaptureMouse();
  else if (!on && canvas->HasCapture()) canvas->ReleaseMouse();
}

void CPelmorView::SetAutoScrollTimer(bool on) {
  if (on) dragTimer_.Start(kDragScrollMs);
  else dragTimer_.Stop();
}

void CPelmorView::OnSelectAll() {
  if (viewDb_ && mouse_.SelectAll() && window_) window_->Canvas()->Refresh();
}

void CPelmorView::OnInvertSelection() {
  if (viewDb_ && mouse_.InvertSelection() && window_) window_->Canvas()->Refresh();
}

void CPelmorView::FocusChanged(std::int64_t row) {
  // Any move of the cursor row starts the mark and trigger jumps afresh; the device summary
  // follows the new row.
  markCursor_ = -1;
  lastTrigger_ = -1;
  // A negative row still resets both jumps above but schedules no summary.
  if (row >= 0) ScheduleDeviceSummary(true, row);
}

// ---- wiring -----------------------------------------------------------------------------------

namespace {
// Command ids of the view's interaction.
enum : UINT {
  kCmdSelectAll = 223, kCmdInvertSelection = 224,
  kCmdToggleMark = 32782, kCmdEditMarksAtCursor = 32783, kCmdMarkButton = 32784, kCmdEditMarks = 32785,
  kCmdNextMark = 32806, kCmdSelectToNextMark = 32808, kCmdAddToNextMark = 32812,
  kCmdNextTrigger = 32837, kCmdNextVbusEvent = 32876, kCmdPrevVbusEvent = 32877,
};
}  // namespace

void CPelmorView::BindInteraction() {
  // Bind adds handlers and does not replace them, so a second pass would run those that skip, such
  // as the button release, twice per event. Without a window the flag stays unset and a later call
  // can still bind.
  if (interactionBound_ || !window_) return;
  interactionBound_ = true;
  wxWindow* canvas = window_->Canvas();
  dragTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { mouse_.OnAutoScrollTick(); });
  tipTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTipTimer(); });
  tipPopTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { HideTip(); });
  canvas->Bind(wxEVT_LEFT_DOWN, [this, canvas](wxMouseEvent& e) {
    // A handled press is not skipped, so default processing cannot be relied on to give the canvas
    // the focus.
    canvas->SetFocus();
    HideTip();
    if (!HandleRowClick(e.GetPosition(), e.ShiftDown(), e.ControlDown())) e.Skip();
  });
  // wx reports the second press of a quick pair as a double click in place of a button press;
  // without this handler, two fast clicks on an expand box would toggle it only once.
  canvas->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    if (!HandleRowClick(e.GetPosition(), e.ShiftDown(), e.ControlDown())) e.Skip();
  });
  canvas->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    OnLeftUp(e.ControlDown());
    e.Skip();
  });
  canvas->Bind(wxEVT_MOTION, [this, canvas](wxMouseEvent& e) {
    const wxCursor& pointer = InColumn(widths_, kTimeColumn, e.GetX()) ? TimeColumnCursor() : wxNullCursor;
    // Motion events come in streams; the cursor is set only when it differs. wxNullCursor puts
    // back the default pointer.
    if (!canvas->GetCursor().IsSameAs(pointer)) canvas->SetCursor(pointer);
    OnMouseMove(e.GetPosition());
    e.Skip();
  });
  // The tip explains what is under the mouse: off the rows (onto the header, the scroll bar or
  // out of the window) or without the focus it goes.
  canvas->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    // Stopping the timer matters as much as hiding: a wait still running would bring up a tip
    // after the pointer has left.
    tipTimer_.Stop();
    HideTip();
    e.Skip();
  });
  canvas->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    tipTimer_.Stop();
    HideTip();
    e.Skip();
  });
  // wx requires a window that captures the mouse to handle this event. The capture is already gone
  // by then.
  canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { mouse_.OnCaptureLost(); });
  canvas->Bind(wxEVT_CONTEXT_MENU, [this, canvas](wxContextMenuEvent& e) {
    wxPoint at = e.GetPosition();
    // A menu opened from the keyboard carries wxDefaultPosition, which must be tested before the
    // conversion; other positions are in screen coordinates.
    at = at == wxDefaultPosition ? KeyboardMenuPoint() : canvas->ScreenToClient(at);
    OnContextMenu(at);
  });

  // The handler is moved into the bound lambda and lives as long as the binding, so it must not
  // capture locals of this method by reference.
  auto command = [this](UINT id, std::function<void()> handler) {
    Bind(wxEVT_MENU, [handler = std::move(handler)](wxCommandEvent&) { handler(); }, pelmor::ui::WxCommandId(id));
  };
  // A command event carries no modifier keys, so their state is read at the moment the command
  // runs.
  auto shift = [] { return wxGetKeyState(WXK_SHIFT); };
  auto ctrl = [] { return wxGetKeyState(WXK_CONTROL); };
  command(kCmdSelectAll, [this] { OnSelectAll(); });
  command(kCmdInvertSelection, [this] { OnInvertSelection(); });
  command(kCmdToggleMark, [this, shift] { OnToggleMark(shift()); });
  command(kCmdEditMarksAtCursor, [this] { OnEditMarksAtCursor(); });
  command(kCmdMarkButton, [this, shift, ctrl] { OnMarkButton(shift(), ctrl()); });
  command(kCmdEditMarks, [this] { OnEditMarks(); });
  command(kCmdNextMark, [this] { OnNextMark(); });
  command(kCmdSelectToNextMark, [this] { OnSelectToNextMark(); });
  command(kCmdAddToNextMark, [this] { OnAddToNextMark(); });
  command(kCmdNextTrigger, [this] { OnNextTrigger(); });
  command(kCmdNextVbusEvent, [this] { OnNextVbusEvent(); });
  command(kCmdPrevVbusEvent, [this] { OnPrevVbusEvent(); });
  // The jump to a mark by number (WM_USER + 54); numbers outside 0..98 are ignored.
  pelmor::ui::BindMessage(window_, kMsgJumpToMark, [this](WPARAM number, LPARAM) {
    // WPARAM is unsigned: a negative number arrives as a huge one, fails the test and becomes -1.
    JumpToMark(number < kMarkCount ? static_cast<LONG>(number) : -1);
  });
  BindMenuCommands();
}
