/*
 * Checks that the two quantum settings are read from the profile, kept between reloads, and
 * replaced by defaults when out of bounds or absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "application/winapp/usbdb/database/UsbDbQuantum.h"
#include "platform/win/profile/profile.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

TEST(Quantum, ProfileValuesOutsideTheirBoundsTakeTheDefaults) {
  ScratchFolder dir;
  const std::string file = dir.Path() + "/profile.ini";
  pelmor::win::SetProfilePath(file);
  struct Case {
    int udb, vdb;
    ULONG wantUdb, wantVdb;
  };
  // Both ends count as valid: 10 and 500 are kept, while 9 and 501 give 50 and 200. The two
  // settings are judged separately.
  const Case cases[] = {{10, 500, 10, 500}, {9, 501, 50, 200}, {500, 10, 500, 10}, {0, -5, 50, 200}, {120, 300, 120, 300}};
  for (const Case& c : cases) {
    pelmor::win::WriteProfileInt("SystemSetting", "UDBQuantum", c.udb);
    pelmor::win::WriteProfileInt("SystemSetting", "VDBQuantum", c.vdb);
    UsbDB::ReloadQuantums();
    EXPECT_EQ(UsbDB::GetUDBQuantum(), c.wantUdb) << c.udb;
    EXPECT_EQ(UsbDB::GetVDBQuantum(), c.wantVdb) << c.vdb;
  }
  // Nothing was written to this profile, and the last case left 120 and 300, so values surviving
  // the reload would show.
  pelmor::win::SetProfilePath(dir.Path() + "/empty.ini");
  UsbDB::ReloadQuantums();
  EXPECT_EQ(UsbDB::GetUDBQuantum(), 50u);
  EXPECT_EQ(UsbDB::GetVDBQuantum(), 200u);
}

}  // namespace
