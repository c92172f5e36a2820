#include "application/winapp/logview/LogViewPager.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Rows of whole lines in a window `height` lines high: what the view's layouts do with pixel
// rows of one line height each.
class FakeHost : public PagerHost {
 public:
  FakeHost(std::vector<std::uint32_t> lines, std::uint32_t height) : lines_(std::move(lines)), height_(height) {
    for (std::uint32_t i = 0; i < lines_.size(); ++i) items_.push_back(i);
  }
  static FakeHost Flat(std::uint32_t rows, std::uint32_t height) {
    return FakeHost(std::vector<std::uint32_t>(rows, 1), height);
  }

  std::uint32_t RowCount() override { return static_cast<std::uint32_t>(lines_.size()); }
  bool GetRow(std::uint32_t row, PagerRow* out) override {
    if (row >= lines_.size()) return false;
    ++reads;
    out->item = items_[row];
    out->lines = expanded_.count(row) ? expandedLines_[row] : lines_[row];
    out->expandedLines = row < expandedLines_.size() ? expandedLines_[row] : 1;
    out->expanded = expanded_.count(row) != 0;
    return true;
  }
  bool SetRowExpanded(std::uint32_t row, bool expanded) override {
    if (expanded) expanded_.insert(row);
    else expanded_.erase(row);
    return true;
  }
  std::uint32_t Lines(std::uint32_t row) {
    PagerRow r;
    GetRow(row, &r);
    return r.lines;
  }
  int BuildPage(bool fromTop, RowPosition p, PageState* out) override {
    ++builds;
    const std::uint32_t n = RowCount();
    PageState s;
    std::uint32_t count = 0;
    std::set<std::uint32_t> rows;
    if (fromTop) {
      s.top = p;
      RowPosition at = p;
      while (at.row < n && count < height_) {
        rows.insert(at.row);
        s.bottom = at;
        ++count;
        if (++at.line >= Lines(at.row)) at = RowPosition{at.row + 1, 0};
      }
    } else {
      s.bottom = p;
      RowPosition at = p;
      for (;;) {
        rows.insert(at.row);
        s.top = at;
        if (++count == height_) break;
        if (at.line > 0) --at.line;
        else if (at.row > 0) at = RowPosition{at.row - 1, Lines(at.row - 1) - 1};
        else break;
      }
    }
    s.fullLines = count;
    for (std::uint32_t r : rows) s.extraLines += Lines(r) - 1;
    built_ = s;
    *out = s;
    return count < height_ ? 1 : 0;
  }
  void CommitPage() override { shown = built_; ++commits; }
  void DropPage() override { ++drops; }
  void ApplyScrollValues(const ScrollValues& v) override { scroll = v; }
  void InvalidateRows(std::uint32_t first, std::uint32_t last) override {
    for (std::uint32_t r = first; r <= last; ++r) invalid.insert(r);
  }

  void Append(std::uint32_t rows) {
    for (std::uint32_t i = 0; i < rows; ++i) {
      lines_.push_back(1);
      items_.push_back(items_.empty() ? 0 : items_.back() + 1);
    }
  }

  std::vector<std::uint32_t> lines_;
  std::vector<std::uint32_t> items_;
  std::vector<std::uint32_t> expandedLines_;  // a folded run's transactions, or its data's lines
  std::set<std::uint32_t> expanded_;
  std::uint32_t height_;
  PageState built_{};
  PageState shown{};
  ScrollValues scroll{};
  std::set<std::uint32_t> invalid;
  int builds = 0, commits = 0, drops = 0, reads = 0;
};

TEST(LogViewPager, ScrollValues) {
  EXPECT_EQ(ComputeScrollValues(0, nullptr), ScrollValues{});
  PageState page{{10, 1}, {30, 0}, 20, false, 4};
  EXPECT_EQ(ComputeScrollValues(100, &page), (ScrollValues{103, 20, 11, 1.0}));
  page.cut = true;  // the cut line makes room for one more step
  EXPECT_EQ(ComputeScrollValues(100, &page).max, 104);

  // Beyond INT_MAX lines the bar maps linearly; the thumb maps back to the row.
  PageState big{{3000000000u, 0}, {3000000040u, 0}, 40, false, 0};
  const ScrollValues v = ComputeScrollValues(4000000000u, &big);
  EXPECT_EQ(v.max, INT_MAX);
  EXPECT_GE(v.page, 1);
  EXPECT_NEAR(double(v.pos) / INT_MAX, 0.75, 1e-6);
  EXPECT_NEAR(double(RowFromThumb(v.pos, v, 4000000000u)), 3e9, 4.0);
  EXPECT_EQ(RowFromThumb(INT_MAX, v, 4000000000u), 3999999999u);
  EXPECT_EQ(RowFromThumb(-5, v, 10), 0u);
}

