// The shipped description decodes every chapter-9 request and every standard descriptor table
// the program calls by name: setup bytes (and data stage) to one-line texts and result values.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;

namespace {

using Bytes = std::vector<uint8_t>;
using desctest::Observed;

// Runs decoding tests against the description that ships: the folder is bound when the fixture is
// constructed and loaded anew before each test body. Most tests hand raw bytes to Decode, which
// picks a table by name or by request key and gives back the title, the result object and, when
// wanted, the dumped tree. The last test changes the loaded state itself by loading again and then
// releasing, so it relies on every test starting from its own load.
class StandardGoldenTest : public desctest::ObservedDescriptionTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the load. A fatal assertion in SetUp makes gtest skip the
    // test body, so no test runs against a description that failed to load.
    ObservedDescriptionTest::SetUp();
    ASSERT_TRUE(LoadDescription(dir_, kLanguageDefault, kRootDescriptionName));
  }
  const std::string& dir_ = desctest::ShippedFolder();
};

// One row of input with its expected output. Rows are written as positional aggregates, so adding
// or moving a member shifts the meaning of every row below.
struct Golden {
  const char* table;  // null: found through the generic definition by the setup's request key
  // Must hold at least two bytes when table is null, because the request key is built from the
  // first two.
  Bytes setup;        // the first segment (for descriptor tables: the descriptor)
  Bytes data;         // the data stage, when not empty
  const char* text;   // one-line text with a tree wanted
  const char* listText;  // one-line text without a tree (null: the same)
  // Result values looked up by name after each run. Names that a row leaves out are not checked,
  // so an empty map checks the texts only.
  std::map<std::string, uint32_t> values;
};

// Runs through the generic definition (request tables) or by name.
bool Decode(const Golden& g, bool wantTree, std::string* text, ComPtr<IParseResult>* result, std::string* tree) {
  // An empty data stage gives one segment, not an empty second one, and the tables tell the two
  // apart: the same GET_STATUS setup reads "GET_STATUS(Endpoint) = 0x0001" with data and
  // "GET_STATUS(Endpoint 0x81)" without.
  DataSegments segments = MakeSegments(g.data.empty() ? std::vector<Bytes>{g.setup} : std::vector<Bytes>{g.setup, g.data});
  ContentsNodePtr node;
  ComPtr<IParseResult> r;
  bool ok;
  if (g.table) {
    // A null node pointer is how a caller says that it wants no tree; the title and the values
    // have to come out either way.
    ok = RunTableByName(g.table, segments, nullptr, wantTree ? &node : nullptr, &r);
  } else {
    // All zeros select the generic definition, and the rows without a table name depend on that,
    // since their requests are looked up there.
    const uint8_t none[3] = {0, 0, 0};
    ComPtr<IClassVendorSpecific> specific;
    if (!FindClassSpecific(none, &specific)) return false;
    // The request type goes into the low byte and the request code into the high byte: a setup
    // that starts 0x82, 0x0C gives the key 0x0C82, and SET_ADDRESS (0x00, 0x05) gives 0x0500.
    const RequestKey key = static_cast<RequestKey>(g.setup[0] | (g.setup[1] << 8));
    ComPtr<IRequestParserHolder> holder;
    if (!specific->GetRequestParser(&key, &holder)) return false;
    ok = holder->Run(segments, nullptr, wantTree ? &node : nullptr, &r);
  }
  // On failure none of the outputs is written, so callers assert on the return value before they
  // look at text, result or tree.
  if (!ok) return false;
  *text = r->GetText();
  *result = r;
  // Without a node the caller's string keeps what it held, which is why the callers pass a fresh,
  // empty one for each run.
  if (node) *tree = node->Dump();
  return true;
}

