/*
 * Checks the conversion between a selection of addresses and endpoints, held as a 16-bit IN mask
 * and a 16-bit OUT mask for each of 128 addresses, and the two texts that describe it. Table tests
 * cover masks to text, bitmap to texts and texts to bitmap; others go through AddrEndpCriteria,
 * which holds a bitmap together with its texts, and read texts back to the bitmap they came from.
 * The last tests cover the bit operations and the 512-byte form. Each test builds its own bitmaps,
 * so the tests share no state and can run in any order.
 */
#include "application/winapp/devicemodel/AddrEndpCriteria.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Clears explicitly, so the tests do not depend on what a default-constructed bitmap holds.
AddrEndpBitmap Empty() {
  AddrEndpBitmap b;
  AddrEndpBitmapOps::ClearAll(b);
  return b;
}

AddrEndpBitmap All() {
  AddrEndpBitmap b;
  AddrEndpBitmapOps::SelectAll(b);
  return b;
}

// The selected addresses of a bitmap whose masks are all-or-nothing.
std::vector<unsigned> Selected(const AddrEndpBitmap& b) {
  std::vector<unsigned> out;
  for (unsigned a = 0; a < 128; ++a)
    if (b.entries[a].in || b.entries[a].out) out.push_back(a);
  return out;
}

// Both ends are included: Range(3, 5) gives 3, 4, 5.
std::vector<unsigned> Range(unsigned first, unsigned last) {
  std::vector<unsigned> out;
  for (unsigned a = first; a <= last; ++a) out.push_back(a);
  return out;
}

TEST(EndpointMasksToText, Table) {
  struct Row {
    uint16_t in, out;
    const char* text;
  };
  // An endpoint set in both masks is written bare; one set in a single mask goes inside IN[] or
  // OUT[]. For 0x0007 and 0x0001, endpoint 0 is in both and 1 and 2 are only in IN, giving
  // "0,IN[1-2]". Full masks and empty masks both give an empty text.
  const Row rows[] = {
      {0x0007, 0x0001, "0,IN[1-2]"}, {0x00F0, 0x00F0, "4-7"},   {0x0000, 0x0300, "OUT[8-9]"},
      {0xFFFF, 0xFFFF, ""},          {0x0001, 0x0000, "0"},     {0x8000, 0x8000, "15"},
      {0xC000, 0x4000, "14,IN[15]"}, {0x0000, 0x0000, ""},      {0x0002, 0x0004, "IN[1],OUT[2]"},
      {0xFFFF, 0x0001, "0,IN[1-15]"},
  };
  for (const Row& r : rows) EXPECT_EQ(EndpointMasksToText(r.in, r.out), r.text) << r.in << " " << r.out;
}

