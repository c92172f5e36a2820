#include "application/winapp/vbus/VbusGraphData.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/vbus/graph/GraphMath.h"
#include "tests/support/testutil.h"

namespace {

TEST(VbusGraphData, TimeParts) {
  const VbusTimeParts p = SplitVbusTime(3723.45678);
  EXPECT_EQ(p.hours, 1u);
  EXPECT_EQ(p.minutes, 2u);
  EXPECT_EQ(p.seconds, 3u);
  EXPECT_EQ(p.milliseconds, 456u);
  EXPECT_EQ(p.tenths, 7u);
  const VbusTimeParts zero = SplitVbusTime(-1);
  EXPECT_EQ(zero.hours + zero.minutes + zero.seconds + zero.milliseconds + zero.tenths, 0u);
}

TEST(VbusGraphData, AxisRowThreeIsReversed) {
  EXPECT_GT(kCurrentScaleRanges[3].min, kCurrentScaleRanges[3].max);
  EXPECT_GT(kPowerScaleRanges[3].min, kPowerScaleRanges[3].max);
  for (int row = 0; row < 6; ++row) {
    // Zero lies a tenth of the way from the minimum on every axis.
    const auto& c = kCurrentScaleRanges[std::size_t(row)];
    const auto& p = kPowerScaleRanges[std::size_t(row)];
    EXPECT_DOUBLE_EQ(-c.min / (c.max - c.min), 0.1) << row;
    EXPECT_DOUBLE_EQ(-p.min / (p.max - p.min), 0.1) << row;
  }
}

TEST(VbusGraphData, ScrollShifts) {
  // A 10 s capture showing {2, 4}.
  struct Case {
    int code;
    int track;
    bool followBefore;
    double shift;
    bool followAfter;
  } cases[] = {
      {kVbusLineLeft, 0, true, -0.1, false},
      {kVbusLineRight, 0, false, 0.1, false},
      {kVbusPageLeft, 0, true, -1.9, false},
      {kVbusPageRight, 0, false, 1.9, false},
      {kVbusLeft, 0, true, -2, false},
      {kVbusRight, 0, false, 6, true},
      {kVbusThumbTrack, 500, false, 3, false},   // 500 / 1000 of 10 s -> t0 5
      {kVbusThumbTrack, 800, false, 6, true},    // thumb at the end: the range ends at 10 s
      {kVbusThumbTrack, 999, false, 6, true},    // past the end is pinned to it
      {kVbusThumbTrack, 100, true, -1, false},   // short of the end stops following
      {kVbusEndScroll, 0, true, 0, true},
      {kVbusThumbPosition, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    bool follow = c.followBefore;
    EXPECT_NEAR(VbusScrollShift(c.code, c.track, 1000, 2, 4, 10, &follow), c.shift, 1e-12) << c.code << " " << c.track;
    EXPECT_EQ(follow, c.followAfter) << c.code << " " << c.track;
  }
  bool follow = false;
  EXPECT_DOUBLE_EQ(VbusScrollShift(kVbusPageLeft, 0, 1000, 0.5, 2.5, 10, &follow), -0.5);  // not before 0
  // A range wider than the capture is pulled back to end at it, then pinned to 0.
  follow = false;
  EXPECT_DOUBLE_EQ(VbusScrollShift(kVbusEndScroll, 0, 1000, 1, 21, 10, &follow), -1);
  EXPECT_TRUE(follow);
}

TEST(VbusGraphData, ScrollBarUnits) {
  const VbusScrollInfo none = MakeVbusScrollInfo(false, 10, 0, 1);
  EXPECT_GT(none.page, none.max);
  const VbusScrollInfo empty = MakeVbusScrollInfo(true, 0, 0, 1);
  EXPECT_GT(empty.page, empty.max);
  const VbusScrollInfo bar = MakeVbusScrollInfo(true, 1e9, 2.5e8, 5e8);  // a long capture
  EXPECT_EQ(bar.max, 134217727);
  EXPECT_EQ(bar.page, 134217727 / 4);
  EXPECT_EQ(bar.pos, 134217727 / 4);
  const VbusScrollInfo wide = MakeVbusScrollInfo(true, 1, 0, 1e6);  // zoomed out far past the data
  EXPECT_EQ(wide.page, 2147483647);
}

TEST(VbusGraphData, ZoomRanges) {
  // Zoom 3 shows 8 times the base span about the centre; near the start it is pinned to 0.
  VbusAxisRange r = VbusZoomRange(10, 0.05, 3);
  EXPECT_NEAR(r.max - r.min, 0.4, 1e-12);
  EXPECT_NEAR((r.min + r.max) / 2, 10, 1e-12);
  r = VbusZoomRange(0.025, 0.05, 3);
  EXPECT_DOUBLE_EQ(r.min, 0);
  EXPECT_DOUBLE_EQ(r.max, 0.4);
  r = VbusZoomRange(0.025, 0.05, 0);
  EXPECT_DOUBLE_EQ(r.min, 0);
  EXPECT_DOUBLE_EQ(r.max, 0.05);
}

TEST(VbusGraphData, SplitToList) {
  const std::vector<std::string> want = {"a", "b", "", "c"};
  EXPECT_EQ(SplitToList("a;b;;c;", ';'), want);
  EXPECT_EQ(SplitToList("a;b;;c", ';'), want);
  EXPECT_EQ(SplitToList("", ';'), std::vector<std::string>{});
  EXPECT_EQ(SplitToList(";", ';'), std::vector<std::string>{""});
}

// ---- traces from a store ----

struct FakeArea : GraphPlotArea {
  GraphRect rect{95, 3, 95 + 1920, 403};
  GraphRect GetPlotRect() const override { return rect; }
};

struct TraceStore {
  testutil::ScratchFolder dir{"vbusgraphdata"};
  VbusStore store;
  // count samples at 100 us; every invalidEvery-th run of invalidRun samples is not valid.
  explicit TraceStore(std::uint64_t count, std::uint64_t invalidEvery = 0, std::uint64_t invalidRun = 0) {
    EXPECT_EQ(store.CreateWork(dir.Path()), 0u);
    SamplingInterval interval;
    interval.SetSeconds(0.0001);
    store.SetInterval(interval);
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(count) * 6);
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool invalid = invalidEvery && (i / invalidRun) % invalidEvery == 1;
      // A slow wave with noise, so that columns differ in height.
      const unsigned v = unsigned(500 + 300 * ((i / 3000) % 2) + random() % 200) & 0x3FF;
      const unsigned a = unsigned(random() % 1024);
      const std::uint8_t s[6] = {std::uint8_t(invalid ? 0x00 : 0x05), 0xC9, std::uint8_t(v), std::uint8_t(v >> 8 | 0xFC),
                                 std::uint8_t(a), std::uint8_t(a >> 8)};
      bytes.insert(bytes.end(), s, s + 6);
    }
    EXPECT_EQ(store.Append(bytes.data(), bytes.size()), 0u);
  }
};

