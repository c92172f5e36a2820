// Marks in the view: toggling the mark of the cursor row, the mark chooser, jumps to the next
// mark (and selecting up to it), the jump entry of the chooser and of the side bar, and the two
// time marks that measure the time between rows.
#include <wx/toplevel.h>

#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/logdoc/ui/DlgChoiceMarkNo.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/render/PacketTexts.h"
#include "platform/ui/resources.h"

namespace {
// When set, this runs in place of the chooser's ShowModal in RunMarkDialog, and what it returns
// counts as the user's answer: wxID_OK applies the edits, anything else drops them. One hook
// serves every view.
CPelmorView::MarkDialogHook g_markDialogHook;
constexpr std::uint32_t kMarksChanged = 4;
}  // namespace

void CPelmorView::SetMarkDialogHook(MarkDialogHook hook) { g_markDialogHook = std::move(hook); }

// False when there is no view database, the row has no item or the item gives no record; callers
// then leave the record alone.
bool CPelmorView::ReadRow(std::uint32_t row, UsbDB::ViewRowRecord* record) {
  ComPtr<UsbDB::IUsbViewItem> item;
  return viewDb_ && SUCCEEDED(viewDb_->GetItem(row, &item, FALSE)) && item && SUCCEEDED(item->GetRecord(record));
}

bool CPelmorView::ItemToRow(std::uint32_t item, std::uint32_t* row) { return pager_.FindRowOfItem(item, row) == 0; }

void CPelmorView::SetJumpStatus(const std::string& text) {
  jumpStatus_ = text;
  if (CPelmorDoc* doc = Doc()) doc->ShowStatusText(text);
}

// Marks are kept under the item number of the row's record, not under the row itself, so the row
// is translated first. When the toggle fails with a negative result the document is not set
// modified.
bool CPelmorView::ToggleMarkAtRow(std::uint32_t row) {
  UsbDB::ViewRowRecord r{};
  if (!marks_ || !ReadRow(row, &r)) return false;
  if (ToggleMarkAtKey(marks_.Get(), r.itemNumber, nullptr) < 0) return false;
  if (CPelmorDoc* doc = Doc()) {
    doc->Core().AddDataChanged(kMarksChanged);
    doc->Modify(true);
  }
  UpdateSideBar();
  return true;
}

void CPelmorView::OnToggleMark(bool shift) {
  if (shift) {
    OnEditMarksAtCursor();
    return;
  }
  if (pager_.Focus() >= 0) ToggleMarkAtRow(static_cast<std::uint32_t>(pager_.Focus()));
}

void CPelmorView::OnEditMarksAtCursor() {
  if (pager_.Focus() >= 0) RunMarkDialog(pager_.Focus());
}

void CPelmorView::OnEditMarks() { RunMarkDialog(-1); }

// Ctrl is tested first, so Ctrl+Shift goes to the next trigger. A plain click does nothing while
// the mapper holds no marks.
void CPelmorView::OnMarkButton(bool shift, bool ctrl) {
  if (ctrl) {
    OnNextTrigger();
  } else if (shift) {
    OnEditMarks();
  } else if (mapper_ && mapper_->GetCount() != 0) {
    JumpToNextMark(true);
  }
}

void CPelmorView::OnNextMark() { JumpToNextMark(false); }

// A negative number means there is no next mark: nothing moves, and the caller learns it from the
// return value.
LONG CPelmorView::JumpToNextMark(bool moveCursor) {
  const LONG number = NextMarkNumber(mapper_.Get(), pager_.Focus(), markCursor_);
  if (number >= 0) ShowMark(number, moveCursor);
  return number;
}

void CPelmorView::JumpToMark(LONG number) {
  if (!IsMarkNumber(number)) return;
  ShowMark(number, true);
}

// Selects from the cursor row up to the next mark, both ends included. The mark may lie on either
// side: with the cursor on row 40 and the mark on row 12 the range is 12 to 40.
void CPelmorView::SelectRangeToNextMark(bool add) {
  const std::int64_t focus = pager_.Focus();
  if (focus < 0) return;
  // The jump is asked not to move the cursor, so the next call still measures its range from the
  // same row. The starting row was read before it in any case.
  const LONG number = JumpToNextMark(false);
  ULONG row = 0;
  if (number < 0 || !mapper_->FindKeyOf(number, &row)) return;
  const auto from = static_cast<std::uint32_t>(focus);
  const RowRangeSet range = RowRangeSet::MakeSingle(std::min(from, row), std::max(from, row));
  RowRangeSet& selection = pager_.MutableSelection();
  if (add) {
    selection.Add(range.Ranges().front());
  } else {
    // The old rows have to be invalidated before the set is replaced; afterwards nothing here
    // knows which rows lost their highlight.
    pager_.InvalidateSet(selection);
    selection = range;
  }
  pager_.InvalidateSet(selection);
}

void CPelmorView::OnSelectToNextMark() { SelectRangeToNextMark(false); }
void CPelmorView::OnAddToNextMark() { SelectRangeToNextMark(true); }

