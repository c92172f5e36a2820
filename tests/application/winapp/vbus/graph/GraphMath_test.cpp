#include "application/winapp/vbus/graph/GraphMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct FakeArea : GraphPlotArea {
  GraphRect rect;
  GraphRect GetPlotRect() const override { return rect; }
};

std::unique_ptr<AutoScale> XScale(FakeArea* area, double min, double max) {
  const double r[2] = {min, max};
  return std::make_unique<AutoScale>(r, std::make_unique<XAutoRange>(area));
}

std::unique_ptr<AutoScale> YScale(FakeArea* area, double min, double max) {
  const double r[2] = {min, max};
  return std::make_unique<AutoScale>(r, std::make_unique<YAutoRange>(area));
}

std::vector<double> Ticks(KtDiscrete* discrete) {
  const double* values = nullptr;
  const int n = discrete->GetTicks(&values);
  return std::vector<double>(values, values + n);
}

TEST(GraphTicks, RoundStepsOverTheScale) {
  struct Case {
    bool vertical;
    double min, max;
    int pixels, count;
    double step;
    std::vector<double> ticks;
    const char* format;
  } cases[] = {
      {false, 0, 10, 200, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "%.1f"},
      {true, -0.125, 1.125, 100, 0, 0.2, {0, 0.2, 0.4, 0.6, 0.8, 1.0}, "%.1f"},
      {true, 0.125, -1.125, 100, 0, 0.2, {0, -0.2, -0.4, -0.6, -0.8, -1.0}, "%.1f"},
      {false, 0.5, 1.6, 500, 1, 1, {1.0}, "%.1f"},
      {false, 0, 100, 30, 0, 100, {0, 100}, "%.1f"},  // below 40 px: one tick wanted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " over " << c.pixels);
    FakeArea area;
    area.rect = {10, 20, 10 + c.pixels, 20 + c.pixels};
    auto scale = c.vertical ? YScale(&area, c.min, c.max) : XScale(&area, c.min, c.max);
    KtDiscrete* discrete = scale->GetDiscrete(c.count);
    EXPECT_EQ(discrete, scale->GetDiscrete(c.count));
    const std::vector<double> ticks = Ticks(discrete);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12) << i;
    EXPECT_NEAR(discrete->GetStep(), c.step, 1e-12);
    EXPECT_EQ(LabelNumberFormat(discrete->GetStep()), c.format);
  }
}

TEST(GraphTicks, LabelDecimalsFollowTheStep) {
  EXPECT_EQ(LabelNumberFormat(5), "%.1f");
  EXPECT_EQ(LabelNumberFormat(1), "%.1f");
  EXPECT_EQ(LabelNumberFormat(0.5), "%.1f");
  EXPECT_EQ(LabelNumberFormat(0.05), "%.2f");
  EXPECT_EQ(LabelNumberFormat(0.002), "%.3f");
  EXPECT_EQ(LabelNumberFormat(0), "%.1f");
}

TEST(GraphTicks, ReversedScaleRisesUpwards) {
  FakeArea area;
  area.rect = {0, 0, 100, 100};
  auto scale = YScale(&area, 0.125, -1.125);
  EXPECT_EQ(scale->ToPixel(0), 90);     // a tenth up from the bottom (pixel 100)
  EXPECT_EQ(scale->ToPixel(-1.0), 10);  // a tenth down from the top
  EXPECT_LT(scale->ToPixel(-0.5), scale->ToPixel(0));
}

TEST(GraphScale, EqualEndsGiveNoTicksAndTheFirstPixel) {
  FakeArea area;
  area.rect = {5, 0, 205, 100};
  auto scale = XScale(&area, 3, 3);
  EXPECT_TRUE(Ticks(scale->GetDiscrete(0)).empty());
  EXPECT_TRUE(Ticks(scale->GetDiscrete(4)).empty());
  EXPECT_EQ(scale->ToPixel(3), 5);
  EXPECT_EQ(scale->ToPixel(1e9), 5);
  EXPECT_EQ(LabelNumberFormat(scale->GetDiscrete(0)->GetStep()), "%.1f");
  // A plot area of no width leaves ToValue on the minimum.
  area.rect = {5, 0, 5, 100};
  auto flat = XScale(&area, 1, 2);
  EXPECT_EQ(flat->ToValue(5), 1);
}

