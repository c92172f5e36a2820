// Scale ticks and the position <-> value mapping of the VBUS trigger bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "application/winapp/settings/Ticks.h"
#include "application/winapp/settings/ValueMapping.h"

namespace {

// Pins the numbers behind the VBUS trigger bounds: where scale ticks fall and how they are
// labelled, and how a position converts to a value and back. Ticks picks a step from the value
// range and places marks on multiples of it, dropping the fraction of a position; ValueMapping
// rounds to the nearest position instead. Both take the position ends, the value ends and a
// printf-style format.
std::vector<int> Positions(const Ticks_root& t) {
  std::vector<int> out;
  for (int i = 0; i < t.Count(); ++i) out.push_back(t.Position(i));
  return out;
}
std::vector<std::string> Labels(const Ticks_root& t) {
  std::vector<std::string> out;
  for (int i = 0; i < t.Count(); ++i) out.push_back(t.Label(i));
  return out;
}

TEST(Ticks, VoltageScaleHasNineVoltSteps) {
  // 1023 positions cover 8 volts, 127.875 each, cut to whole numbers: 2 V is 255.75 and lands on
  // 255.
  EXPECT_EQ(Positions(Ticks4VBusVoltage), (std::vector<int>{0, 127, 255, 383, 511, 639, 767, 895, 1023}));
  EXPECT_EQ(Labels(Ticks4VBusVoltage), (std::vector<std::string>{"0.000", "1.000", "2.000", "3.000", "4.000", "5.000",
                                                                   "6.000", "7.000", "8.000"}));
}

TEST(Ticks, CurrentScaleSignsItsLabels) {
  // With 1980 spread over 1023 positions, -600 lies at 390 * 1023 / 1980 = 201.5 and becomes 201.
  EXPECT_EQ(Positions(Ticks4VBusCurrent), (std::vector<int>{98, 201, 304, 408, 511, 614, 718, 821, 924}));
  EXPECT_EQ(Labels(Ticks4VBusCurrent),
            (std::vector<std::string>{"-800", "-600", "-400", "-200", "+0", "+200", "+400", "+600", "+800"}));
}

TEST(Ticks, ChooseStepTakesTheFinestStepWithinFifteenTicks) {
  struct Row {
    double min, max;
    double step;
    int count;
  } rows[] = {
      {0, 1, 0.1, 11},       // 1, 0.5, 0.2, 0.1 fit; 0.05 gives 21
      {0, 3, 0.5, 7},        // 2, 1, 0.5 fit; 0.2 gives 16
      {0, 8, 1, 9},          // 0.5 gives 17
      {-990, 990, 200, 9},   // 100 gives 19
      {0.3, 2.9, 0.2, 13},   // 0.4 .. 2.8
      {0, 1e6, 100000, 11},
  };
  for (const Row& r : rows) {
    double step = -1;
    EXPECT_EQ(Ticks::ChooseStep(r.min, r.max, 15, &step), r.count) << r.min << ".." << r.max;
    EXPECT_NEAR(step, r.step, r.step * 1e-9) << r.min << ".." << r.max;
  }
}

TEST(Ticks, LeadingDigitAndExponent) {
  // The digit is cut, not rounded, so 99.9 gives 9 with exponent 1 rather than 1 with exponent 2.
  struct Row {
    double span;
    int digit, exponent;
  } rows[] = {{8, 8, 0}, {1980, 1, 3}, {1, 1, 0}, {0.03, 3, -2}, {1000, 1, 3}, {99.9, 9, 1}};
  for (const Row& r : rows) {
    int e = 99;
    EXPECT_EQ(Ticks::LeadingDigit(r.span, &e), r.digit) << r.span;
    EXPECT_EQ(e, r.exponent) << r.span;
  }
}

TEST(Ticks, NoTickFallsOutsideTheRange) {
  const Ticks t({0, 260, 0.3, 2.9, "%.1f"});
  ASSERT_EQ(t.Count(), 13);
  EXPECT_EQ(t.Label(0), "0.4");
  EXPECT_EQ(t.Label(12), "2.8");
  for (int i = 0; i < t.Count(); ++i) {
    EXPECT_GE(t.Position(i), 0);
    EXPECT_LE(t.Position(i), 260);
  }
  // Negative ranges too (a truncating loop would start at -1 here).
  const Ticks n({0, 100, -9.5, -1.5, "%.0f"});
  ASSERT_GT(n.Count(), 0);
  EXPECT_EQ(n.Label(0), "-9");
  EXPECT_EQ(n.Label(n.Count() - 1), "-2");
}

TEST(Ticks, EqualOrReversedEndsGiveNoTicks) {
  double step = 42;
  // ChooseStep reports 0 and leaves step as it was, so callers must look at the count first.
  EXPECT_EQ(Ticks::ChooseStep(5, 5, 15, &step), 0);
  EXPECT_EQ(step, 42);
  EXPECT_EQ(Ticks({0, 100, 5, 5, "%g"}).Count(), 0);
  EXPECT_EQ(Ticks({0, 100, 5, 1, "%g"}).Count(), 0);
}

TEST(ValueMapping, VoltageRoundsToTheNearestPosition) {
  // 1.234 / 8 * 1023 is 157.8, so position 158. Going back gives 158 * 8 / 1023 = 1.2356, so a
  // value can shift to the nearest one a position can express.
  EXPECT_EQ(kVoltageMapping.Position(1.234), 158);
  EXPECT_EQ(kVoltageMapping.Format(158), "1.236");
  EXPECT_EQ(kVoltageMapping.Format(512), "4.004");
  EXPECT_EQ(kVoltageMapping.Position(0), 0);
  EXPECT_EQ(kVoltageMapping.Position(8), 1023);
  EXPECT_NEAR(kVoltageMapping.Value(1023), 8.0, 1e-12);
}

TEST(ValueMapping, CurrentIsSignedAroundTheMiddle) {
  // 518 * 1980 / 1023 - 990 is about 12.6, printed without decimals as +13.
  EXPECT_EQ(kCurrentMapping.Format(518), "+13");
  EXPECT_EQ(kCurrentMapping.Format(0), "-990");
  EXPECT_EQ(kCurrentMapping.Format(1023), "+990");
  EXPECT_EQ(kCurrentMapping.Position(-990), 0);
  EXPECT_EQ(kCurrentMapping.Position(990), 1023);
}

TEST(ValueMapping, OutOfRangeValuesClampAndEqualEndsDoNotDivide) {
  EXPECT_EQ(kVoltageMapping.Clamp(kVoltageMapping.Position(20.0)), 1023);
  EXPECT_EQ(kVoltageMapping.Clamp(kVoltageMapping.Position(-3.0)), 0);
  // 1e300 is far beyond any integer type; the pair of calls must still end at the top position.
  EXPECT_EQ(kVoltageMapping.Clamp(kVoltageMapping.Position(1e300)), 1023);
  const ValueMapping flat{10, 10, 2.0, 2.0, "%.1f", 1};
  // A range without width gives its one position or value back, whatever is asked.
  EXPECT_EQ(flat.Position(7.0), 10);
  EXPECT_EQ(flat.Value(3), 2.0);
}

}  // namespace
