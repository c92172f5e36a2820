#include "application/winapp/logview/LogViewMouse.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

bool InColumn(std::span<const int> widths, std::size_t column, int x) {
  if (column >= widths.size()) return false;
  int left = 0;
  for (std::size_t i = 0; i < column; ++i) left += widths[i];
  return x > left && x <= left + widths[column];
}

MouseSelector::MouseSelector(LogViewPager& pager, MouseSelectorHost& host, Clock clock)
    : pager_(pager), host_(host), clock_(std::move(clock)) {}

bool MouseSelector::BeginRowSelection(bool shift, bool ctrl, int x, int y, std::uint32_t row) {
  if (state_ != kIdle) Cancel();
  if (pager_.Selection().Contains(row)) {
    // Held long enough or moved far enough, the press drags the selection out; released
    // before that, it is a click on the row. The button-up decides.
    state_ = kPressedOnSelection;
    pressTime_ = clock_();
    pressX_ = x, pressY_ = y;
    pressShift_ = shift, pressCtrl_ = ctrl;
    pressRow_ = row;
    host_.SetMouseCapture(true);
    return true;
  }
  StartSelection(shift, ctrl, row);
  return true;
}

void MouseSelector::StartSelection(bool shift, bool ctrl, std::uint32_t row) {
  RowRangeSet& selection = pager_.MutableSelection();
  if (!ctrl) {
    pager_.InvalidateSet(selection);
    selection.Clear();
  }
  if (!shift || pager_.Focus() < 0) {
    pager_.SetFocusRow(row);
    pager_.SetAnchor(row);
  }
  RowRangeSet& drag = pager_.MutableDragSelection();
  pager_.InvalidateSet(drag);
  const std::int64_t anchor = pager_.Anchor() < 0 ? row : pager_.Anchor();
  const auto a = static_cast<std::uint32_t>(anchor);
  drag.AssignRange(std::min(a, row), std::max(a, row));
  pager_.InvalidateSet(drag);
  host_.SelectionStarting();
  state_ = kSelecting;
  host_.SetMouseCapture(true);
}

void MouseSelector::OnMouseMove(int x, int y) {
  switch (state_) {
    case kSelecting:
      TrackRowSelection(x, y);
      break;
    case kPressedOnSelection:
      if (std::abs(x - pressX_) > kDragDistance || std::abs(y - pressY_) > kDragDistance) {
        state_ = kDraggingOut;
        host_.DragOut();
        // The drag is over once DragOut returns, however it ended (dropped here, elsewhere or
        // nowhere, Escape): the toolkit's drag took the button's release, which would have ended
        // it otherwise, so the view goes back to idle here.
        if (state_ == kDraggingOut) {
          host_.SetMouseCapture(false);
          state_ = kIdle;
        }
      }
      break;
    default:
      break;
  }
}

void MouseSelector::TrackRowSelection(int x, int y) {
  const int bottom = host_.ClientHeight();
  auto clampStep = [](int v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0, int{std::numeric_limits<std::uint16_t>::max()}));
  };
  if (y < 0) {
    down_ = false;
    step_ = clampStep(-(y / 2));
    if (!autoScroll_) autoScroll_ = true, host_.SetAutoScrollTimer(true);
    return;
  }
  if (y >= bottom) {
    down_ = true;
    step_ = clampStep((y - bottom) / 2);
    if (!autoScroll_) autoScroll_ = true, host_.SetAutoScrollTimer(true);
    return;
  }
  step_ = 3;
  StopAutoScroll();
  std::uint32_t row = 0;
  if (!host_.RowAtPoint(x, y, &row) || pager_.Focus() < 0) return;
  const auto cursor = static_cast<std::uint32_t>(pager_.Focus());
  const RowRangeSet fresh = RowRangeSet::MakeSingle(std::min(cursor, row), std::max(cursor, row));
  RowRangeSet& drag = pager_.MutableDragSelection();
  if (!drag.Differs(fresh)) return;
  const RowRangeSet changed = drag.XorSet(fresh);
  drag = fresh;
  pager_.InvalidateSet(changed);
}

void MouseSelector::OnAutoScrollTick() {
  if (state_ != kSelecting || !autoScroll_) return;
  pager_.DragScrollTick(down_, step_);
}

void MouseSelector::OnButtonUp(bool ctrl) {
  switch (state_) {
    case kSelecting:
      EndRowSelection(ctrl);
      break;
    case kPressedOnSelection: {
      host_.SetMouseCapture(false);
      state_ = kIdle;
      if (clock_() - pressTime_ >= kDragHoldMs) {
        // Held too long for a click: it was a drag that went nowhere.
        host_.DragOut();
        break;
      }
      StartSelection(pressShift_, pressCtrl_, pressRow_);
      EndRowSelection(pressCtrl_);
      break;
    }
    case kDraggingOut:
      host_.SetMouseCapture(false);
      state_ = kIdle;
      break;
    case kIdle:
      break;
  }
}

void MouseSelector::EndRowSelection(bool ctrl) {
  host_.SetMouseCapture(false);
  StopAutoScroll();
  RowRangeSet& selection = pager_.MutableSelection();
  if (!ctrl) {
    pager_.InvalidateSet(selection);
    selection.Clear();
  }
  RowRangeSet& drag = pager_.MutableDragSelection();
  selection.ToggleSet(drag);
  pager_.InvalidateSet(drag);
  drag.Clear();
  state_ = kIdle;
}

void MouseSelector::Cancel() {
  if (state_ == kIdle) return;
  host_.SetMouseCapture(false);
  StopAutoScroll();
  pager_.InvalidateSet(pager_.DragSelection());
  pager_.MutableDragSelection().Clear();
  state_ = kIdle;
}

void MouseSelector::OnCaptureLost() {
  if (state_ == kSelecting) {
    EndRowSelection(false);
    return;
  }
  Cancel();
}

void MouseSelector::StopAutoScroll() {
  if (!autoScroll_) return;
  autoScroll_ = false;
  host_.SetAutoScrollTimer(false);
}

bool MouseSelector::SelectAll() {
  // Through the pager's host: the rows as the view has them now.
  const std::uint32_t n = pager_.RowCount();
  if (n == 0) return false;
  pager_.MutableSelection() = RowRangeSet::MakeSingle(0, n - 1);
  return true;
}

bool MouseSelector::InvertSelection() {
  const std::uint32_t n = pager_.RowCount();
  if (n == 0) return false;
  pager_.MutableSelection().ToggleSet(RowRangeSet::MakeSingle(0, n - 1));
  return true;
}