TEST(GraphScale, MapsBothWaysAndTruncatesTowardZero) {
  FakeArea area;
  area.rect = {100, 0, 300, 50};
  auto scale = XScale(&area, 0, 10);  // 20 px per unit
  EXPECT_EQ(scale->ToPixel(0), 100);
  EXPECT_EQ(scale->ToPixel(10), 300);
  EXPECT_EQ(scale->ToPixel(0.049), 100);
  EXPECT_EQ(scale->ToPixel(0.051), 101);
  EXPECT_EQ(scale->ToPixel(-0.049), 99);  // -> 99.02, truncated
  EXPECT_DOUBLE_EQ(scale->ToValue(200), 5);
  EXPECT_TRUE(scale->Contains(0));
  EXPECT_TRUE(scale->Contains(10));
  EXPECT_FALSE(scale->Contains(10.0001));
  auto reversed = XScale(&area, 10, 0);
  EXPECT_FALSE(reversed->Contains(5));
}

TEST(GraphScale, AutoModeKeepsUnitsPerPixelOnResize) {
  FakeArea area;
  area.rect = {95, 3, 895, 100};  // 800 px
  auto scale = XScale(&area, 0, 0.05);
  scale->SetAuto(true);
  area.rect.right += 100;
  scale->ToPixel(0);  // the first mapping after the resize re-derives the range
  double min = -1, max = -1;
  scale->GetRange(&min, &max);
  EXPECT_DOUBLE_EQ(min, 0);
  EXPECT_NEAR(max, 0.05 * 900 / 800, 1e-15);
  // A range set in auto mode becomes the new anchor.
  const double r[2] = {1, 2};
  scale->SetRange(r);
  area.rect.right -= 450;  // 450 px
  scale->ToPixel(0);
  scale->GetRange(&min, &max);
  EXPECT_DOUBLE_EQ(min, 1);
  EXPECT_NEAR(max, 1.5, 1e-12);
  // Without auto mode the range stretches instead.
  auto fixed = XScale(&area, 0, 1);
  area.rect.right += 300;
  fixed->ToPixel(0);
  fixed->GetRange(&min, &max);
  EXPECT_EQ(max, 1);
}

struct FormCase {
  FakeArea area;
  std::unique_ptr<AutoScale> x, y;
  FormCase() {
    area.rect = {0, 0, 100, 100};
    x = XScale(&area, 0, 100);  // one unit per pixel
    y = YScale(&area, 0, 100);  // value v at pixel 100 - v
  }
};

TEST(GraphSequenceForm, PolylineWhilePointsAreOnePixelApart) {
  FormCase f;
  const GraphPoint points[] = {{-5, 1}, {10, 10}, {11, 20}, {12, 30}, {200, 1}};
  SequenceForm form;
  form.Compute(points, std::size(points), *f.x, *f.y);
  ASSERT_EQ(form.GetMode(), SequenceForm::kPolyline);
  const std::vector<GraphPixel> want = {{10, 90}, {11, 80}, {12, 70}};
  ASSERT_EQ(form.Pixels().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(form.Pixels()[i].x, want[i].x);
    EXPECT_EQ(form.Pixels()[i].y, want[i].y);
  }
  form.Compute(points, 1, *f.x, *f.y);  // nothing inside the scale
  EXPECT_EQ(form.GetMode(), SequenceForm::kEnvelope);
  EXPECT_TRUE(form.Pixels().empty());
  form.Compute(points, 0, *f.x, *f.y);
  EXPECT_EQ(form.GetMode(), SequenceForm::kNothing);
}