// Row -1 opens the chooser for the whole list, a row from 0 up opens it for that row's item. The
// user edits a copy, so a cancel leaves the document's list as it was.
void CPelmorView::RunMarkDialog(std::int64_t row) {
  if (!marks_ || !window_) return;
  ComPtr<IMarkingList> copy;
  if (marks_->Clone(&copy) != S_OK || !copy) return;
  ULONG key = 0;
  if (row >= 0) {
    UsbDB::ViewRowRecord r{};
    if (!ReadRow(static_cast<std::uint32_t>(row), &r)) return;
    key = r.itemNumber;
    ULONG number = 0;
    ComPtr<IStringEx> comment;
    // Only an item without a mark becomes pending. The chooser then opens in set mode for its key;
    // an item that is already marked opens the ordinary list.
    if (copy->FindMarkByKey(key, &number, &comment) != S_OK) pendingMarkKey_ = key;
  }
  if (!jumpControl_) jumpControl_ = std::make_unique<X_IJumpControl>(this);
  int answer = wxID_CANCEL;
  {
    // The chooser lives in this block only, so it is destroyed before the edited copy is applied
    // to the document's list.
    CDlgChoiceMarkNo chooser(window_, copy.Get(), jumpControl_.get());
    if (pendingMarkKey_ >= 0) chooser.SetSetMode(key);
    answer = g_markDialogHook ? g_markDialogHook(chooser) : chooser.ShowModal();
  }
  if (answer == wxID_OK) {
    // The document's list tells the mapper of each change; a row opened from gets its marks
    // mapped anew.
    if (row >= 0 && mapper_) mapper_->Clear();
    ApplyEditedMarks(copy.Get(), marks_.Get());
    if (row >= 0) MapMarks();
    if (CPelmorDoc* doc = Doc()) {
      doc->Core().AddDataChanged(kMarksChanged);
      doc->Modify(true);
    }
  }
  // Reset after every answer: a key left here would put the next chooser into set mode.
  pendingMarkKey_ = -1;
  UpdateSideBar();
}

// The marks from before the click are kept, because their rows must be redrawn too when a mark
// moves away from them.
void CPelmorView::SetTimeMark(std::uint32_t row, bool shift) {
  const TimeMarks old = timeMarks_;
  timeMarks_.Click(row, shift);
  // With a mark missing the earlier difference stays stored, but TimeSpan asks BothSet first and
  // does not show it.
  if (timeMarks_.BothSet()) {
    auto timeOf = [this](std::int64_t r, BOOL* exact, ULONGLONG* time, ULONG* position) {
      ComPtr<UsbDB::IUsbViewItem> item;
      return viewDb_ && SUCCEEDED(viewDb_->GetItem(static_cast<ULONG>(r), &item, FALSE)) && item &&
             SUCCEEDED(item->GetTimeStamp(exact, time, position));
    };
    BOOL e1 = FALSE, e2 = FALSE;
    ULONGLONG t1 = 0, t2 = 0;
    ULONG p1 = 0, p2 = 0;
    // If either row gives no time stamp, the difference of the previous pair is replaced by an
    // empty one instead of being shown for the new marks.
    if (timeOf(timeMarks_.first, &e1, &t1, &p1) && timeOf(timeMarks_.second, &e2, &t2, &p2))
      timeDifference_ = MeasureTimeDifference(e1 != FALSE, t1, p1, e2 != FALSE, t2, p2);
    else
      timeDifference_ = TimeDifference{};
  }
  // The builder learns both mark rows before the page is refreshed below. A negative row stands
  // for a mark that is not set.
  if (builder_) {
    builder_->SetMark(0, static_cast<LONG>(timeMarks_.first));
    builder_->SetMark(1, static_cast<LONG>(timeMarks_.second));
  }
  RefreshAtTopRow();
  // Moving the first mark from row 10 to 25 while the second stays on 40 redraws 10, 40, 25 and 40
  // again; the repeat does no harm, and unset marks are passed over.
  for (std::int64_t r : {old.first, old.second, timeMarks_.first, timeMarks_.second})
    if (r >= 0) InvalidateRows(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r));
  // The status bar's meter shows the difference at its next update.
  OnUpdateTimeSpan();
}

TimeSpanValue CPelmorView::TimeSpan() const {
  if (!timeMarks_.BothSet() || !timeDifference_.ok) return TimeSpanValue::Invalid();
  // A time in 1/60 us, or a number of microframes.
  return timeDifference_.kind == 1 ? TimeSpanValue::Timestamp(timeDifference_.value)
                                   : TimeSpanValue::Count(static_cast<std::uint32_t>(timeDifference_.value));
}

TimeSpanIndicatorHost* CPelmorView::TimeSpanHost() const {
  return window_ ? dynamic_cast<TimeSpanIndicatorHost*>(wxGetTopLevelParent(window_)) : nullptr;
}

// False when the frame has no meter or another view is the active one, so a view in the background
// does not overwrite the meter.
bool CPelmorView::OnUpdateTimeSpan() {
  TimeSpanIndicatorHost* host = TimeSpanHost();
  if (!host || !host->IsActiveView(this)) return false;
  host->SetTimeSpanIndicator(TimeSpan());
  return true;
}

void CPelmorView::OnTimeSpanDblClk(NotifyEvent& e) {
  // Set before the first return, so every path answers 0.
  e.result = 0;
  if (e.itemSpec != 2) return;
  // An lParam of 0 asks for the first mark, any other value for the second. The row is checked
  // against the current count, since a time mark can outlast the rows it was set on.
  const std::int64_t row = e.lParam == 0 ? timeMarks_.first : timeMarks_.second;
  if (row < 0 || row >= static_cast<std::int64_t>(RowCount())) return;
  pager_.SetFocusRow(row);
  pager_.EnsureItemVisible(static_cast<std::uint32_t>(row), 0, kWhenceMiddle);
}

void CPelmorView::BindTimeSpan() {
  // The frame hands the active view the meter's update and its double-click.
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    // Skipped when this view does not own the meter, so that another handler can answer the
    // update.
    if (!OnUpdateTimeSpan()) e.Skip();
  }, pelmor::ui::WxCommandId(kPaneTimeSpan));
  Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
    if (e.IdFrom() == TimeSpanMeter::kControlId && e.Code() == NM_DBLCLK) OnTimeSpanDblClk(e);
    else e.Skip();
  });
}
