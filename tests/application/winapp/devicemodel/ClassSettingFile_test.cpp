/*
 * Checks how the class setting of one device is written as XML and read back. Export walks the
 * selected variations and the listed endpoint addresses, and import looks the codes in the text up
 * in two lists of class entries, one for the device and one for its interfaces. The tests compare
 * whole texts, follow odd numbers and names through the reader, and make sure that a failed import
 * changes nothing in the device. Others cover the language of the error messages, which follows
 * the HostStrings object alive at the time, and the handling of files and their modes.
 */
#include "application/winapp/devicemodel/ClassSettingFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/application/winapp/devicemodel/ClassInfoFakes.h"
#include "tests/support/testutil.h"

namespace {

using namespace UsbDB;
using classinfotest::HostStrings;
using classinfotest::MakeSpec;
using classinfotest::MakeType;
using DescParse::IClassVendorSpecific;
using SpecPtr = ComPtr<IClassVendorSpecific>;

// The definitions of a small description: the device list and the interface list offer the
// same ones, the class-0 one first.
struct Description {
  // The type lists must stay above the entries built from them, because members are initialised in
  // the order of their declaration. Keeping them as members lets tests compare against the very
  // type objects that the entries hold.
  std::vector<ComPtr<IEndpointType>> hidTypes = {MakeType("Interrupt-In", 3), MakeType("Interrupt-Out", 3)};
  std::vector<ComPtr<IEndpointType>> mscTypes = {MakeType("Bulk-In"), MakeType("Bulk-Out")};
  SpecPtr none = MakeSpec("None", 0, 0, 0);
  SpecPtr hid = MakeSpec("HID", 3, 1, 2, hidTypes);
  SpecPtr msc = MakeSpec("Mass storage", 8, 6, 80, mscTypes);
  // The three words appear in decimal in the composite file: 0x1234 is 4660, 0x5678 is 22136 and
  // 0x0100 is 256.
  SpecPtr vendor = MakeSpec("Vendor", 0xFF, 0xFF, 0xFF, {MakeType("Stream-In")}, 0x1234, 0x5678, 0x0100);
  std::vector<SpecPtr> list = {none, hid, msc, vendor};
};

// The device starts without a class entry, candidates or interfaces. Its address is not part of
// the exported text, so the default value does not matter to the comparisons.
ComPtr<IClassInfo_Device> NewDevice(BYTE address = 3) {
  ComPtr<IClassInfo_Device> d;
  EXPECT_TRUE(CreateClassInfoDevice(address, nullptr, &d));
  return d;
}

// Selecting the same entry again reuses its candidate, and earlier candidates stay in the
// conjunction unselected.
ComPtr<IClassInfo_Variation> Select(IClassInfo_Conjunction* c, IClassVendorSpecific* specific) {
  ComPtr<IClassInfo_Variation> v;
  EXPECT_TRUE(FindOrAddVariation(c, specific, &v));
  c->SelectVariation(v.Get());
  return v;
}

ComPtr<IClassInfo_Conjunction> ConjunctionOf(IClassInfo_Device* d) {
  ComPtr<IClassInfo_Conjunction> c;
  EXPECT_TRUE(d->GetConjunction(&c));
  return c;
}

// Looks the interface up by walking the enumerator and returns null when the number is not there.
// Callers use the result directly, so they must ask only for interfaces that exist.
ComPtr<IClassInfo_Conjunction> InterfaceConjunction(IClassInfo_Device* d, BYTE number) {
  ComPtr<IEnumClassInfoInterfaces> e;
  EXPECT_TRUE(d->EnumInterfaces(&e));
  for (;;) {
    IClassInfo_Interface* raw = nullptr;
    if (e->Next(1, &raw, nullptr) != S_OK) break;
    // Taking the reference over at once means that it is released on every path, including the
    // early return below.
    auto i = ComPtr<IClassInfo_Interface>::Attach(raw);
    ComPtr<IClassInfo_Conjunction> c;
    if (i->GetInterfaceNumber() == number && i->GetConjunction(&c)) return c;
  }
  return nullptr;
}

// Null is a valid result when the conjunction has no candidates. With candidates but no selection
// the call itself returns false and the EXPECT reports it.
ComPtr<IClassInfo_Variation> SelectedOf(IClassInfo_Conjunction* c) {
  ComPtr<IClassInfo_Variation> v;
  EXPECT_TRUE(c->GetSelectedVariation(&v));
  return v;
}

// An empty string means that no type is set at the address, which lets the tests state typed and
// untyped endpoints in the same way.
std::string TypeName(IClassInfo_Variation* v, BYTE address) {
  ComPtr<IEndpointType> t;
  return v->GetEndpointType(address, &t) ? t->GetDisplayName() : "";
}

// The exact text for SimpleDevice, without blanks or an XML declaration. The children of Device
// stand in alphabetical order, and endpoint numbers are whole address bytes in decimal, so 129 is
// 0x81, IN 1. Endpoint 2 is listed without a type and gets an empty name.
const char kSimpleFile[] =
    "<QRX-ClassSetting><Device><ClassCode>3</ClassCode><CompositeDevice/><ProductID>65535</ProductID>"
    "<ProtocolCode>2</ProtocolCode><ReleaseNumber>65535</ReleaseNumber><SimpleDevice>"
    "<EndpointNumber number=\"129\"><EndpointName>Interrupt-In</EndpointName></EndpointNumber>"
    "<EndpointNumber number=\"2\"><EndpointName/></EndpointNumber>"
    "<EndpointNumber number=\"1\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
    "</SimpleDevice><SubclassCode>1</SubclassCode><VendorID>65535</VendorID></Device></QRX-ClassSetting>";

// The exact text for CompositeDevice. Within an interface the six codes come first and the
// endpoints last. Interface 2 has no selection and is written with six zeros, while the device
// itself has the class-0 entry selected and shows that entry's words, 65535. Endpoints 130 and 131
// are 0x82 and 0x83.
const char kCompositeFile[] =
    "<QRX-ClassSetting><Device><ClassCode>0</ClassCode><CompositeDevice>"
    "<InterfaceNumber number=\"0\"><ClassCode>8</ClassCode><ProductID>65535</ProductID><ProtocolCode>80</ProtocolCode>"
    "<ReleaseNumber>65535</ReleaseNumber><SubclassCode>6</SubclassCode><VendorID>65535</VendorID>"
    "<EndpointNumber number=\"130\"><EndpointName>Bulk-In</EndpointName></EndpointNumber>"
    "<EndpointNumber number=\"1\"><EndpointName>Bulk-Out</EndpointName></EndpointNumber></InterfaceNumber>"
    "<InterfaceNumber number=\"2\"><ClassCode>0</ClassCode><ProductID>0</ProductID><ProtocolCode>0</ProtocolCode>"
    "<ReleaseNumber>0</ReleaseNumber><SubclassCode>0</SubclassCode><VendorID>0</VendorID></InterfaceNumber>"
    "<InterfaceNumber number=\"5\"><ClassCode>255</ClassCode><ProductID>22136</ProductID>"
    "<ProtocolCode>255</ProtocolCode><ReleaseNumber>256</ReleaseNumber><SubclassCode>255</SubclassCode>"
    "<VendorID>4660</VendorID>"
    "<EndpointNumber number=\"131\"><EndpointName>Stream-In</EndpointName></EndpointNumber></InterfaceNumber>"
    "</CompositeDevice><ProductID>65535</ProductID><ProtocolCode>0</ProtocolCode><ReleaseNumber>65535</ReleaseNumber>"
    "<SimpleDevice/><SubclassCode>0</SubclassCode><VendorID>65535</VendorID></Device></QRX-ClassSetting>";

// What a device with nothing selected gives: all six codes are 0 and both containers are present
// but empty.
const char kDefaultsFile[] =
    "<QRX-ClassSetting><Device><ClassCode>0</ClassCode><CompositeDevice/><ProductID>0</ProductID>"
    "<ProtocolCode>0</ProtocolCode><ReleaseNumber>0</ReleaseNumber><SimpleDevice/><SubclassCode>0</SubclassCode>"
    "<VendorID>0</VendorID></Device></QRX-ClassSetting>";

// A simple device: HID with IN 1 and OUT 1 typed and OUT 2 listed without a type; a type held
// for an address the conjunction does not list is not written.
ComPtr<IClassInfo_Device> SimpleDevice(const Description& desc) {
  auto d = NewDevice();
  auto c = ConjunctionOf(d.Get());
  Select(c.Get(), desc.msc.Get());  // another candidate, not selected
  auto v = Select(c.Get(), desc.hid.Get());
  // The file keeps this listing order, 129, 2, 1, and does not sort the addresses.
  for (BYTE a : {0x81, 0x02, 0x01}) c->AddEndpointAddress(a);
  v->SetEndpointType(0x81, desc.hidTypes[0].Get());
  v->SetEndpointType(0x01, desc.hidTypes[1].Get());
  v->SetEndpointType(0x84, MakeType("Unlisted").Get());
  return d;
}

// A composite device: interface 0 mass storage, interface 2 without a selection, interface 5
// the vendor definition.
ComPtr<IClassInfo_Device> CompositeDevice(const Description& desc) {
  auto d = NewDevice();
  // The selected class-0 entry is what makes the device composite. With another class selected its
  // interfaces would not count.
  Select(ConjunctionOf(d.Get()).Get(), desc.none.Get());
  // The interface is attached first and filled afterwards through the returned conjunction, which
  // works because the device refers to the same interface object.
  auto add = [&](BYTE number, IClassVendorSpecific* specific) {
    ComPtr<IClassInfo_Interface> i;
    EXPECT_TRUE(CreateClassInfoInterface(number, specific, &i));
    d->SetInterface(number, i.Get());
    ComPtr<IClassInfo_Conjunction> c;
    i->GetConjunction(&c);
    return c;
  };
  // Interfaces are added as 5, 2, 0 while the expected file has 0, 2, 5, so the ascending order
  // comes from the model and not from the order of these calls.
  auto c5 = add(5, desc.vendor.Get());
  auto v5 = Select(c5.Get(), desc.vendor.Get());
  c5->AddEndpointAddress(0x83);
  // The vendor entry's type has no member of its own in Description, so it is fetched from the
  // entry to get the same object.
  std::vector<ComPtr<IEndpointType>> vendorTypes;
  desc.vendor->EnumEndpointTypes(&vendorTypes);
  v5->SetEndpointType(0x83, vendorTypes[0].Get());
  // The returned conjunction is dropped unused. Interface 2 therefore has no candidates, which the
  // export accepts, unlike candidates without a selection.
  add(2, desc.hid.Get());
  auto c0 = add(0, desc.msc.Get());
  auto v0 = Select(c0.Get(), desc.msc.Get());
  c0->AddEndpointAddress(0x82);
  c0->AddEndpointAddress(0x01);
  v0->SetEndpointType(0x82, desc.mscTypes[0].Get());
  v0->SetEndpointType(0x01, desc.mscTypes[1].Get());
  return d;
}

// The texts are compared as a whole, so a change in element order, number format or empty-element
// style fails here even if the result would still import.
TEST(ClassSettingExport, WritesEveryElementInItsOrder) {
  Description desc;
  std::string text, error;
  ASSERT_TRUE(ExportClassSettingText(SimpleDevice(desc).Get(), &text, &error)) << error;
  EXPECT_EQ(text, kSimpleFile);
  ASSERT_TRUE(ExportClassSettingText(CompositeDevice(desc).Get(), &text, &error)) << error;
  EXPECT_EQ(text, kCompositeFile);
  ASSERT_TRUE(ExportClassSettingText(NewDevice().Get(), &text, &error)) << error;
  EXPECT_EQ(text, kDefaultsFile);
}

TEST(ClassSettingExport, RefusesACandidateWithoutSelection) {
  const HostStrings strings;
  Description desc;
  auto d = SimpleDevice(desc);
  // SimpleDevice has two candidates. Clearing the selection leaves them in place, and the export
  // refuses to choose between them.
  ConjunctionOf(d.Get())->SelectVariation(nullptr);
  std::string text, error;
  EXPECT_FALSE(ExportClassSettingText(d.Get(), &text, &error));
  EXPECT_FALSE(error.empty());

  // The same for an interface of a composite device.
  auto composite = CompositeDevice(desc);
  // Interface 0 has a candidate, so losing its selection blocks the whole export, although the
  // device's own selection is fine.
  InterfaceConjunction(composite.Get(), 0)->SelectVariation(nullptr);
  EXPECT_FALSE(ExportClassSettingText(composite.Get(), &text, &error));
}

// What kSimpleFile gives a device: the HID entry selected, IN 1 and OUT 1 typed, OUT 2 not.
void ExpectSimpleFileRead(IClassInfo_Device* d, const Description& desc) {
  // The helper returns void so that ASSERT can be used. A failed ASSERT ends only the helper, and
  // the calling test goes on.
  auto v = SelectedOf(ConjunctionOf(d).Get());
  ASSERT_TRUE(v);
  SpecPtr specific;
  ASSERT_TRUE(v->GetSpecific(&specific));
  // The import must select the object from the caller's list, not an equal entry, since endpoint
  // types are compared by identity as well.
  EXPECT_EQ(specific.Get(), desc.hid.Get());
  EXPECT_EQ(TypeName(v.Get(), 0x81), "Interrupt-In");
  EXPECT_EQ(TypeName(v.Get(), 0x01), "Interrupt-Out");
  EXPECT_EQ(TypeName(v.Get(), 0x02), "");
}

TEST(ClassSettingImport, ReadsASimpleDevice) {
  Description desc;
  auto d = NewDevice();
  std::string error;
  // The same list serves as the device list and as the interface list. The two are separate
  // arguments and may differ, as the round-trip test shows.
  ASSERT_TRUE(ImportClassSettingText(d.Get(), kSimpleFile, desc.list, desc.list, &error)) << error;
  EXPECT_TRUE(d->IsModified());
  ExpectSimpleFileRead(d.Get(), desc);
  // Types only: no endpoint address is listed, so an export right away writes none.
  std::string text;
  ASSERT_TRUE(ExportClassSettingText(d.Get(), &text, &error));
  EXPECT_EQ(text.find("EndpointNumber"), std::string::npos);
  // Listing the addresses again gives the file back.
  for (BYTE a : {0x81, 0x02, 0x01}) ConjunctionOf(d.Get())->AddEndpointAddress(a);
  ASSERT_TRUE(ExportClassSettingText(d.Get(), &text, &error));
  EXPECT_EQ(text, kSimpleFile);
}

// Elements the format does not have (a later version's) are passed over wherever they stand, deep
// nesting inside them too; the known ones are read as without them.
TEST(ClassSettingImport, UnknownElementsArePassedOver) {
  // At 100000 levels a reader that called itself once for each open element could run out of
  // stack, so passing over an unknown element must not depend on recursion.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  struct Row {
    const char* where;
    const char* after;  // the unknown element goes right after this text of the file
    std::string element;
  };
  const Row rows[] = {
      {"in the root", "<QRX-ClassSetting>", "<Owner>lab</Owner>"},
      {"in the device", "<ClassCode>3</ClassCode>", "<Colour>red</Colour>"},
      {"in the simple device", "<SimpleDevice>", "<Note/>"},
      {"in an endpoint", "<EndpointNumber number=\"129\">", "<Speed>high</Speed>"},
      {"deeply nested", "<SimpleDevice>", deep},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.where);
    std::string file = kSimpleFile;
    const std::size_t at = file.find(r.after);
    // Stops before the insert if the marker is gone from the file text. Otherwise npos plus the
    // marker length would wrap round to a small offset, 13 for the 14 characters of the
    // simple-device tag, and the element would land in the wrong place.
    ASSERT_NE(at, std::string::npos);
    file.insert(at + std::strlen(r.after), r.element);
    Description desc;
    auto d = NewDevice();
    std::string error;
    ASSERT_TRUE(ImportClassSettingText(d.Get(), file, desc.list, desc.list, &error)) << error;
    ExpectSimpleFileRead(d.Get(), desc);
  }
}

