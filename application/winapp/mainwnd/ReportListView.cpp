/*
 * Draws a multi-column list whose cell text comes from a callback during painting, and keeps its
 * 64-bit row arithmetic apart from the window. Scroll input becomes a step for one of the two
 * scroll structs, which moves an offset and reports whether it changed; if it did, the bar is
 * updated and the rows are marked for repaint. OnPaint later turns the update box back into row
 * numbers, using the offsets, column widths and selection that the handlers left. The count of
 * whole rows per page must be refreshed before a vertical step, because the step's clamp uses it.
 */
#include "application/winapp/mainwnd/ReportListView.h"

#include <wx/dcclient.h>
#include <wx/headerctrl.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::uint64_t kMaxRow = std::numeric_limits<std::uint64_t>::max();

// A plain + 1 on the largest index would wrap to 0 and make the merge test fail for ranges that
// overlap one ending there.
std::uint64_t SatInc(std::uint64_t v) { return v == kMaxRow ? v : v + 1; }

}  // namespace

// ---- IndexRangeSet ----

void IndexRangeSet::Normalise() {
  // Intersect can push pairs such as {6, 3} for ranges that do not meet. They have to go before
  // the merge, which looks only at where a range starts.
  std::erase_if(ranges_, [](const IndexRange64& r) { return r.first > r.last; });
  std::sort(ranges_.begin(), ranges_.end(), [](const IndexRange64& a, const IndexRange64& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  std::vector<IndexRange64> merged;
  for (const IndexRange64& r : ranges_) {
    // Touching ranges merge as well as overlapping ones: {2, 4} and {5, 7} become {2, 7}, because
    // 5 <= 4 + 1. The larger end is kept, since {3, 4} may follow {2, 9}.
    if (!merged.empty() && r.first <= SatInc(merged.back().last)) {
      merged.back().last = std::max(merged.back().last, r.last);
    } else {
      merged.push_back(r);
    }
  }
  ranges_ = std::move(merged);
}

void IndexRangeSet::Add(IndexRange64 range) {
  ranges_.push_back(range);
  Normalise();
}

// Splits the work into the rows kept outside the range and the rows newly added inside it. For {2,
// 5} toggled with {4, 8}, inside is {4, 5}, kept is {2, 3} and added is {6, 8}, so the set ends as
// {2, 3}, {6, 8}.
void IndexRangeSet::Toggle(IndexRange64 range) {
  if (range.first > range.last) return;
  IndexRangeSet inside = Intersect(range);
  IndexRangeSet outside = inside.Complement();
  IndexRangeSet kept = Intersect(outside);
  IndexRangeSet added = outside.Intersect(range);
  ranges_ = kept.ranges_;
  ranges_.insert(ranges_.end(), added.ranges_.begin(), added.ranges_.end());
  Normalise();
}

// Walks the gaps between the ranges, which works only while they are sorted and disjoint. `next`
// is the lowest index not yet passed. An empty set gives the whole range from 0 to kMaxRow; a set
// covering everything gives an empty one.
IndexRangeSet IndexRangeSet::Complement() const {
  IndexRangeSet out;
  std::uint64_t next = 0;
  bool done = false;  // the last range reached the largest index
  for (const IndexRange64& r : ranges_) {
    if (r.first > next) out.ranges_.push_back({next, r.first - 1});
    // Nothing lies above this range, and r.last + 1 would wrap to 0 and add a false range at the
    // end.
    if (r.last == kMaxRow) {
      done = true;
      break;
    }
    next = r.last + 1;
  }
  if (!done) out.ranges_.push_back({next, kMaxRow});
  return out;
}

IndexRangeSet IndexRangeSet::Intersect(IndexRange64 range) const {
  IndexRangeSet out;
  for (const IndexRange64& r : ranges_) out.ranges_.push_back({std::max(r.first, range.first), std::min(r.last, range.last)});
  out.Normalise();
  return out;
}

// Tries every pair of ranges, so the cost is the product of both counts; the pairs that do not
// overlap come out empty and are dropped by Normalise.
IndexRangeSet IndexRangeSet::Intersect(const IndexRangeSet& other) const {
  IndexRangeSet out;
  for (const IndexRange64& a : ranges_)
    for (const IndexRange64& b : other.ranges_) out.ranges_.push_back({std::max(a.first, b.first), std::min(a.last, b.last)});
  out.Normalise();
  return out;
}

bool IndexRangeSet::Contains(std::uint64_t row) const {
  for (const IndexRange64& r : ranges_)
    if (r.first <= row && row <= r.last) return true;
  return false;
}

// ---- ReportScroll ----

bool ReportScroll::Scroll(Code code, int track) {
  const std::uint64_t old = topRow;
  const std::uint64_t page = std::uint64_t(std::max(pageRows, 0));
  switch (code) {
    case kLineUp:
      if (topRow > 0) --topRow;
      break;
    case kLineDown:
      ++topRow;
      break;
    case kPageUp:
      // The row index is unsigned, so the step is cut to what is left above the top row; otherwise
      // it would wrap to a huge row.
      topRow -= std::min(topRow, page);
      break;
    case kPageDown:
      topRow += page;
      break;
    case kThumbTrack:
      // The thumb counts scroll units, not rows: with 50,000,000 rows Scale() is 5, so track 3
      // gives top row 15.
      topRow = std::uint64_t(std::max(track, 0)) * Scale();
      break;
    case kTop:
      topRow = 0;
      break;
    case kBottom:
      topRow = rowCount;
      break;
    case kOther:
      break;
  }
  // The downward cases may overshoot and rely on this clamp, which leaves the last page full. With
  // 100 rows and a page of 10, kBottom sets 100 and ends at 90. If all rows fit, the top row
  // becomes 0.
  if (topRow + page > rowCount) topRow = rowCount - std::min(rowCount, page);
  return topRow != old;
}

ReportScroll::Code ReportKeyScroll(int keyCode) {
  switch (keyCode) {
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
      return ReportScroll::kTop;
    case WXK_END:
    case WXK_NUMPAD_END:
      return ReportScroll::kBottom;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
      return ReportScroll::kPageUp;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
      return ReportScroll::kPageDown;
    case WXK_UP:
    case WXK_NUMPAD_UP:
      return ReportScroll::kLineUp;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      return ReportScroll::kLineDown;
    default:
      return ReportScroll::kOther;
  }
}

bool ReportScroll::Wheel(int delta) {
  // A rotation of 300 holds two whole notches and so gives 6 line steps. Each step goes through
  // Scroll, so pageRows has to be current here too.
  const int steps = 3 * (std::abs(delta) / 120);
  bool moved = false;
  for (int i = 0; i < steps; ++i) moved |= Scroll(delta > 0 ? kLineUp : kLineDown);
  return moved;
}

// A row below the view becomes the last visible one: with top row 0 and 10 visible rows, row 15
// moves the top to 6. When `visible` is 0, only upward moves happen.
bool ReportScroll::EnsureVisible(std::uint64_t row, std::uint64_t visible) {
  const std::uint64_t old = topRow;
  if (row < topRow) {
    topRow = row;
  } else if (visible > 0 && row >= topRow + visible) {
    topRow = row - visible + 1;
  }
  return topRow != old;
}

// ---- ReportHScroll ----

bool ReportHScroll::Clamp(int clientWidth, int totalWidth) {
  const int old = pos;
  const int client = std::max(clientWidth, 0);
  const int total = std::max(totalWidth, 0);
  // With 500 pixels of columns, a client width of 200 and an offset of 400, the offset falls back
  // to 300. If the columns fit, it becomes 0.
  if (total < pos + client) pos = total - std::min(total, client);
  if (pos < 0) pos = 0;
  return pos != old;
}

bool ReportHScroll::Scroll(Code code, int track, int clientWidth, int totalWidth) {
  const int old = pos;
  const int client = std::max(clientWidth, 0);
  switch (code) {
    case kLineLeft:
      if (pos > 0) --pos;
      break;
    case kLineRight:
      ++pos;
      break;
    case kPageLeft:
      pos -= std::min(pos, client);
      break;
    case kPageRight:
      pos += client;
      break;
    case kThumbTrack:
      pos = std::max(track, 0);
      break;
    case kLeft:
      pos = 0;
      break;
    case kRight:
      pos = std::max(totalWidth, 0);  // the right end, after the clamp below
      break;
    case kOther:
      break;
  }
  // The rightward cases overshoot freely and are cut back here, so a step at the right edge
  // compares equal to the old offset and returns false.
  Clamp(client, totalWidth);
  return pos != old;
}

// ---- CReportListView ----

CReportListView::CReportListView(wxWindow* parent, CellText cellText)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL | wxFULL_REPAINT_ON_RESIZE),
      cellText_(std::move(cellText)) {
  // OnPaint clears and fills the update area itself; this style keeps the system from erasing the
  // background first, which would flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    // Row heights are used as a divisor when pixels are turned into rows, hence the minimum of 1.
    rowHeight_ = std::max(1, dc.GetTextExtent("1234567890qwertyuioplhgfdsazxcvbnm!").GetHeight() + 2);
  }
  header_ = new wxHeaderCtrlSimple(this, kHeaderId);
  header_->SetFont(GetFont());
  headerHeight_ = header_->GetBestSize().GetHeight();
  // The header resizes its columns while a border is dragged; the rows follow each step.
  const auto columnResized = [this](wxHeaderCtrlEvent& e) {
    const int col = e.GetColumn();
    if (col >= 0 && std::size_t(col) < widths_.size()) {
      widths_[std::size_t(col)] = e.GetWidth();
      header_->UpdateColumn(unsigned(col));
    }
    // The sum is rebuilt from all widths rather than adjusted, so repeated events during one drag
    // cannot accumulate an error.
    totalWidth_ = 0;
    for (int w : widths_) totalWidth_ += w;
    UpdateHScroll();
    InvalidateRows();
  };
  header_->Bind(wxEVT_HEADER_RESIZING, [columnResized](wxHeaderCtrlEvent& e) {
    columnResized(e);
    e.Skip();  // the header keeps the width it shows
  });
  header_->Bind(wxEVT_HEADER_END_RESIZE, columnResized);
  Bind(wxEVT_PAINT, &CReportListView::OnPaint, this);
  Bind(wxEVT_SIZE, &CReportListView::OnSize, this);
  Bind(wxEVT_SCROLLWIN_TOP, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &CReportListView::OnScrollWin, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &CReportListView::OnScrollWin, this);
  // Also gives the header its first position and size, through PlaceHeader.
  UpdateHScroll();
  Bind(wxEVT_MOUSEWHEEL, &CReportListView::OnWheel, this);
  Bind(wxEVT_LEFT_DOWN, &CReportListView::OnLeftDown, this);
  // The keys scroll as the bar's steps do: Home and End to the first and last rows, the page and
  // arrow keys by a page or a row. They neither move nor change the selection.
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    const ReportScroll::Code code = ReportKeyScroll(e.GetKeyCode());
    if (code == ReportScroll::kOther) {
      e.Skip();
      return;
    }
    DoScroll(code);
  });
  UpdateVScroll();
}