struct KeyCase {
  const char* what;
  std::int64_t focus;
  ViewKey key;
  std::uint32_t focusAfter;
  std::uint32_t topAfter;
};

TEST(LogViewPager, KeysMoveTheFocusAndThePage) {
  // 100 one-line rows in a window of 20 lines; the page starts with the focus in the middle.
  const KeyCase cases[] = {
      {"page down near the end", 95, ViewKey::PageDown, 99, 80},
      {"page up near the start", 7, ViewKey::PageUp, 0, 0},
      {"page up to a row on the page", 25, ViewKey::PageUp, 15, 15},
      {"page down to the middle", 40, ViewKey::PageDown, 50, 40},
      {"end", 40, ViewKey::End, 99, 80},
      {"home", 40, ViewKey::Home, 0, 0},
      {"down inside the page", 40, ViewKey::Down, 41, 30},
      {"up at row 0", 0, ViewKey::Up, 0, 0},
      // Without a cursor (the page shows rows 20-39) the keys start from the top row.
      {"no focus, down", -1, ViewKey::Down, 20, 20},
      {"no focus, up", -1, ViewKey::Up, 20, 20},
      {"no focus, page down", -1, ViewKey::PageDown, 30, 20},
      {"no focus, page up", -1, ViewKey::PageUp, 10, 0},
  };
  for (const KeyCase& c : cases) {
    FakeHost host = FakeHost::Flat(100, 20);
    LogViewPager pager(&host);
    const std::uint32_t at = c.focus < 0 ? 30 : static_cast<std::uint32_t>(c.focus);
    pager.LayoutFromTop(RowPosition{at >= 10 ? at - 10 : 0, 0});
    if (c.focus >= 0) pager.SetFocusRow(c.focus);
    pager.OnKey(c.key, false, false);
    EXPECT_EQ(pager.Focus(), c.focusAfter) << c.what;
    EXPECT_EQ(pager.Page().top.row, c.topAfter) << c.what;
    EXPECT_TRUE(pager.Selection().Equals(RowRangeSet::MakeSingle(c.focusAfter, c.focusAfter))) << c.what;
  }
}

TEST(LogViewPager, DownOnATallBottomRowScrollsInsideIt) {
  // Row 5 has 6 lines; the window shows rows 0-4 and the first two lines of row 5.
  FakeHost host({1, 1, 1, 1, 1, 6, 1, 1}, 7);
  LogViewPager pager(&host);
  pager.LayoutFromTop(RowPosition{0, 0});
  ASSERT_EQ(pager.Page().bottom, (RowPosition{5, 1}));
  pager.SetFocusRow(5);
  pager.OnKey(ViewKey::Down, false, false);
  EXPECT_EQ(pager.Focus(), 5);
  EXPECT_EQ(pager.Page().bottom, (RowPosition{5, 2}));
  EXPECT_EQ(pager.Page().top, (RowPosition{1, 0}));
}

TEST(LogViewPager, ShiftExtendsTheSelectionAndRepaintsOnlyChangedRows) {
  FakeHost host = FakeHost::Flat(100, 20);
  LogViewPager pager(&host);
  pager.LayoutFromTop(RowPosition{0, 0});
  pager.SelectRowByKey(3, false, false);
  host.invalid.clear();
  pager.OnKey(ViewKey::Down, true, false);
  pager.OnKey(ViewKey::Down, true, false);
  EXPECT_TRUE(pager.Selection().Equals(RowRangeSet::MakeSingle(3, 5)));
  EXPECT_EQ(host.invalid, (std::set<std::uint32_t>{3, 4, 5}));
  host.invalid.clear();
  pager.OnKey(ViewKey::Up, true, false);
  EXPECT_TRUE(pager.Selection().Equals(RowRangeSet::MakeSingle(3, 4)));
  EXPECT_EQ(host.invalid, (std::set<std::uint32_t>{4, 5}));  // 5 left the selection, the focus left it
  // Ctrl moves only the focus.
  pager.OnKey(ViewKey::Down, false, true);
  EXPECT_EQ(pager.Focus(), 5);
  EXPECT_TRUE(pager.Selection().Equals(RowRangeSet::MakeSingle(3, 4)));
}

