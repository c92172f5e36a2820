// A list of rows and columns that holds no row data: it asks its owner for the text of every
// visible cell while painting. Row indexes, the row count, the top row and the selection are
// 64-bit, so lists of more rows than a scroll bar's int range can be shown, scrolled and selected.
#pragma once

#include <wx/window.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxHeaderCtrlSimple;

// A closed range of row indexes; first > last is empty.
struct IndexRange64 {
  std::uint64_t first;
  std::uint64_t last;
  bool operator==(const IndexRange64&) const = default;
};

// Disjoint, non-adjacent ranges in ascending order (normalised after every change).
class IndexRangeSet {
 public:
  void Add(IndexRange64 range);
  // Symmetric difference with the range: its selected rows are dropped, the others added.
  void Toggle(IndexRange64 range);
  IndexRangeSet Complement() const;
  IndexRangeSet Intersect(IndexRange64 range) const;
  IndexRangeSet Intersect(const IndexRangeSet& other) const;
  bool Contains(std::uint64_t row) const;
  void Clear() { ranges_.clear(); }
  const std::vector<IndexRange64>& Ranges() const { return ranges_; }

 private:
  void Normalise();
  std::vector<IndexRange64> ranges_;
};

// Vertical scrolling of a 64-bit row list through an int scroll bar.
struct ReportScroll {
  static constexpr std::uint64_t kScaleStep = 10000000;

  std::uint64_t rowCount = 0;
  std::uint64_t topRow = 0;
  int pageRows = 0;

  // Rows per scroll unit: 1 up to 10,000,000 rows, else rowCount / 10,000,000.
  std::uint64_t Scale() const { return rowCount <= kScaleStep ? 1 : rowCount / kScaleStep; }
  // The bar's maximum (-1 without rows: the bar hides), page and position.
  std::int64_t BarMax() const { return std::int64_t(rowCount / Scale()) - 1; }
  int BarPage() const { return int(std::max<std::uint64_t>(1, std::uint64_t(pageRows) / Scale())); }
  int BarPos() const { return int(topRow / Scale()); }

  enum Code { kLineUp, kLineDown, kPageUp, kPageDown, kThumbTrack, kTop, kBottom, kOther };
  // Moves the top row; true when it moved. `track` is the thumb position of kThumbTrack.
  bool Scroll(Code code, int track = 0);
  // Whole wheel notches of 120 give 3 lines each; remainders are dropped.
  bool Wheel(int delta);
  // Scrolls the fewest rows that bring `row` into the `visible` rows below the top.
  bool EnsureVisible(std::uint64_t row, std::uint64_t visible);
};

// The scroll step a key of the list gives (Home, End, page and arrow keys); kOther for any other.
ReportScroll::Code ReportKeyScroll(int keyCode);

// Horizontal scrolling in pixels: the bar's range is the columns' total width, its page the
// client width.
struct ReportHScroll {
  int pos = 0;
  enum Code { kLineLeft, kLineRight, kPageLeft, kPageRight, kThumbTrack, kLeft, kRight, kOther };
  // Moves the offset, kept within [0, max(0, total - client)]; true when it moved.
  bool Scroll(Code code, int track, int clientWidth, int totalWidth);
  // Keeps the offset within range after a resize or a column change; true when it moved.
  bool Clamp(int clientWidth, int totalWidth);
};

// The view: a header (id 100) over owner-painted rows with a vertical scroll bar.
class CReportListView : public wxWindow {
 public:
  static constexpr int kHeaderId = 100;
  static constexpr int kFormatRight = 1;
  static constexpr int kFormatCenter = 2;
  static constexpr std::size_t kTextMax = 5000;

  // Answers the text of a cell (at most kTextMax - 1 characters are drawn).
  using CellText = std::function<void(std::uint64_t row, int column, std::string* text)>;

  CReportListView(wxWindow* parent, CellText cellText);

  int InsertColumn(int index, const char* title, int format, int width);
  // A new row count; with bit 0 of flags only the rows between the old and new count repaint.
  bool SetItemCount(std::uint64_t count, unsigned flags);
  void EnsureVisible(std::uint64_t row, bool partialOK);

  std::uint64_t RowCount() const { return scroll_.rowCount; }
  std::uint64_t TopRow() const { return scroll_.topRow; }
  int RowHeight() const { return rowHeight_; }
  int HeaderHeight() const { return headerHeight_; }
  const IndexRangeSet& Selection() const { return selection_; }
  // The scroll state: the bar's maximum, page and position after the last update.
  const ReportScroll& ScrollState() const { return scroll_; }
  // Runs a scroll step as the bar would (the derived view hears of it through `onScrolled`).
  void DoScroll(ReportScroll::Code code, int track = 0);
  // Called after the user scrolled with the bar or the wheel.
  void SetOnScrolled(std::function<void()> onScrolled) { onScrolled_ = std::move(onScrolled); }
  // Rows counted from the top that fit, with or without a partly visible last one.
  std::uint64_t VisibleRows(bool partialOK) const;
  // The horizontal offset in pixels and the columns' total width.
  int HScrollPos() const { return hscroll_.pos; }
  int TotalWidth() const { return totalWidth_; }
  // Runs a horizontal scroll step as the bar would.
  void DoHScroll(ReportHScroll::Code code, int track = 0);

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnScrollWin(wxScrollWinEvent& event);
  void OnWheel(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void UpdateVScroll();
  // Keeps the horizontal offset within the columns, sets the bar and places the header.
  void UpdateHScroll();
  void PlaceHeader();
  void InvalidateRows();
  void InvalidateRange(IndexRange64 range);
  int ClientRowArea() const;

  CellText cellText_;
  std::function<void()> onScrolled_;
  wxHeaderCtrlSimple* header_ = nullptr;
  std::vector<int> formats_;
  std::vector<int> widths_;
  int headerHeight_ = 0;
  int rowHeight_ = 1;
  int totalWidth_ = 0;
  ReportScroll scroll_;
  ReportHScroll hscroll_;
  IndexRangeSet selection_;
  std::uint64_t anchorRow_ = 0;
};
