#include <gtest/gtest.h>

#include "application/winapp/mainwnd/LayoutMeter.h"
#include "application/winapp/mainwnd/TimeSpanValue.h"
#include "application/winapp/mainwnd/VbusReadingTexts.h"

namespace {

TEST(TimeSpanValue, Equality) {
  struct Case {
    TimeSpanValue a, b;
    bool equal;
  };
  const Case cases[] = {
      {TimeSpanValue::Invalid(), TimeSpanValue::Invalid(), true},
      // Invalid values are equal whatever their other fields hold.
      {TimeSpanValue{false, true, 5}, TimeSpanValue{false, false, 9}, true},
      {TimeSpanValue::Invalid(), TimeSpanValue::Count(0), false},
      {TimeSpanValue::Count(9), TimeSpanValue::Count(9), true},
      {TimeSpanValue::Count(9), TimeSpanValue::Count(10), false},
      // A count compares its low 32 bits only.
      {TimeSpanValue{true, false, 0x100000009LL}, TimeSpanValue::Count(9), true},
      {TimeSpanValue::Count(9), TimeSpanValue::Timestamp(9), false},
      {TimeSpanValue::Timestamp(0x100000009LL), TimeSpanValue::Timestamp(9), false},
      {TimeSpanValue::Timestamp(-60), TimeSpanValue::Timestamp(-60), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.valid << c.a.timestamp << c.a.value << " vs " << c.b.valid << c.b.timestamp
                                   << c.b.value;
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(TimeSpanValue, MeterTexts) {
  EXPECT_EQ(TimeSpanText(TimeSpanValue::Invalid()), "-.---ms");
  EXPECT_EQ(TimeSpanText(TimeSpanValue::Count(9)), "1.125ms");
  EXPECT_EQ(TimeSpanText(TimeSpanValue::Count(0)), "0.000ms");
  EXPECT_EQ(TimeSpanText(TimeSpanValue::Count(0xFFFFFFFFu)), "536870911.875ms");
  // 60 ticks are one microsecond.
  EXPECT_EQ(TimeSpanText(TimeSpanValue::Timestamp(60)), "1 000ns");
  EXPECT_EQ(TimeSpanText(TimeSpanValue::Timestamp(-60000)), "-1 000 000ns");
}

TEST(LayoutMeter, PaneOfTheMeterGetsItsWidthAndTheMessagePaneGivesTheRoom) {
  // Message pane, state pane (100 wide), time-span pane, counts pane.
  const std::vector<int> edges = {400, 500, 560, 700};
  const std::vector<int> laid = LayoutMeterEdges(edges, 98);
  EXPECT_EQ(laid, (std::vector<int>{360, 460, 560, 700}));
  EXPECT_EQ(laid[2] - laid[1], 100);  // meter width + 2
  EXPECT_EQ(laid[1] - laid[0], 100);  // the state pane keeps its width
  // A narrower meter gives the room back to the message pane.
  EXPECT_EQ(LayoutMeterEdges(laid, 18), (std::vector<int>{440, 540, 560, 700}));
}

TEST(LayoutMeter, TooFewPartsChangeNothing) {
  EXPECT_EQ(LayoutMeterEdges({}, 50), std::vector<int>{});
  EXPECT_EQ(LayoutMeterEdges({300}, 50), std::vector<int>{300});
  EXPECT_EQ(LayoutMeterEdges({300, 400}, 50), (std::vector<int>{300, 400}));
}

TEST(VbusReadingTexts, Table) {
  struct Case {
    std::uint32_t mv, ma;
    const char *volts, *amps, *watts;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, "-.---", "---", "---"},
      {0xFFFFFFFFu, 100, "-.---", "---", "---"},
      {5000, 0xFFFFFFFFu, "5.000", "4294967295", "---"},
      {5000, 100, "5.000", "100", "0.50"},
      {0, 0, "0.000", "0", "0.00"},
      {4987, 512, "4.987", "512", "2.55"},
      // Large values are computed in floating point, no 32-bit overflow of the product.
      {100000, 100000, "100.000", "100000", "10000.00"},
  };
  for (const Case& c : cases) {
    const VbusReadingTexts t = FormatVbusReading(c.mv, c.ma);
    EXPECT_EQ(t.volts, c.volts) << c.mv << "/" << c.ma;
    EXPECT_EQ(t.milliamperes, c.amps) << c.mv << "/" << c.ma;
    EXPECT_EQ(t.watts, c.watts) << c.mv << "/" << c.ma;
  }
}

}  // namespace
