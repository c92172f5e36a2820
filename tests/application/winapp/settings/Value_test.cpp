// The text forms of settings values: what each element text reads as, and what Set writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "application/winapp/settings/SettingHelpers.h"
#include "platform/com/bstr.h"
#include "tests/application/winapp/settings/SettingsTestSupport.h"

using namespace settings_test;

namespace {

using LogOp = TotalSetting::LogOpSetting;
using Config = TotalSetting::Config;
using Temp = TotalSetting::TemporarySetting;

// One row is one element text bound on its own. It gives the value that must be read and the text
// that must stand in the document afterwards.
struct ValueRow {
  const char* container;  // child of the root
  // Must name the same element as leaf below; the test compares the tag name to catch a row where
  // they differ.
  std::size_t member;
  const char* leaf;
  const char* text;       // element text in the file; nullptr: the element is missing
  // A negative int is stored as its 32-bit pattern, and the test casts it back to int before
  // comparing.
  std::uint64_t expected; // integer kinds, as the value's bits
  double expectedReal;    // the double kind
  const char* textAfterBind;
};

// A text that starts with a number is read up to the first character that does not fit: "12abc"
// gives 12, and "0x800" gives 0 rather than the default 2048, because the leading 0 already counts
// as a number. The 64-bit kind is stricter, so "90s" gives its default 60. It takes
// 18446744073709551615, the largest value, while one more overflows and gives 60 again.
const ValueRow kRows[] = {
    // int: "%d" scanning, default when the text does not begin with a number
    {"Config", Config::ForceHispeed, "ForceHispeed", "12abc", 12, 0, "12abc"},
    {"Config", Config::ForceHispeed, "ForceHispeed", "abc", 0, 0, "abc"},
    {"Config", Config::ForceHispeed, "ForceHispeed", " -3", static_cast<std::uint32_t>(-3), 0, "-3"},
    {"Config", Config::UseDMA, "UseDMA", "", 1, 0, "1"},
    {"Config", Config::UseDMA, "UseDMA", nullptr, 1, 0, "1"},
    {"Config", Config::UseDMA, "UseDMA", "0", 0, 0, "0"},
    {"Config", Config::UseInterrupt, "UseInterrupt", "x1", 1, 0, "x1"},
    // unsigned: "%u" scanning
    {"LogOpSetting", LogOp::LimitLogSizeInMByte2, "LimitLogSizeInMByte2", "4096", 4096, 0, "4096"},
    {"LogOpSetting", LogOp::LimitLogSizeInMByte2, "LimitLogSizeInMByte2", "0x800", 0, 0, "0x800"},
    {"LogOpSetting", LogOp::LimitLogSizeInMByte2, "LimitLogSizeInMByte2", "MB", 2048, 0, "MB"},
    {"LogOpSetting", LogOp::LimitFiles, "LimitFiles", "-1", 0xFFFFFFFFu, 0, "-1"},
    // double: the whole text must be a number with a decimal point
    {"LogOpSetting", LogOp::VbusSamplingRate, "VbusSamplingRate", "0.5", 0, 0.5, "0.5"},
    {"LogOpSetting", LogOp::VbusSamplingRate, "VbusSamplingRate", "0,5", 0, 0.1, "0,5"},
    {"LogOpSetting", LogOp::VbusSamplingRate, "VbusSamplingRate", "1.5x", 0, 0.1, "1.5x"},
    {"LogOpSetting", LogOp::VbusSamplingRate, "VbusSamplingRate", "1e-2", 0, 0.01, "1e-2"},
    {"LogOpSetting", LogOp::VbusSamplingRate, "VbusSamplingRate", "", 0, 0.1, "0.100000"},
    // unsigned 64-bit: whole text, decimal digits
    {"LogOpSetting", LogOp::VbusLimitTime, "VbusLimitTime", "86400", 86400, 0, "86400"},
    {"LogOpSetting", LogOp::VbusLimitTime, "VbusLimitTime", "1e3", 60, 0, "1e3"},
    {"LogOpSetting", LogOp::VbusLimitTime, "VbusLimitTime", "90s", 60, 0, "90s"},
    {"LogOpSetting", LogOp::VbusLimitTime, "VbusLimitTime", "18446744073709551615",
     std::numeric_limits<std::uint64_t>::max(), 0, "18446744073709551615"},
    {"LogOpSetting", LogOp::VbusLimitTime, "VbusLimitTime", "18446744073709551616", 60, 0, "18446744073709551616"},
    {"LogOpSetting", LogOp::VbusLimitTime, "VbusLimitTime", "  120\n", 120, 0, "120"},
    // the low-space threshold: a negative number (a hand-edited file) is the default, written back
    {"TemporarySetting", Temp::LowSpaceSize, "LowSpaceSize", "-5", 200, 0, "200"},
    {"TemporarySetting", Temp::LowSpaceSize, "LowSpaceSize", " -1x", 200, 0, "200"},
    {"TemporarySetting", Temp::LowSpaceSize, "LowSpaceSize", "-0", 0, 0, "-0"},
    {"TemporarySetting", Temp::LowSpaceSize, "LowSpaceSize", "4294967295", 0xFFFFFFFFu, 0, "4294967295"},
    {"TemporarySetting", Temp::LowSpaceSize, "LowSpaceSize", "50", 50, 0, "50"},
};

TEST(SettingsValues, TextForms) {
  for (const ValueRow& row : kRows) {
    SCOPED_TRACE(std::string(row.leaf) + " = \"" + (row.text ? row.text : "<missing>") + "\"");
    std::string body;
    // A null text leaves the body empty, so the element is missing altogether, while an empty text
    // still writes the element with nothing in it. Both cases must end with the default written.
    if (row.text) body = std::string("<") + row.leaf + ">" + row.text + "</" + row.leaf + ">";
    Bound b = BindText(std::string("<USB-Fluxmire><") + row.container + ">" + body + "</" + row.container +
                       "></USB-Fluxmire>");
    ASSERT_TRUE(b.tree);
    const std::string container = row.container;
    // The casts give the branches a common base type, without which the conditional would not
    // compile. A container name other than the first two falls through to the temporary settings,
    // so a row for a new container needs its own branch.
    const XmlNodeBase* node = container == "Config"         ? static_cast<const XmlNodeBase*>(b.tree->GetConfig())
                              : container == "LogOpSetting" ? static_cast<const XmlNodeBase*>(b.tree->GetLogOpSetting())
                                                            : b.tree->GetTemporarySetting();
    const XmlLeafNode* leaf = node->Leaf(row.member);
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf->GetTagName(), row.leaf);
    // The value must be read through the accessor of the leaf's own kind, so the schema and not
    // the row decides which expected field applies.
    switch (leaf->Schema().kind) {
      case ValueKind::Int:
        // The cast goes through 32 bits first, so the stored pattern of -3 comes back as -3.
        EXPECT_EQ(leaf->Int()->Get(), static_cast<int>(static_cast<std::uint32_t>(row.expected)));
        break;
      case ValueKind::UInt:
        EXPECT_EQ(leaf->UInt()->Get(), static_cast<unsigned>(row.expected));
        break;
      case ValueKind::UInt64:
        EXPECT_EQ(leaf->UInt64()->Get(), row.expected);
        break;
      case ValueKind::Double:
        // Exact comparison works here because the parsed text and the literal in the row round to
        // the same double.
        EXPECT_EQ(leaf->Double()->Get(), row.expectedReal);
        break;
      default:
        // FAIL returns from the whole test, so the rows after one with another kind would not run.
        FAIL() << "unexpected kind";
    }
    // Bad text stays in the document; only missing or empty text (and a negative low-space
    // threshold) gets the default written.
    EXPECT_EQ(leaf->Element().Text(), row.textAfterBind);
  }
}

