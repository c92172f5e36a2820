#include "application/winapp/logview/LogViewPager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "LogViewPager.cpp";
}

ScrollValues ComputeScrollValues(std::uint32_t rows, const PageState* page) {
  ScrollValues v;
  if (!rows || !page) return v;
  const std::uint64_t total = std::uint64_t(rows) + page->extraLines;
  const std::uint64_t max = page->cut ? total : total - 1;
  const std::uint64_t pos = std::uint64_t(page->top.row) + page->top.line;
  if (max <= std::uint64_t(INT_MAX)) {
    v.max = static_cast<int>(max);
    v.page = static_cast<int>(std::min<std::uint64_t>(page->fullLines, INT_MAX));
    v.pos = static_cast<int>(pos);
    return v;
  }
  v.scale = double(INT_MAX) / double(max);
  v.max = INT_MAX;
  v.page = std::max(1, static_cast<int>(page->fullLines * v.scale));
  v.pos = static_cast<int>(std::min<double>(double(pos) * v.scale, INT_MAX));
  return v;
}

std::uint32_t RowFromThumb(int thumb, const ScrollValues& values, std::uint32_t rows) {
  if (!rows || thumb <= 0) return 0;
  if (values.scale == 1.0) return std::min<std::uint32_t>(static_cast<std::uint32_t>(thumb), rows - 1);
  const double row = std::round(double(thumb) / values.scale);
  if (row >= double(rows - 1)) return rows - 1;
  return static_cast<std::uint32_t>(row);
}

void LogViewPager::Reset() {
  hasPage_ = false;
  page_ = PageState{};
  scroll_ = ScrollValues{};
  followEnd_ = true;
  endRequested_ = false;
  pendingJump_ = false;
  focus_ = anchor_ = -1;
  selection_.Clear();
  dragSelection_.Clear();
  wheelRest_ = 0;
}

void LogViewPager::DragScrollTick(bool down, std::uint32_t step) {
  const std::uint32_t n = host_->RowCount();
  if (!hasPage_ || n == 0) return;
  const std::uint32_t top = page_.top.row;
  const std::uint32_t row = down ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{top} + step, n - 1))
                                 : (top > step ? top - step : 0);
  LayoutFromTop(RowPosition{row, 0});
  if (!hasPage_) return;
  const std::uint32_t edge = down ? page_.bottom.row : page_.top.row;
  const RowRangeSet old = dragSelection_;
  if (focus_ >= 0) {
    const auto focus = static_cast<std::uint32_t>(focus_);
    dragSelection_.AssignRange(std::min(focus, edge), std::max(focus, edge));
  } else {
    dragSelection_.Clear();
  }
  InvalidateSet(RowRangeSet::SymmetricDifference(old, dragSelection_));
}

void LogViewPager::Committed(const PageState& state) {
  host_->CommitPage();
  hasPage_ = true;
  page_ = state;
  scroll_ = ComputeScrollValues(host_->RowCount(), &page_);
  host_->ApplyScrollValues(scroll_);
  host_->PageChanged();
}

bool LogViewPager::LayoutTop(RowPosition position) {
  const std::uint32_t n = host_->RowCount();
  PagerRow row;
  if (!host_->GetRow(position.row, &row)) return false;
  if (position.line >= row.lines) position.line = row.lines ? row.lines - 1 : 0;
  PageState state;
  int r = host_->BuildPage(true, position, &state);
  if (r == 1) {
    PagerRow last;
    if (!host_->GetRow(n - 1, &last)) return false;
    r = host_->BuildPage(false, RowPosition{n - 1, last.lines ? last.lines - 1 : 0}, &state);
  }
  if (r < 0) return false;
  Committed(state);
  followEnd_ = false;
  return true;
}

void LogViewPager::LayoutFromTop(RowPosition position) {
  if (TryPendingJump()) return;
  const std::uint32_t n = host_->RowCount();
  if (!n) {
    hasPage_ = false;
    page_ = PageState{};
    host_->DropPage();
    scroll_ = ScrollValues{};
    host_->ApplyScrollValues(scroll_);
    return;
  }
  if (position.row >= n) {
    LayoutToEnd();
    return;
  }
  LayoutTop(position);
}