// Goes through a real file and starts over with an empty device, so everything checked after the
// import must have come from the text.
TEST(ClassSettingImport, CompositeRoundTripThroughAFile) {
  const HostStrings strings;
  Description desc;
  testutil::ScratchFolder folder("ucs");
  const auto path = folder / "device.ucs";
  std::string error;
  ASSERT_TRUE(ExportClassSetting(CompositeDevice(desc).Get(), path, &error)) << error;
  EXPECT_EQ(testutil::ReadText(path), kCompositeFile);

  auto d = NewDevice();
  ASSERT_TRUE(ImportClassSetting(d.Get(), path, desc.list, desc.list, &error)) << error;
  ComPtr<IEnumClassInfoInterfaces> e;
  ASSERT_TRUE(d->EnumInterfaces(&e));
  std::vector<int> numbers;
  for (IClassInfo_Interface* raw = nullptr; e->Next(1, &raw, nullptr) == S_OK;) {
    numbers.push_back(raw->GetInterfaceNumber());
    // Next hands over a reference with each interface. The loop keeps a raw pointer and so has to
    // release it itself.
    raw->Release();
  }
  EXPECT_EQ(numbers, (std::vector<int>{0, 2, 5}));
  auto v0 = SelectedOf(InterfaceConjunction(d.Get(), 0).Get());
  // Interface 2 had no selection when it was exported. Its six zeros match the class-0 entry on
  // the way back, so the imported device does have a selection there.
  auto v2 = SelectedOf(InterfaceConjunction(d.Get(), 2).Get());
  auto v5 = SelectedOf(InterfaceConjunction(d.Get(), 5).Get());
  ASSERT_TRUE(v0 && v2 && v5);
  SpecPtr s0, s2, s5;
  v0->GetSpecific(&s0), v2->GetSpecific(&s2), v5->GetSpecific(&s5);
  EXPECT_EQ(s0.Get(), desc.msc.Get());
  EXPECT_EQ(s2.Get(), desc.none.Get());  // written with six zero codes
  EXPECT_EQ(s5.Get(), desc.vendor.Get());
  EXPECT_EQ(TypeName(v0.Get(), 0x82), "Bulk-In");
  EXPECT_EQ(TypeName(v0.Get(), 0x01), "Bulk-Out");
  EXPECT_EQ(TypeName(v5.Get(), 0x83), "Stream-In");

  // Without a class-0 definition with sub-class and protocol 0 the file does not import.
  std::vector<SpecPtr> noNone = {desc.hid, desc.msc, desc.vendor};
  auto other = NewDevice();
  // The full list is still passed for the device, so its own codes resolve. Only the interface
  // list lacks the class-0 entry, and the message therefore has to name interface 2.
  EXPECT_FALSE(ImportClassSetting(other.Get(), path, desc.list, noNone, &error));
  EXPECT_NE(error.find("interface 2"), std::string::npos) << error;
}

