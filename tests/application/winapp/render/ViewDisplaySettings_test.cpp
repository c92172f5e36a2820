/*
 * Checks how the record of view settings is filled from the profile file when it is constructed,
 * and how SaveDefaults writes it back so that the next construction gives the same values. Missing
 * or unusable entries must leave the defaults, which depend on the edition, the interface language
 * and the stock font. Profile path, edition and language are process-wide, so the fixture sets
 * them before a test builds a record and puts them back afterwards. The font height table at the
 * end needs none of that state and runs without the fixture.
 */
#include "application/winapp/render/ViewDisplaySettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"

namespace {

using pelmor::win::GetProfileString;
using pelmor::win::WriteProfileInt;
using pelmor::win::WriteProfileString;

// Each test starts from an empty profile file of its own and the default edition.
class DisplaySettings : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run at the same time from sharing
    // a file.
    path_ = std::filesystem::path(PELMOR_TEST_TMP) /
            ("render-profile-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
    std::filesystem::create_directories(path_.parent_path());
    // A file left by an earlier process with the same id would supply values where the tests
    // expect none.
    std::filesystem::remove(path_);
    pelmor::win::SetProfilePath(path_.string());
    SetDisplayEdition(0);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  }
  void TearDown() override {
    // The profile is pointed elsewhere before the file goes, so later profile calls no longer
    // refer to it.
    pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
    std::filesystem::remove(path_);
    SetDisplayEdition(0);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  }
  std::filesystem::path path_;
};

TEST_F(DisplaySettings, EmptyProfileGivesTheTableDefaults) {
  std::string stockFace;
  int stockSize = 0;
  // The stock font depends on the system, so the expected face and size are asked for here instead
  // of being written as constants.
  ASSERT_TRUE(DescribeStockFixedFont(&stockFace, &stockSize));

  ViewDisplaySettings s;
  EXPECT_EQ(s.filter.HideIdleSOF, 0u);
  EXPECT_EQ(s.filter.DisplayData, 1u);
  EXPECT_EQ(s.filter.DisplayHandshake, 1u);
  EXPECT_EQ(s.filter.DisplaySOF, 1u);
  EXPECT_EQ(s.filter.DisplayToken, 1u);
  EXPECT_TRUE(s.filter.AddrEndp.AllSelected());
  EXPECT_EQ(s.filter.HideInNakTransaction, 0u);
  EXPECT_EQ(s.filter.HideOutSetupNakTransaction, 0u);
  EXPECT_EQ(s.filter.HidePingNakTransaction, 0u);
  EXPECT_EQ(s.filter.ReduceRepeatingNak, 1u);
  EXPECT_EQ(s.filter.ShowSetupOnly, 0u);
  EXPECT_EQ(s.font.Facename, stockFace);
  EXPECT_EQ(s.font.PointSize, stockSize);
  EXPECT_FALSE(s.font.screen);
  EXPECT_FALSE(s.font.printer);
  EXPECT_EQ(s.colors, DefaultPalette(0));
  EXPECT_EQ(s.colors[kColorSetup], (ColorPair{0x000000, 0x8080FF}));
  EXPECT_EQ(s.colors[kColorSetupDetail], (ColorPair{0x404080, 0xFDEAD5}));
  EXPECT_EQ(s.advanced, (ViewAdvancedSettings{1, 1, 1}));
}

TEST_F(DisplaySettings, EditionPicksThePaletteAndTheJapaneseDefaultFont) {
  SetDisplayEdition(2);
  ViewDisplaySettings a;
  EXPECT_EQ(a.colors[kColorSetup], (ColorPair{0x000000, 0x80E600}));
  EXPECT_EQ(a.colors[kColorAck], (ColorPair{0xFFFFFF, 0xAA0000}));
  // Edition 2 alone does not bring the Japanese face; the language must be Japanese too. The last
  // block shows the other half: Japanese with edition 1 keeps another face.
  EXPECT_NE(a.font.Facename, "ＭＳ ゴシック");  // English user interface

  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::Japanese);
  ViewDisplaySettings j;
  EXPECT_EQ(j.font.Facename, "ＭＳ ゴシック");
  EXPECT_EQ(j.font.PointSize, 12);

  SetDisplayEdition(1);
  ViewDisplaySettings b;
  EXPECT_EQ(b.colors, DefaultPalette(1));
  EXPECT_EQ(b.colors[kColorAck], (ColorPair{0xFFFFFF, 0xA00000}));
  EXPECT_NE(b.font.Facename, "ＭＳ ゴシック");
}

TEST_F(DisplaySettings, FaceAndSizeAreTakenOnlyTogether) {
  std::string stockFace;
  int stockSize = 0;
  ASSERT_TRUE(DescribeStockFixedFont(&stockFace, &stockSize));
  WriteProfileString("DefaultFont", "Facename", "Some Face");
  ViewDisplaySettings faceOnly;
  EXPECT_EQ(faceOnly.font.Facename, stockFace);
  EXPECT_EQ(faceOnly.font.PointSize, stockSize);

  // A stored size of 0 counts as no size, so the face written above is still not used.
  WriteProfileInt("DefaultFont", "PointSize", 0);
  ViewDisplaySettings zeroSize;
  EXPECT_EQ(zeroSize.font.Facename, stockFace);

  // An empty face counts as no face, and the valid size 14 is dropped with it.
  WriteProfileString("DefaultFont", "Facename", "");
  WriteProfileInt("DefaultFont", "PointSize", 14);
  ViewDisplaySettings sizeOnly;
  EXPECT_EQ(sizeOnly.font.Facename, stockFace);
  EXPECT_EQ(sizeOnly.font.PointSize, stockSize);

  WriteProfileString("DefaultFont", "Facename", "Some Face");
  ViewDisplaySettings both;
  EXPECT_EQ(both.font.Facename, "Some Face");
  EXPECT_EQ(both.font.PointSize, 14);
}