// Each tick of the drag auto-scroll moves the top row by the step (clamped to the rows) and
// stretches the drag selection from the focus to the edge row the drag went past.
TEST(LogViewPager, DragAutoScrollMovesThePageAndStretchesTheDragSelection) {
  FakeHost host = FakeHost::Flat(100, 20);
  LogViewPager pager(&host);
  pager.LayoutFromTop(RowPosition{0, 0});
  pager.SetFocusRow(10);
  host.invalid.clear();
  pager.DragScrollTick(true, 5);
  EXPECT_EQ(pager.Page().top, (RowPosition{5, 0}));
  EXPECT_TRUE(pager.DragSelection().Equals(RowRangeSet::MakeSingle(10, 24)));
  EXPECT_EQ(host.invalid.size(), 15u);
  host.invalid.clear();
  pager.DragScrollTick(true, 5);
  EXPECT_TRUE(pager.DragSelection().Equals(RowRangeSet::MakeSingle(10, 29)));
  EXPECT_EQ(host.invalid, (std::set<std::uint32_t>{25, 26, 27, 28, 29}));  // only the new rows
  // Past the end the page shows the last rows.
  pager.DragScrollTick(true, 500);
  EXPECT_EQ(pager.Page().bottom.row, 99u);
  EXPECT_TRUE(pager.DragSelection().Equals(RowRangeSet::MakeSingle(10, 99)));

  // Upwards the edge is the top row; the step stops at row 0.
  pager.LayoutFromTop(RowPosition{40, 0});
  pager.DragScrollTick(false, 3);
  EXPECT_EQ(pager.Page().top, (RowPosition{37, 0}));
  EXPECT_TRUE(pager.DragSelection().Equals(RowRangeSet::MakeSingle(10, 37)));
  pager.DragScrollTick(false, 100);
  EXPECT_EQ(pager.Page().top, (RowPosition{0, 0}));
  EXPECT_TRUE(pager.DragSelection().Equals(RowRangeSet::MakeSingle(0, 10)));
}

TEST(LogViewPager, WheelAccumulatesSmallSteps) {
  FakeHost host = FakeHost::Flat(100, 20);
  LogViewPager pager(&host);
  pager.LayoutFromTop(RowPosition{10, 0});
  pager.OnWheel(-240);
  EXPECT_EQ(pager.Page().top.row, 16u);
  pager.OnWheel(-100);
  EXPECT_EQ(pager.Page().top.row, 16u);
  pager.OnWheel(-20);  // 120 together
  EXPECT_EQ(pager.Page().top.row, 19u);
  pager.OnWheel(+120);
  EXPECT_EQ(pager.Page().top.row, 16u);
}

TEST(LogViewPager, EnsureItemVisible) {
  struct Case {
    const char* what;
    std::uint32_t row;
    std::int64_t line;
    int whence;
    int answer;
    RowPosition top;
  };
  // Rows of 1 line except row 50 (30 lines, taller than the window of 10).
  std::vector<std::uint32_t> lines(100, 1);
  lines[50] = 30;
  const Case cases[] = {
      {"already visible", 3, -1, kWhenceMiddle, 1, {0, 0}},
      {"fits: middle", 40, -1, kWhenceTop, 0, {35, 0}},
      {"tall row, top", 50, -1, kWhenceTop, 0, {50, 0}},
      {"tall row, middle", 50, -1, kWhenceMiddle, 0, {50, 10}},
      {"tall row, bottom", 50, -1, kWhenceBottom, 0, {50, 20}},
      {"line at the top", 50, 12, kWhenceTop, 0, {50, 12}},
      {"line in the middle", 50, 2, kWhenceMiddle, 0, {47, 0}},
      {"line at the bottom", 70, 0, kWhenceBottom, 0, {61, 0}},
      {"stops at row 0", 2, -1, kWhenceBottom, 1, {0, 0}},
  };
  for (const Case& c : cases) {
    FakeHost host(lines, 10);
    LogViewPager pager(&host);
    pager.LayoutFromTop(RowPosition{0, 0});
    EXPECT_EQ(pager.EnsureItemVisible(c.row, c.line, c.whence), c.answer) << c.what;
    EXPECT_EQ(pager.Page().top, c.top) << c.what;
  }
}