bool LogViewPager::LayoutBottom(RowPosition position) {
  PageState state;
  int r = host_->BuildPage(false, position, &state);
  if (r == 1) r = host_->BuildPage(true, RowPosition{0, 0}, &state);
  if (r < 0) return false;
  Committed(state);
  return true;
}

void LogViewPager::LayoutFromBottom(RowPosition position) {
  const std::uint32_t n = host_->RowCount();
  if (!n || position.row >= n) return;
  if (position.row == n - 1) {
    PagerRow last;
    if (!host_->GetRow(position.row, &last)) return;
    if (position.line >= last.lines) {
      ReportInternalError(kSource, __LINE__);
      return;
    }
  }
  LayoutBottom(position);
}

void LogViewPager::LayoutToEnd() {
  if (TryPendingJump()) return;
  const std::uint32_t n = host_->RowCount();
  if (!n) {
    LayoutFromTop(RowPosition{});
    return;
  }
  PagerRow last;
  if (!host_->GetRow(n - 1, &last)) return;
  LayoutFromBottom(RowPosition{n - 1, last.lines ? last.lines - 1 : 0});
}

void LogViewPager::RefreshAtTopRow() {
  if (followEnd_) LayoutToEnd();
  else LayoutFromTop(hasPage_ ? page_.top : RowPosition{});
}

int LogViewPager::EnsureItemVisible(std::uint32_t row, std::int64_t line, int whence) {
  if (!hasPage_) return 0;
  const RowPosition top = page_.top, bottom = page_.bottom;
  const std::uint32_t v = page_.fullLines;
  PagerRow rec;
  if (!host_->GetRow(row, &rec)) return 0;
  const std::uint32_t lines = std::max<std::uint32_t>(rec.lines, 1);
  const bool startsOn = top.row < row || (top.row == row && top.line == 0);
  const bool endsOn = row < bottom.row || (row == bottom.row && bottom.line >= lines - 1);
  if (startsOn && endsOn) return 1;
  std::uint32_t k = 0;
  std::uint32_t from = 0;
  const std::uint32_t lastLine = v ? v - 1 : 0;
  if (line < 0) {
    if (v < lines) {
      if (whence == kWhenceTop) k = 0, from = 0;
      else if (whence == kWhenceMiddle) k = v / 2, from = lines / 2;
      else k = lastLine, from = lines - 1;
    } else {
      k = v / 2;
      from = lines / 2;
    }
  } else {
    from = static_cast<std::uint32_t>(std::min<std::int64_t>(line, lines - 1));
    k = whence == kWhenceTop ? 0 : whence == kWhenceMiddle ? v / 2 : lastLine;
  }
  RowPosition p{row, from};
  while (k > 0) {
    if (p.line > 0) {
      const std::uint32_t step = std::min(k, p.line);
      p.line -= step;
      k -= step;
      continue;
    }
    if (p.row == 0) break;
    PagerRow prev;
    if (!host_->GetRow(p.row - 1, &prev)) return 0;
    p = RowPosition{p.row - 1, prev.lines ? prev.lines - 1 : 0};
    --k;
  }
  LayoutFromTop(p);
  return 0;
}

void LogViewPager::OnVScroll(int code, int thumb) {
  pendingJump_ = false;
  if (!hasPage_) return;
  const RowPosition top = page_.top, bottom = page_.bottom;
  switch (code) {
    case kLineUp:
      if (top.line > 0) {
        LayoutFromTop(RowPosition{top.row, top.line - 1});
      } else if (top.row > 0) {
        PagerRow prev;
        if (!host_->GetRow(top.row - 1, &prev)) return;
        LayoutFromTop(RowPosition{top.row - 1, prev.lines ? prev.lines - 1 : 0});
      }
      break;
    case kLineDown: {
      PagerRow cur;
      if (!host_->GetRow(top.row, &cur)) return;
      RowPosition p{top.row, top.line + 1};
      if (p.line >= cur.lines) p = RowPosition{top.row + 1, 0};
      LayoutFromTop(p);
      break;
    }
    case kPageUp:
      if (!(top.row == 0 && top.line == 0)) LayoutFromBottom(top);
      break;
    case kPageDown:
      LayoutFromTop(bottom);
      break;
    case kThumbPosition:
    case kThumbTrack:
      LayoutFromTop(RowPosition{RowFromThumb(thumb, scroll_, host_->RowCount()), 0});
      break;
    case kTop:
      if (!(top.row == 0 && top.line == 0)) LayoutFromTop(RowPosition{});
      break;
    case kBottom:
      LayoutToEnd();
      break;
    default:
      return;
  }
  followEnd_ = hasPage_ && page_.bottom.row + 1 >= host_->RowCount();
  endRequested_ = code == kBottom;
}

