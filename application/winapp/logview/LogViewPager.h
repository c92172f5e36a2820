// The page arithmetic of the log view, apart from any window: which (row, line) is at the top,
// how the scroll bar is set, what the scroll codes, the wheel and the keys do to the page, the
// focus and the selection, the follow-the-end flag and the pending jump to a database item.
// The view is its host: it lays pages out with the image builder, paints and invalidates.
#pragma once

#include <climits>
#include <cstdint>

#include "application/winapp/logview/RowRangeSet.h"

struct RowPosition {
  std::uint32_t row = 0;
  std::uint32_t line = 0;
  friend bool operator==(const RowPosition&, const RowPosition&) = default;
};

// What a laid-out page covers.
struct PageState {
  RowPosition top;
  RowPosition bottom;        // last row laid out and its last line on the page
  std::uint32_t fullLines = 0;  // lines wholly visible
  bool cut = false;          // the last line is cut by the bottom edge
  std::uint32_t extraLines = 0;  // sum over the page's rows of (lines - 1)
};

// The values handed to the vertical scroll bar (range 0..max, thumb size page, position pos).
// Rows outside the page count as one line each. A range above INT_MAX is mapped linearly.
struct ScrollValues {
  int max = 0;
  int page = 0;
  int pos = 0;
  double scale = 1.0;  // bar units per line
  friend bool operator==(const ScrollValues&, const ScrollValues&) = default;
};
ScrollValues ComputeScrollValues(std::uint32_t rows, const PageState* page);
// The row a thumb position stands for.
std::uint32_t RowFromThumb(int thumb, const ScrollValues& values, std::uint32_t rows);

enum ScrollCode : int {
  kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4, kThumbTrack = 5, kTop = 6, kBottom = 7,
};
enum class ViewKey { PageUp, PageDown, End, Home, Up, Down, Left, Right };
enum EnsureWhence : int { kWhenceTop = 0, kWhenceMiddle = 1, kWhenceBottom = 2 };

struct PagerRow {
  std::uint32_t item = 0;    // database item the row shows
  std::uint32_t lines = 1;          // lines the row takes as shown
  std::uint32_t expandedLines = 1;  // lines it takes expanded (a folded run's transactions, or
                                    // its data's lines); more than one: it can be expanded
  bool expanded = false;
};

class PagerHost {
 public:
  virtual ~PagerHost() = default;
  virtual std::uint32_t RowCount() = 0;
  virtual bool GetRow(std::uint32_t row, PagerRow* out) = 0;
  virtual bool SetRowExpanded(std::uint32_t row, bool expanded) = 0;
  // Lays a new page out from the top line or up to the bottom line given: 0 the window is
  // full, 1 the rows ran out first, negative a failure (the current page stays). The new page
  // waits for CommitPage or is dropped by the next layout.
  virtual int BuildPage(bool fromTop, RowPosition position, PageState* out) = 0;
  // The built page replaces the shown one (the host moves what it can and repaints the rest).
  virtual void CommitPage() = 0;
  // No rows: the page goes, the window is blank.
  virtual void DropPage() = 0;
  virtual void ApplyScrollValues(const ScrollValues& values) = 0;
  virtual void InvalidateRows(std::uint32_t first, std::uint32_t last) = 0;
  // After each new page (side bar, outline).
  virtual void PageChanged() {}
  // The focus moved (device summary, status).
  virtual void FocusChanged(std::int64_t row) {}
};

class LogViewPager {
 public:
  explicit LogViewPager(PagerHost* host) : host_(host) {}

  // Layouts.
  void LayoutFromTop(RowPosition position);
  void LayoutFromBottom(RowPosition position);
  void LayoutToEnd();
  void RefreshAtTopRow();
  // 1 when the row was visible already (nothing laid out), else 0. line -1: the whole row.
  int EnsureItemVisible(std::uint32_t row, std::int64_t line, int whence);

  // Input.
  void OnVScroll(int code, int thumb = 0);
  void OnWheel(int delta);
  // true when the key moved the focus; false when there are no rows or Left/Right only
  // collapsed or expanded the focus row.
  bool OnKey(ViewKey key, bool shift, bool ctrl);
  void SelectRowByKey(std::uint32_t row, bool shift, bool ctrl);
  void SetFocusRow(std::int64_t row);
  // Expands or collapses a row that has more than one line to show (the page is not laid out).
  void ExpandItem(std::uint32_t row, bool expand);
  // Left and Right: false when the focus row was expanded or collapsed (the focus stays), true
  // when the key moves the focus instead (a row of one line, or one already in that state).
  bool ExpandFocusedRow(bool expand);
  // One tick of the drag auto-scroll: the top row moves `step` rows down or up, and the drag
  // selection becomes the rows from the focus to the row at the edge the drag went past; only
  // rows whose drag state changed are repainted.
  void DragScrollTick(bool down, std::uint32_t step);
  const RowRangeSet& DragSelection() const { return dragSelection_; }
  RowRangeSet& MutableDragSelection() { return dragSelection_; }
  // Repaints the rows of the set that lie on the page.
  void InvalidateSet(const RowRangeSet& set);

  // Pending jump to a database item (kept until a row at or after it exists). `fromFirstRow`:
  // when the item's row lies on the log's first page, that page is shown from the first row.
  void SetPendingJump(std::uint32_t item, bool fromFirstRow = false);
  bool JumpPending() const { return pendingJump_; }
  // 0 and the row showing the item (or the next row after it) when found; 1 when not yet there.
  int FindRowOfItem(std::uint32_t item, std::uint32_t* row);

  // The view's state.
  std::uint32_t RowCount() const { return host_->RowCount(); }
  bool HasPage() const { return hasPage_; }
  const PageState& Page() const { return page_; }
  const ScrollValues& Scroll() const { return scroll_; }
  std::int64_t Focus() const { return focus_; }
  std::int64_t Anchor() const { return anchor_; }
  const RowRangeSet& Selection() const { return selection_; }
  RowRangeSet& MutableSelection() { return selection_; }
  void SetAnchor(std::int64_t row) { anchor_ = row; }
  bool FollowEnd() const { return followEnd_; }
  bool EndRequested() const { return endRequested_; }
  void SetFollowEnd(bool on) { followEnd_ = on; }
  void SetEndRequested(bool on) { endRequested_ = on; }
  // New rows arrived: an End asked for before turns into following the end.
  void TakeEndRequest() {
    if (endRequested_) followEnd_ = true;
    endRequested_ = false;
  }
  // Back to a fresh view (rebuild, reset): follow the end, no focus, no selection, no page.
  void Reset();

 private:
  bool TryPendingJump();
  // Lays out from `position`; on a page that ends before the window does, again from the
  // bottom so the last line ends at the bottom edge.
  bool LayoutTop(RowPosition position);
  bool LayoutBottom(RowPosition position);
  void Committed(const PageState& state);

  PagerHost* host_;
  bool hasPage_ = false;
  PageState page_{};
  ScrollValues scroll_{};
  bool followEnd_ = true;
  bool endRequested_ = false;
  bool pendingJump_ = false;
  std::uint32_t pendingItem_ = 0;
  bool pendingFromFirstRow_ = false;
  std::int64_t focus_ = -1;
  std::int64_t anchor_ = -1;
  RowRangeSet selection_;
  RowRangeSet dragSelection_;
  int wheelRest_ = 0;
};
