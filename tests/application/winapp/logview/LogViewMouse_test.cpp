#include "application/winapp/logview/LogViewMouse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One-line rows, 10 pixels each, in a window of `height` lines; the mouse side records what the
// selector asks of the view.
class Host : public PagerHost, public MouseSelectorHost {
 public:
  Host(std::uint32_t rows, std::uint32_t lines) : rows_(rows), lines_(lines) {}

  std::uint32_t RowCount() override { return rows_; }
  bool GetRow(std::uint32_t row, PagerRow* out) override {
    if (row >= rows_) return false;
    *out = PagerRow{row, 1, 1, false};
    return true;
  }
  bool SetRowExpanded(std::uint32_t, bool) override { return true; }
  int BuildPage(bool fromTop, RowPosition p, PageState* out) override {
    PageState s;
    if (fromTop) {
      s.top = p;
      const std::uint32_t last = std::min(rows_ - 1, p.row + lines_ - 1);
      s.bottom = RowPosition{last, 0};
      s.fullLines = last - p.row + 1;
    } else {
      s.bottom = p;
      s.top = RowPosition{p.row + 1 >= lines_ ? p.row + 1 - lines_ : 0, 0};
      s.fullLines = p.row - s.top.row + 1;
    }
    *out = built_ = s;
    return s.fullLines < lines_ ? 1 : 0;
  }
  void CommitPage() override { top = built_.top.row; }
  void DropPage() override {}
  void ApplyScrollValues(const ScrollValues&) override {}
  void InvalidateRows(std::uint32_t, std::uint32_t) override {}

  bool RowAtPoint(int, int y, std::uint32_t* row) override {
    const std::uint32_t r = top + static_cast<std::uint32_t>(y / 10);
    if (y < 0 || r >= rows_) return false;
    *row = r;
    return true;
  }
  int ClientHeight() override { return static_cast<int>(lines_) * 10; }
  void SetMouseCapture(bool on) override { captured = on; }
  void SetAutoScrollTimer(bool on) override { timer = on; }
  void SelectionStarting() override { ++starts; }
  void DragOut() override {
    ++drags;
    if (duringDrag) duringDrag();
  }

  std::uint32_t top = 0;
  bool captured = false;
  bool timer = false;
  int starts = 0;
  int drags = 0;
  // What reaches the view while the toolkit's drag runs (it returns once the drag has ended).
  std::function<void()> duringDrag;

 private:
  std::uint32_t rows_;
  std::uint32_t lines_;
  PageState built_{};
};

std::string Text(const RowRangeSet& set) {
  std::string s;
  for (const RowRange& r : set.Ranges()) s += "[" + std::to_string(r.begin.value) + "," + std::to_string(r.end.value) + "]";
  return s;
}

struct Fixture {
  Host host{100, 20};
  LogViewPager pager{&host};
  std::int64_t now = 0;
  MouseSelector mouse{pager, host, [this] { return now; }};
  Fixture() { pager.LayoutFromTop(RowPosition{0, 0}); }

  // A press and release on the row at y without moving.
  void Click(int y, bool shift, bool ctrl, std::int64_t heldMs = 50) {
    std::uint32_t row = 0;
    ASSERT_TRUE(host.RowAtPoint(10, y, &row));
    ASSERT_TRUE(mouse.BeginRowSelection(shift, ctrl, 10, y, row));
    now += heldMs;
    mouse.OnButtonUp(ctrl);
  }
};

TEST(MouseSelector, ClicksWithShiftAndCtrl) {
  Fixture f;
  f.Click(70, false, false);
  EXPECT_EQ(Text(f.pager.Selection()), "[7,7]");
  EXPECT_EQ(f.pager.Focus(), 7);
  EXPECT_EQ(f.pager.Anchor(), 7);
  f.Click(120, true, false);
  EXPECT_EQ(Text(f.pager.Selection()), "[7,12]");
  EXPECT_EQ(f.pager.Focus(), 7);  // Shift keeps the cursor
  f.Click(90, false, true);       // on a selected row, released at once: a click
  EXPECT_EQ(Text(f.pager.Selection()), "[7,8][10,12]");
  EXPECT_EQ(f.pager.Focus(), 9);
  EXPECT_FALSE(f.host.captured);
  EXPECT_EQ(f.mouse.GetState(), MouseSelector::kIdle);
  EXPECT_TRUE(f.pager.DragSelection().Empty());
}

TEST(MouseSelector, DragSelectsTheSweptRowsEitherWay) {
  Fixture f;
  ASSERT_TRUE(f.mouse.BeginRowSelection(false, false, 10, 200 - 5 - 5, 19));
  f.mouse.OnMouseMove(10, 150);
  f.mouse.OnMouseMove(10, 55);
  EXPECT_EQ(Text(f.pager.DragSelection()), "[5,19]");
  EXPECT_TRUE(f.host.captured);
  f.mouse.OnButtonUp(false);
  EXPECT_EQ(Text(f.pager.Selection()), "[5,19]");

  // With Ctrl a drag toggles its block in the selection.
  ASSERT_TRUE(f.mouse.BeginRowSelection(false, true, 10, 30, 3));
  f.mouse.OnMouseMove(10, 80);
  f.mouse.OnButtonUp(true);
  EXPECT_EQ(Text(f.pager.Selection()), "[3,4][9,19]");
}