// Wraps the children of "Device" into a file.
std::string DeviceFile(const std::string& children) {
  // Children that are left out count as 0, so a test needs to write only the codes it is about.
  return "<QRX-ClassSetting><Device>" + children + "</Device></QRX-ClassSetting>";
}

TEST(ClassSettingImport, NumberEdges) {
  const HostStrings strings;
  Description desc;
  // Sub-class and protocol are 0 here because the rows leave those elements out. For the two class
  // 0xFF entries the words decide instead.
  SpecPtr cls8 = MakeSpec("class 8", 8, 0, 0), vid1 = MakeSpec("vendor 1", 0xFF, 0, 0, {}, 1, 2, 3);
  SpecPtr all255 = MakeSpec("class 255", 0xFF, 0, 0, {}, 0xFFFF, 0xFFFF, 0xFFFF);
  std::vector<SpecPtr> list = {desc.none, cls8, vid1, all255};
  struct Row {
    const char* children;
    // A plain pointer is enough, as the entries are kept alive by the local variables and the list
    // for the whole test.
    const IClassVendorSpecific* expected;  // null: the import fails
  };
  // A number is read as 32 bits and then cut to the width of its field: 264 is 0x108 and gives
  // class 8, -1 gives 0xFF, 65537 gives vendor 1 and 131071 gives 0xFFFF. Reading stops at the
  // first character that is no digit, so 0x08 is 0. A value beyond 32 bits is refused instead of
  // cut, since 4294967296 would otherwise turn into 0 and select the class-0 entry.
  const Row rows[] = {
      {"<ClassCode>264</ClassCode>", cls8.Get()},
      {"<ClassCode> 8</ClassCode>", cls8.Get()},
      {"<ClassCode>8abc</ClassCode>", cls8.Get()},
      {"<ClassCode>0x08</ClassCode>", desc.none.Get()},
      {"<ClassCode>x</ClassCode>", desc.none.Get()},
      {"<ClassCode>4294967048</ClassCode>", cls8.Get()},  // 0xFFFFFF08
      {"<ClassCode>-1</ClassCode><VendorID>65537</VendorID><ProductID>2</ProductID><ReleaseNumber>3</ReleaseNumber>",
       vid1.Get()},
      {"<ClassCode>255</ClassCode><VendorID>-1</VendorID><ProductID>65535</ProductID>"
       "<ReleaseNumber>131071</ReleaseNumber>",
       all255.Get()},
      {"<ClassCode>4294967296</ClassCode>", nullptr},  // beyond 32 bits
      {"<VendorID>99999999999999999999</VendorID>", nullptr},
      {"<ClassCode>7</ClassCode>", nullptr},  // no such definition
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.children);
    auto d = NewDevice();
    std::string error;
    const bool ok = ImportClassSettingText(d.Get(), DeviceFile(r.children), list, list, &error);
    // An assertion that fails here ends the test, because the checks below depend on knowing
    // whether the import worked.
    ASSERT_EQ(ok, r.expected != nullptr) << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    SpecPtr specific;
    ASSERT_TRUE(SelectedOf(ConjunctionOf(d.Get()).Get())->GetSpecific(&specific));
    EXPECT_EQ(specific.Get(), r.expected);
  }
}

