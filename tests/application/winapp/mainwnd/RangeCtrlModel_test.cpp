// The range slider's arithmetic: value <-> pixel, thumbs, drags and the span bands.
#include <gtest/gtest.h>

#include <vector>

#include "application/winapp/mainwnd/RangeCtrlModel.h"

namespace {

constexpr int kW = 10, kH = 20;

// A slider of 40 x 220 pixels: channel rows 10 to 210 (200 rows).
class RangeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model.SetClientSize(40, 220);
    model.notify = [this](const RangeCtrlNotify& n) { notes.push_back(n); };
  }
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const auto& n : notes) out.push_back(n.code);
    return out;
  }
  // Presses the thumb's centre after hovering it.
  bool Grab(const RangeThumb& t) {
    const int x = t.rect.x + 1, y = t.rect.y + kH / 2;
    model.MouseMove(x, y);
    return model.LButtonDown(x, y);
  }
  RangeCtrlModel model{kW, kH};
  std::vector<RangeCtrlNotify> notes;
};

TEST_F(RangeModel, LayoutAndMappingBothWays) {
  EXPECT_EQ(model.ChannelLeft(), 10);
  EXPECT_EQ(model.ChannelRight(), 30);
  EXPECT_EQ(model.ChannelTop(), 10);
  EXPECT_EQ(model.ChannelBottom(), 210);
  EXPECT_EQ(model.YOf(0), 10);
  EXPECT_EQ(model.YOf(100), 210);
  EXPECT_EQ(model.YOf(50), 110);
  EXPECT_EQ(model.ValueAt(110), 50);
  // The lower thumb stands left of the channel, the upper right of it.
  EXPECT_EQ(model.Lower().rect, (RangeRect{0, 0, kW, kH}));
  EXPECT_EQ(model.Upper().rect, (RangeRect{30, 200, kW, kH}));
}

TEST_F(RangeModel, ReversedRangePutsTheMaximumOnTop) {
  model.SetRange(1023, 0);
  EXPECT_TRUE(model.Reversed());
  EXPECT_EQ(model.Minimum(), 0);
  EXPECT_EQ(model.Maximum(), 1023);
  EXPECT_EQ(model.YOf(1023), model.ChannelTop());
  EXPECT_EQ(model.YOf(0), model.ChannelBottom());
  EXPECT_EQ(model.ValueAt(model.ChannelTop()), 1023);
  // Off thumbs went to their ends and the sides are exchanged.
  EXPECT_EQ(model.Lower().pos, 0);
  EXPECT_EQ(model.Upper().pos, 1023);
  EXPECT_EQ(model.Lower().rect.x, 30);
  EXPECT_EQ(model.Upper().rect.x, 0);
}

TEST_F(RangeModel, SetRangeClampsThumbsThatAreOn) {
  model.SetLowPos(80);
  model.SetHighPos(90);
  model.SetRange(0, 50);
  EXPECT_EQ(model.Lower().pos, 50);
  EXPECT_EQ(model.Upper().pos, 50);
  EXPECT_TRUE(model.Lower().enabled);
}

TEST_F(RangeModel, SetPosClampsSwitchesOnAndNeverNotifies) {
  EXPECT_TRUE(model.SetLowPos(-5));
  EXPECT_EQ(model.Lower().pos, 0);
  EXPECT_TRUE(model.Lower().enabled);
  EXPECT_FALSE(model.SetLowPos(0));  // already on at 0
  EXPECT_TRUE(model.SetHighPos(500));
  EXPECT_EQ(model.Upper().pos, 100);
  model.SetLowPos(60);  // not clamped to the other thumb
  EXPECT_EQ(model.Lower().pos, 60);
  model.ClearHighPos();
  EXPECT_FALSE(model.Upper().enabled);
  EXPECT_EQ(model.Upper().pos, 100);
  model.ClearLowPos();
  EXPECT_EQ(model.Lower().pos, 0);
  EXPECT_TRUE(notes.empty());
}

TEST_F(RangeModel, DragNotifiesStartEachValueChangeAndEnd) {
  model.SetLowPos(20);  // y 50
  ASSERT_TRUE(Grab(model.Lower()));
  EXPECT_EQ(model.Grabbed(), RangeCtrlModel::kLower);
  model.MouseMove(5, 52);   // (52 - 10) x 100 / 200 = 21
  model.MouseMove(5, 52);   // same value: no notice
  model.MouseMove(5, 90);   // 40
  model.EndDrag();
  EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(notes[1].lowPos, 21);
  EXPECT_EQ(notes[2].lowPos, 40);
  EXPECT_EQ(notes[3].lowEnabled, 1);
  EXPECT_EQ(notes[3].highEnabled, 0);
  EXPECT_EQ(notes[3].highPos, 100);
  EXPECT_EQ(model.Grabbed(), RangeCtrlModel::kNone);
  EXPECT_FALSE(model.EndDrag());  // a second end is no drag
  EXPECT_EQ(notes.size(), 4u);
}