// An index past the end appends: with two columns, index 7 inserts at 2 and returns 2. A negative
// index returns -1 and changes nothing; a null title becomes an empty one.
int CReportListView::InsertColumn(int index, const char* title, int format, int width) {
  if (index < 0) return -1;
  const std::size_t at = std::min<std::size_t>(std::size_t(index), widths_.size());
  if (formats_.size() <= std::size_t(index)) formats_.resize(std::size_t(index) + 1, 0);
  formats_[std::size_t(index)] = format;
  widths_.insert(widths_.begin() + std::ptrdiff_t(at), width);
  // The centre bit wins when both bits are set. OnPaint tests them in the same order, so change
  // both together.
  const wxAlignment align = (format & kFormatCenter) ? wxALIGN_CENTRE : (format & kFormatRight) ? wxALIGN_RIGHT : wxALIGN_LEFT;
  wxHeaderColumnSimple column(wxString::FromUTF8(title ? title : ""), width, align, wxCOL_RESIZABLE);
  header_->InsertColumn(column, unsigned(at));
  totalWidth_ = 0;
  for (int w : widths_) totalWidth_ += w;
  UpdateHScroll();
  return int(at);
}

int CReportListView::ClientRowArea() const { return GetClientSize().GetHeight() - headerHeight_; }