TEST(GraphSequenceForm, TwoPointsInTheFirstColumnMakeJoinedBars) {
  FormCase f;
  // Column 10 holds 10 and 40; column 11 holds 5; the point outside the scale still ends the
  // last bar.
  const GraphPoint points[] = {{10.1, 10}, {10.6, 40}, {11.2, 5}, {150, 60}};
  SequenceForm form;
  form.Compute(points, std::size(points), *f.x, *f.y);
  ASSERT_EQ(form.GetMode(), SequenceForm::kEnvelope);
  // Bar 10 spans 5..40 (the next column's first point), bar 11 spans 5..60.
  const std::vector<GraphPixel> want = {{10, 60}, {10, 96}, {11, 40}, {11, 96}};
  ASSERT_EQ(form.Pixels().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(form.Pixels()[i].x, want[i].x) << i;
    EXPECT_EQ(form.Pixels()[i].y, want[i].y) << i;
  }
  // The same bars from client-built column envelopes.
  SequenceForm columns;
  columns.ComputeColumns({{10, 5, 40}, {11, 5, 60}}, *f.y);
  ASSERT_EQ(columns.Pixels().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(columns.Pixels()[i].y, want[i].y) << i;
}

TEST(GraphSequenceForm, NearestPointTiesGoToTheLaterPoint) {
  FormCase f;
  const GraphPoint points[] = {{10, 1}, {20, 2}, {30, 3}};
  struct Case {
    int column;
    double x;
    int moved;
  } cases[] = {{15, 20, 20}, {14, 10, 10}, {16, 20, 20}, {0, 10, 10}, {99, 30, 30}, {25, 30, 30}};
  for (const Case& c : cases) {
    int px = c.column;
    const GraphPoint* p = FindNearestPoint(points, 3, *f.x, &px);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, c.x) << c.column;
    EXPECT_EQ(px, c.moved) << c.column;
  }
  int px = 5;
  EXPECT_EQ(FindNearestPoint(points, 0, *f.x, &px), nullptr);
}

TEST(GraphTip, AboveOrBelowTheLineWhereTheWorkAreaHasRoom) {
  // A 1280 x 1000 work area; a tip 100 x 40 beside a cursor line 150 pixels high, from (x, top)
  // to (x + 1, top + 150).
  const GraphRect work{0, 0, 1280, 1000};
  struct Case {
    const char* where;
    int x, top;
    GraphRect want;
  } cases[] = {
      {"room everywhere: right, above", 600, 200, {600, 160, 700, 200}},
      {"near the right edge: left, above", 1200, 200, {1100, 160, 1200, 200}},
      {"near the top: right, below", 600, 20, {601, 170, 701, 210}},
      {"near the top-right corner: left, below", 1200, 20, {1101, 170, 1201, 210}},
      {"exactly the tip's height above", 600, 40, {600, 0, 700, 40}},
      {"exactly the tip's width left of the edge", 1180, 200, {1180, 160, 1280, 200}},
      {"no room anywhere: at the line's top", 1200, 20 - 1000, {1200, -980, 1300, -940}},
  };
  for (const Case& c : cases) {
    const GraphRect r = PlaceTipRect(c.x, c.top, c.x + 1, c.top + 150, 100, 40, work);
    EXPECT_EQ(r.left, c.want.left) << c.where;
    EXPECT_EQ(r.top, c.want.top) << c.where;
    EXPECT_EQ(r.right, c.want.right) << c.where;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.where;
  }
  // A work area that does not start at the origin (a second monitor, a panel on top).
  const GraphRect second{1280, 30, 2560, 1024};
  const GraphRect r = PlaceTipRect(1300, 60, 1301, 210, 100, 40, second);
  EXPECT_EQ(r.left, 1301);
  EXPECT_EQ(r.top, 210);
}

}  // namespace