TEST_F(RangeModel, GrabbingAnOffThumbSwitchesItOn) {
  ASSERT_TRUE(Grab(model.Upper()));
  EXPECT_TRUE(model.Upper().enabled);
  EXPECT_EQ(notes.at(0).highEnabled, 1);
}

TEST_F(RangeModel, CrossingIsAllowedOrStopsAtTheOtherThumb) {
  struct Row {
    bool allow;
    int expected;
  } rows[] = {{true, 90}, {false, 50}};
  for (const Row& r : rows) {
    RangeCtrlModel m(kW, kH);
    m.SetClientSize(40, 220);
    m.allowCross = r.allow;
    m.SetLowPos(20);
    m.SetHighPos(50);
    const RangeThumb t = m.Lower();
    m.MouseMove(t.rect.x + 1, t.rect.y + kH / 2);
    ASSERT_TRUE(m.LButtonDown(t.rect.x + 1, t.rect.y + kH / 2));
    m.MouseMove(5, m.YOf(90));
    m.EndDrag();
    EXPECT_EQ(m.Lower().pos, r.expected) << r.allow;
  }
}

TEST_F(RangeModel, DragIsClampedToTheChannel) {
  model.SetHighPos(50);
  ASSERT_TRUE(Grab(model.Upper()));
  model.MouseMove(35, 5000);
  EXPECT_EQ(model.Upper().pos, 100);
  model.MouseMove(35, -5000);
  EXPECT_EQ(model.Upper().pos, 0);
}

TEST_F(RangeModel, PressAwayFromTheThumbsDoesNothing) {
  model.SetLowPos(20);
  model.SetHighPos(80);
  model.MouseMove(20, 110);  // the channel's middle
  EXPECT_EQ(model.Hot(), RangeCtrlModel::kNone);
  EXPECT_FALSE(model.LButtonDown(20, 110));
  EXPECT_EQ(model.Grabbed(), RangeCtrlModel::kNone);
  // A hot thumb left by the mouse does not take a press elsewhere either.
  model.MouseMove(model.Lower().rect.x + 1, model.Lower().rect.y + 1);
  EXPECT_EQ(model.Hot(), RangeCtrlModel::kLower);
  EXPECT_FALSE(model.LButtonDown(20, 200));
  EXPECT_TRUE(model.MouseLeave());
  EXPECT_EQ(model.Hot(), RangeCtrlModel::kNone);
  EXPECT_TRUE(notes.empty());
}

TEST_F(RangeModel, BandsMarkTheSelectedSpan) {
  using B = std::vector<RangeBand>;
  // Neither thumb: margins span, whole channel base.
  EXPECT_EQ(model.Bands(), (B{{0, 10, true}, {10, 210, false}, {210, 220, true}}));
  model.SetLowPos(20);  // y 50
  model.SetHighPos(60); // y 130
  EXPECT_EQ(model.Bands(), (B{{0, 10, true}, {10, 50, false}, {50, 130, true}, {130, 210, false}, {210, 220, true}}));
  // Equal values: a one-pixel span.
  model.SetHighPos(20);
  EXPECT_EQ(model.Bands(), (B{{0, 10, true}, {10, 50, false}, {50, 51, true}, {51, 210, false}, {210, 220, true}}));
  // Crossed: the values outside the pair are marked.
  model.SetLowPos(60);
  EXPECT_EQ(model.Bands(), (B{{0, 50, true}, {50, 130, false}, {130, 220, true}}));
  // Only the lower bound on: from it to the maximum.
  model.ClearHighPos();
  model.SetLowPos(20);
  EXPECT_EQ(model.Bands(), (B{{0, 10, true}, {10, 50, false}, {50, 210, true}, {210, 220, true}}));
}

TEST_F(RangeModel, ReversedBandsRunFromTheLowerBoundUp) {
  model.SetRange(100, 0);
  model.SetLowPos(20);  // y 170
  using B = std::vector<RangeBand>;
  EXPECT_EQ(model.Bands(), (B{{0, 10, true}, {10, 170, true}, {170, 210, false}, {210, 220, true}}));
}

TEST_F(RangeModel, DegenerateRangeAndChannelDoNotDivideByZero) {
  model.SetRange(7, 7);
  EXPECT_EQ(model.YOf(7), model.ChannelTop());
  EXPECT_FALSE(model.CanDrawTicks());
  RangeCtrlModel flat(kW, kH);
  flat.SetClientSize(40, kH);  // no channel height
  EXPECT_EQ(flat.ChannelTop(), flat.ChannelBottom());
  EXPECT_EQ(flat.ValueAt(15), 0);
  EXPECT_FALSE(flat.CanDrawTicks());
}

}  // namespace
