#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "application/winapp/app/plugins/PluginVersionList.h"
#include "tests/application/winapp/app/plugins/AppPluginsTestSupport.h"

namespace {

using apptest::PluginTest;

// The program folder of this build holds the analyser unit's plug-in; without a unit and
// without an emulated bus it is kept as a log-device plug-in and lists no unit.
TEST_F(PluginTest, ProgramFolderKeepsTheUnitPluginWhichListsNoUnit) {
  ::unsetenv("PELMOR_EMULATED_BUS");
  ASSERT_TRUE(LoadPlugIns(PELMOR_BIN_DIR, false, [](const ConverterTemplateInfo&) { return true; }));
  int unitPlugins = 0;
  for (const auto& plugin : GetLogDevicePlugins()) unitPlugins += plugin->IsSupportedDeviceType("QV-318T2");
  EXPECT_EQ(unitPlugins, 1);
  int units = 0;
  EnumerateLogDevices(
      [](LogDeviceEntry*, const GUID*, void* user) {
        ++*static_cast<int*>(user);
        return true;
      },
      &units);
  EXPECT_EQ(units, 0);
  bool listed = false;
  for (const auto& e : GetPluginVersionList()) listed |= e.modulePath == std::string(PELMOR_BIN_DIR) + "/libqvcapture.so";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(messages.empty());
}

int CountUnits() {
  int units = 0;
  EnumerateLogDevices(
      [](LogDeviceEntry*, const GUID*, void* user) {
        ++*static_cast<int*>(user);
        return true;
      },
      &units);
  return units;
}

// An emulated-bus folder others may write to is refused: the plug-in says so once through the
// program's message display (also when it is loaded again) and offers no unit, and it does not
// fall back to the machine's USB.
TEST_F(PluginTest, RefusedEmulatedBusFolderIsReportedOnceAndGivesNoUnit) {
  const std::filesystem::path folder =
      std::filesystem::path(PELMOR_TEST_TMP) / ("refused-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  ::setenv("PELMOR_EMULATED_BUS", folder.c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    ClearPlugInRegistries();
    ASSERT_TRUE(LoadPlugIns(PELMOR_BIN_DIR, false, [](const ConverterTemplateInfo&) { return true; }));
    EXPECT_EQ(CountUnits(), 0);
  }
  ::unsetenv("PELMOR_EMULATED_BUS");
  std::filesystem::remove_all(folder);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("emulated USB bus"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find(folder.string()), std::string::npos) << messages[0];
}

}  // namespace