TEST(LogViewPager, ScrollCodes) {
  std::vector<std::uint32_t> lines(100, 1);
  lines[11] = 3;
  FakeHost host(lines, 10);
  LogViewPager pager(&host);
  pager.LayoutFromTop(RowPosition{10, 0});
  pager.OnVScroll(kLineDown);
  EXPECT_EQ(pager.Page().top, (RowPosition{11, 0}));
  pager.OnVScroll(kLineDown);
  EXPECT_EQ(pager.Page().top, (RowPosition{11, 1}));
  pager.OnVScroll(kLineUp);
  pager.OnVScroll(kLineUp);
  pager.OnVScroll(kLineUp);
  EXPECT_EQ(pager.Page().top, (RowPosition{9, 0}));
  // Page down: the old bottom line becomes the top line; page up undoes it.
  const RowPosition bottom = pager.Page().bottom;
  pager.OnVScroll(kPageDown);
  EXPECT_EQ(pager.Page().top, bottom);
  pager.OnVScroll(kPageUp);
  EXPECT_EQ(pager.Page().bottom, bottom);
  // The thumb names a row whatever the extra lines.
  pager.OnVScroll(kThumbTrack, 11);
  EXPECT_EQ(pager.Page().top, (RowPosition{11, 0}));
  pager.OnVScroll(kTop);
  EXPECT_EQ(pager.Page().top, (RowPosition{0, 0}));
  pager.OnVScroll(kLineUp);
  EXPECT_EQ(pager.Page().top, (RowPosition{0, 0}));
  pager.OnVScroll(kBottom);
  EXPECT_EQ(pager.Page().bottom, (RowPosition{99, 0}));
  EXPECT_TRUE(pager.FollowEnd());
  EXPECT_TRUE(pager.EndRequested());
  EXPECT_EQ(host.scroll.max, 99);  // the tall row 11 is off the page
  EXPECT_EQ(host.scroll.pos, 90);
}

TEST(LogViewPager, FollowsTheEndUntilTheUserScrollsUp) {
  FakeHost host = FakeHost::Flat(5, 10);
  LogViewPager pager(&host);
  pager.RefreshAtTopRow();
  EXPECT_EQ(pager.Page().top, (RowPosition{0, 0}));
  host.Append(30);
  pager.RefreshAtTopRow();
  EXPECT_EQ(pager.Page().bottom.row, 34u);
  pager.OnVScroll(kLineUp);
  EXPECT_FALSE(pager.FollowEnd());
  host.Append(30);
  pager.TakeEndRequest();
  pager.RefreshAtTopRow();
  EXPECT_EQ(pager.Page().top.row, 24u);
  // The End key: the next new rows are followed.
  pager.OnKey(ViewKey::End, false, false);
  host.Append(7);
  pager.TakeEndRequest();
  pager.RefreshAtTopRow();
  EXPECT_EQ(pager.Page().bottom.row, 71u);
}

