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