TEST(ClassSettingImport, EndpointNumbersAndNames) {
  Description desc;
  // Odd endpoint entries do not fail the import. Numbers 16 and 200 are passed over, and a name
  // that matches no type leaves its address untyped. The entry has a single Interrupt-Out type,
  // which moves on with each later address that names it and ends at 133, which is 0x85. Interface
  // 0 has a class found in no list and would fail the import if it were read.
  const std::string file = DeviceFile(
      "<ClassCode>3</ClassCode><SubclassCode>1</SubclassCode><ProtocolCode>2</ProtocolCode><SimpleDevice>"
      "<EndpointNumber number=\"129abc\"><EndpointName>Interrupt-In</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"16\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"200\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"x\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"3\"><EndpointName>interrupt-out</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"4\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"4\"><EndpointName>Nothing</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"5\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
      "<EndpointNumber number=\"133\"><EndpointName>Interrupt-Out</EndpointName></EndpointNumber>"
      "</SimpleDevice><CompositeDevice><InterfaceNumber number=\"0\"><ClassCode>99</ClassCode></InterfaceNumber>"
      "</CompositeDevice>");
  auto d = NewDevice();
  std::string error;
  ASSERT_TRUE(ImportClassSettingText(d.Get(), file, desc.list, desc.list, &error)) << error;
  auto v = SelectedOf(ConjunctionOf(d.Get()).Get());
  EXPECT_EQ(TypeName(v.Get(), 0x81), "Interrupt-In");   // digits followed by letters
  EXPECT_EQ(TypeName(v.Get(), 0x00), "");               // "x" stands for 0, and OUT 5 took the type later
  EXPECT_EQ(TypeName(v.Get(), 0x03), "");               // names compare with their case
  EXPECT_EQ(TypeName(v.Get(), 0x04), "");               // the later duplicate wins, and names nothing
  EXPECT_EQ(TypeName(v.Get(), 0x05), "");               // IN 5 came after and took the type
  EXPECT_EQ(TypeName(v.Get(), 0x85), "Interrupt-Out");  // OUT addresses are read before IN ones
  EXPECT_EQ(TypeName(v.Get(), 16), "");
  EXPECT_EQ(TypeName(v.Get(), 200), "");
  ComPtr<IEnumClassInfoInterfaces> e;
  ASSERT_TRUE(d->EnumInterfaces(&e));
  IClassInfo_Interface* raw = nullptr;
  // The class is 3, so the composite part is skipped without looking its codes up.
  EXPECT_NE(e->Next(1, &raw, nullptr), S_OK);  // a device with its own class reads no interfaces
}