// End asks to follow the end. A later key or click that takes the cursor away from the end ends
// that: when the rows are refreshed (a save, or new rows) the page stays where the user put it,
// with the cursor row on it. Moves that leave the end in view keep following it.
TEST(LogViewPager, KeysAndClicksAfterEndEndItsFollowingOfTheEnd) {
  struct Case {
    const char* what;
    std::function<void(LogViewPager&)> after;
    bool leftTheEnd;
  };
  auto keys = [](std::vector<ViewKey> keys) {
    return [keys](LogViewPager& pager) {
      for (ViewKey key : keys) pager.OnKey(key, false, false);
    };
  };
  const Case cases[] = {
      {"Home", keys({ViewKey::Home}), true},
      {"Home, Down", keys({ViewKey::Home, ViewKey::Down}), true},
      {"Page Up twice", keys({ViewKey::PageUp, ViewKey::PageUp}), true},
      {"Up 25 times", keys(std::vector<ViewKey>(25, ViewKey::Up)), true},
      {"Right opening the last row", keys({ViewKey::Right}), true},
      {"Left on the last row", keys({ViewKey::Left}), false},
      {"Page Up once, within the last page", keys({ViewKey::PageUp}), false},
      {"a click on a row of the last page", [](LogViewPager& pager) { pager.SelectRowByKey(85, false, false); }, false},
      {"a jump to row 20",
       [](LogViewPager& pager) {
         pager.SetFocusRow(20);
         pager.EnsureItemVisible(20, -1, kWhenceMiddle);
       },
       true},
  };
  for (const std::uint32_t added : {0u, 5u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", rows added " + std::to_string(added));
      FakeHost host = FakeHost::Flat(100, 20);
      host.expandedLines_.assign(100, 1);
      host.expandedLines_[99] = 6;
      LogViewPager pager(&host);
      pager.LayoutFromTop(RowPosition{0, 0});
      pager.OnKey(ViewKey::End, false, false);
      ASSERT_EQ(pager.Page().bottom.row, 99u);
      c.after(pager);
      const RowPosition top = pager.Page().top;
      const std::int64_t focus = pager.Focus();
      // What the view does on a refresh of its rows.
      host.Append(added);
      pager.TakeEndRequest();
      pager.RefreshAtTopRow();
      if (c.leftTheEnd) EXPECT_EQ(pager.Page().top, top);
      else EXPECT_EQ(pager.Page().bottom.row, 99u + added);
      EXPECT_EQ(pager.Focus(), focus);
      EXPECT_GE(focus, std::int64_t{pager.Page().top.row});
      EXPECT_LE(focus, std::int64_t{pager.Page().bottom.row});
    }
  }
}

TEST(LogViewPager, NoRowsLeaveTheWindowBlank) {
  FakeHost host = FakeHost::Flat(0, 10);
  LogViewPager pager(&host);
  pager.RefreshAtTopRow();
  for (ViewKey k : {ViewKey::PageDown, ViewKey::End, ViewKey::Down, ViewKey::Left}) pager.OnKey(k, false, false);
  for (int code = kLineUp; code <= kBottom; ++code) pager.OnVScroll(code, 3);
  pager.OnWheel(-360);
  EXPECT_FALSE(pager.HasPage());
  EXPECT_EQ(host.scroll, ScrollValues{});
  EXPECT_EQ(host.commits, 0);
  EXPECT_EQ(pager.Focus(), -1);
}

TEST(LogViewPager, FindRowOfItemOnFoldedAndFilteredRows) {
  FakeHost host = FakeHost::Flat(6, 10);
  // Row items: 0, 1, 5 (folds 5..8), 9, 12 (10 and 11 filtered out), 13.
  host.items_ = {0, 1, 5, 9, 12, 13};
  LogViewPager pager(&host);
  const struct {
    std::uint32_t item;
    int answer;
    std::uint32_t row;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {5, 0, 2}, {6, 0, 3}, {9, 0, 3}, {10, 0, 4}, {13, 0, 5}, {14, 1, 0}};
  for (const auto& c : cases) {
    std::uint32_t row = 0;
    EXPECT_EQ(pager.FindRowOfItem(c.item, &row), c.answer) << c.item;
    if (c.answer == 0) {
      EXPECT_EQ(row, c.row) << c.item;
    }
  }
}

TEST(LogViewPager, PendingJumpWaitsForItsRow) {
  FakeHost host = FakeHost::Flat(20, 10);
  LogViewPager pager(&host);
  pager.RefreshAtTopRow();
  pager.SetPendingJump(30);
  EXPECT_TRUE(pager.JumpPending());
  pager.RefreshAtTopRow();
  EXPECT_TRUE(pager.JumpPending());
  host.Append(40);
  pager.RefreshAtTopRow();
  EXPECT_FALSE(pager.JumpPending());
  EXPECT_EQ(pager.Focus(), 30);
  EXPECT_EQ(pager.Page().top, (RowPosition{30, 0}));
  EXPECT_FALSE(pager.FollowEnd());
  // A scroll by the user cancels a jump still waiting.
  pager.SetPendingJump(500);
  pager.OnVScroll(kLineDown);
  host.Append(500);
  pager.RefreshAtTopRow();
  EXPECT_FALSE(pager.JumpPending());
  EXPECT_EQ(pager.Focus(), 30);
}

