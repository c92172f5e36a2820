/*
 * Checks four helpers around the USB database: the VBUS sample list kept in a temporary file, the
 * error report queue, the bounds on the quantum settings and the device class scanner. The first
 * three depend on settings shared by the process, namely the temporary folder, the report trigger
 * and the profile path, so each test sets its own before it calls the code that reads them.
 * Scratch folders keep the files of one test away from the others.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "application/winapp/app/AppFolders.h"
#include "application/winapp/mainwnd/ErrorReportQueue.h"
#include "application/winapp/usbdb/UsbDbQuantum.h"
#include "application/winapp/usbdb/UsbDeviceClassScanner.h"
#include "application/winapp/vbus/VBusList.h"
#include "platform/win/profile/profile.h"
#include "tests/usbdb3/TestSupport.h"

using namespace usbdb3;

namespace {

TEST(VBusTempList, AppendsSamplesIntoAFileThatGoesWithTheList) {
  ScratchFolder dir;
  SetCaptureTempSettings(false, dir.Path() + "/");
  ComPtr<IVBusList> list;
  ASSERT_TRUE(CreateVBusTempList(&list));
  EXPECT_EQ(dir.Files().size(), 1u);
  EXPECT_EQ(list->GetCount(), 0u);
  for (BYTE i = 0; i < 100; ++i) {
    // Neighbouring samples differ in each byte, so a read at a wrong offset shows: sample 57 must
    // be 57, 58, 59, 60.
    const BYTE sample[4] = {i, BYTE(i + 1), BYTE(i + 2), BYTE(i + 3)};
    ASSERT_TRUE(list->Append(sample));
  }
  EXPECT_EQ(list->GetCount(), 100u);
  BYTE got[4] = {};
  ASSERT_TRUE(list->GetSample(57, got));
  EXPECT_EQ(got[0], 57);
  EXPECT_EQ(got[3], 60);
  EXPECT_FALSE(list->GetSample(100, got));
  EXPECT_FALSE(list->Append(nullptr));
  // 100 samples of 4 bytes make 400, which also proves that the refused null sample wrote nothing.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(dir.Path()) / dir.Files()[0]), 400u);
  list.Reset();
  EXPECT_TRUE(dir.Files().empty());
  // The subfolder does not exist, so the list has nowhere to put its file and creation must fail.
  SetCaptureTempSettings(false, dir.Path() + "/none/");
  EXPECT_FALSE(CreateVBusTempList(&list));
  SetCaptureTempSettings(true, "");
}

TEST(ErrorReportQueue, ReportsQueueInOrderAndFireTheTrigger) {
  int fired = 0;
  auto previous = SetErrorReportTrigger([&] { ++fired; });
  // Empties the queue of reports left by earlier code, since the queue outlives a single test. A
  // null target discards the report.
  while (PopErrorReport(nullptr)) {
  }
  PostErrorReport(E_FAIL, 999999, 12);  // no such string: an empty text
  PostErrorReport(STG_E_READFAULT, 999998);
  EXPECT_EQ(fired, 2);
  ErrorReport r;
  ASSERT_TRUE(PopErrorReport(&r));
  EXPECT_EQ(r.code, E_FAIL);
  ASSERT_TRUE(PopErrorReport(&r));
  EXPECT_EQ(r.code, STG_E_READFAULT);
  EXPECT_FALSE(PopErrorReport(&r));
  SetErrorReportTrigger(previous);
}

TEST(Quantum, ProfileValuesOutsideTheirBoundsTakeTheDefaults) {
  ScratchFolder dir;
  const std::string file = dir.Path() + "/profile.ini";
  pelmor::win::SetProfilePath(file);
  struct Case {
    int udb, vdb;
    ULONG wantUdb, wantVdb;
  };
  // Bounds of 10 and 500 are inclusive: 10 and 500 are kept, while 9 and 501 give the defaults 50
  // and 200 instead of the nearest bound.
  const Case cases[] = {{10, 500, 10, 500}, {9, 501, 50, 200}, {500, 10, 500, 10}, {0, -5, 50, 200}, {120, 300, 120, 300}};
  for (const Case& c : cases) {
    pelmor::win::WriteProfileInt("SystemSetting", "UDBQuantum", c.udb);
    pelmor::win::WriteProfileInt("SystemSetting", "VDBQuantum", c.vdb);
    // The getters answer from values read earlier, so a changed profile counts only after a
    // reload.
    UsbDB::ReloadQuantums();
    EXPECT_EQ(UsbDB::GetUDBQuantum(), c.wantUdb) << c.udb;
    EXPECT_EQ(UsbDB::GetVDBQuantum(), c.wantVdb) << c.vdb;
  }
  pelmor::win::SetProfilePath(dir.Path() + "/empty.ini");
  UsbDB::ReloadQuantums();
  EXPECT_EQ(UsbDB::GetUDBQuantum(), 50u);
  EXPECT_EQ(UsbDB::GetVDBQuantum(), 200u);
}

TEST(DeviceClassScanner, HandsOutACountedGenericDeviceForEveryAddress) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_TRUE(UsbDB::CreateDeviceClassScanner(nullptr, 1, &scanner));
  ComPtr<UsbDB::IUsbDevice> a, b;
  EXPECT_EQ(scanner->FindDevice(0, 1, 0, &a), S_OK);
  EXPECT_EQ(scanner->FindDevice(100, 127, 2000, &b), S_OK);
  ASSERT_TRUE(a && b);
  // A non-null marker, so the check below proves that the failing call cleared the output.
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(a->DecodeEndpointData(nullptr, 0x81, &text, nullptr), E_POINTER);  // the generic device
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(scanner->FindDevice(0, 1, 0, nullptr), E_POINTER);
}

}  // namespace