// Starts from defaults alone, so each text checked below comes from the Set call before it.
// Doubles are written with six decimals, which is why 0.5 becomes "0.500000".
TEST(SettingsValues, SetWritesTheCanonicalText) {
  Bound b = BindText("");
  const LogOp* l = b.tree->GetLogOpSetting();
  ASSERT_TRUE(l->SetDouble(LogOp::VbusSamplingRate, 0.5));
  EXPECT_EQ(l->Leaf(LogOp::VbusSamplingRate)->Element().Text(), "0.500000");
  ASSERT_TRUE(l->SetUInt64(LogOp::VbusLimitTime, 86400));
  EXPECT_EQ(l->Leaf(LogOp::VbusLimitTime)->Element().Text(), "86400");
  ASSERT_TRUE(l->SetInt(LogOp::OpOnOverrun, -2));
  EXPECT_EQ(l->Leaf(LogOp::OpOnOverrun)->Element().Text(), "-2");
  // 4000000000 is above the largest int, 2147483647, so it survives only if both writing and
  // reading stay unsigned.
  ASSERT_TRUE(l->SetUInt(LogOp::LimitFiles, 4000000000u));
  EXPECT_EQ(l->GetUInt(LogOp::LimitFiles), 4000000000u);
}

// A text of blanks counts as no text. The getter then answers false and leaves the output as it
// was, so a caller can put its fallback there beforehand.
TEST(SettingsValues, StringWithoutTextAnswersFalseAndKeepsTheCallersText) {
  Bound b = BindText("<USB-Fluxmire><TemporarySetting><TempPathName>  </TempPathName></TemporarySetting>"
                     "</USB-Fluxmire>");
  using T = TotalSetting::TemporarySetting;
  std::string out = "before";
  EXPECT_FALSE(b.tree->GetTemporarySetting()->GetString(T::TempPathName, &out));
  EXPECT_EQ(out, "before");
  ASSERT_TRUE(b.tree->GetTemporarySetting()->SetString(T::TempPathName, "/var/tmp/a&b"));
  EXPECT_TRUE(b.tree->GetTemporarySetting()->GetString(T::TempPathName, &out));
  EXPECT_EQ(out, "/var/tmp/a&b");
  // The setter takes plain text and the getter returns it unchanged. The ampersand is escaped when
  // the document is saved, so callers must not escape it themselves.
  EXPECT_NE(b.doc.SaveToString().find("<TempPathName>/var/tmp/a&amp;b</TempPathName>"), std::string::npos);
}