// With a row area of 105 pixels and rows of 20, this gives 5 whole rows, or 6 with the partly
// visible one. A window no taller than its header gives 0.
std::uint64_t CReportListView::VisibleRows(bool partialOK) const {
  const int r = ClientRowArea();
  if (r <= 0) return 0;
  return std::uint64_t(partialOK ? (r + rowHeight_ - 1) / rowHeight_ : r / rowHeight_);
}

bool CReportListView::SetItemCount(std::uint64_t count, unsigned flags) {
  if (count != scroll_.rowCount) {
    if (flags & 1) {
      // The counts differ here, so hi is at least 1 and hi - 1 cannot wrap. Going from 100 to 80
      // rows repaints rows 80 to 99, which OnPaint then leaves as background because it stops at
      // the new count.
      const std::uint64_t lo = std::min(count, scroll_.rowCount);
      const std::uint64_t hi = std::max(count, scroll_.rowCount);
      scroll_.rowCount = count;
      InvalidateRange({lo, hi - 1});
    } else {
      scroll_.rowCount = count;
      InvalidateRows();
    }
  }
  UpdateVScroll();
  return true;
}

void CReportListView::EnsureVisible(std::uint64_t row, bool partialOK) {
  if (scroll_.EnsureVisible(row, VisibleRows(partialOK))) {
    UpdateVScroll();
    InvalidateRows();
  }
}

