#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

TEST(Guid, LayoutAndTextForm) {
  constexpr GUID g = MakeGuid("{6CDCB11F-E607-4792-85B9-DBBEF66CB6E2}");
  static_assert(g.Data1 == 0x6CDCB11F && g.Data2 == 0xE607 && g.Data3 == 0x4792);
  // In memory: Data1..Data3 little-endian, Data4 as written.
  const unsigned char expected[16] = {0x1F, 0xB1, 0xDC, 0x6C, 0x07, 0xE6, 0x92, 0x47,
                                      0x85, 0xB9, 0xDB, 0xBE, 0xF6, 0x6C, 0xB6, 0xE2};
  EXPECT_EQ(0, std::memcmp(&g, expected, 16));
  EXPECT_EQ(GuidToString(g), "{6CDCB11F-E607-4792-85B9-DBBEF66CB6E2}");
  EXPECT_EQ(GuidFromString("6cdcb11f-e607-4792-85b9-dbbef66cb6e2"), g);
  for (const char* bad : {"", "{6CDCB11F-E607-4792-85B9-DBBEF66CB6E2", "6CDCB11FXE607-4792-85B9-DBBEF66CB6E2",
                          "{6CDCB11F-E607-4792-85B9-DBBEF66CB6EG}"})
    EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

TEST(HResult, Values) {
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(STG_E_MEDIUMFULL), 0x80030070u);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32(5)), 0x80070005u);
}

TEST(Bstr, AllocationAndLengths) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);

  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(empty), 4u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);
}

TEST(Utf, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "A\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80";  // A, e-acute, hiragana a, emoji
  const std::u16string w = pelmor::Utf8ToUtf16(text);
  EXPECT_EQ(w, std::u16string(u"A\u00E9\u3042\U0001F600"));
  EXPECT_EQ(pelmor::Utf16ToUtf8(w), text);

  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", u"\uFFFD"},            // lone continuation
      {"\xC3", u"\uFFFD"},            // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(pelmor::Utf8ToUtf16(c.in), c.out);
  EXPECT_EQ(pelmor::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");

  pelmor::Bstr b("h\xC3\xA9");
  EXPECT_EQ(b.Length(), 2u);
  EXPECT_EQ(b.Utf8(), "h\xC3\xA9");
}
