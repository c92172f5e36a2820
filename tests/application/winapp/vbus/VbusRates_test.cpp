#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include "application/winapp/vbus/VbusRates.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

TEST(VbusRates, LookupsByPeriodAndLabel) {
  ASSERT_EQ(VbusRateTable().size(), 13u);
  EXPECT_STREQ(FindVbusRateByValue(0.1)->label, "100ms");
  EXPECT_EQ(FindVbusRateByValue(0.1)->samplesPerSecond, 10u);
  EXPECT_EQ(FindVbusRateByValue(0.3), nullptr);
  EXPECT_EQ(FindVbusRateByName("100us")->period, 0.0001);
  EXPECT_EQ(FindVbusRateByName("100US"), nullptr);  // labels compare with case
  EXPECT_STREQ(DefaultVbusRate().label, "100ms");
}

TEST(VbusRates, FillComboSelectsMatchingRowElseLastAdded) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* frame = new wxFrame(nullptr, wxID_ANY, "rates");
  auto* combo = new wxChoice(frame, wxID_ANY);
  struct Case {
    std::uint32_t mask;
    double current;
    unsigned count;
    const char* selected;  // null: empty list
  };
  const Case cases[] = {
      {0x1FFF, 0.1, 13, "100ms"},
      {0x1FFF, 0.3, 13, "100us"},
      {0x000F, 1.0, 4, "1s"},
      {0x000F, 0.001, 4, "100ms"},  // not offered: the last label added
      {0x0000, 0.1, 0, nullptr},
  };
  for (const Case& c : cases) {
    combo->Append("stale");
    FillVbusRateCombo(combo, c.mask, c.current);
    EXPECT_EQ(combo->GetCount(), c.count) << c.mask;
    if (c.selected) {
      EXPECT_EQ(combo->GetStringSelection(), c.selected) << c.mask << " " << c.current;
      EXPECT_EQ(combo->GetString(0), "1s");  // table order
    } else {
      EXPECT_EQ(combo->GetSelection(), wxNOT_FOUND);
    }
  }
  frame->Destroy();
}

}  // namespace