void CReportListView::UpdateVScroll() {
  // Scaling keeps this below 20,000,000, so the conversion to int further down cannot overflow
  // whatever the row count.
  const std::int64_t max = scroll_.BarMax();
  if (max < 0) {
    SetScrollbar(wxVERTICAL, 0, 0, 0);
    return;
  }
  // wx takes a position, a thumb size and a range of positions (maximum + 1).
  SetScrollbar(wxVERTICAL, scroll_.BarPos(), scroll_.BarPage(), int(max + 1));
}

void CReportListView::UpdateHScroll() {
  const int client = GetClientSize().GetWidth();
  hscroll_.Clamp(client, totalWidth_);
  if (totalWidth_ <= client) SetScrollbar(wxHORIZONTAL, 0, 0, 0);
  else SetScrollbar(wxHORIZONTAL, hscroll_.pos, std::max(client, 1), totalWidth_);
  PlaceHeader();
}

void CReportListView::PlaceHeader() {
  // The header moves left with the columns and grows by the same amount to still reach the right
  // edge: offset 50 in a 300 pixel client gives x -50 and width 350.
  if (header_) header_->SetSize(-hscroll_.pos, 0, GetClientSize().GetWidth() + hscroll_.pos, headerHeight_);
}

void CReportListView::DoHScroll(ReportHScroll::Code code, int track) {
  if (hscroll_.Scroll(code, track, GetClientSize().GetWidth(), totalWidth_)) {
    UpdateHScroll();
    InvalidateRows();
  }
}

void CReportListView::InvalidateRows() {
  const wxSize size = GetClientSize();
  if (size.GetHeight() > headerHeight_) RefreshRect(wxRect(0, headerHeight_, size.GetWidth(), size.GetHeight() - headerHeight_), false);
}

// Clipping to the visible rows comes before the pixel arithmetic, which keeps the int conversions
// small for far-off rows. With top row 10, a header of 20 and rows of 18, the range {12, 13}
// repaints y 56 to 91.
void CReportListView::InvalidateRange(IndexRange64 range) {
  const std::uint64_t visible = VisibleRows(true);
  // Without this, visible - 1 would wrap.
  if (visible == 0) return;
  IndexRangeSet set;
  set.Add(range);
  set = set.Intersect(IndexRange64{scroll_.topRow, scroll_.topRow + visible - 1});
  for (const IndexRange64& r : set.Ranges()) {
    const int y0 = headerHeight_ + int(r.first - scroll_.topRow) * rowHeight_;
    const int y1 = headerHeight_ + int(r.last - scroll_.topRow + 1) * rowHeight_;
    RefreshRect(wxRect(0, y0, GetClientSize().GetWidth(), y1 - y0), false);
  }
}