void ExpectSamePixels(VbusStore& store, double t0, double t1, int currentRow) {
  FakeArea area;
  const double xr[2] = {t0, t1};
  AutoScale x(xr, std::make_unique<XAutoRange>(&area));
  const double ranges[3][2] = {{kVoltageScaleRange.min, kVoltageScaleRange.max},
                               {kCurrentScaleRanges[std::size_t(currentRow)].min, kCurrentScaleRanges[std::size_t(currentRow)].max},
                               {kPowerScaleRanges[std::size_t(currentRow)].min, kPowerScaleRanges[std::size_t(currentRow)].max}};
  const SamplingInterval interval = store.Interval();
  const std::uint64_t first = std::uint64_t(interval.DivPeriod(t0));
  const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t(interval.DivPeriod(t1)) + 1, store.SampleCount());
  ASSERT_TRUE(VbusUseEnvelope(first, last, area.rect.Width()));
  VbusTraces points, columns, windowColumns;
  ReadVbusPoints(store, first, last, &points);
  ReadVbusColumns(store, first, last, x, &columns);
  ASSERT_TRUE(columns.columns);
  // The in-memory window path, its window moved on from an earlier range as a followed capture
  // moves it (samples kept, dropped at the front and appended at the end).
  VbusSampleWindow window;
  const std::uint64_t shift = (last - first) / 3 + 5;
  window.Update(store, first > shift ? first - shift : 0, last - shift);
  window.Update(store, first, last);
  ASSERT_LE(window.First(), first);
  ASSERT_GE(window.End(), last);
  ReadVbusWindowColumns(window, interval, first, last, x, &windowColumns);
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    AutoScale y(ranges[s], std::make_unique<YAutoRange>(&area));
    SequenceForm fromPoints, fromColumns, fromWindow;
    fromPoints.Compute(points.points[s].data(), points.points[s].size(), x, y);
    fromColumns.ComputeColumns(columns.envelope[s], y);
    fromWindow.ComputeColumns(windowColumns.envelope[s], y);
    ASSERT_EQ(fromPoints.GetMode(), SequenceForm::kEnvelope);
    ASSERT_EQ(fromPoints.Pixels().size(), fromColumns.Pixels().size());
    ASSERT_EQ(fromPoints.Pixels().size(), fromWindow.Pixels().size());
    ASSERT_GT(fromPoints.Pixels().size(), 100u);
    for (std::size_t i = 0; i < fromPoints.Pixels().size(); ++i) {
      ASSERT_EQ(fromPoints.Pixels()[i].x, fromColumns.Pixels()[i].x) << i;
      ASSERT_EQ(fromPoints.Pixels()[i].y, fromColumns.Pixels()[i].y) << i;
      ASSERT_EQ(fromPoints.Pixels()[i].x, fromWindow.Pixels()[i].x) << i;
      ASSERT_EQ(fromPoints.Pixels()[i].y, fromWindow.Pixels()[i].y) << i;
    }
    EXPECT_LE(columns.envelope[s].size(), std::size_t(area.rect.Width() + 1));
  }
}

