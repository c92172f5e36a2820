#include "application/winapp/devicemodel/DeviceClassScanner.h"

#include <gtest/gtest.h>

#include "platform/com/comptr.h"

namespace {

TEST(DeviceClassScanner, HandsOutACountedGenericDeviceForEveryAddress) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_TRUE(UsbDB::CreateDeviceClassScanner(nullptr, 1, &scanner));
  ComPtr<UsbDB::IUsbDevice> a, b;
  EXPECT_EQ(scanner->FindDevice(0, 1, 0, &a), S_OK);
  EXPECT_EQ(scanner->FindDevice(100, 127, 2000, &b), S_OK);
  ASSERT_TRUE(a && b);
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(a->DecodeEndpointData(nullptr, 0x81, &text, nullptr), E_POINTER);  // the generic device
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(scanner->FindDevice(0, 1, 0, nullptr), E_POINTER);
}

}  // namespace