TEST(SettingsValues, NamesCrossToBstrAsUtf16) {
  // The length -1 means that the text ends at its zero byte. The two bytes C3 A4 are one character
  // in UTF-8 and must become a single UTF-16 unit. The escape ends before "ger" because g is not a
  // hex digit.
  BSTR b = MultiByteToBstr("Tr\xC3\xA4ger set", -1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pelmor::BstrView(b), std::u16string_view(u"Tr\u00E4ger set"));
  BstrFree(b);
  // With a length given, the first three bytes are converted and the rest is left out. The string
  // belongs to the caller, who frees it.
  b = MultiByteToBstr("abcdef", 3);
  EXPECT_EQ(pelmor::BstrView(b), std::u16string_view(u"abc"));
  BstrFree(b);
  EXPECT_EQ(MultiByteToBstr(nullptr, -1), nullptr);
}

// The length is the size of the caller's buffer in bytes, which may be more or less than the text
// provides.
struct BinaryRow {
  const char* text;
  unsigned length;
  std::vector<BYTE> expected;
};

TEST(SettingsValues, BinaryPairsReadWithTheFillByte) {
  // Each pair of hex digits gives one byte, and bytes without a pair become FF. "0100FF" with
  // length 2 drops the third pair, while "a5" with length 3 gives A5 and then two fill bytes.
  const BinaryRow rows[] = {
      {"01", 2, {0x01, 0xFF}},
      {"", 2, {0xFF, 0xFF}},
      {"0100FF", 2, {0x01, 0x00}},
      {"FF7F", 2, {0xFF, 0x7F}},
      {"ff7", 2, {0xFF, 0xFF}},  // a single last character is ignored
      {"a5", 3, {0xA5, 0xFF, 0xFF}},
  };
  using AE = TotalSetting::RTFilter::Setting::FilterAddrEndp;
  for (const BinaryRow& row : rows) {
    SCOPED_TRACE(row.text);
    Bound b = BindText(std::string("<USB-Fluxmire><RTFilter><Setting name=\"s\"><FilterAddrEndp Addr=\"1\"><InEndp>") +
                       row.text + "</InEndp></FilterAddrEndp></Setting></RTFilter></USB-Fluxmire>");
    // Settings are found by position and address nodes by the Addr value, so the 1 here is the
    // attribute in the text above. Both lookups throw if the entry is missing.
    const AE* node = b.tree->GetRTFilter()->Settings().at(0)->AddrMap().at(1).Get();
    // The buffer starts with 55, which is in none of the expected results, so a byte that the read
    // left untouched would show up.
    std::vector<BYTE> got(row.length, 0x55);
    // The return value is the buffer length, not the number of pairs found: the empty text also
    // gives 2.
    EXPECT_EQ(ReadBinarySetting(node->Leaf(AE::InEndp), got.data(), row.length), row.length);
    EXPECT_EQ(got, row.expected);
    // Reading does not put the filled or shortened form back into the document.
    EXPECT_EQ(node->Leaf(AE::InEndp)->Element().Text(), row.text);
  }
  Bound b = BindText("<USB-Fluxmire><RTFilter><Setting name=\"s\"><FilterAddrEndp Addr=\"1\"/></Setting></RTFilter>"
                     "</USB-Fluxmire>");
  const AE* node = b.tree->GetRTFilter()->Settings().at(0)->AddrMap().at(1).Get();
  const BYTE bytes[] = {0xFF, 0x00, 0x1A};
  // The element had no OutEndp child in the text, so the write has to work from that state too. It
  // returns the byte count and writes two upper-case digits per byte, zeros included.
  EXPECT_EQ(node->SetBinary(AE::OutEndp, bytes, 3), 3u);
  EXPECT_EQ(node->Leaf(AE::OutEndp)->Element().Text(), "FF001A");
}

}  // namespace