TEST(AddrEndpBitmapToTexts, Table) {
  struct Row {
    const char* what;
    AddrEndpBitmap bitmap;
    bool ok;
    const char* address;
    const char* endpoints;
  };
  AddrEndpBitmap some = Empty();
  for (unsigned a : {1u, 2u, 3u, 5u}) AddrEndpMask::SetAll(some.entries[a]);
  AddrEndpBitmap two = Empty();
  two.entries[2] = {0x0003, 0x0001};
  AddrEndpBitmap allButLast = All();
  AddrEndpMask::Clear(allButLast.entries[127]);
  AddrEndpBitmap differing = Empty();
  differing.entries[4] = {0x0003, 0x0001};
  differing.entries[9] = {0x0003, 0x0003};
  AddrEndpBitmap lastOnly = Empty();
  lastOnly.entries[127] = {0x0000, 0x0300};
  const Row rows[] = {
      {"all selected", All(), true, "", ""},
      {"addresses 1-3 and 5", some, true, "1-3,5", ""},
      {"address 2 with some endpoints", two, true, "2", "0,IN[1]"},
      {"all but 127", allButLast, true, "0-126", ""},
      {"the last address only", lastOnly, true, "127", "OUT[8-9]"},
      {"nothing selected", Empty(), true, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The preset "old" shows that both texts are overwritten, also when the result is empty.
    std::string address = "old", endpoints = "old";
    EXPECT_EQ(AddrEndpBitmapToTexts(r.bitmap, &address, &endpoints), r.ok);
    EXPECT_EQ(address, r.address);
    EXPECT_EQ(endpoints, r.endpoints);
  }

  // Addresses 4 and 9 have different OUT masks, and one endpoint text has to serve every selected
  // address, so no pair of texts can describe this bitmap. The criteria then answer "---" for both
  // but still hand back the bitmap unchanged.
  AddrEndpCriteria criteria(differing);
  EXPECT_FALSE(criteria.IsValid());
  std::string address, endpoints;
  EXPECT_FALSE(criteria.GetTexts(&address, &endpoints));
  EXPECT_EQ(address, "---");
  EXPECT_EQ(endpoints, "---");
  AddrEndpBitmap back;
  criteria.GetBitmap(&back);
  EXPECT_TRUE(AddrEndpBitmapOps::Equals(back, differing));
}

TEST(AddrEndpTextsToBitmap, AddressTexts) {
  struct Row {
    const char* text;
    bool ok;
    std::vector<unsigned> selected;
  };
  std::vector<unsigned> allBut1 = Range(0, 127);
  allBut1.erase(allBut1.begin() + 1);
  // Reversed ranges are put in order, and numbers above 127 are clamped to 127, even one too long
  // for an integer. An empty text or a lone comma selects all addresses. Spaces count by position:
  // " 1 - 3 ,5" is accepted but "1 ,5" is refused.
  const Row rows[] = {
      {"~(0-9)", true, Range(10, 127)},
      {"5-3", true, {3, 4, 5}},
      {"200", true, {127}},
      {"99999999999999999999999", true, {127}},
      {",", true, Range(0, 127)},
      {"", true, Range(0, 127)},
      {"~()", false, {}},
      {"~ (1)", false, {}},
      {"~(1", false, {}},
      {"~(1)x", true, allBut1},
      {"1, 5", true, {1, 5}},
      {" 1 - 3 ,5", true, {1, 2, 3, 5}},
      {"1;3", true, {1, 3}},
      {"1 ,5", false, {}},
      {"1-", false, {}},
      {"a", false, {}},
      {"-1", false, {}},
      {"(1)", false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    AddrEndpBitmap b = Empty();
    b.entries[0].in = 0x1234;  // a refused text leaves this alone
    ASSERT_EQ(AddrEndpTextsToBitmap(r.text, "", &b), r.ok);
    // An accepted text replaces the whole bitmap: after "5-3" the bits preset at address 0 are
    // gone.
    if (r.ok)
      EXPECT_EQ(Selected(b), r.selected);
    else
      EXPECT_EQ(b.entries[0].in, 0x1234);
  }
}

TEST(AddrEndpTextsToBitmap, EndpointTexts) {
  struct Row {
    const char* text;
    bool ok;
    uint16_t in, out;
  };
  // A bare item sets both masks, IN[] or OUT[] just one: "IN[1 - 3]" sets bits 1 to 3, 0x000E.
  // Numbers above 15 are clamped, so "IN[20]" gives bit 15, 0x8000. The direction is read in all
  // upper or all lower case, and "In" is refused.
  const Row rows[] = {
      {"IN[1 - 3]", true, 0x000E, 0x0000},
      {"in[1,2],OUT[4]", true, 0x0006, 0x0010},
      {"0,IN[1-2]", true, 0x0007, 0x0001},
      {"4-7", true, 0x00F0, 0x00F0},
      {"OUT[8-9]", true, 0x0000, 0x0300},
      {"IN[20]", true, 0x8000, 0x0000},
      {"IN[]", true, 0x0000, 0x0000},
      {"out[~(1)]", true, 0x0000, 0x0002},  // a negation inside an item is not applied
      {"1 - 3", false, 0, 0},
      {"In[1]", false, 0, 0},
      {"IN 1", false, 0, 0},
      {"IN[1", false, 0, 0},
      {"IN[1[2]]", false, 0, 0},
      {"]", false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Preset to a value no row expects, so a mask that an accepted text leaves unwritten fails the
    // comparison.
    uint16_t in = 0xAAAA, out = 0xAAAA;
    ASSERT_EQ(ParseEndpointList(r.text, &in, &out), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(in, r.in);
    EXPECT_EQ(out, r.out);
    // Through the criteria: every selected address gets the masks.
    AddrEndpCriteria criteria;
    ASSERT_TRUE(criteria.SetTexts("3,7", r.text));
    AddrEndpBitmap b;
    criteria.GetBitmap(&b);
    EXPECT_EQ(b.entries[3].in, r.in);
    EXPECT_EQ(b.entries[7].out, r.out);
    EXPECT_EQ(b.entries[4].in | b.entries[4].out, 0);
  }
}

TEST(AddrEndpCriteria, SetTextsCommitsBothPartsOrNeither) {
  AddrEndpBitmap start = Empty();
  start.entries[6] = {0x0001, 0x0001};
  AddrEndpCriteria criteria(start);
  ASSERT_TRUE(criteria.IsValid());
  EXPECT_FALSE(criteria.SetTexts("1-3", "IN[1"));  // the address part alone is not applied
  // Here the endpoint part is good and the address part bad, the reverse of the call above.
  EXPECT_FALSE(criteria.SetTexts("1 ,5", "2"));
  EXPECT_TRUE(criteria.EqualsBitmap(start));
  std::string address, endpoints;
  ASSERT_TRUE(criteria.GetTexts(&address, &endpoints));
  EXPECT_EQ(address, "6");
  EXPECT_EQ(endpoints, "0");

  ASSERT_TRUE(criteria.SetTexts("~(0-9)", "0,IN[1-2]"));
  AddrEndpBitmap b;
  criteria.GetBitmap(&b);
  EXPECT_EQ(Selected(b), Range(10, 127));
  // The stored texts stay until a bitmap is set; then they follow it.
  ASSERT_TRUE(criteria.GetTexts(&address, &endpoints));
  EXPECT_EQ(address, "6");
  // Setting the criteria's own bitmap again rebuilds the texts from the bits, so the typed
  // "~(0-9)" comes back as "10-127".
  criteria.SetBitmap(b);
  ASSERT_TRUE(criteria.GetTexts(&address, &endpoints));
  EXPECT_EQ(address, "10-127");
  EXPECT_EQ(endpoints, "0,IN[1-2]");

  // A record made from an invalid bitmap becomes valid through good texts.
  AddrEndpBitmap differing = Empty();
  differing.entries[1] = {1, 0};
  differing.entries[2] = {2, 0};
  AddrEndpCriteria invalid(differing);
  ASSERT_FALSE(invalid.IsValid());
  ASSERT_TRUE(invalid.SetTexts("", ""));
  EXPECT_TRUE(invalid.IsValid());
  EXPECT_TRUE(invalid.EqualsBitmap(All()));
}

TEST(AddrEndpCriteria, TextsOfABitmapReadBackToTheSameBitmap) {
  // The empty bitmap cannot be among these cases: its texts are empty, and empty texts read back
  // as everything selected.
  const std::vector<std::pair<std::vector<unsigned>, AddrEndpBitmap::Masks>> cases = {
      {{0, 1, 2, 40, 41, 127}, {0x0007, 0x0001}},
      {{64}, {0x8001, 0x7FFF}},  // endpoint 0 counts as both directions in a text
      {Range(0, 127), {0x00F0, 0x0F00}},
      {{5, 7, 9}, {0xFFFF, 0xFFFF}},
  };
  for (const auto& [addresses, masks] : cases) {
    AddrEndpBitmap b = Empty();
    for (unsigned a : addresses) b.entries[a] = masks;
    AddrEndpCriteria criteria(b);
    std::string address, endpoints;
    ASSERT_TRUE(criteria.GetTexts(&address, &endpoints));
    AddrEndpCriteria back;
    ASSERT_TRUE(back.SetTexts(address, endpoints)) << address << " / " << endpoints;
    EXPECT_TRUE(back.EqualsBitmap(b)) << address << " / " << endpoints;
  }
}

TEST(AddrEndpBitmapOps, EntryAndBitmapOperations) {
  AddrEndpBitmap b = Empty();
  AddrEndpBitmapOps::SetEndpoint(b, 3, EndpointDirection::In, 15, true);
  // 0x0102 is endpoints 1 and 8. IN and OUT bits are kept apart, so endpoint 15 set for IN must
  // not show for OUT.
  AddrEndpBitmapOps::SetMask(b, 3, EndpointDirection::Out, 0x0102);
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(b, 3, EndpointDirection::In, 15));
  EXPECT_FALSE(AddrEndpBitmapOps::TestEndpoint(b, 3, EndpointDirection::Out, 15));
  EXPECT_TRUE(AddrEndpBitmapOps::TestEndpoint(b, 3, EndpointDirection::Out, 8));
  AddrEndpBitmapOps::SetEndpoint(b, 3, EndpointDirection::In, 15, false);
  EXPECT_EQ(b.entries[3].in, 0);
  AddrEndpBitmapOps::SetEndpointAllAddresses(b, EndpointDirection::In, 2, true);
  EXPECT_EQ(b.entries[0].in, 0x0004);
  EXPECT_EQ(b.entries[127].in, 0x0004);
  EXPECT_EQ(b.entries[3].out, 0x0102);
  AddrEndpBitmapOps::ClearAddress(b, 3);
  EXPECT_EQ(b.entries[3].in | b.entries[3].out, 0);
  EXPECT_FALSE(AddrEndpBitmapOps::IsAllSelected(b));
  AddrEndpBitmapOps::SelectAll(b);
  EXPECT_TRUE(AddrEndpBitmapOps::IsAllSelected(b));
  AddrEndpBitmap c = All();
  EXPECT_TRUE(AddrEndpBitmapOps::Equals(b, c));
  // Drops one bit in the last mask of the last address, so a comparison that stops early would
  // miss it.
  c.entries[127].out = 0x7FFF;
  EXPECT_FALSE(AddrEndpBitmapOps::Equals(b, c));
}

TEST(AddrEndpBitmapBytes, FiveHundredTwelveLittleEndianBytes) {
  AddrEndpBitmap b = Empty();
  b.entries[0] = {0x1234, 0xABCD};
  b.entries[127] = {0x0001, 0x8000};
  uint8_t bytes[512];
  // Each address takes 4 bytes: the IN mask, then the OUT mask, low byte first. Address 127 starts
  // at 127 * 4 = 508, so the high byte of its OUT mask, 0x80, is the last byte, 511.
  AddrEndpBitmapOps::ToBytes(b, bytes);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0xCD);
  EXPECT_EQ(bytes[3], 0xAB);
  EXPECT_EQ(bytes[508], 0x01);
  EXPECT_EQ(bytes[511], 0x80);
}

}  // namespace
