#include "application/winapp/logview/export/PrintLayout.h"

#include "platform/win/report.h"

namespace logexport {

namespace {
constexpr int kSplitAbove = 6;  // elements of more lines may be split
}

bool LayoutPage(PrintSource& source, int top, int bottom, PagePosition pos, PagePosition* end, bool draw) {
  const std::uint32_t limit = source.RowLimit();
  int y = top;
  while (y <= bottom) {
    if (pos.row >= limit) {
      *end = pos;
      return true;
    }
    if (!pos.detail && !source.IsPrinted(pos.row)) {
      pos = {pos.row + 1, false, 0};
      continue;
    }
    PrintElement element;
    if (!source.Build(pos, &element) || element.Lines() < 1) {
      PELMOR_REPORT_INTERNAL_ERROR();
      // The page ends at the element; the next page goes on after its row so that printing ends.
      *end = {pos.row + 1, false, 0};
      return false;
    }
    const int lines = element.Lines();
    const int offset = static_cast<int>(pos.offset < static_cast<std::uint32_t>(lines) ? pos.offset : 0);
    const int shift = element.breaks[static_cast<std::size_t>(offset)];
    const int height = element.breaks.back() - shift;  // of the unprinted part
    const bool pageEmpty = y == top;
    if (y + height - 1 > bottom && offset == 0) {
      const bool splittable = lines > kSplitAbove && y + element.breaks[1] <= bottom;
      // An element taller than an empty page is split too, so that printing goes on.
      if (!splittable && !pageEmpty) {
        *end = pos;
        return false;
      }
    }
    int fit = lines;
    while (fit > offset + 1 && y + element.breaks[static_cast<std::size_t>(fit)] - shift - 1 > bottom) --fit;
    const int n = fit - offset;
    if (draw) source.Draw(pos, offset, n, y, y + element.breaks[static_cast<std::size_t>(offset + n)] - shift - 1);
    if (offset + n < lines) {
      *end = {pos.row, pos.detail, static_cast<std::uint32_t>(offset + n)};
      return false;
    }
    y += height;
    if (pos.detail) pos = {pos.row + 1, false, 0};
    else if (source.HasDetail(pos.row)) pos = {pos.row, true, 0};
    else pos = {pos.row + 1, false, 0};
  }
  // A page filled to its last line by the last rows is the last page (no empty page follows).
  while (!pos.detail && pos.row < limit && !source.IsPrinted(pos.row)) ++pos.row;
  *end = pos;
  return pos.row >= limit;
}

bool PageStarts::StartOf(PrintSource& source, int top, int bottom, int page, PagePosition* out) {
  if (page < 1) return false;
  if (starts_.empty()) starts_.push_back({});
  while (static_cast<int>(starts_.size()) < page) {
    if (last_ && static_cast<int>(starts_.size()) >= last_) return false;
    PagePosition next;
    const bool ended = LayoutPage(source, top, bottom, starts_.back(), &next, false);
    if (ended) {
      last_ = static_cast<int>(starts_.size());
      return false;
    }
    starts_.push_back(next);
  }
  *out = starts_[static_cast<std::size_t>(page - 1)];
  return !(last_ && page > last_);
}

void PageStarts::Printed(int page, bool ended, const PagePosition& next) {
  if (ended) {
    last_ = page;
    return;
  }
  if (static_cast<int>(starts_.size()) == page) starts_.push_back(next);
}

int PageStarts::CountPages(PrintSource& source, int top, int bottom) {
  PagePosition at;
  for (int page = 1; !last_; ++page) {
    if (!StartOf(source, top, bottom, page, &at)) break;
    PagePosition next;
    Printed(page, LayoutPage(source, top, bottom, at, &next, false), next);
  }
  return last_;
}

}  // namespace logexport