TEST(LogViewPager, JumpFromTheFirstRowKeepsTheFirstPageInSight) {
  // A window of 10 lines: an item on the first page shows that page from row 0 (the focus on
  // the item), one below it comes to the top; a plain jump always puts its row at the top.
  const struct {
    std::uint32_t rows, item;
    bool fromFirstRow;
    std::uint32_t top;
  } cases[] = {{40, 3, true, 0}, {4, 3, true, 0}, {40, 8, true, 0}, {40, 9, true, 9}, {40, 25, true, 25},
               {40, 3, false, 3}, {40, 0, true, 0}};
  for (const auto& c : cases) {
    FakeHost host = FakeHost::Flat(c.rows, 10);
    LogViewPager pager(&host);
    pager.LayoutToEnd();
    pager.SetPendingJump(c.item, c.fromFirstRow);
    EXPECT_FALSE(pager.JumpPending()) << c.item;
    EXPECT_EQ(pager.Page().top, (RowPosition{c.top, 0})) << c.rows << " rows, item " << c.item;
    EXPECT_EQ(pager.Focus(), c.item) << c.item;
    EXPECT_FALSE(pager.FollowEnd()) << c.item;
  }
}

// Right shows every line of the focus row and Left folds it back, the focus staying on it; a row
// with one line only (or one already in that state) lets the key move the focus.
TEST(LogViewPager, LeftAndRightExpandAndCollapse) {
  struct Case {
    const char* name;
    std::uint32_t expandedLines;
  };
  for (const Case& c : {Case{"IN NAK x 6", 6}, Case{"18 data bytes", 3}}) {
    FakeHost host = FakeHost::Flat(10, 20);
    host.expandedLines_ = {1, 1, c.expandedLines, 1, 1, 1, 1, 1, 1, 1};
    LogViewPager pager(&host);
    pager.LayoutFromTop(RowPosition{0, 0});
    pager.SetFocusRow(2);
    pager.OnKey(ViewKey::Right, false, false);  // expands, the focus stays
    EXPECT_EQ(host.Lines(2), c.expandedLines) << c.name;
    EXPECT_EQ(pager.Focus(), 2) << c.name;
    EXPECT_EQ(pager.Page().extraLines, c.expandedLines - 1) << c.name;  // laid out again
    pager.OnKey(ViewKey::Right, false, false);  // already open: moves
    EXPECT_EQ(pager.Focus(), 3) << c.name;
    pager.SetFocusRow(2);
    pager.OnKey(ViewKey::Left, false, false);
    EXPECT_EQ(host.Lines(2), 1u) << c.name;
    EXPECT_EQ(pager.Focus(), 2) << c.name;
    EXPECT_EQ(pager.Page().extraLines, 0u) << c.name;
    pager.SetFocusRow(1);  // one line: Left moves up, Right down
    pager.OnKey(ViewKey::Left, false, false);
    EXPECT_EQ(pager.Focus(), 0) << c.name;
    pager.OnKey(ViewKey::Right, false, false);
    EXPECT_EQ(pager.Focus(), 1) << c.name;
    EXPECT_TRUE(host.expanded_.empty()) << c.name;
  }
}

// A search hit in a row's data expands the row when it has more lines to show (a CSW of 13 bytes
// has two); a row of one line is left alone.
TEST(LogViewPager, ExpandItemOpensRowsWithMoreLines) {
  FakeHost host = FakeHost::Flat(4, 20);
  host.expandedLines_ = {1, 2, 6, 1};
  LogViewPager pager(&host);
  for (std::uint32_t row = 0; row < 4; ++row) pager.ExpandItem(row, true);
  EXPECT_EQ(host.expanded_, (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(host.Lines(1), 2u);
  pager.ExpandItem(2, false);
  EXPECT_EQ(host.expanded_, (std::set<std::uint32_t>{1}));
}

}  // namespace