TEST(MouseSelector, PressOnSelectionIsAClickOnlyWhenShortAndStill) {
  struct Case {
    const char* what;
    std::int64_t heldMs;
    int moveBy;
    const char* selection;
    int drags;
  };
  const Case cases[] = {
      {"released after 300 ms without motion", 300, 0, "[12,12]", 0},
      {"held for 600 ms", 600, 0, "[10,15]", 1},
      {"moved by 8 pixels", 100, 8, "[12,12]", 0},
      {"moved by 9 pixels", 100, 9, "[10,15]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.pager.MutableSelection() = RowRangeSet::MakeSingle(10, 15);
    ASSERT_TRUE(f.mouse.BeginRowSelection(false, false, 10, 125, 12));
    EXPECT_TRUE(f.host.captured);
    if (c.moveBy) f.mouse.OnMouseMove(10 + c.moveBy, 125);
    f.now += c.heldMs;
    f.mouse.OnButtonUp(false);
    EXPECT_EQ(Text(f.pager.Selection()), c.selection);
    EXPECT_EQ(f.host.drags, c.drags);
    EXPECT_FALSE(f.host.captured);
    EXPECT_EQ(f.mouse.GetState(), MouseSelector::kIdle);
  }
}

// The toolkit's drag takes the button's release for itself, and returns once the drag has ended:
// however it ended, the view is idle again afterwards, so that the pointer over the rows brings
// their tips again and a move is no drag, without a click on a row first.
TEST(MouseSelector, EveryEndOfADragOutLeavesTheViewIdle) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> duringDrag;
    std::function<void(Fixture&)> after;
  };
  const Case cases[] = {
      {"dropped on the rows themselves", [](Fixture& f) { f.mouse.OnMouseMove(10, 60); }, {}},
      {"dropped elsewhere, below the rows", [](Fixture& f) { f.mouse.OnMouseMove(10, 400); }, {}},
      {"dropped nowhere, or cancelled with Escape", {}, {}},
      {"the capture taken away during the drag", [](Fixture& f) { f.mouse.OnCaptureLost(); }, {}},
      {"the release still reaching the view afterwards", {}, [](Fixture& f) { f.mouse.OnButtonUp(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.pager.MutableSelection() = RowRangeSet::MakeSingle(10, 15);
    f.host.duringDrag = [&] {
      EXPECT_EQ(f.mouse.GetState(), MouseSelector::kDraggingOut);
      if (c.duringDrag) c.duringDrag(f);
    };
    ASSERT_TRUE(f.mouse.BeginRowSelection(false, false, 10, 125, 12));
    f.mouse.OnMouseMove(10, 160);
    ASSERT_EQ(f.host.drags, 1);
    if (c.after) c.after(f);
    EXPECT_EQ(f.mouse.GetState(), MouseSelector::kIdle);
    EXPECT_FALSE(f.host.captured);
    EXPECT_FALSE(f.host.timer);
    EXPECT_EQ(Text(f.pager.Selection()), "[10,15]");
    // Moves over and below the rows select nothing and drag nothing.
    f.mouse.OnMouseMove(10, 30);
    f.mouse.OnMouseMove(10, 400);
    EXPECT_EQ(f.mouse.GetState(), MouseSelector::kIdle);
    EXPECT_FALSE(f.host.timer);
    EXPECT_EQ(f.host.drags, 1);
    EXPECT_EQ(Text(f.pager.Selection()), "[10,15]");
    f.Click(30, false, false);
    EXPECT_EQ(Text(f.pager.Selection()), "[3,3]");
  }
}

TEST(MouseSelector, AutoScrollOutsideTheRows) {
  struct Case {
    int y;
    bool down;
    std::uint16_t step;
  };
  // 20 lines of 10 pixels: the bottom edge is y = 200.
  const Case cases[] = {{-10, false, 5}, {-1, false, 0}, {-31, false, 15}, {200, true, 0}, {230, true, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    Fixture f;
    f.pager.LayoutFromTop(RowPosition{50, 0});
    ASSERT_TRUE(f.mouse.BeginRowSelection(false, false, 10, 55, 55));
    f.mouse.OnMouseMove(10, c.y);
    EXPECT_TRUE(f.host.timer);
    EXPECT_TRUE(f.mouse.AutoScrolling());
    EXPECT_EQ(f.mouse.AutoScrollDown(), c.down);
    EXPECT_EQ(f.mouse.Step(), c.step);
    f.mouse.OnAutoScrollTick();
    const std::uint32_t expectedTop = c.down ? 50 + c.step : 50 - c.step;
    EXPECT_EQ(f.pager.Page().top.row, expectedTop);
    const std::uint32_t edge = c.down ? expectedTop + 19 : expectedTop;
    EXPECT_TRUE(f.pager.DragSelection().Equals(RowRangeSet::MakeSingle(std::min(55u, edge), std::max(55u, edge))));
    // Back over the rows the timer stops; the button-up takes the swept rows.
    f.mouse.OnMouseMove(10, 100);
    EXPECT_FALSE(f.host.timer);
    f.mouse.OnButtonUp(false);
    EXPECT_FALSE(f.pager.Selection().Empty());
  }
}

TEST(MouseSelector, SelectAllAndInvert) {
  Fixture f;
  f.pager.MutableSelection() = RowRangeSet::MakeSingle(2, 4);
  EXPECT_TRUE(f.mouse.InvertSelection());
  EXPECT_EQ(Text(f.pager.Selection()), "[0,1][5,99]");
  EXPECT_TRUE(f.mouse.SelectAll());
  EXPECT_EQ(Text(f.pager.Selection()), "[0,99]");

  Host empty(0, 20);
  LogViewPager pager(&empty);
  MouseSelector mouse(pager, empty, [] { return 0; });
  pager.MutableSelection() = RowRangeSet::MakeSingle(1, 1);
  EXPECT_FALSE(mouse.SelectAll());
  EXPECT_FALSE(mouse.InvertSelection());
  EXPECT_EQ(Text(pager.Selection()), "[1,1]");
}

}  // namespace
