#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "application/winapp/app/shell/AppValues.h"
#include "application/winapp/app/shell/Documents.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/settings/SettingsFile.h"
#include "platform/win/profile/profile.h"

namespace {

TEST(StartupValues, EditionString) {
  struct Case {
    const char* text;
    bool japaneseBefore;
    int edition;
    bool japanese;
  };
  const Case cases[] = {
      {"0:Pelmor:0", true, 0, false}, {"1:Pelmor:1", false, 1, true}, {"2", true, 2, true},
      {"1:Pelmor", false, 1, false},  {":x:1", false, 0, false},      {"2::1", false, 2, true},
  };
  for (const Case& c : cases) {
    int edition = -1;
    bool japanese = c.japaneseBefore;
    ParseEditionString(c.text, &edition, &japanese);
    EXPECT_EQ(edition, c.edition) << c.text;
    EXPECT_EQ(japanese, c.japanese) << c.text;
  }
}

TEST(StartupValues, FadeLevelsOutOfRangeBecome255) {
  const auto file = std::filesystem::path(PELMOR_TEST_TMP) / "shell-fade" / "profile.ini";
  std::filesystem::remove_all(file.parent_path());
  pelmor::win::SetProfilePath(file.string());
  const std::pair<int, int> cases[] = {{4, 255}, {300, 255}, {5, 5}, {255, 255}, {100, 100}, {-1, 255}};
  for (auto [stored, read] : cases) {
    pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForReqWnd", stored);
    pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForInfoWnd", stored);
    LoadFadeLevels();
    EXPECT_EQ(FadeLevelForRequestWindows(), read) << stored;
    EXPECT_EQ(FadeLevelForInfoWindows(), read) << stored;
  }
  // A level a slider set is what is written back.
  FadeLevelForRequestWindows() = 77;
  SaveFadeLevels();
  EXPECT_EQ(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForReqWnd", 0), 77);
  pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
}

// The self-filtering flag is taken as it stands in the profile; absent, it is 0.
TEST(StartupValues, SelfFilteringFromTheProfile) {
  const auto file = std::filesystem::path(PELMOR_TEST_TMP) / ("shell-selffilter-" + std::to_string(::getpid())) / "profile.ini";
  std::filesystem::remove_all(file.parent_path());
  std::filesystem::create_directories(file.parent_path());
  pelmor::win::SetProfilePath(file.string());
  EXPECT_EQ(ReadSelfFilteringSetting(), 0);
  for (int stored : {1, 0, 7, -3}) {
    pelmor::win::WriteProfileInt("SystemSetting", "SelfFiltering", stored);
    EXPECT_EQ(ReadSelfFilteringSetting(), stored);
  }
  pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
  std::filesystem::remove_all(file.parent_path());
}

TEST(StartupValues, TemplateStringFields) {
  const std::string text = "\nPelmor\nPelmor\nPelmor log files (*.plg)\n.plg\nPelmor.Document\nPelmor log";
  EXPECT_EQ(TemplateStringField(text, 0), "");
  EXPECT_EQ(TemplateStringField(text, 1), "Pelmor");
  EXPECT_EQ(TemplateStringField(text, 4), ".plg");
  EXPECT_EQ(TemplateStringField(text, 6), "Pelmor log");
  EXPECT_EQ(TemplateStringField(text, 7), "");
}

// The shipped default settings file is what the settings model writes for an empty document.
TEST(StartupValues, ShippedSettingsFileHoldsTheModelDefaults) {
  const auto missing = std::filesystem::path(PELMOR_TEST_TMP) / "shell-no-settings.qrx";
  std::filesystem::remove(missing);
  LoadedCaptureSettings defaults = LoadCaptureSettingsFile(missing);
  ASSERT_TRUE(defaults.tree);
  std::ifstream in(std::filesystem::path(PELMOR_SOURCE_DIR) / "data" / "LogSettings.qrx", std::ios::binary);
  std::stringstream shipped;
  shipped << in.rdbuf();
  EXPECT_EQ(defaults.document.SaveToString(), shipped.str());
}

}  // namespace

namespace {
// Values of the application's own key lie at the top of the profile file, outside any section.
TEST(StartupValues, ApplicationKeyValuesAreAtTheTopOfTheProfile) {
  const auto file = std::filesystem::path(PELMOR_TEST_TMP) / "shell-rootkey" / "profile.ini";
  std::filesystem::remove_all(file.parent_path());
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "NoToolBar=1\n[GlobalSetting]\nFadeLvlForReqWnd=9\n";
  pelmor::win::SetProfilePath(file.string());
  EXPECT_EQ(pelmor::win::GetProfileInt("", "NoToolBar", 0), 1);
  EXPECT_EQ(pelmor::win::GetProfileInt("", "NoStatusBar", 0), 0);
  EXPECT_EQ(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForReqWnd", 0), 9);
  pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
}
}  // namespace
