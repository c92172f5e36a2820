#include "application/winapp/logview/export/PrintLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace logexport;

namespace {

// Rows of a given number of 10-unit lines; detail boxes of some rows.
class FakeSource final : public PrintSource {
 public:
  std::vector<int> rowLines;
  std::map<std::uint32_t, int> detailLines;
  std::set<std::uint32_t> selection;  // empty: every row
  std::vector<std::string> drawn;

  std::uint32_t RowLimit() override {
    return selection.empty() ? static_cast<std::uint32_t>(rowLines.size()) : *selection.rbegin() + 1;
  }
  bool IsPrinted(std::uint32_t row) override { return selection.empty() || selection.count(row); }
  bool HasDetail(std::uint32_t row) override { return detailLines.count(row) != 0; }
  bool Build(const PagePosition& at, PrintElement* out) override {
    const int lines = at.detail ? detailLines.at(at.row) : rowLines.at(at.row);
    for (int i = 0; i <= lines; ++i) out->breaks.push_back(10 * i);
    return true;
  }
  void Draw(const PagePosition& at, int first, int count, int y, int clipBottom) override {
    drawn.push_back((at.detail ? "D" : "R") + std::to_string(at.row) + ":" + std::to_string(first) + "+" +
                    std::to_string(count) + "@" + std::to_string(y) + "-" + std::to_string(clipBottom));
  }
};

// The page holds 10 lines: y 0..99.
std::vector<std::string> Pages(FakeSource& s, int* count = nullptr) {
  PageStarts starts;
  std::vector<std::string> pages;
  PagePosition at;
  for (int page = 1; starts.StartOf(s, 0, 99, page, &at); ++page) {
    s.drawn.clear();
    PagePosition next;
    const bool ended = LayoutPage(s, 0, 99, at, &next, true);
    starts.Printed(page, ended, next);
    std::string text;
    for (const auto& d : s.drawn) text += (text.empty() ? "" : " ") + d;
    pages.push_back(text);
    if (ended) break;
  }
  if (count) *count = starts.LastPage();
  return pages;
}

TEST(PrintLayout, SixLinesMoveWholeSevenLinesSplit) {
  struct Case {
    std::vector<int> rows;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      // 6 lines with 5 left on the page: the row goes to the next page whole.
      {{5, 6}, {"R0:0+5@0-49", "R1:0+6@0-59"}},
      // 7 lines: split after the 5 lines that fit, continued from line 5.
      {{5, 7}, {"R0:0+5@0-49 R1:0+5@50-99", "R1:5+2@0-19"}},
      // A row taller than a page goes on over pages.
      {{25}, {"R0:0+10@0-99", "R0:10+10@0-99", "R0:20+5@0-49"}},
      // Exactly full pages.
      {{10, 10}, {"R0:0+10@0-99", "R1:0+10@0-99"}},
  };
  for (const Case& c : cases) {
    FakeSource s;
    s.rowLines = c.rows;
    int count = 0;
    EXPECT_EQ(Pages(s, &count), c.pages);
    EXPECT_EQ(count, static_cast<int>(c.pages.size()));
  }
}

TEST(PrintLayout, DetailBoxesFollowTheirRowsAndContinue) {
  FakeSource s;
  s.rowLines = {2, 2, 2};
  s.detailLines = {{1, 12}};
  EXPECT_EQ(Pages(s), (std::vector<std::string>{"R0:0+2@0-19 R1:0+2@20-39 D1:0+6@40-99", "D1:6+6@0-59 R2:0+2@60-79"}));
}

TEST(PrintLayout, SelectionPrintsOnlyItsRowsAndEndsAfterTheLast) {
  FakeSource s;
  s.rowLines = {3, 3, 3, 3, 3, 3};
  s.selection = {1, 3};
  int count = 0;
  EXPECT_EQ(Pages(s, &count), (std::vector<std::string>{"R1:0+3@0-29 R3:0+3@30-59"}));
  EXPECT_EQ(count, 1);
}

TEST(PrintLayout, PagesAreMeasuredWithoutDrawing) {
  FakeSource s;
  s.rowLines = {4, 4, 4, 4, 4};  // two a page
  PageStarts starts;
  PagePosition at;
  ASSERT_TRUE(starts.StartOf(s, 0, 99, 3, &at));
  EXPECT_EQ(at, (PagePosition{4, false, 0}));
  EXPECT_TRUE(s.drawn.empty());
  EXPECT_FALSE(starts.StartOf(s, 0, 99, 4, &at));
  EXPECT_EQ(starts.LastPage(), 3);
  PageStarts fresh;
  EXPECT_EQ(fresh.CountPages(s, 0, 99), 3);
}

}  // namespace
