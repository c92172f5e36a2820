#include <cstdlib>
#include <cstring>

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

}  // namespace
