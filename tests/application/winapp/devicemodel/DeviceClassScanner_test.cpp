#include "application/winapp/devicemodel/DeviceClassScanner.h"

#include <gtest/gtest.h>

#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "platform/com/comptr.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"

using namespace UsbDB;

namespace {

class DeviceClassScanner : public devmodeltest::DescribedTest {};

TEST_F(DeviceClassScanner, HandsOutTheUnknownDeviceUnlessOneWasAssigned) {
  ComPtr<IUsbDeviceClassScanner2> scanner;
  ASSERT_TRUE(CreateDeviceClassScanner(nullptr, 1, &scanner));
  ComPtr<IUsbDevice> a, b, c;
  EXPECT_EQ(scanner->FindDevice(0, 1, 0, &a), kDeviceFound);
  EXPECT_EQ(scanner->FindDevice(100, 127, 2000, &b), kDeviceFound);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(a->GetSpeed(), -1);
  EXPECT_EQ(a->DecodeEndpointData(nullptr, 0x81, nullptr, nullptr), 1);  // the unknown device

  ComPtr<IUsbDevice> assigned;
  ASSERT_TRUE(CreateUsbDeviceUnknownSS(2, &assigned));
  ASSERT_EQ(scanner->AssignDevice(5, assigned.Get()), S_OK);
  EXPECT_EQ(scanner->FindDevice(0, 5, 0, &c), kDeviceFound);
  EXPECT_EQ(c.Get(), assigned.Get());
  EXPECT_EQ(scanner->FindDevice(0, 6, 0, &c), kDeviceFound);
  EXPECT_EQ(c.Get(), a.Get());
  EXPECT_EQ(scanner->AssignDevice(128, assigned.Get()), E_INVALIDARG);
  ASSERT_EQ(scanner->AssignDevice(5, nullptr), S_OK);
  EXPECT_EQ(scanner->FindDevice(0, 5, 0, &c), kDeviceFound);
  EXPECT_NE(c.Get(), assigned.Get());

  ASSERT_EQ(scanner->AssignDevice(7, assigned.Get()), S_OK);
  ASSERT_EQ(scanner->Reset(), S_OK);
  EXPECT_EQ(scanner->FindDevice(0, 7, 0, &c), kDeviceFound);
  EXPECT_NE(c.Get(), assigned.Get());
  EXPECT_EQ(scanner->GetScannedCount(), 0u);
  EXPECT_EQ(scanner->FindDevice(0, 1, 0, nullptr), E_POINTER);
}

}  // namespace

namespace {

// Every name the device model runs or evaluates is in the shipped description, which loads
// without a message.
class ShippedDescription : public devmodeltest::DescribedTest {};

TEST_F(ShippedDescription, HoldsEveryNameTheDeviceModelUses) {
  EXPECT_EQ(messages_, 0u);
  ComPtr<DescParse::IParseCollection> collection = DescParse::GetLoadedCollection();
  ASSERT_TRUE(collection);
  for (const char* table :
       {"StdReq_GetDescriptor", "StdReq_SetDescriptor", "StdDesc_DeviceDescriptor", "StdDesc_String0", "StdDesc_StringX",
        "StdDesc_DeviceQualifierDescriptor", "StdDesc_OtherSpeedConfigurationDescriptor", "StdDesc_BOSDescriptor",
        "StdDesc_ConfigDescriptor", "StdDesc_InterfaceDescriptor", "StdDesc_EndpointDescriptor", "UnknownRequest",
        "UnknownDescriptor"}) {
    ComPtr<DescParse::IParseTable> t;
    EXPECT_TRUE(collection->FindTable(table, &t)) << table;
  }
  for (const char* word : {"class_string", "subclass_string", "protocol_string", "vendor_string", "product_id_string"}) {
    ComPtr<DescParse::IExpression> w;
    EXPECT_TRUE(collection->FindWord(word, &w)) << word;
  }
  ComPtr<DescParse::IListBlock> list;
  ASSERT_TRUE(collection->FindList("USB_TRANSFER_TYPE_LIST", &list));
  std::string text;
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u}) {
    list->GetText(&text, type);
    EXPECT_EQ(text, (std::vector<std::string>{"Control", "Isochronous", "Bulk", "Interrupt", "Unknown"}[type]));
  }
  ComPtr<DescParse::IClassVendorSpecific> generic;
  EXPECT_TRUE(DescParse::FindClassSpecific(nullptr, &generic));
}

}  // namespace