void LogViewPager::OnWheel(int delta) {
  wheelRest_ += delta;
  const int steps = wheelRest_ / 120;
  wheelRest_ -= steps * 120;
  const int lines = std::abs(steps) * 3;
  for (int i = 0; i < lines; ++i) OnVScroll(steps > 0 ? kLineUp : kLineDown);
}

bool LogViewPager::OnKey(ViewKey key, bool shift, bool ctrl) {
  const std::uint32_t n = host_->RowCount();
  if (!n) return false;
  // An End asked for before is over with any later key (End asks again below).
  endRequested_ = false;
  const std::uint32_t lastRow = n - 1;
  std::uint32_t t = 0;
  std::int64_t line = -1;
  int whence = kWhenceTop;
  int d = 0;
  bool page = false;
  switch (key) {
    case ViewKey::PageUp: d = -1, page = true; break;
    case ViewKey::PageDown: d = +1, page = true; break;
    case ViewKey::End: t = lastRow, whence = kWhenceBottom; break;
    case ViewKey::Home: t = 0, whence = kWhenceTop; break;
    case ViewKey::Up: d = -1; break;
    case ViewKey::Down: d = +1; break;
    case ViewKey::Left:
      if (!ExpandFocusedRow(false)) return false;
      d = -1;
      break;
    case ViewKey::Right:
      if (!ExpandFocusedRow(true)) return false;
      d = +1;
      break;
  }
  if (d != 0) {
    if (focus_ < 0 && !page) {
      // Without a cursor the keys start from the top row of the page: the first step puts the
      // cursor there.
      t = hasPage_ ? std::min(page_.top.row, lastRow) : 0, whence = kWhenceTop;
    } else {
      const auto f = focus_ >= 0 ? static_cast<std::uint32_t>(focus_) : hasPage_ ? std::min(page_.top.row, lastRow) : 0;
      if (page) {
        t = d < 0 ? std::max<std::uint32_t>(f, 10) - 10 : std::min<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(f) + 10, lastRow), lastRow);
        whence = kWhenceMiddle;
      } else {
        const RowPosition top = page_.top, bottom = page_.bottom;
        PagerRow bottomRow;
        if (d > 0 && hasPage_ && f == bottom.row && host_->GetRow(bottom.row, &bottomRow) &&
            bottom.line + 1 < bottomRow.lines) {
          t = bottom.row, line = bottom.line + 1, whence = kWhenceBottom;
        } else if (d < 0 && hasPage_ && f == top.row && top.line > 0) {
          t = top.row, line = top.line - 1, whence = kWhenceTop;
        } else if (d < 0) {
          t = f > 0 ? f - 1 : 0, whence = kWhenceBottom;
        } else {
          t = std::min(f + 1, lastRow), whence = kWhenceTop;
        }
      }
    }
  }
  if (EnsureItemVisible(t, line, whence) == 1) RefreshAtTopRow();
  SelectRowByKey(t, shift, ctrl);
  // End shows the last row: the rows that come later are followed, as after the scroll bar's
  // bottom.
  if (key == ViewKey::End && hasPage_) {
    followEnd_ = page_.bottom.row + 1 >= host_->RowCount();
    endRequested_ = true;
  }
  return true;
}