void CReportListView::DoScroll(ReportScroll::Code code, int track) {
  // Whole rows only, so that the clamp at the end of the list leaves the last row fully visible.
  scroll_.pageRows = int(VisibleRows(false));
  if (scroll_.Scroll(code, track)) {
    UpdateVScroll();
    InvalidateRows();
  }
  // Called after every step, even one that moved nothing.
  if (onScrolled_) onScrolled_();
}

void CReportListView::OnScrollWin(wxScrollWinEvent& event) {
  // wx uses the same event types for both directions, so line up means left when the orientation
  // is horizontal. A thumb release is handled like tracking and applies the final position.
  const wxEventType t = event.GetEventType();
  if (event.GetOrientation() == wxHORIZONTAL) {
    ReportHScroll::Code code = ReportHScroll::kOther;
    if (t == wxEVT_SCROLLWIN_LINEUP) code = ReportHScroll::kLineLeft;
    else if (t == wxEVT_SCROLLWIN_LINEDOWN) code = ReportHScroll::kLineRight;
    else if (t == wxEVT_SCROLLWIN_PAGEUP) code = ReportHScroll::kPageLeft;
    else if (t == wxEVT_SCROLLWIN_PAGEDOWN) code = ReportHScroll::kPageRight;
    else if (t == wxEVT_SCROLLWIN_THUMBTRACK || t == wxEVT_SCROLLWIN_THUMBRELEASE) code = ReportHScroll::kThumbTrack;
    else if (t == wxEVT_SCROLLWIN_TOP) code = ReportHScroll::kLeft;
    else if (t == wxEVT_SCROLLWIN_BOTTOM) code = ReportHScroll::kRight;
    DoHScroll(code, event.GetPosition());
    return;
  }
  if (event.GetOrientation() != wxVERTICAL) return;
  ReportScroll::Code code = ReportScroll::kOther;
  if (t == wxEVT_SCROLLWIN_LINEUP) code = ReportScroll::kLineUp;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) code = ReportScroll::kLineDown;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) code = ReportScroll::kPageUp;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) code = ReportScroll::kPageDown;
  else if (t == wxEVT_SCROLLWIN_THUMBTRACK || t == wxEVT_SCROLLWIN_THUMBRELEASE) code = ReportScroll::kThumbTrack;
  else if (t == wxEVT_SCROLLWIN_TOP) code = ReportScroll::kTop;
  else if (t == wxEVT_SCROLLWIN_BOTTOM) code = ReportScroll::kBottom;
  DoScroll(code, event.GetPosition());
}

void CReportListView::OnWheel(wxMouseEvent& event) {
  scroll_.pageRows = int(VisibleRows(false));
  if (scroll_.Wheel(event.GetWheelRotation())) {
    UpdateVScroll();
    InvalidateRows();
  }
  if (onScrolled_) onScrolled_();
}

void CReportListView::OnSize(wxSizeEvent& event) {
  // Must precede UpdateVScroll, which derives the bar's thumb size from pageRows.
  scroll_.pageRows = int(VisibleRows(false));
  UpdateHScroll();
  UpdateVScroll();
  event.Skip();
}

