/*
 * Checks how the text typed for a template's wildcards becomes value and mask bytes, from one
 * wildcard's entries up to a whole pattern. The pattern comes from parsing the fixture template
 * anew, and the bit packing is also tested alone on a plain buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/search/ParseFindTemplate.h"
#include "application/winapp/search/ui/TemplatePattern.h"
#include "platform/com/comptr.h"
#include "tests/application/winapp/search/ui/TemplateFixture.h"

namespace search::ui {
namespace {

// One pattern: a fixed byte 0x12, a wildcard byte (bits 8-15) and a 5-bit wildcard (bits 16-20).
ComPtr<IFindPattern> Pattern() {
  ComPtr<IFindTemplateList> list;
  // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a function with a
  // result; after a failure the caller gets a null pattern and must test it.
  EXPECT_TRUE(ParseFindTemplate(test::kOnePatternTemplate, kVariationFirst, &list));
  ComPtr<IFindGroup> group;
  ComPtr<IFindPattern> pattern;
  if (list && list->GetGroup(0, &group) && group) group->GetPattern(0, &pattern);
  return pattern;
}

TEST(TemplatePattern, WildcardValuesArePaddedOrRefused) {
  struct Case {
    int kind;
    const char* text;
    int bits;
    bool ok;
    std::vector<PatternEntry> entries;
  };
  // Entries run from the low byte up: "1234" gives 0x34, then 0x12. Missing high digits stay
  // unmasked, so "5" in 16 bits fixes only the lowest four.
  const Case cases[] = {
      {kUnitHex, "5", 16, true, {MakePatternEntry(0x05, 0x0F, 0), MakePatternEntry(0, 0, 0)}},
      {kUnitHex, "1234", 16, true, {MakePatternEntry(0x34, 0xFF, 0), MakePatternEntry(0x12, 0xFF, 0)}},
      {kUnitHex, "123456", 16, false, {}},
      {kUnitHex, "1?", 8, false, {}},
      {kUnitBin, "10110", 5, true, {MakePatternEntry(0x16, 0x1F, 0)}},
      {kUnitBin, "111111111", 5, false, {}},
      {kUnitDec, "12", 8, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<PatternEntry> entries;
    EXPECT_EQ(c.ok, ParseWildcardValue(c.kind, c.text, c.bits, &entries)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.entries, entries) << c.text;
    }
  }
  EXPECT_EQ("**", WildcardPlaceholder(kUnitHex, 8));
  EXPECT_EQ("*****", WildcardPlaceholder(kUnitBin, 5));
  EXPECT_EQ("***", WildcardPlaceholder(kUnitDec, 8));
}

TEST(TemplatePattern, ValuesGoToTheUnitsBits) {
  ComPtr<IFindPattern> p = Pattern();
  ASSERT_TRUE(p);
  std::vector<BYTE> values, masks;
  // Starts as true so that the false expected below must come from the call.
  bool anchored = true;
  ASSERT_EQ(3u, CompileTemplatePattern(p.Get(), {"A5", "10110"}, &values, &masks, &anchored));
  EXPECT_FALSE(anchored);
  EXPECT_EQ((std::vector<BYTE>{0x12, 0xA5, 0x16}), values);
  EXPECT_EQ((std::vector<BYTE>{0xFF, 0xFF, 0x1F}), masks);
  // An unset unit ("*" digits) matches anything; a refused value gives no pattern.
  ASSERT_EQ(3u, CompileTemplatePattern(p.Get(), {"**", "*****"}, &values, &masks, &anchored));
  EXPECT_EQ((std::vector<BYTE>{0xFF, 0x00, 0x00}), masks);
  EXPECT_EQ(0u, CompileTemplatePattern(p.Get(), {"123", "1"}, &values, &masks, &anchored));
  // One text for two wildcards is refused too.
  EXPECT_EQ(0u, CompileTemplatePattern(p.Get(), {"12"}, &values, &masks, &anchored));
}

TEST(TemplatePattern, PackBitsWritesOnlyWhatFits) {
  std::vector<BYTE> target(2, 0xFF);
  // Bits count from the lowest of byte 0, so 4 to 11 clear the high half of the first byte and the
  // low half of the second.
  PackBits(&target, 4, 8, {0x00});
  EXPECT_EQ((std::vector<BYTE>{0x0F, 0xF0}), target);
  // Bits 12 to 19 overrun the 16 available, and even the four that would fit stay unwritten.
  PackBits(&target, 12, 8, {0x00});  // past the end: nothing
  EXPECT_EQ((std::vector<BYTE>{0x0F, 0xF0}), target);
}

}  // namespace
}  // namespace search::ui