void LogViewPager::SelectRowByKey(std::uint32_t row, bool shift, bool ctrl) {
  const RowRangeSet old = selection_;
  if (!ctrl) selection_.Clear();
  if (shift) {
    const std::uint32_t anchor = anchor_ < 0 ? row : static_cast<std::uint32_t>(anchor_);
    selection_.UnionWith(RowRangeSet::MakeSingle(anchor, row));
  } else {
    anchor_ = row;
    if (!ctrl) selection_.UnionWith(RowRangeSet::MakeSingle(row, row));
  }
  SetFocusRow(row);
  InvalidateSet(RowRangeSet::SymmetricDifference(old, selection_));
}

void LogViewPager::SetFocusRow(std::int64_t row) {
  if (focus_ >= 0) host_->InvalidateRows(static_cast<std::uint32_t>(focus_), static_cast<std::uint32_t>(focus_));
  focus_ = row;
  if (row >= 0) host_->InvalidateRows(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(row));
  pendingJump_ = false;
  // The cursor moved (a key, a click, a jump): an End asked for before no longer holds.
  endRequested_ = false;
  host_->FocusChanged(row);
}

void LogViewPager::InvalidateSet(const RowRangeSet& set) {
  if (!hasPage_) return;
  const std::uint32_t lo = page_.top.row, hi = page_.bottom.row;
  for (const RowRange& r : set.Ranges()) {
    const std::uint32_t first = std::max(r.begin.kind < 0 ? 0u : r.begin.value, lo);
    const std::uint32_t last = std::min(r.end.kind > 0 ? 0xFFFFFFFFu : r.end.value, hi);
    if (first <= last) host_->InvalidateRows(first, last);
  }
}

void LogViewPager::ExpandItem(std::uint32_t row, bool expand) {
  PagerRow rec;
  if (!host_->GetRow(row, &rec)) return;
  if (rec.expandedLines > 1 && rec.expanded != expand) host_->SetRowExpanded(row, expand);
}

bool LogViewPager::ExpandFocusedRow(bool expand) {
  if (!host_->RowCount() || focus_ < 0) return false;
  const auto f = static_cast<std::uint32_t>(focus_);
  PagerRow rec;
  if (!host_->GetRow(f, &rec)) return false;
  if (rec.expandedLines < 2 || rec.expanded == expand) return true;
  if (!host_->SetRowExpanded(f, expand)) return false;
  if (!expand && hasPage_ && page_.top.row == f && page_.top.line != 0) EnsureItemVisible(f, 0, kWhenceMiddle);
  else LayoutFromTop(hasPage_ ? page_.top : RowPosition{});
  return false;
}

void LogViewPager::SetPendingJump(std::uint32_t item, bool fromFirstRow) {
  pendingItem_ = item;
  pendingJump_ = true;
  pendingFromFirstRow_ = fromFirstRow;
  RefreshAtTopRow();
}

int LogViewPager::FindRowOfItem(std::uint32_t item, std::uint32_t* out) {
  const std::uint32_t n = host_->RowCount();
  PagerRow lo, hi;
  if (!n || !host_->GetRow(n - 1, &hi) || hi.item < item) return 1;
  if (!host_->GetRow(0, &lo)) return 1;
  std::uint32_t l = 0, h = n - 1;
  for (;;) {
    if (lo.item >= item) return *out = l, 0;
    if (item == hi.item || l + 1 >= h) return *out = h, 0;
    const std::uint32_t mid = l + (h - l) / 2;
    PagerRow m;
    if (!host_->GetRow(mid, &m)) return 1;
    if (item < m.item) h = mid, hi = m;
    else l = mid, lo = m;
  }
}

bool LogViewPager::TryPendingJump() {
  if (!pendingJump_) return false;
  std::uint32_t row = 0;
  if (FindRowOfItem(pendingItem_, &row) != 0) return false;
  pendingJump_ = false;
  followEnd_ = endRequested_ = false;
  SetFocusRow(row);
  PageState first;
  const int built = pendingFromFirstRow_ && row > 0 ? host_->BuildPage(true, RowPosition{}, &first) : -1;
  const bool onFirstPage = built == 1 || (built == 0 && row < first.bottom.row);
  LayoutTop(RowPosition{onFirstPage ? 0 : row, 0});
  return true;
}