// A device that already holds a setting, to show that a failed import leaves it alone.
TEST(ClassSettingImport, AFailedImportLeavesTheModelUnchanged) {
  const HostStrings strings;
  Description desc;
  auto d = CompositeDevice(desc);
  // Clears the flag raised by building the device, so that a set flag after a failed import can
  // only come from the import.
  d->ClearModified();
  // Kept to compare identity later: equal text alone would not show whether the conjunction had
  // been replaced by one with the same content.
  auto conjunction = ConjunctionOf(d.Get());
  std::string before;
  ASSERT_TRUE(ExportClassSettingText(d.Get(), &before));

  struct Row {
    const char* what;
    std::string text;
    const char* message;  // a part of the error text
  };
  // Used after an error in one of the rows below, where the message still has to name the element
  // that caused it and not the nesting that follows.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  // The rows fail at different stages: while parsing, while reading names and numbers, and while
  // looking up class entries. In the row about interface codes, interface 0 is valid and only
  // interface 1 fails, so the import has to resolve everything before it touches the device. The
  // last row fills the root with as many blanks as the size limit allows, and the tags take it
  // over the limit.
  const Row rows[] = {
      {"not XML", "<QRX-ClassSetting><Device>", "not an XML document"},
      {"another root", "<ClassSetting><Device/></ClassSetting>", "document element"},
      {"no number attribute",
       DeviceFile("<SimpleDevice><EndpointNumber><EndpointName>Bulk-In</EndpointName></EndpointNumber></SimpleDevice>"
                  "<ClassCode>8</ClassCode><SubclassCode>6</SubclassCode><ProtocolCode>80</ProtocolCode>"),
       "\"number\""},
      {"interface without a number",
       DeviceFile("<CompositeDevice><InterfaceNumber><ClassCode>8</ClassCode></InterfaceNumber></CompositeDevice>"),
       "\"number\""},
      {"a key number beyond 32 bits",
       DeviceFile("<CompositeDevice><InterfaceNumber number=\"4294967296\"/></CompositeDevice>"), "too large"},
      {"an element inside a code", DeviceFile("<ClassCode><b>3</b></ClassCode>"), "\"b\""},
      {"an element inside an endpoint name",
       DeviceFile("<SimpleDevice><EndpointNumber number=\"1\"><EndpointName><i>x</i></EndpointName>"
                  "</EndpointNumber></SimpleDevice>" + deep),
       "\"i\""},
      {"interface codes of no class entry",
       DeviceFile("<CompositeDevice><InterfaceNumber number=\"0\"><ClassCode>3</ClassCode><SubclassCode>1</SubclassCode>"
                  "<ProtocolCode>2</ProtocolCode></InterfaceNumber><InterfaceNumber number=\"1\">"
                  "<ClassCode>7</ClassCode></InterfaceNumber></CompositeDevice>"),
       "interface 1"},
      {"device codes of no class entry", DeviceFile("<ClassCode>7</ClassCode>"), "class 7"},
      {"too large", "<QRX-ClassSetting>" + std::string(kMaxClassSettingFileSize, ' ') + "</QRX-ClassSetting>",
       "too large"},
  };
  // One device serves all the rows. Each row relies on the earlier ones having left it unchanged,
  // which the checks below confirm every time.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string error;
    EXPECT_FALSE(ImportClassSettingText(d.Get(), r.text, desc.list, desc.list, &error));
    EXPECT_NE(error.find(r.message), std::string::npos) << error;
    EXPECT_FALSE(d->IsModified());
    EXPECT_EQ(ConjunctionOf(d.Get()).Get(), conjunction.Get());
    std::string after;
    ASSERT_TRUE(ExportClassSettingText(d.Get(), &after));
    EXPECT_EQ(after, before);
  }

  // Comments, processing instructions and blanks between elements are fine; a file of the root
  // alone reads as a composite device without interfaces.
  std::string error;
  // A successful import replaces the setting instead of merging into it: the three interfaces the
  // device had are gone afterwards.
  ASSERT_TRUE(ImportClassSettingText(d.Get(), "<?xml version=\"1.0\"?>\n<!-- saved -->\n<QRX-ClassSetting>\n</QRX-ClassSetting>",
                                     desc.list, desc.list, &error))
      << error;
  EXPECT_TRUE(d->IsModified());
  ComPtr<IEnumClassInfoInterfaces> e;
  ASSERT_TRUE(d->EnumInterfaces(&e));
  IClassInfo_Interface* raw = nullptr;
  EXPECT_NE(e->Next(1, &raw, nullptr), S_OK);
  SpecPtr specific;
  ASSERT_TRUE(SelectedOf(ConjunctionOf(d.Get()).Get())->GetSpecific(&specific));
  // With no codes in the file all six count as 0, which selects the class-0 entry.
  EXPECT_EQ(specific.Get(), desc.none.Get());
}

