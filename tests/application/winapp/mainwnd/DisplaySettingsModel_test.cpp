#include "application/winapp/mainwnd/DisplaySettingsModel.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace displaysettings;

TEST(DisplaySettingsModel, ChangeBitsNameThePartsThatDiffer) {
  struct Case {
    const char* name;
    std::function<void(ViewDisplaySettings&)> edit;
    unsigned bits;
  };
  const Case cases[] = {
      {"nothing", [](ViewDisplaySettings&) {}, 0},
      {"face name only", [](ViewDisplaySettings& s) { s.font.Facename += "x"; }, kChangeFont},
      {"face name case", [](ViewDisplaySettings& s) { s.font.Facename = "MONO"; }, kChangeFont},
      {"point size", [](ViewDisplaySettings& s) { s.font.PointSize = 14; }, kChangeFont},
      {"one colour and the filter",
       [](ViewDisplaySettings& s) {
         s.colors[kColorNak].background = 0x123456;
         s.filter.HideIdleSOF = 1;
       },
       kChangeColors | kChangeFilter},
      {"one bitmap entry",
       [](ViewDisplaySettings& s) { AddrEndpBitmapOps::SetEndpoint(s.filter.AddrEndp, 127, EndpointDirection::Out, 15, false); },
       kChangeFilter},
      {"request window method", [](ViewDisplaySettings& s) { s.advanced.RequestWndDisplayingMethod = 2; }, kChangeAdvanced},
      {"prefetch", [](ViewDisplaySettings& s) { s.advanced.EnablePrefetchAnalysis = 0; }, kChangeAdvanced},
      {"highlight style is not the dialog's", [](ViewDisplaySettings& s) { s.advanced.HilightStyle = 0; }, 0},
  };
  for (const Case& c : cases) {
    ViewDisplaySettings before;
    before.font.Facename = "Mono";
    before.font.PointSize = 10;
    ViewDisplaySettings after = before;
    c.edit(after);
    EXPECT_EQ(c.bits, ChangeBits(before, after)) << c.name;
  }
}

TEST(DisplaySettingsModel, PointSizeEntriesAreFoundByTheirLeadingDigits) {
  std::vector<std::string> sizes;
  for (int p : PointSizes()) sizes.push_back(std::to_string(p));
  ASSERT_EQ(21u, sizes.size());
  EXPECT_EQ("96", sizes.back());
  EXPECT_EQ(4, FindEntryStartingWith(sizes, "10"));
  EXPECT_EQ(-1, FindEntryStartingWith(sizes, "13"));
  EXPECT_EQ(-1, FindEntryStartingWith({"DejaVu Sans Mono"}, "Liberation Mono"));
}

TEST(DisplaySettingsModel, AddressAndEndpointTextsFollowTheBitmapAndParseBack) {
  FilterTexts t;
  AddrEndpBitmap all{};
  all.SelectAll();
  t.SetBitmap(all);
  EXPECT_TRUE(t.TextsValid());
  t.SetTexts("5", "1");
  ASSERT_TRUE(t.Commit());
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(t.Bitmap(), 5, EndpointDirection::In, 1));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(t.Bitmap(), 4, EndpointDirection::In, 1));
  const AddrEndpBitmap kept = t.Bitmap();
  t.SetTexts("1-", "zz");
  EXPECT_FALSE(t.Commit());
  EXPECT_TRUE(AddrEndpBitmapOps::Equals(kept, t.Bitmap()));

  // Addresses that do not share one pair of masks have no text form: "---", kept unchanged.
  AddrEndpBitmap mixed = all;
  AddrEndpBitmapOps::SetEndpoint(mixed, 3, EndpointDirection::In, 2, false);
  AddrEndpBitmapOps::SetEndpoint(mixed, 4, EndpointDirection::Out, 1, false);
  t.SetBitmap(mixed);
  EXPECT_FALSE(t.TextsValid());
  EXPECT_EQ("---", t.AddressText());
  EXPECT_EQ("---", t.EndpointText());
  EXPECT_TRUE(t.Commit());
  EXPECT_TRUE(AddrEndpBitmapOps::Equals(mixed, t.Bitmap()));
}

}  // namespace
