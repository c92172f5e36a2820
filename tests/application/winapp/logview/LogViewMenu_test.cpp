#include "application/winapp/logview/LogViewMenu.h"

#include <gtest/gtest.h>

namespace {

TEST(QuickFilterMenu, CodesOfATransaction) {
  EXPECT_EQ(TransactionQuickFilterCodes(0x69, 5, 2, 0x5A),
            (std::vector<std::uint32_t>{0x10050, 0x30052, 0x100050, 0x120052, 0x70000}));
  EXPECT_EQ(TransactionQuickFilterCodes(0xE1, 5, 2, 0x5A),
            (std::vector<std::uint32_t>{0x10050, 0x40052, 0x100050, 0x130052, 0x80000}));
  EXPECT_EQ(TransactionQuickFilterCodes(0x2D, 1, 0, 0xD2),
            (std::vector<std::uint32_t>{0x10010, 0x20010, 0x100010, 0x110010}));
  EXPECT_EQ(TransactionQuickFilterCodes(0xB4, 127, 15, 0x5A),
            (std::vector<std::uint32_t>{0x107F0, 0x507FF, 0x1007F0, 0x1407FF, 0x60000}));
}

TEST(QuickFilterMenu, IdsMapBackToCodes) {
  QuickFilterCodeList list;
  EXPECT_EQ(list.Add(0x10050), 47104u);
  EXPECT_EQ(list.Add(0xA0000), 0u);  // not in the table
  EXPECT_EQ(list.Add(0x70000), 47105u);
  std::uint32_t code = 0;
  ASSERT_TRUE(list.CodeOf(47105, &code));
  EXPECT_EQ(code, 0x70000u);
  EXPECT_FALSE(list.CodeOf(47106, &code));
  EXPECT_FALSE(list.CodeOf(100, &code));
  for (int i = 0; i < 300; ++i) list.Add(0x90000);
  EXPECT_EQ(list.Size(), 256u);  // the ids end at 47359
}

TEST(QuickFilterMenu, ShowOnlyAddressMasks) {
  struct Case {
    std::uint32_t code;
    std::uint16_t in;
    std::uint16_t out;
  };
  const Case cases[] = {{0x100050, 0xFFFF, 0xFFFF}, {0x110050, 0x0001, 0x0001}, {0x120052, 0x0004, 0},
                        {0x130052, 0, 0x0004}, {0x140053, 0x0008, 0x0008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const QuickFilterAction action = QuickFilterActionOf(c.code);
    ASSERT_EQ(action.kind, QuickFilterAction::kShowOnly);
    EXPECT_EQ(action.address, 5u);
    AddrEndpBitmap bitmap;
    bitmap.SelectAll();
    ShowOnlyAddress(&bitmap, action.address, action.inMask, action.outMask);
    for (std::uint32_t a = 0; a < 128; ++a) {
      EXPECT_EQ(bitmap.entries[a].in, a == 5 ? c.in : 0);
      EXPECT_EQ(bitmap.entries[a].out, a == 5 ? c.out : 0);
    }
  }
  EXPECT_EQ(QuickFilterActionOf(0x30052).kind, QuickFilterAction::kRequest);
  EXPECT_EQ(QuickFilterActionOf(0x90000).kind, QuickFilterAction::kRequest);
  EXPECT_EQ(QuickFilterActionOf(0x150000).kind, QuickFilterAction::kNone);
}

}  // namespace