// In a Japanese interface the reason of a failed import is Japanese; names of the file's
// elements stay as they are.
TEST(ClassSettingImport, ReasonsFollowTheInterfaceLanguage) {
  const HostStrings strings(pelmor::ui::UiLanguage::Japanese);
  Description desc;
  auto d = CompositeDevice(desc);
  struct Row {
    std::string text;
    const char* reason;  // the whole reason, or its start
  };
  // Element names, paths and attribute names are quoted from the file format and not translated.
  // Codes missing from the file are reported as 0, the value used for the lookup.
  const Row rows[] = {
      {"<Other/>", "文書要素が \"Other\" です (\"QRX-ClassSetting\" ではありません)"},
      {DeviceFile("<ClassCode>7</ClassCode>"),
       "デバイスのコードに一致するクラス エントリが記述にありません (クラス 7、サブクラス 0、プロトコル 0、ベンダー 0、"
       "製品 0、リリース 0)"},
      {DeviceFile("<CompositeDevice><InterfaceNumber/></CompositeDevice>"),
       "QRX-ClassSetting/Device/CompositeDevice/InterfaceNumber に \"number\" 属性がありません"},
  };
  for (const Row& r : rows) {
    std::string error;
    EXPECT_FALSE(ImportClassSettingText(d.Get(), r.text, desc.list, desc.list, &error));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the expected reason.
    EXPECT_EQ(error.rfind(r.reason, 0), 0u) << error;
  }
}

