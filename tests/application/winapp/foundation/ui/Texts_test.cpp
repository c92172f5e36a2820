#include <gtest/gtest.h>

#include "application/winapp/foundation/ui/Texts.h"
#include "platform/com/comptr.h"
#include "platform/ui/resources.h"

namespace {
class TestResources : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    if (id != 236) return std::nullopt;
    return language == pelmor::ui::UiLanguage::Japanese ? "JA %u" : "Defragmentation failed (%u).";
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
};
}  // namespace

TEST(Texts, FindLineInText) {
  struct Case {
    const char* text;
    bool found;
    int longest;
  } cases[] = {
      {"abc\nab\nx", true, -1},
      {"abcd\nab\n", false, 3},  // "abcd" holds the whole searched line, "ab" ends first
      {"ab", false, 0},          // a shorter last line without a line feed does not count
      {"xabc\n", false, 0},
      {"ab\nabc", true, -1},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    int longest = -1;
    EXPECT_EQ(FindLineInText(c.text, "abc", &longest), c.found) << c.text;
    EXPECT_EQ(longest, c.longest) << c.text;
  }
}

TEST(Texts, SystemMessagesLoseTrailingLineBreaks) {
  EXPECT_EQ(FormatSystemMessage(2), "The system cannot find the file specified.");
  EXPECT_EQ(FormatSystemMessage(112), "There is not enough space on the disk.");
  EXPECT_EQ(FormatSystemMessage(0xDEADBEEF), "");
}

TEST(Texts, ResourceStringsFormatInTheUiLanguage) {
  TestResources resources;
  auto* previous = pelmor::ui::SetResourceModule(&resources);
  EXPECT_EQ(FormatResourceString(236, 7u), "Defragmentation failed (7).");
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::Japanese);
  EXPECT_EQ(FormatResourceString(236, 7u), "JA 7");
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  EXPECT_EQ(FormatResourceString(999), "");
  pelmor::ui::SetResourceModule(previous);
}

TEST(Texts, StringObjects) {
  IStringEx* raw = nullptr;
  ASSERT_TRUE(CreateStringEx(&raw, "hello"));
  auto s = ComPtr<IStringEx>::Attach(raw);
  EXPECT_STREQ(s->GetString(), "hello");
  ComPtr<IUnknown> unk;
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);

  IStringEx* null = nullptr;
  ASSERT_TRUE(GetNullString(&null));
  EXPECT_STREQ(null->GetString(), "");
  null->Release();
  null->Release();  // below zero: the static text stays usable
  EXPECT_STREQ(null->GetString(), "");
}
