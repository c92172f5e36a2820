#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/ui/DataConverters.h"
#include "application/winapp/search/ui/FindCriteria.h"
#include "application/winapp/search/ui/PatternEditorModel.h"

namespace search::ui {
namespace {

TEST(DataConverters, ParseTable) {
  struct Case {
    int form;
    const char* text;
    bool ok;
    BYTE value, mask;
  };
  const Case cases[] = {
      {kFormHex, "3x", true, 0x30, 0xF0},   {kFormHex, "xx", true, 0x00, 0x00},
      {kFormHex, "", true, 0x00, 0xFF},     {kFormHex, "a5", true, 0xA5, 0xFF},
      {kFormHex, "123", true, 0x23, 0xFF},  // only the last two digits count
      {kFormHex, "z.", true, 0x00, 0x00},   {kFormHex, "*", false, 0, 0},
      {kFormHex, "G1", false, 0, 0},        {kFormBinary, "1x0x", true, 0x08, 0xFA},
      {kFormBinary, "10110", true, 0x16, 0xFF}, {kFormBinary, "102", false, 0, 0},
      {kFormDecimal, "300", true, 44, 0xFF}, {kFormDecimal, "255", true, 255, 0xFF},
      {kFormDecimal, "1.", false, 0, 0},    {kFormText, "AB", true, 'A', 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " form " + std::to_string(c.form));
    BYTE value = 0x77, mask = 0x77;
    EXPECT_EQ(c.ok, GetDataConverter(c.form)->Parse(c.text, &value, &mask));
    if (c.ok) {
      EXPECT_EQ(c.value, value);
      EXPECT_EQ(c.mask, mask);
    } else {
      EXPECT_EQ(0x77, value);  // nothing written
      EXPECT_EQ(0x77, mask);
    }
  }
  EXPECT_EQ(nullptr, GetDataConverter(4));
}

TEST(DataConverters, FormatTable) {
  struct Case {
    int form;
    BYTE value, mask;
    const char* text;
  };
  const Case cases[] = {
      {kFormHex, 0x30, 0xF0, "3X"},       {kFormHex, 0x30, 0xF8, "3x"}, {kFormHex, 0x00, 0x00, "XX"},
      {kFormHex, 0xA5, 0xFF, "A5"},       {kFormHex, 0x12, 0x0F, "X2"}, {kFormBinary, 0x08, 0xFA, "00001x0x"},
      {kFormBinary, 0xFF, 0xFF, "11111111"}, {kFormDecimal, 44, 0x00, "44"}, {kFormText, 'q', 0xFF, "q"},
      {kFormText, 0, 0xFF, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(GetDataConverter(c.form)->Format(c.value, c.mask, &text));
    EXPECT_EQ(c.text, text) << "form " << c.form << " value " << int(c.value);
  }
}

// A page that records what it is told.
class RecordingPage : public IDataMaskChangeNotify {
 public:
  bool OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify*) override {
    changed.push_back({position, value, mask});
    return true;
  }
  bool OnBytesRemoved(int start, int count, IDataMaskChangeNotify*) override {
    removed.push_back({start, count});
    return true;
  }
  struct Change {
    int position;
    BYTE value, mask;
  };
  std::vector<Change> changed;
  std::vector<std::pair<int, int>> removed;
};

TEST(PatternEditorModel, PassesChangesToTheOtherPagesOnly) {
  DataPatternRecord record;
  PatternEditorModel model(&record, 64);
  RecordingPage hex, binary, text;
  model.AddPage(&hex);
  model.AddPage(&binary);
  model.AddPage(&text);
  ASSERT_TRUE(model.OnByteChanged(2, 0x41, 0xF0, &binary));
  EXPECT_EQ(3u, record.length);
  EXPECT_EQ(0x41, record.values[2]);
  EXPECT_EQ(0xF0, record.masks[2]);
  EXPECT_TRUE(binary.changed.empty());
  ASSERT_EQ(1u, hex.changed.size());
  EXPECT_EQ(2, hex.changed[0].position);
  EXPECT_EQ(0xF0, hex.changed[0].mask);
  ASSERT_EQ(1u, text.changed.size());
  // A byte before the end keeps the length.
  model.OnByteChanged(0, 1, 0xFF, &hex);
  EXPECT_EQ(3u, record.length);
  // Outside the editor's maximum: refused, nothing told.
  PatternEditorModel small(&record, 8);
  small.AddPage(&hex);
  EXPECT_FALSE(small.OnByteChanged(8, 1, 0xFF, &text));
  EXPECT_EQ(1u, hex.changed.size());
}

TEST(PatternEditorModel, RemovingTheTailShortensTheMiddleClears) {
  DataPatternRecord record;
  PatternEditorModel model(&record, 64);
  RecordingPage page;
  model.AddPage(&page);
  for (int i = 0; i < 5; ++i) model.OnByteChanged(i, static_cast<BYTE>(0x10 + i), 0xFF, nullptr);
  model.OnBytesRemoved(1, 2, nullptr);
  EXPECT_EQ(5u, record.length);
  EXPECT_EQ(0, record.values[1]);
  EXPECT_EQ(0, record.masks[2]);
  EXPECT_EQ(0x13, record.values[3]);
  model.OnBytesRemoved(3, 2, nullptr);
  EXPECT_EQ(3u, record.length);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 2}, {3, 2}}), page.removed);
}

TEST(FindCriteria, FrameNumberAndIdleTexts) {
  struct Case {
    const char* text;
    bool ok;
    WORD value;
  };
  for (const Case& c : {Case{"7FF", true, 0x7FF}, Case{"0", true, 0}, Case{"7ff", true, 0x7FF}, Case{"800", false, 0},
                        Case{"1G", false, 0}, Case{"", false, 0}, Case{"00000000000001", true, 1}}) {
    WORD v = 0;
    EXPECT_EQ(c.ok, ParseFrameNumberText(c.text, &v)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
  std::uint32_t idle = 0;
  EXPECT_TRUE(ParseIdleLengthText("268435455", &idle));
  EXPECT_EQ(0x0FFFFFFFu, idle);
  EXPECT_TRUE(ParseIdleLengthText("0", &idle));
  EXPECT_EQ(0u, idle);
  for (const char* bad : {"268435456", "-1", "12a", "", "99999999999999999999"})
    EXPECT_FALSE(ParseIdleLengthText(bad, &idle)) << bad;
}

TEST(FindCriteria, CriteriaWords) {
  EtcCriteria c;
  c.frame = 0x123;
  EXPECT_EQ(0x40000123u, GetCriteria(c));
  c.mode = 1;
  c.idle = 0x0FFFFFFF;
  EXPECT_EQ(0x8FFFFFFFu, GetCriteria(c));
  c.mode = 2;
  EXPECT_EQ(0x101F0000u, GetCriteria(c));
  c.toggle = false;
  c.crc = false;
  EXPECT_EQ(0x10160000u, GetCriteria(c));
  EXPECT_EQ(0u, GetCriteria(EtcCriteria{.mode = 3}));
}

}  // namespace
}  // namespace search::ui