// A file that is no XML document: the reader's finding is told in the user's language, with
// where it found it; no word of the reader's own (English) is left in a Japanese message.
TEST(ClassSettingImport, TheReadersFindingsFollowTheInterfaceLanguage) {
  struct Row {
    std::string text;
    const char* english;
    const char* japanese;
  };
  // Offsets count bytes from 0. In the first row 10 bytes of the first line and 7 of the second
  // put the opening bracket at 17 and the character after it at 18. For a text that breaks off,
  // the offset is near its end: the unfinished start tag has 17 bytes and is reported at 16.
  const Row rows[] = {
      {"[capture]\nrate=4\n<1>", "markup of an unknown kind at offset 18", "種類の分からないマークアップ、オフセット 18"},
      {"<?xml version", "a faulty XML declaration or processing instruction at offset 12",
       "XML 宣言または処理命令の誤り、オフセット 12"},
      {"<!-- saved", "a faulty comment at offset 4", "コメントの誤り、オフセット 4"},
      {"<!DOCTYPE x", "a faulty document type declaration at offset 10", "文書型宣言の誤り、オフセット 10"},
      {"<QRX-ClassSetting", "a faulty start tag at offset 16", "開始タグの誤り、オフセット 16"},
      {"<QRX-ClassSetting a=1/>", "a faulty attribute at offset 20", "属性の誤り、オフセット 20"},
      {"<QRX-ClassSetting></QRX-ClassSetting", "a faulty end tag at offset 35", "終了タグの誤り、オフセット 35"},
      {"<QRX-ClassSetting></Device>", "an end tag that does not match its start tag at offset 20",
       "開始タグと一致しない終了タグ、オフセット 20"},
      {"<QRX-ClassSetting>", "an end tag that does not match its start tag at offset 17",
       "開始タグと一致しない終了タグ、オフセット 17"},
      {"this is no capture", "no document element at offset 18", "文書要素がありません、オフセット 18"},
  };
  Description desc;
  auto d = CompositeDevice(desc);
  for (const auto language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
    // Created anew in each round, because messages take the language of the object that is alive
    // when the import fails.
    const HostStrings strings(language);
    const bool japanese = language == pelmor::ui::UiLanguage::Japanese;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.text);
      std::string error;
      EXPECT_FALSE(ImportClassSettingText(d.Get(), r.text, desc.list, desc.list, &error));
      // The whole message is compared, so a word left in the other language fails the test.
      EXPECT_EQ(error, japanese ? std::string("XML 文書ではありません (") + r.japanese + ")"
                                : std::string("not an XML document (") + r.english + ")");
    }
  }
}

