// The left mouse button over the rows of the log view, apart from any window: a press on a row
// selects it (Shift extends from the anchor, Ctrl toggles), a drag sweeps a block and scrolls
// the view while the mouse is above or below it, a press on a selected row may start dragging
// the selection out, and select all / invert work on the whole row range. The view is its host:
// it finds the row under a point, holds the mouse capture and runs the auto-scroll timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "application/winapp/logview/LogViewPager.h"

// True when `x` lies in column `column` of side-by-side columns of the given widths from x = 0:
// right of its left edge, up to and with its right edge.
bool InColumn(std::span<const int> widths, std::size_t column, int x);

class MouseSelectorHost {
 public:
  virtual ~MouseSelectorHost() = default;
  // The row whose body lies at height y (the view looks at x = 10).
  virtual bool RowAtPoint(int x, int y, std::uint32_t* row) = 0;
  // The height of the view's client area.
  virtual int ClientHeight() = 0;
  virtual void SetMouseCapture(bool on) = 0;
  // The auto-scroll timer (100 ms a tick) runs while the mouse is outside the rows.
  virtual void SetAutoScrollTimer(bool on) = 0;
  // A selection starts: the search result and its highlights go.
  virtual void SelectionStarting() {}
  // The selection is being dragged out of the view (the clipboard source's drag).
  virtual void DragOut() {}
};

class MouseSelector {
 public:
  // Milliseconds of a monotonic clock; tests pass their own.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kDragHoldMs = 500;
  static constexpr int kDragDistance = 8;

  enum State { kIdle = 0, kSelecting = 1, kPressedOnSelection = 2, kDraggingOut = 3 };

  MouseSelector(LogViewPager& pager, MouseSelectorHost& host, Clock clock);

  // A press on the body of `row` at (x, y); true when the press was taken (the mouse is captured).
  bool BeginRowSelection(bool shift, bool ctrl, int x, int y, std::uint32_t row);
  void OnMouseMove(int x, int y);
  void OnButtonUp(bool ctrl);
  // A press that nothing took.
  void Cancel();
  // One tick of the auto-scroll timer.
  void OnAutoScrollTick();
  // The capture was taken away (another window, a dialog): the selection ends as if released.
  void OnCaptureLost();

  // The whole row range becomes the selection / is toggled in it; false without rows.
  bool SelectAll();
  bool InvertSelection();

  State GetState() const { return state_; }
  bool AutoScrolling() const { return autoScroll_; }
  bool AutoScrollDown() const { return down_; }
  std::uint16_t Step() const { return step_; }

 private:
  void StartSelection(bool shift, bool ctrl, std::uint32_t row);
  void TrackRowSelection(int x, int y);
  void EndRowSelection(bool ctrl);
  void StopAutoScroll();

  LogViewPager& pager_;
  MouseSelectorHost& host_;
  Clock clock_;
  State state_ = kIdle;
  bool autoScroll_ = false;
  bool down_ = false;
  std::uint16_t step_ = 3;
  // The press on a selected row, until it turns out to be a click or a drag.
  std::int64_t pressTime_ = 0;
  int pressX_ = 0, pressY_ = 0;
  bool pressShift_ = false, pressCtrl_ = false;
  std::uint32_t pressRow_ = 0;
};