TEST(VbusGraphTraces, SummaryGivesTheEnvelopeOfThePoints) {
  TraceStore t(1000000);
  const double duration = 100;  // 1 M samples of 100 us
  ExpectSamePixels(t.store, 0, duration, 0);                 // the whole capture
  ExpectSamePixels(t.store, 12.34567, 61.2345, 3);           // a range inside, reversed axes
  ExpectSamePixels(t.store, duration - 5.5, duration + 2, 0);  // past the capture's end
  ExpectSamePixels(t.store, 10.00005, 38.8, 2);                // about 150 samples per column
}

TEST(VbusGraphTraces, InvalidSamplesLeaveGapsInBothPaths) {
  // Runs of 700 invalid samples: whole blocks, parts of blocks, whole and partial columns.
  TraceStore t(1000000, 3, 700);
  ExpectSamePixels(t.store, 0, 100, 0);
  ExpectSamePixels(t.store, 33.3333, 35.0001, 5);  // about 9 samples per column
  ExpectSamePixels(t.store, 7.77777, 30.1, 1);     // about 120 samples per column
}

TEST(VbusGraphTraces, SummaryFollowsTheCaptureAndOpenedFiles) {
  TraceStore t(1000);
  EXPECT_EQ(t.store.SummaryBlocks(), 3u);  // built as the samples arrived
  EXPECT_EQ(t.store.EnsureSummary(), 3u);
  double v, a, lowV = 99, highV = -99;
  for (std::uint64_t i = 256; i < 512; ++i)
    if (t.store.GetSample(i, &v, &a)) lowV = std::min(lowV, v), highV = std::max(highV, v);
  double blockLow, blockHigh, unused;
  DecodeVbusRaw(t.store.BlockSummary(1).vMin, 0, &blockLow, &unused);
  DecodeVbusRaw(t.store.BlockSummary(1).vMax, 0, &blockHigh, &unused);
  EXPECT_EQ(blockLow, lowV);
  EXPECT_EQ(blockHigh, highV);
}

TEST(VbusGraphTraces, NearestSampleSkipsGapsAndTiesToTheLater) {
  TraceStore t(5000, 3, 700);  // samples 700..1399, 2800..3499 and 4900.. are not valid
  SamplingInterval half;
  half.SetSeconds(0.5);  // halves of a period are exact
  t.store.SetInterval(half);
  struct Case {
    double t;
    int series;
    double x;
  } cases[] = {
      {0.75, 0, 1.0},       // halfway between samples 1 and 2: the later
      {0.7, 1, 0.5},
      {400, 0, 349.5},      // in a gap, nearer its start (sample 699)
      {650, 1, 700},        // nearer its end (sample 1400)
      {99999, 2, 2449.5},   // past the end: the last valid sample, 4899
      {-5, 0, 0},
  };
  for (const Case& c : cases) {
    GraphPoint p{};
    ASSERT_TRUE(NearestVbusPoint(t.store, 0, 5000, c.t, c.series, &p)) << c.t;
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.t;
    double v, a;
    ASSERT_TRUE(t.store.GetSample(std::uint64_t(c.x * 2), &v, &a));
    const double y[3] = {v, a, v * a};
    EXPECT_EQ(p.y, y[c.series]) << c.t;
  }
  GraphPoint p{};
  EXPECT_FALSE(NearestVbusPoint(t.store, 700, 1400, 400, 0, &p));  // only invalid samples
}

}  // namespace