// Each row is decoded twice, with and without a tree, and its title and values must hold in both
// runs.
TEST_F(StandardGoldenTest, RequestsAndDescriptors) {
  // Multi-byte fields are little-endian, so expected numbers are the bytes reversed: SYNCH_FRAME
  // data 0x34, 0x12 is 0x1234, or 4660. For the isochronous endpoint, 0x00, 0x14 is 0x1400, whose
  // bits 12 and 11 are binary 10, hence HighBandWidthBits 2; the bulk endpoint's 0x0200 has
  // neither bit and gives 0. In the UUIDs the first three groups are reversed and the last eight
  // bytes are printed in order, so 0x78, 0x56, 0x34, 0x12 starts "12345678".
  const Golden cases[] = {
      // Chapter-9 requests, found by their request key in the generic definition.
      {nullptr, {0x80, 0x00, 0, 0, 0, 0, 2, 0}, {0x01, 0x00}, "GET_STATUS(Device) = 0x0001", nullptr, {}},
      {nullptr, {0x81, 0x00, 0, 0, 2, 0, 2, 0}, {0x00, 0x00}, "GET_STATUS(Interface) = 0x0000", nullptr, {}},
      {nullptr, {0x82, 0x00, 0, 0, 0x81, 0, 2, 0}, {0x01, 0x00}, "GET_STATUS(Endpoint) = 0x0001", nullptr, {}},
      {nullptr, {0x82, 0x00, 0, 0, 0x81, 0, 2, 0}, {}, "GET_STATUS(Endpoint 0x81)", nullptr, {{"m_Index", 0x81}}},
      {nullptr, {0x00, 0x01, 1, 0, 0, 0, 0, 0}, {}, "CLEAR_FEATURE(DEVICE_REMOTE_WAKEUP, Device)", nullptr, {}},
      {nullptr, {0x01, 0x01, 0, 0, 3, 0, 0, 0}, {}, "CLEAR_FEATURE(ENDPOINT_HALT, Interface 3)", nullptr, {}},
      {nullptr, {0x02, 0x01, 0, 0, 0x02, 0, 0, 0}, {}, "CLEAR_FEATURE(ENDPOINT_HALT, Endpoint 0x02)", nullptr,
       {{"m_Feature", 0}, {"m_Recipient", 2}}},
      {nullptr, {0x00, 0x03, 2, 0, 0, 4, 0, 0}, {}, "SET_FEATURE(TEST_MODE, Device)", nullptr, {}},
      {nullptr, {0x01, 0x03, 0, 0, 1, 0, 0, 0}, {}, "SET_FEATURE(ENDPOINT_HALT, Interface 1)", nullptr, {}},
      {nullptr, {0x02, 0x03, 0, 0, 0x83, 0, 0, 0}, {}, "SET_FEATURE(ENDPOINT_HALT, Endpoint 0x83)", nullptr, {}},
      {nullptr, {0x00, 0x05, 7, 0, 0, 0, 0, 0}, {}, "SET_ADDRESS(7)", nullptr, {{"m_Address", 7}}},
      {nullptr, {0x80, 0x08, 0, 0, 0, 0, 1, 0}, {0x01}, "GET_CONFIGURATION = 1", nullptr, {}},
      {nullptr, {0x00, 0x09, 1, 0, 0, 0, 0, 0}, {}, "SET_CONFIGURATION(1)", nullptr, {{"m_ConfigNumber", 1}}},
      {nullptr, {0x81, 0x0A, 0, 0, 2, 0, 1, 0}, {0x03}, "GET_INTERFACE = 3", nullptr, {}},
      {nullptr, {0x01, 0x0B, 1, 0, 2, 0, 0, 0}, {}, "SET_INTERFACE(Interface 2, alternate setting 1)", nullptr,
       {{"m_AlternateSetting", 1}, {"m_Index", 2}}},
      {nullptr, {0x82, 0x0C, 0, 0, 0x81, 0, 2, 0}, {0x34, 0x12}, "SYNCH_FRAME = 4660", nullptr, {}},
      // The tables the program runs by name.
      {"StdReq_GetDescriptor", {0x80, 0x06, 0, 1, 0, 0, 0x12, 0}, {0x12, 0x01}, "GET_DESCRIPTOR(DEVICE, 0, length 18)",
       nullptr, {{"m_DescType", 1}, {"m_DescIndex", 0}}},
      {"StdReq_GetDescriptor", {0x80, 0x06, 2, 3, 0x09, 0x04, 0xFF, 0}, {}, "GET_DESCRIPTOR(STRING, 2, length 255)",
       nullptr, {{"m_LanguageId", 0x0409}}},
      {"StdReq_SetDescriptor", {0x00, 0x07, 0, 2, 0, 0, 9, 0}, {}, "SET_DESCRIPTOR(CONFIGURATION, 0, length 9)",
       nullptr, {}},
      {"UnknownRequest", {0x40, 0x33, 0x01, 0x00, 0x02, 0x00, 0, 0}, {},
       "Vendor request 0x33 (wValue 0x0001, wIndex 0x0002)", nullptr, {}},
      {"StdDesc_DeviceDescriptor",
       {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x6D, 0x04, 0x2B, 0xC5, 0x00, 0x01, 1, 2, 3, 1},
       {},
       "Device descriptor (USB 2.00, VID 0x046D, PID 0xC52B)",
       nullptr,
       {{"m_VendorId", 0x046D}, {"m_ProductId", 0xC52B}}},
      {"StdDesc_ConfigDescriptor", {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32}, {},
       "Configuration descriptor (value 1, 1 interfaces)", nullptr, {{"m_DescType", 2}, {"m_ConfigNumber", 1}}},
      {"StdDesc_InterfaceDescriptor", {0x09, 0x04, 0x00, 0x01, 0x02, 0x08, 0x06, 0x50, 0x00}, {},
       "Interface descriptor (interface 0, alternate setting 1, class 0x08)", nullptr,
       {{"m_InterfaceNumber", 0},
        {"m_AlternateSetting", 1},
        {"m_EndpointCount", 2},
        {"m_InterfaceClass", 8},
        {"m_InterfaceSubclass", 6},
        {"m_InterfaceProtocol", 0x50}}},
      {"StdDesc_EndpointDescriptor", {0x07, 0x05, 0x81, 0x01, 0x00, 0x14, 0x01}, {},
       "Endpoint descriptor (0x81 IN Isochronous)", nullptr,
       {{"m_EndpointDir", 1}, {"m_EndpointAddress", 0x81}, {"m_Attributes", 1}, {"HighBandWidthBits", 2}}},
      {"StdDesc_EndpointDescriptor", {0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00}, {},
       "Endpoint descriptor (0x02 OUT Bulk)", nullptr, {{"m_EndpointDir", 0}, {"HighBandWidthBits", 0}}},
      {"StdDesc_String0", {0x06, 0x03, 0x09, 0x04, 0x11, 0x04}, {}, "String descriptor 0 (2 language IDs)", nullptr,
       {}},
      {"StdDesc_StringX", {0x0A, 0x03, 'U', 0, 'S', 0, 'B', 0, '!', 0}, {}, "String descriptor \"USB!\"", nullptr,
       {{"m_Length", 10}}},
      {"StdDesc_DeviceQualifierDescriptor", {0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00}, {},
       "Device qualifier descriptor (USB 2.00, 1 configurations)", nullptr, {}},
      {"StdDesc_OtherSpeedConfigurationDescriptor", {0x09, 0x07, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA}, {},
       "Other-speed configuration descriptor (value 1, 1 interfaces)", nullptr, {{"m_DescType", 7}}},
      {"StdDesc_BOSDescriptor", {0x05, 0x0F, 0x16, 0x00, 0x02}, {}, "BOS descriptor (total length 22, 2 capabilities)",
       nullptr, {}},
      {"UnknownDescriptor", {0x05, 0x24, 0x01, 0x02, 0x03}, {}, "Descriptor type 0x24 (5 bytes)", nullptr, {}},
      // Reads that stop before bLength: the first 8 bytes of a device descriptor (how hosts begin),
      // a data stage that ends inside a descriptor.
      {"StdDesc_DeviceDescriptor", {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}, {},
       "Device descriptor (USB 2.00, EP0 64 bytes, first 8 bytes)", nullptr, {{"m_Available", 8}}},
      {"StdDesc_DeviceDescriptor", {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0xAC, 0x05, 0xA8, 0x12}, {},
       "Device descriptor (USB 1.10, VID 0x05AC, PID 0x12A8, first 12 bytes)", nullptr, {{"m_VendorId", 0x05AC}}},
      {"StdDesc_DeviceDescriptor", {0x12, 0x01, 0x00, 0x02}, {}, "Device descriptor (4 of 18 bytes)", nullptr, {}},
      {"UnknownDescriptor", {0x08, 0x25, 0x01}, {}, "Descriptor type 0x25 (3 of 8 bytes)", nullptr, {}},
      {"StdDesc_ConfigDescriptor", {0x09, 0x02, 0x22, 0x00, 0x01, 0x01}, {},
       "Configuration descriptor (value 1, 1 interfaces) (6 of 9 bytes)", nullptr, {}},
      {"StdDesc_EndpointDescriptor", {0x07, 0x05, 0x81}, {}, "Endpoint descriptor (3 of 7 bytes)", nullptr, {}},
      {"StdDesc_StringX", {0x0A, 0x03, 'U', 0, 'S', 0}, {}, "String descriptor (6 of 10 bytes)", nullptr, {}},
      // Device capabilities of a BOS descriptor, by type.
      {"StdDesc_DeviceCapability", {0x07, 0x10, 0x02, 0x06, 0x00, 0x00, 0x00}, {},
       "USB 2.0 extension capability (LPM supported)", nullptr, {{"m_Attributes", 6}}},
      {"StdDesc_DeviceCapability", {0x07, 0x10, 0x02, 0x00, 0x00, 0x00, 0x00}, {},
       "USB 2.0 extension capability (LPM not supported)", nullptr, {}},
      {"StdDesc_DeviceCapability", {0x0A, 0x10, 0x03, 0x00, 0x0E, 0x00, 0x01, 0x0A, 0xFF, 0x07}, {},
       "SuperSpeed USB capability (speeds 0x000E)", nullptr, {{"m_Speeds", 0x0E}}},
      {"StdDesc_DeviceCapability",
       {0x14, 0x10, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
        0xCD, 0xEF},
       {},
       "Container ID capability (12345678-9ABC-DEF0-0123-456789ABCDEF)",
       nullptr,
       {}},
      {"StdDesc_DeviceCapability",
       {0x18, 0x10, 0x05, 0x00, 0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15,
        0xB6, 0x65, 0x00, 0x01, 0x01, 0x01},
       {},
       "Platform capability (3408B638-09A9-47A0-8BFD-A0768815B665)",
       nullptr,
       {}},
      {"StdDesc_DeviceCapability", {0x06, 0x10, 0x0A, 0x00, 0x11, 0x22}, {},
       "Device capability 0x0A (SuperSpeed Plus, 6 bytes)", nullptr, {}},
      {"StdDesc_DeviceCapability", {0x07, 0x10, 0x02, 0x06}, {}, "USB 2.0 extension capability (4 of 7 bytes)",
       nullptr, {}},
      {"StdDesc_DeviceCapability", {0x14, 0x10, 0x04, 0x00, 0x78, 0x56}, {}, "Container ID capability (6 of 20 bytes)",
       nullptr, {}},
  };
  for (const Golden& g : cases) {
    // Rows share table names, so the expected title is what identifies a failing row in the
    // output.
    SCOPED_TRACE(g.text);
    for (bool wantTree : {true, false}) {
      std::string text, tree;
      ComPtr<IParseResult> result;
      // std::addressof gives the address of the smart pointer object itself, whatever its own
      // operator& does; Decode assigns to the whole object and does not fill a raw interface
      // pointer.
      ASSERT_TRUE(Decode(g, wantTree, &text, std::addressof(result), &tree));
      // The condition groups as (wantTree || !g.listText), so listText counts only in the run
      // without a tree. Every row here leaves it null, which makes both runs compare with the same
      // text.
      EXPECT_EQ(text, wantTree || !g.listText ? g.text : g.listText) << tree;
      for (const auto& [name, value] : g.values) {
        // Starts from a value that no row expects, so a GetValue that answered true without
        // writing would still fail the comparison.
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(result->GetValue(name.c_str(), &v)) << name;
        EXPECT_EQ(v, value) << name;
      }
    }
  }
  // Checked once after all rows, so an entry may stem from any of them. Calling front() on an
  // empty list is no risk: gtest evaluates the streamed part only when the expectation fails.
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

TEST_F(StandardGoldenTest, TreesCarryTheFields) {
  // Request type 0x80 has bit 7 set and the rest clear, giving device-to-host, standard, device.
  // The status word 0x0003 has bits 0 and 1 set, so both flags below must read 1. The empty title
  // is only a filler, as this test compares the tree alone.
  Golden g{nullptr, {0x80, 0x00, 0, 0, 0, 0, 2, 0}, {0x03, 0x00}, "", nullptr, {}};
  std::string text, tree;
  ComPtr<IParseResult> result;
  ASSERT_TRUE(Decode(g, true, &text, std::addressof(result), &tree));
  // The whole dump is compared, so the order of the rows, the two spaces of indentation per level,
  // the bracketed heading and the final line end are all part of the expectation.
  EXPECT_EQ(tree,
            "bmRequestType: 0x80\n"
            "  Direction: Device-to-host\n"
            "  Type: Standard\n"
            "  Recipient: Device\n"
            "bRequest: 0 (GET_STATUS)\n"
            "wValue: 0x0000\n"
            "wIndex: 0x0000\n"
            "wLength: 2\n"
            "[Device status]\n"
            "  Device status: 0x0003\n"
            "    Self-powered: 1\n"
            "    Remote wakeup: 1\n");
}

// Every read that stops before bLength, at every byte, still gives a title and no node without
// one; the rows hold only the bytes there are.
TEST_F(StandardGoldenTest, EveryShortReadHasATitle) {
  // In every row the first byte equals the number of bytes listed. New rows must keep this,
  // because the title takes its total from bLength while the check below uses the size of the
  // vector; a 7-byte row starting with 0x08 would be a short read even at full length.
  const std::pair<const char*, Bytes> whole[] = {
      {"StdDesc_DeviceDescriptor", {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40, 0xAC, 0x05, 0xA8, 0x12, 0, 1, 1, 2, 3, 1}},
      {"StdDesc_ConfigDescriptor", {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32}},
      {"StdDesc_OtherSpeedConfigurationDescriptor", {0x09, 0x07, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA}},
      {"StdDesc_InterfaceDescriptor", {0x09, 0x04, 0x00, 0x01, 0x02, 0x08, 0x06, 0x50, 0x00}},
      {"StdDesc_EndpointDescriptor", {0x07, 0x05, 0x81, 0x01, 0x00, 0x14, 0x01}},
      {"StdDesc_IADescriptor", {0x08, 0x0B, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00}},
      {"StdDesc_DeviceQualifierDescriptor", {0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00}},
      {"StdDesc_String0", {0x06, 0x03, 0x09, 0x04, 0x11, 0x04}},
      {"StdDesc_StringX", {0x0A, 0x03, 'U', 0, 'S', 0, 'B', 0, '!', 0}},
      {"StdDesc_BOSDescriptor", {0x05, 0x0F, 0x16, 0x00, 0x02}},
      {"StdDesc_DeviceCapability", {0x07, 0x10, 0x02, 0x06, 0x00, 0x00, 0x00}},
      {"StdDesc_DeviceCapability", {0x0A, 0x10, 0x03, 0x00, 0x0E, 0x00, 0x01, 0x0A, 0xFF, 0x07}},
      {"StdDesc_DeviceCapability", {0x14, 0x10, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"StdDesc_DeviceCapability",
       {0x18, 0x10, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 1, 1, 1}},
      {"StdDesc_DeviceCapability", {0x06, 0x10, 0x0A, 0x00, 0x11, 0x22}},
      {"UnknownDescriptor", {0x08, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
      // Class-specific descriptors.
      {"AC_HeaderDescriptor", {0x09, 0x24, 0x01, 0x00, 0x01, 0x27, 0x00, 0x01, 0x01}},
      {"AC_InputTerminalDescriptor", {0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00}},
      {"AC_FeatureUnitDescriptor", {0x0A, 0x24, 0x06, 0x02, 0x01, 0x01, 0x01, 0x02, 0x02, 0x00}},
      {"AS_IsoEndpointDescriptor", {0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00}},
      {"AC2_ClockSourceDescriptor", {0x08, 0x24, 0x0A, 0x29, 0x03, 0x07, 0x00, 0x00}},
      {"CDC_HeaderDescriptor", {0x05, 0x24, 0x00, 0x10, 0x01}},
      {"CDC_UnionDescriptor", {0x05, 0x24, 0x06, 0x00, 0x01}},
      {"HID_Descriptor", {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00}},
      {"Hub_Descriptor", {0x09, 0x29, 0x04, 0xE9, 0x00, 0x32, 0x64, 0x00, 0xFF}},
      {"VC_HeaderDescriptor", {0x0D, 0x24, 0x01, 0x00, 0x01, 0x4D, 0x00, 0x80, 0xC3, 0xC9, 0x01, 0x01, 0x01}},
  };
  for (const auto& [table, bytes] : whole) {
    // Starts at one byte, so bLength is always there, and goes up to the complete descriptor,
    // which has to meet the same title and tree checks apart from the count.
    for (size_t n = 1; n <= bytes.size(); ++n) {
      // The first n bytes become a single segment with no data stage. The title is left empty
      // because the checks below look for patterns in it and not for one exact text.
      const Golden g{table, Bytes(bytes.begin(), bytes.begin() + n), {}, "", nullptr, {}};
      SCOPED_TRACE(std::string(table) + " " + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes");
      std::string text, tree;
      ComPtr<IParseResult> result;
      ASSERT_TRUE(Decode(g, true, &text, std::addressof(result), &tree));
      EXPECT_FALSE(text.empty()) << tree;
      // Headings are dumped in brackets, as in "[Device status]", so "[]" would be a node that got
      // no title.
      EXPECT_EQ(tree.find("[]"), std::string::npos) << tree;
      // None of these descriptors has a percent sign in its expected title, so one would be a
      // format mark left unfilled.
      EXPECT_EQ(text.find('%'), std::string::npos) << text;
      // A cut read has to admit it in one of two forms: "(4 of 18 bytes)", or "first 8 bytes"
      // where enough arrived for a device descriptor to show real fields. A complete read is
      // exempt, having nothing to count.
      if (n < bytes.size()) {
        EXPECT_TRUE(text.find(" of " + std::to_string(bytes.size()) + " bytes") != std::string::npos ||
                    text.find("first " + std::to_string(n) + " bytes") != std::string::npos)
            << text;
      }
    }
  }
  // Short reads are ordinary input: none of the prefixes above may leave an entry here.
  EXPECT_TRUE(Observed().empty()) << Observed().front();

  // The three bytes a data stage left of an 8-byte descriptor: their rows and nothing more.
  const Golden cut{"UnknownDescriptor", {0x08, 0x25, 0x01}, {}, "", nullptr, {}};
  std::string text, tree;
  ComPtr<IParseResult> result;
  ASSERT_TRUE(Decode(cut, true, &text, std::addressof(result), &tree));
  EXPECT_EQ(text, "Descriptor type 0x25 (3 of 8 bytes)");
  // bLength still shows the announced 8 although three bytes came. The first two bytes have rows
  // of their own, so the data row is left with just the third.
  EXPECT_EQ(tree, "bLength: 8\nbDescriptorType: 0x25\nData: 0x01\n");
}

// Cut descriptors: the title says how many of their bytes there are (after the title a line set,
// or alone where a class-specific descriptor is titled only at its end), and the field the bytes
// stop inside keeps a row with the bytes there are.
TEST_F(StandardGoldenTest, CutDescriptorsShowTheirCountAndTheBytesThereAre) {
  // A data stage that ends 3 bytes into an endpoint's audio descriptor, and fields the bytes stop
  // inside (class-specific and standard).
  const struct {
    // Supplies the input and the exact title; its list text and values are not looked at in this
    // test.
    Golden golden;
    // The expected dump, or an empty string to leave the tree uncompared. A field cut in the
    // middle shows the bytes it has as bare hex digits: wTotalLength with only 0x22 present reads
    // "22 (1 of 2 bytes)", not decimal 34.
    const char* tree;
  } cut[] = {
      {{"AS_IsoEndpointDescriptor", {0x07, 0x25, 0x01}, {}, "Descriptor (3 of 7 bytes)", nullptr, {}},
       "bLength: 7\nbDescriptorType: 0x25\nbDescriptorSubtype: 0x01\n"},
      {{"CDC_HeaderDescriptor", {0x05, 0x24, 0x00, 0x10}, {}, "Descriptor (4 of 5 bytes)", nullptr, {}},
       "bFunctionLength: 5\nbDescriptorType: 0x24\nbDescriptorSubtype: 0x00 (Header)\nbcdCDC: 10 (1 of 2 bytes)\n"},
      {{"AC2_ClockSourceDescriptor", {0x08, 0x24, 0x0A, 0x29, 0x03}, {}, "Clock source 41 (Internal programmable) (5 of 8 bytes)", nullptr, {}},
       ""},
      {{"StdDesc_ConfigDescriptor", {0x09, 0x02, 0x22}, {}, "Configuration descriptor (3 of 9 bytes)", nullptr, {}},
       "bLength: 9\nbDescriptorType: 2\nwTotalLength: 22 (1 of 2 bytes)\n"},
  };
  for (const auto& c : cut) {
    std::string text, tree;
    ComPtr<IParseResult> result;
    ASSERT_TRUE(Decode(c.golden, true, &text, std::addressof(result), &tree));
    EXPECT_EQ(text, c.golden.text);
    // The clock source row has an empty tree and so is checked by its title only: there the bytes
    // reach far enough to name the unit, 0x29 being 41.
    if (*c.tree) {
      EXPECT_EQ(tree, c.tree);
    }
  }
}

// The steps build on each other: lookups on the first load, then a second load, then the release.
// Anything that needs a loaded description has to stand before the release.
TEST_F(StandardGoldenTest, ClassEntryLookups) {
  const uint8_t billboard[3] = {0x11, 0, 0};
  ComPtr<IClassVendorSpecific> specific;
  ASSERT_TRUE(FindClassSpecific(billboard, &specific));  // the generic one answers for a class no file describes
  EXPECT_STREQ(specific->GetName(), "Standard");
  SpecKey key;
  EXPECT_TRUE(specific->GetSpecKey(&key));
  // The key is that of the entry that answered, not of the class asked for: 0 where the lookup was
  // given 0x11.
  EXPECT_EQ(key.classCode, 0);
  EXPECT_EQ(key.vendorId, 0xFFFF);

  // Descriptor chains of the generic definition.
  ComPtr<IRequestParserHolder> holder;
  // The bytes start at the descriptor type, with no bLength in front: 0x05 is an endpoint
  // descriptor, which the generic definition knows. Type 0x24 below is class-specific and has no
  // parser in it.
  auto cursor = MakeMemoryCursor({0x05, 0x81, 0x02, 0x40, 0x00, 0x00});
  EXPECT_TRUE(specific->FindDescriptorParser(*cursor, &holder));
  auto unknown = MakeMemoryCursor({0x24, 0x01});
  EXPECT_FALSE(specific->FindDescriptorParser(*unknown, &holder));

  // Display strings for the program.
  std::string text;
  EXPECT_TRUE(EvaluateExpressionWithArg(&text, "@class_string", 3));
  EXPECT_EQ(text, "03h (HID)");
  // The first argument is the value shown; a value without a known name comes out as the bare hex
  // number, with no parentheses after it.
  EXPECT_TRUE(EvaluateExpressionWithArgs(&text, "@subclass_string", 6, 8));
  EXPECT_EQ(text, "06h");
  // Decimal 1133 is 0x046D, so the argument arrives as a number and the hex form is made by the
  // expression.
  EXPECT_TRUE(EvaluateExpressionWithArg(&text, "@vendor_string", 1133));
  EXPECT_EQ(text, "046Dh (Logitech, Inc.)");
  EXPECT_TRUE(EvaluateExpressionWithArg(&text, "@product_id_string", 0xC52B));
  EXPECT_EQ(text, "C52Bh");
  // An unknown word is an error here, not a new binder in the loaded description.
  EXPECT_FALSE(EvaluateExpressionWithArg(&text, "@no_such_word", 1));
  // The string still held "C52Bh" from the call before, so this shows that a failed evaluation
  // clears its output.
  EXPECT_EQ(text, "");
  ComPtr<IEnumSupportedClasses> classes;
  EXPECT_TRUE(GetSupportedClasses(&classes));

  // A cached table is looked up again after the description was loaded anew.
  CachedTable cache;
  ComPtr<IParseResult> r;
  const Bytes setup{0x00, 0x05, 7, 0, 0, 0, 0, 0};
  // The first call finds the table by name and leaves it in the cache, which the next lines depend
  // on.
  ASSERT_TRUE(RunTableByCachedName("StdReq_SetAddress", &cache, MakeSegments({setup}), nullptr, nullptr, &r));
  // Holding a reference keeps the old table alive across the reload. Without it the new table
  // could be placed at the freed address, and the pointer comparison below could fail although the
  // lookup was done again.
  ComPtr<IParseTable> first = cache.table;
  ASSERT_TRUE(LoadDescription(dir_, kLanguageDefault, kRootDescriptionName));
  // The same cache is passed on purpose: it still holds the table of the earlier load, which must
  // not be used again.
  ASSERT_TRUE(RunTableByCachedName("StdReq_SetAddress", &cache, MakeSegments({setup}), nullptr, nullptr, &r));
  EXPECT_NE(cache.table.Get(), first.Get());
  EXPECT_STREQ(r->GetText(), "SET_ADDRESS(7)");

  // A holder after the description was released answers false.
  const RequestKey setAddress = 0x0500;
  // The holder has to be fetched while a description is loaded, so that the call after the release
  // tests the holder and not a failed lookup. The class entry used here was found before the
  // second load and still answers.
  ASSERT_TRUE(specific->GetRequestParser(&setAddress, &holder));
  ReleaseDescription();
  // All three ways in, a holder kept from before, a class lookup and a run by name, must answer
  // false once nothing is loaded.
  EXPECT_FALSE(holder->Run(MakeSegments({setup}), nullptr, nullptr, &r));
  EXPECT_FALSE(FindClassSpecific(billboard, &specific));
  EXPECT_FALSE(RunTableByName("StdReq_SetAddress", MakeSegments({setup}), nullptr, nullptr, &r));
}

}  // namespace
