#include "application/winapp/mainwnd/ReportListView.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using Ranges = std::vector<IndexRange64>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

TEST(IndexRangeSetTest, NormaliseMergesAdjacentAndDropsEmpty) {
  struct Case {
    Ranges add;
    Ranges want;
  } cases[] = {
      {{{5, 9}, {10, 12}}, {{5, 12}}},
      {{{5, 9}, {11, 12}}, {{5, 9}, {11, 12}}},
      {{{11, 12}, {3, 4}, {4, 11}}, {{3, 12}}},
      {{{7, 6}, {1, 1}}, {{1, 1}}},
      {{{kMax - 1, kMax}, {kMax, kMax}, {0, 0}}, {{0, 0}, {kMax - 1, kMax}}},
  };
  for (const Case& c : cases) {
    IndexRangeSet set;
    for (const IndexRange64& r : c.add) set.Add(r);
    EXPECT_EQ(set.Ranges(), c.want);
  }
}

TEST(IndexRangeSetTest, ToggleSplitsAndRejoins) {
  IndexRangeSet set;
  set.Add({5, 12});
  set.Toggle({8, 8});
  EXPECT_EQ(set.Ranges(), (Ranges{{5, 7}, {9, 12}}));
  EXPECT_FALSE(set.Contains(8));
  set.Toggle({8, 8});
  EXPECT_EQ(set.Ranges(), (Ranges{{5, 12}}));
  set.Toggle({10, 20});  // part selected, part not
  EXPECT_EQ(set.Ranges(), (Ranges{{5, 9}, {13, 20}}));
}

TEST(IndexRangeSetTest, ComplementSaturatesAtTheLargestIndex) {
  IndexRangeSet empty;
  EXPECT_EQ(empty.Complement().Ranges(), (Ranges{{0, kMax}}));
  IndexRangeSet set;
  set.Add({0, 4});
  set.Add({10, kMax});
  EXPECT_EQ(set.Complement().Ranges(), (Ranges{{5, 9}}));
  IndexRangeSet mid;
  mid.Add({3, 3});
  EXPECT_EQ(mid.Complement().Ranges(), (Ranges{{0, 2}, {4, kMax}}));
  EXPECT_EQ(mid.Complement().Complement().Ranges(), mid.Ranges());
}

TEST(ReportScrollTest, LargeCountsAreScaledIntoTheBar) {
  ReportScroll s;
  s.pageRows = 20;
  s.rowCount = 10000000;
  EXPECT_EQ(s.Scale(), 1u);
  EXPECT_EQ(s.BarMax(), 9999999);
  s.rowCount = 25000000;
  EXPECT_EQ(s.Scale(), 2u);
  EXPECT_EQ(s.BarMax(), 12499999);
  EXPECT_EQ(s.BarPage(), 10);
  EXPECT_TRUE(s.Scroll(ReportScroll::kThumbTrack, 1000));
  EXPECT_EQ(s.topRow, 2000u);
  EXPECT_EQ(s.BarPos(), 1000);
  s.rowCount = 0;
  EXPECT_EQ(s.BarMax(), -1);  // no rows: the bar hides
}

TEST(ReportScrollTest, StepsStopAtTheEnds) {
  ReportScroll s;
  s.rowCount = 1000;
  s.pageRows = 20;
  EXPECT_TRUE(s.Scroll(ReportScroll::kBottom));
  EXPECT_EQ(s.topRow, 980u);
  EXPECT_FALSE(s.Scroll(ReportScroll::kLineDown));
  EXPECT_TRUE(s.Scroll(ReportScroll::kPageUp));
  EXPECT_EQ(s.topRow, 960u);
  EXPECT_TRUE(s.Scroll(ReportScroll::kTop));
  EXPECT_FALSE(s.Scroll(ReportScroll::kLineUp));
  EXPECT_FALSE(s.Wheel(60));
  EXPECT_FALSE(s.Wheel(-60));  // remainders are dropped
  EXPECT_TRUE(s.Wheel(-240));
  EXPECT_EQ(s.topRow, 6u);
  s.rowCount = 10;  // fewer rows than a page
  EXPECT_TRUE(s.Scroll(ReportScroll::kPageDown));
  EXPECT_EQ(s.topRow, 0u);
}

TEST(ReportScrollTest, EnsureVisibleScrollsTheLeast) {
  ReportScroll s;
  s.rowCount = 1000;
  s.topRow = 100;
  EXPECT_FALSE(s.EnsureVisible(119, 20));
  EXPECT_TRUE(s.EnsureVisible(120, 20));
  EXPECT_EQ(s.topRow, 101u);
  EXPECT_TRUE(s.EnsureVisible(50, 20));
  EXPECT_EQ(s.topRow, 50u);
}

TEST(ReportHScrollTest, PixelStepsStayWithinTheColumns) {
  // Columns 650 pixels wide in a client 200 pixels wide: offsets 0 to 450.
  struct Case {
    int from;
    ReportHScroll::Code code;
    int track;
    int want;
  } cases[] = {
      {0, ReportHScroll::kLineLeft, 0, 0},      {10, ReportHScroll::kLineLeft, 0, 9},
      {10, ReportHScroll::kLineRight, 0, 11},   {450, ReportHScroll::kLineRight, 0, 450},
      {150, ReportHScroll::kPageLeft, 0, 0},    {300, ReportHScroll::kPageLeft, 0, 100},
      {100, ReportHScroll::kPageRight, 0, 300}, {300, ReportHScroll::kPageRight, 0, 450},
      {0, ReportHScroll::kThumbTrack, 123, 123}, {0, ReportHScroll::kThumbTrack, 9999, 450},
      {300, ReportHScroll::kLeft, 0, 0},        {0, ReportHScroll::kRight, 0, 450},
      {77, ReportHScroll::kOther, 0, 77},
  };
  for (const Case& c : cases) {
    ReportHScroll h;
    h.pos = c.from;
    EXPECT_EQ(h.Scroll(c.code, c.track, 200, 650), c.want != c.from) << c.from << " " << c.code;
    EXPECT_EQ(h.pos, c.want) << c.from << " " << c.code;
  }
  // A wider client, or narrower columns, pull the offset back.
  ReportHScroll h;
  h.pos = 450;
  EXPECT_TRUE(h.Clamp(400, 650));
  EXPECT_EQ(h.pos, 250);
  EXPECT_TRUE(h.Clamp(800, 650));
  EXPECT_EQ(h.pos, 0);
}
