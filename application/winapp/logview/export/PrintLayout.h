// The page layout of a printout: rows and the boxed request details after them are placed from
// the top of the page; an element of more than 6 lines is split at a line boundary when its first
// line fits, a shorter one moves whole to the next page. Pages are measured without drawing, and
// the start of every page is remembered as the layout reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace logexport {

// Where a page starts: a row, or the detail box of that row, and the lines of it printed on
// earlier pages.
struct PagePosition {
  std::uint32_t row = 0;
  bool detail = false;
  std::uint32_t offset = 0;
  friend bool operator==(const PagePosition&, const PagePosition&) = default;
};

// One element as the layout sees it: the tops of its lines relative to its top (breaks[0] = 0)
// and, last, its height (breaks.size() - 1 lines).
struct PrintElement {
  std::vector<int> breaks;
  int Lines() const { return breaks.empty() ? 0 : static_cast<int>(breaks.size()) - 1; }
};

// What the layout asks of the printout.
class PrintSource {
 public:
  virtual ~PrintSource() = default;
  // One past the last row to print.
  virtual std::uint32_t RowLimit() = 0;
  // Rows left out (printing the selection).
  virtual bool IsPrinted(std::uint32_t row) { return true; }
  virtual bool HasDetail(std::uint32_t row) = 0;
  virtual bool Build(const PagePosition& at, PrintElement* out) = 0;
  // Draws lines [first, first + count) of the element with its line `first` at y (the clip
  // reaches from y to the bottom given).
  virtual void Draw(const PagePosition& at, int first, int count, int y, int clipBottom) {}
};

// Lays out one page between top and bottom (inclusive) from `start`; `draw` draws what it
// places. True when the rows ended on this page; `end` is where the next page starts.
bool LayoutPage(PrintSource& source, int top, int bottom, PagePosition start, PagePosition* end, bool draw);

// The remembered page starts.
class PageStarts {
 public:
  void Clear() { starts_.clear(), last_ = 0; }
  // The start of page p (from 1), measuring the pages before it; false when the rows end before
  // that page.
  bool StartOf(PrintSource& source, int top, int bottom, int page, PagePosition* out);
  // The page layout of p drew the end of the rows (last page) or gave the next start.
  void Printed(int page, bool ended, const PagePosition& next);
  // The number of pages once known (0 before).
  int LastPage() const { return last_; }
  // Measures every page; the page count.
  int CountPages(PrintSource& source, int top, int bottom);

 private:
  std::vector<PagePosition> starts_;
  int last_ = 0;
};

}  // namespace logexport