void CReportListView::OnLeftDown(wxMouseEvent& event) {
  SetFocus();
  const wxPoint p = event.GetPosition();
  const wxSize size = GetClientSize();
  // The header test also keeps the subtraction below from going negative before its conversion to
  // an unsigned row.
  if (p.x + hscroll_.pos > totalWidth_ || p.y < headerHeight_ || p.y >= size.GetHeight() || p.x < 0) return;
  const std::uint64_t hit = scroll_.topRow + std::uint64_t((p.y - headerHeight_) / rowHeight_);
  if (!event.ControlDown()) {
    // The old ranges are marked for repaint while they can still be read; a plain click then
    // toggles its row in an empty set, which selects it.
    for (const IndexRange64& r : selection_.Ranges()) InvalidateRange(r);
    selection_.Clear();
  }
  IndexRange64 range{hit, hit};
  if (event.ShiftDown()) {
    // The range runs from the previously clicked row, whichever of the two is higher. Shift-clicks
    // move the anchor as well: click 5, shift-click 9, shift-click 7 leaves rows 7 to 9 selected.
    range = {std::min(anchorRow_, hit), std::max(anchorRow_, hit)};
    selection_.Add(range);
  } else {
    selection_.Toggle(range);
  }
  InvalidateRange(range);
  anchorRow_ = hit;
}

void CReportListView::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxRect update = GetUpdateRegion().GetBox();
  dc.SetBackground(GetBackgroundColour());
  dc.SetClippingRegion(update);
  dc.Clear();
  // Finds the rows the update box touches, rounding the first down and the end up. With a header
  // of 20, rows of 18 and a box over y 50 to 99, a is 50 and b is 100, so rows 1 up to but not
  // including 5 below the top row are painted.
  const int a = std::max(update.GetTop(), headerHeight_);
  const int b = std::max(update.GetBottom() + 1, headerHeight_);
  const std::uint64_t first = scroll_.topRow + std::uint64_t((a - headerHeight_) / rowHeight_);
  const std::uint64_t end =
      std::min(scroll_.rowCount, scroll_.topRow + std::uint64_t((b - headerHeight_ + rowHeight_ - 1) / rowHeight_));
  if (first >= end) return;
  const int y0 = headerHeight_ + int(first - scroll_.topRow) * rowHeight_;
  const int y1 = headerHeight_ + int(end - scroll_.topRow) * rowHeight_;
  dc.SetFont(GetFont());
  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  std::string text;
  for (std::uint64_t row = first; row < end; ++row) {
    const int top = headerHeight_ + int(row - scroll_.topRow) * rowHeight_;
    const bool selected = selection_.Contains(row);
    int x = -hscroll_.pos;
    for (std::size_t col = 0; col < widths_.size(); ++col) {
      const int w = widths_[col];
      text.clear();
      if (cellText_) cellText_(row, int(col), &text);
      if (text.size() >= kTextMax) text.resize(kTextMax - 1);
      // One pixel stays free at the cell's top and right for the grid lines, which are drawn after
      // the cells.
      wxRect cell(x, top + 1, w - 1, rowHeight_ - 1);
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(selected ? highlight : *wxWHITE));
      dc.DrawRectangle(cell);
      dc.SetTextForeground(selected ? *wxWHITE : *wxBLACK);
      wxRect inner = cell;
      inner.Deflate(3, 0);
      // The 3 pixel margins use up a column of 7 pixels or less, and its text is then skipped.
      if (inner.GetWidth() > 0 && !text.empty()) {
        const int fmt = col < formats_.size() ? formats_[col] : 0;
        const int align = (fmt & kFormatCenter) ? wxALIGN_CENTER_HORIZONTAL : (fmt & kFormatRight) ? wxALIGN_RIGHT : wxALIGN_LEFT;
        dc.DrawLabel(wxString::FromUTF8(text), inner, align | wxALIGN_CENTER_VERTICAL);
      }
      x += w;
    }
  }
  // Grid: a line at the right edge of every column and below every painted row.
  dc.SetPen(wxPen(wxColour(224, 224, 224), 1));
  int x = -hscroll_.pos;
  for (int w : widths_) {
    x += w;
    dc.DrawLine(x - 1, y0, x - 1, y1);
  }
  for (std::uint64_t row = first; row < end; ++row) {
    const int bottom = headerHeight_ + int(row - scroll_.topRow + 1) * rowHeight_;
    dc.DrawLine(0, bottom, size.GetWidth(), bottom);
  }
  // The line above the first painted row belongs to the row before it, which the loop did not
  // visit, although the clear may have wiped it. Directly below the header there is no such line.
  if (first != scroll_.topRow) dc.DrawLine(0, y0, size.GetWidth(), y0);
}