TEST(ClassSettingFiles, MissingAndUnwritablePaths) {
  const HostStrings strings;
  Description desc;
  testutil::ScratchFolder folder("ucs");
  std::string error;
  auto d = SimpleDevice(desc);
  // Export does not create missing parent folders. The count of folder entries further down would
  // also show one that had been made.
  EXPECT_FALSE(ExportClassSetting(d.Get(), folder / "no-such-folder" / "x.ucs", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ImportClassSetting(d.Get(), folder / "absent.ucs", desc.list, desc.list, &error));
  EXPECT_FALSE(error.empty());
  // Export replaces an existing file.
  const auto path = folder / "x.ucs";
  testutil::WriteText(path, "old contents");
  ASSERT_TRUE(ExportClassSetting(d.Get(), path, &error)) << error;
  EXPECT_EQ(testutil::ReadText(path), kSimpleFile);
  // The file was created by WriteText with the umask of the test process, so this check needs a
  // umask that leaves files readable by others. Replacing the contents must not narrow that.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
  // Exactly one entry in the folder means that neither the failed export nor the replacement left
  // another file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.FsPath()), {}), 1);
  // A new file gets the mode of a new file of the user's (0666 less the umask), a replaced one
  // keeps its own.
  const auto fresh = folder / "fresh.ucs";
  // The umask belongs to the whole process. It is put back before the result is asserted, since a
  // failing ASSERT leaves the test at once and would keep the changed mask for later tests.
  const mode_t oldMask = ::umask(002);
  const bool made = ExportClassSetting(d.Get(), fresh, &error);
  ::umask(oldMask);
  ASSERT_TRUE(made) << error;
  // 0666 without the bits of 002 is 0664. A file created with a fixed private mode would not pass.
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all, std::filesystem::perms(0664));
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  ASSERT_TRUE(ExportClassSetting(d.Get(), path, &error)) << error;
  // The umask no longer plays a part here: the file exists with 0600 and keeps it after being
  // replaced.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
}

TEST(ClassSettingLookups, ListedSpecificAndEndpointTypeByName) {
  Description desc;
  // Has the same class, sub-class and protocol as the HID entry, so the result of the lookup
  // depends on the list order alone.
  SpecPtr hidAgain = MakeSpec("HID again", 3, 1, 2);
  std::vector<SpecPtr> list = {desc.none, desc.hid, hidAgain};
  DescParse::SpecKey key;
  key.classCode = 3, key.subClass = 1, key.protocol = 2, key.vendorId = 7;  // class keys ignore the words
  SpecPtr found;
  ASSERT_TRUE(FindListedSpecific(list, key, &found));
  EXPECT_EQ(found.Get(), desc.hid.Get());  // the first equal entry wins
  // With protocol 1 no entry is equal any more. The lookup reports false and does not fall back to
  // the nearest entry of the same class.
  key.protocol = 1;
  EXPECT_FALSE(FindListedSpecific(list, key, &found));

  ComPtr<IEndpointType> type;
  ASSERT_TRUE(FindEndpointTypeByName(desc.hid.Get(), "Interrupt-Out", &type));
  EXPECT_EQ(type.Get(), desc.hidTypes[1].Get());
  // Names must match exactly, including their case, and an empty name finds nothing. The import
  // relies on this to leave such endpoints untyped.
  EXPECT_FALSE(FindEndpointTypeByName(desc.hid.Get(), "interrupt-out", &type));
  EXPECT_FALSE(FindEndpointTypeByName(desc.hid.Get(), "", &type));
  // A null entry is accepted and simply has no types, so callers need not check for it first.
  EXPECT_FALSE(FindEndpointTypeByName(nullptr, "Interrupt-Out", &type));
}

}  // namespace
