// Fuzz target of the class-setting file reader: the input is a document text imported into a
// device that already holds a setting, against a small description (a class-0 definition,
// two class ones with endpoint types, a vendor one).
//
// A failed import says why and leaves the device as it was; a successful one exports, and the
// export imports into another device and exports again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "application/winapp/devicemodel/ClassSettingFile.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/application/winapp/devicemodel/ClassInfoFakes.h"

using namespace UsbDB;

namespace {

using classinfotest::MakeSpec;
using classinfotest::MakeType;
using SpecPtr = ComPtr<DescParse::IClassVendorSpecific>;

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<SpecPtr>& ClassEntries() {
  static const std::vector<SpecPtr> list = {
      MakeSpec("None", 0, 0, 0),
      MakeSpec("HID", 3, 1, 2, {MakeType("Interrupt-In", 3), MakeType("Interrupt-Out", 3)}),
      MakeSpec("Mass storage", 8, 6, 80, {MakeType("Bulk-In"), MakeType("Bulk-Out")}),
      MakeSpec("Vendor", 0xFF, 0xFF, 0xFF, {MakeType("Stream-In")}, 0x1234, 0x5678, 0x0100),
  };
  return list;
}

// What the device holds before the input is imported: a composite device with two interfaces.
constexpr std::string_view kHeld =
    "<QRX-ClassSetting><Device><ClassCode>0</ClassCode><CompositeDevice>"
    "<InterfaceNumber number=\"0\"><ClassCode>8</ClassCode><ProductID>65535</ProductID><ProtocolCode>80</ProtocolCode>"
    "<ReleaseNumber>65535</ReleaseNumber><SubclassCode>6</SubclassCode><VendorID>65535</VendorID>"
    "<EndpointNumber number=\"130\"><EndpointName>Bulk-In</EndpointName></EndpointNumber></InterfaceNumber>"
    "<InterfaceNumber number=\"5\"><ClassCode>255</ClassCode><ProductID>22136</ProductID>"
    "<ProtocolCode>255</ProtocolCode><ReleaseNumber>256</ReleaseNumber><SubclassCode>255</SubclassCode>"
    "<VendorID>4660</VendorID></InterfaceNumber>"
    "</CompositeDevice><ProductID>65535</ProductID><ProtocolCode>0</ProtocolCode><ReleaseNumber>65535</ReleaseNumber>"
    "<SimpleDevice/><SubclassCode>0</SubclassCode><VendorID>65535</VendorID></Device></QRX-ClassSetting>";

ComPtr<IClassInfo_Device> NewDevice() {
  ComPtr<IClassInfo_Device> device;
  Check(CreateClassInfoDevice(7, nullptr, &device));
  return device;
}

std::string Export(IClassInfo_Device* device) {
  std::string text, error;
  Check(ExportClassSettingText(device, &text, &error));
  return text;
}

}  // namespace

// Start-up once, before the first input: the class definitions, and the program's string table,
// which gives a failed import its reason.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmor::ui::SetResourceModule(GetHostModule()->resources);
  ClassEntries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& list = ClassEntries();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  ComPtr<IClassInfo_Device> device = NewDevice();
  std::string error;
  Check(ImportClassSettingText(device.Get(), kHeld, list, list, &error));
  const std::string held = Export(device.Get());

  error.clear();
  if (!ImportClassSettingText(device.Get(), text, list, list, &error)) {
    Check(!error.empty());
    Check(Export(device.Get()) == held);
    return 0;
  }
  const std::string exported = Export(device.Get());
  ComPtr<IClassInfo_Device> again = NewDevice();
  Check(ImportClassSettingText(again.Get(), exported, list, list, &error));
  Check(Export(again.Get()) == exported);
  return 0;
}