TEST_F(DisplaySettings, SaveThenLoadGivesTheSameRecord) {
  ViewDisplaySettings s;
  s.filter.HideIdleSOF = 1;
  s.filter.DisplayData = 0;
  s.filter.DisplayHandshake = 0;
  s.filter.DisplaySOF = 0;
  s.filter.DisplayToken = 0;
  for (int i = 0; i < 128; ++i) {
    // i * 257 repeats i in both bytes (5 gives 0x0505) and peaks at 0x7F7F for 127, so the cast
    // loses nothing. The out values run down from 0xFFFF, so a swap of in and out or a shifted
    // entry shows up.
    s.filter.AddrEndp.entries[i].in = static_cast<std::uint16_t>(i * 257);
    s.filter.AddrEndp.entries[i].out = static_cast<std::uint16_t>(0xFFFF - i);
  }
  s.filter.HideInNakTransaction = 1;
  s.filter.HideOutSetupNakTransaction = 1;
  s.filter.HidePingNakTransaction = 1;
  s.filter.ReduceRepeatingNak = 0;
  s.filter.ShowSetupOnly = 1;
  s.font.Facename = "Mono Face";
  s.font.PointSize = 9;
  // Gives each item its own pair, so mixed-up items or halves fail the comparison: item 3 gets
  // 0x030609 and 0xFFFFFC.
  for (int i = 0; i < kColorItems; ++i) s.colors[static_cast<std::size_t>(i)] = {0x010203u * i, 0xFFFFFFu - i};
  s.advanced = {2, 0, 3};
  ASSERT_TRUE(s.SaveDefaults());

  // 128 entries of two 16-bit words are 512 bytes, written as two hexadecimal digits each.
  EXPECT_EQ(GetProfileString("DefaultFilter", "AddrEndpBitmap", "").size(), 1024u);  // 512 bytes
  // "x" is the fallback for a missing key, so any other answer proves that the key was written.
  EXPECT_NE(GetProfileString("DefaultColor", "Foreground@SOF", "x"), "x");
  EXPECT_NE(GetProfileString("DefaultColor", "Background@SetupDetail", "x"), "x");

  ViewDisplaySettings t;
  // Compares the raw bytes of all filter fields and the bitmap at once. This holds only while the
  // filter has no padding or pointers.
  EXPECT_EQ(std::memcmp(&t.filter, &s.filter, sizeof s.filter), 0);
  EXPECT_EQ(t.font.Facename, "Mono Face");
  EXPECT_EQ(t.font.PointSize, 9);
  EXPECT_EQ(t.colors, s.colors);
  EXPECT_EQ(t.advanced, s.advanced);
}

TEST_F(DisplaySettings, ABitmapOfAnotherLengthIsIgnored) {
  // Zeros would deselect every endpoint if they were accepted, so AllSelected still being true
  // shows that the text was rejected as a whole.
  WriteProfileString("DefaultFilter", "AddrEndpBitmap", std::string(1022, '0'));  // 511 bytes
  ViewDisplaySettings shorter;
  EXPECT_TRUE(shorter.filter.AddrEndp.AllSelected());
  WriteProfileString("DefaultFilter", "AddrEndpBitmap", std::string(1026, '0'));  // 513 bytes
  ViewDisplaySettings longer;
  EXPECT_TRUE(longer.filter.AddrEndp.AllSelected());
  WriteProfileString("DefaultFilter", "AddrEndpBitmap", std::string(1023, '0') + "G");  // not hexadecimal
  ViewDisplaySettings bad;
  EXPECT_TRUE(bad.filter.AddrEndp.AllSelected());
  // The counterpart with the right length: the same zeros are now taken, and endpoint tests turn
  // false.
  WriteProfileString("DefaultFilter", "AddrEndpBitmap", std::string(1024, '0'));
  ViewDisplaySettings none;
  EXPECT_FALSE(none.filter.AddrEndp.TestEndpoint(none.filter.AddrEndp, 5, true, 1));
}

TEST(FontHeightsOf, PointSizeAtResolution) {
  // The first height in each row is points * dpi / 72, rounded and with its sign turned: 10 points
  // at 96 dpi is 13.3, hence -13. The two smaller ones are four fifths and half of it, cut toward
  // zero: 10 and 6. A negative point size gives positive heights, and 0 gives 0.
  struct Case {
    int points;
    int dpi;
    FontHeights h;
  } cases[] = {
      {10, 96, {-13, -10, -13, -6}},
      {12, 96, {-16, -12, -16, -8}},
      {9, 96, {-12, -9, -12, -6}},
      {10, 600, {-83, -66, -83, -41}},
      {-10, 96, {13, 10, 13, 6}},
      {0, 96, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const FontHeights h = ComputeFontHeights(c.points, c.dpi);
    EXPECT_EQ(h.row, c.h.row) << c.points << "pt at " << c.dpi;
    EXPECT_EQ(h.small, c.h.small) << c.points << "pt at " << c.dpi;
    EXPECT_EQ(h.fixed, c.h.fixed) << c.points << "pt at " << c.dpi;
    EXPECT_EQ(h.label, c.h.label) << c.points << "pt at " << c.dpi;
  }
}

}  // namespace
