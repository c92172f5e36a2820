#include "application/winapp/mainwnd/DisplaySettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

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

// The Show/Hide pair writes the form of the text it stands for and reads it back, for the
// address and the endpoint text alike; the negated form leaves out what its list names.
TEST(DisplaySettingsModel, PairWritesAndReadsTheNegatedForm) {
  struct Case {
    const char* text;
    PairChoice tick;
    const char* written;
    std::size_t listBegin, listLength;
  };
  const Case cases[] = {
      {"0", PairChoice::Hide, "~(0)", 2, 1},          {"0", PairChoice::Show, "0", 0, 1},
      {"1-3,5", PairChoice::Hide, "~(1-3,5)", 2, 5},  {" 1-3,5 ", PairChoice::Show, "1-3,5", 0, 5},
      {"~(2)", PairChoice::Hide, "~(2)", 2, 1},       {"~(2)", PairChoice::Show, "2", 0, 1},
      {" ~(1-3,5) ", PairChoice::Show, "1-3,5", 0, 5}, {"IN[1],2", PairChoice::Hide, "~(IN[1],2)", 2, 7},
      {"~(IN[1],2)", PairChoice::Show, "IN[1],2", 0, 7}, {"", PairChoice::Hide, "~()", 2, 0},
      {"", PairChoice::Show, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    std::size_t begin = 99, length = 99;
    const std::string written = TextForPair(c.text, c.tick, &begin, &length);
    EXPECT_EQ(c.written, written);
    EXPECT_EQ(c.listBegin, begin);
    EXPECT_EQ(c.listLength, length);
    EXPECT_EQ(*c.written ? c.tick : PairChoice::None, PairChoiceOf(written));
  }
  EXPECT_EQ(PairChoice::None, PairChoiceOf("  "));
  EXPECT_EQ(PairChoice::Show, PairChoiceOf("~ (1)"));  // not the negated form: the reader refuses it

  // What the filter selects: Show and Hide × address and endpoint text.
  struct Selection {
    const char* address;
    const char* endpoint;
    bool parses;
    std::vector<std::tuple<unsigned, EndpointDirection, unsigned, bool>> checks;  // address, direction, number, selected
  };
  const auto In = EndpointDirection::In, Out = EndpointDirection::Out;
  const Selection selections[] = {
      {"0", "", true, {{0, In, 1, true}, {1, In, 1, false}}},
      {"~(0)", "", true, {{0, In, 1, false}, {1, In, 1, true}, {127, Out, 15, true}}},
      {"~(1-3,5)", "", true, {{1, In, 0, false}, {3, Out, 2, false}, {4, In, 0, true}, {5, In, 0, false}, {6, Out, 0, true}}},
      {"", "IN[1],2", true, {{9, In, 1, true}, {9, Out, 1, false}, {9, In, 2, true}, {9, Out, 2, true}, {9, In, 3, false}}},
      {"", "~(IN[1],2)", true, {{9, In, 1, false}, {9, Out, 1, true}, {9, In, 2, false}, {9, Out, 2, false}, {9, In, 3, true}}},
      {"4", "~(0)", true, {{4, In, 0, false}, {4, Out, 0, false}, {4, In, 7, true}, {5, In, 7, false}}},
      {"~()", "", false, {}},
      {"", "~()", false, {}},
      {"", "~(IN[1)", false, {}},
  };
  for (const Selection& c : selections) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.endpoint);
    FilterTexts t;
    AddrEndpBitmap all{};
    all.SelectAll();
    t.SetBitmap(all);
    t.SetTexts(c.address, c.endpoint);
    ASSERT_EQ(c.parses, t.Commit());
    for (const auto& [address, direction, number, on] : c.checks)
      EXPECT_EQ(on, AddrEndpBitmapOps::TestEndpoint(t.Bitmap(), address, direction, number))
          << address << (direction == In ? " IN " : " OUT ") << number;
  }
}

}  // namespace
