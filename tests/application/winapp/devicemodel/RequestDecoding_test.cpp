// Requests decoded through device snapshots and the shipped description: the one-line text and
// the rows of the detail tree for every routing path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/win/report.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"

using namespace UsbDB;
using namespace devmodeltest;

namespace {

// An 18-byte device descriptor. Two-byte fields come low byte first: 34 12 is vendor 0x1234 and 78
// 56 is product 0x5678. The string numbers are 1 for the manufacturer and 2 for the product, and
// endpoint 0 takes 0x40 = 64 bytes.
const char* kDeviceDescriptor = "12 01 00 02 00 00 00 40 34 12 78 56 00 01 01 02 00 01";
// Configuration 1: HID interface 0 (HID descriptor, endpoint 0x81) and mass-storage interface 1
// (endpoints 0x02 and 0x82).
const char* kConfiguration =
    "09 02 3E 00 02 01 00 80 32"
    " 09 04 00 00 01 03 01 02 00"
    " 09 21 11 01 00 01 22 3F 00"
    " 07 05 81 03 08 00 0A"
    " 09 04 01 00 02 08 06 50 00"
    " 07 05 02 02 00 02 00"
    " 07 05 82 02 00 02 00";

// A null key selects the class entry that is tied to no class. Interfaces made without a
// definition of their own decode through it.
ComPtr<DescParse::IClassVendorSpecific> Generic() {
  ComPtr<DescParse::IClassVendorSpecific> specific;
  DescParse::FindClassSpecific(nullptr, &specific);
  return specific;
}

ComPtr<IUsbEndpoint> Endpoint(BYTE address, int32_t type) {
  ComPtr<IUsbEndpoint> e;
  EXPECT_TRUE(CreateUsbEndpointSS(address, type, 1, &e));
  return e;
}

// Builds an interface with alternate setting 0 and a set around it. The endpoints come by value
// because the creator takes them over. When Generic() is used as the fallback, its temporary lives
// until the creator has returned, so the raw pointer is valid throughout the call.
ComPtr<IUsbInterfaceSet> InterfaceSet(BYTE number, BYTE cls, std::vector<ComPtr<IUsbEndpoint>> endpoints,
                                      DescParse::IClassVendorSpecific* specific = nullptr) {
  ComPtr<IUsbInterface> i;
  EXPECT_TRUE(CreateUsbInterfaceSS(number, 0, ClassCodes{cls, 0, 0}, specific ? specific : Generic().Get(), nullptr, number,
                                   endpoints, &i));
  ComPtr<IUsbInterfaceSet> set;
  EXPECT_TRUE(CreateUsbInterfaceSetSS(number, i.Get(), &set));
  return set;
}

// The device most rows run against: interface 0 of class 3 with 0x81, and interface 1 of class 8
// with 0x02 and 0x82. These must agree with the addresses and interface numbers in the requests,
// since routing goes by them.
ComPtr<IUsbDevice> TestDevice(uint16_t bcdUSB = 0x0200) {
  std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
  sets[0] = InterfaceSet(0, 3, {Endpoint(0x81, kTransferInterrupt)});
  sets[1] = InterfaceSet(1, 8, {Endpoint(0x02, kTransferBulk), Endpoint(0x82, kTransferBulk)});
  ComPtr<IUsbConfiguration> config;
  EXPECT_TRUE(CreateUsbConfigurationSS(2, 1, sets, &config));
  ComPtr<IUsbStringListBuilder> strings;
  EXPECT_TRUE(CreateUsbStringList(&strings));
  // String 1 in language 0x0409 is "ACME": length 0x0A = 10, type 3, then four two-byte
  // characters. String 2 is left out, so a manufacturer shows as "1(ACME)" but a product as plain
  // "2".
  strings->AddString(1, 0x0409, ByteEnum(Hex("0A 03 41 00 43 00 4D 00 45 00")).Get());
  ComPtr<IUsbDevice> device;
  EXPECT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{bcdUSB, 0, 0, 0, 0x1234, 0x5678, 0x0100}, strings.Get(), config.Get(),
                                nullptr, &device));
  return device;
}

struct Decoded {
  // Starts as a failure, so a result that was never filled in can't pass for a success.
  HRESULT hr = E_FAIL;
  std::string text;
  std::vector<std::string> lines;
};

Decoded Decode(IUsbDevice* device, const Bytes& setup, const Bytes& data, bool tree = true) {
  Decoded d;
  pelmor::Bstr text;
  ComPtr<IUsbSetupContentsTree> t;
  // With tree false the device gets a null tree pointer, which asks for the text alone; lines then
  // stays empty because Lines accepts a null tree. No walker is passed, so extended readers don't
  // take part.
  d.hr = device->DecodeRequest(Transfer(setup, data).Get(), nullptr, &text, tree ? &t : nullptr);
  d.text = text.Utf8();
  d.lines = Lines(t.Get());
  return d;
}

// Compares whole lines, leading blanks included, so a row at the wrong depth counts as missing.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

class RequestDecoding : public DescribedTest {};

// One request with what it must show. An empty data string means that there is no data stage.
struct Row {
  const char* name;
  const char* setup;
  const char* data;
  const char* text;
  std::vector<std::string> lines;  // lines the tree must hold (label|value, indented by depth)
};

TEST_F(RequestDecoding, EveryRoutingRowGivesItsTextAndRows) {
  // A setup packet is bmRequestType, bRequest, then wValue, wIndex and wLength, each low byte
  // first. "80 06 01 03 09 04 FF 00" is thus GET_DESCRIPTOR with wValue 0x0301 (type 3, string 1),
  // language 0x0409 and length 255. The listed lines are a selection: the tree may hold more, and
  // their order isn't checked here.
  const Row rows[] = {
      {"device descriptor",
       "80 06 00 01 00 00 12 00",
       kDeviceDescriptor,
       "GET_DESCRIPTOR(DEVICE, 0, length 18)",
       {"Request contents", " bmRequestType|0x80", " Device descriptor (USB 2.00, VID 0x1234, PID 0x5678)",
        "  bcdUSB|0x0200", "  idVendor|0x1234 (Brain Actuated Technologies)", "  iManufacturer|1(ACME)", "  iProduct|2"}},
      {"string 0", "80 06 00 03 00 00 FF 00", "04 03 09 04", "GET_DESCRIPTOR(STRING, 0, length 255)",
       {" String descriptor 0 (1 language IDs)"}},
      {"string 1", "80 06 01 03 09 04 FF 00", "0A 03 41 00 43 00 4D 00 45 00", "GET_DESCRIPTOR(STRING, 1, length 255)",
       {" String descriptor \"ACME\"", "  bString|ACME"}},
      {"device qualifier", "80 06 00 06 00 00 0A 00", "0A 06 00 02 00 00 00 40 01 00",
       "GET_DESCRIPTOR(DEVICE_QUALIFIER, 0, length 10)", {" Device qualifier descriptor (USB 2.00, 1 configurations)"}},
      {"other speed", "80 06 00 07 00 00 09 00", "09 07 3E 00 02 01 00 80 32",
       "GET_DESCRIPTOR(OTHER_SPEED_CONFIGURATION, 0, length 9)",
       {" Other-speed configuration descriptor (value 1, 2 interfaces)"}},
      {"BOS with its capability", "80 06 00 0F 00 00 0C 00", "05 0F 0C 00 01 07 10 02 02 00 00 00",
       "GET_DESCRIPTOR(BOS, 0, length 12)",
       {" BOS descriptor (total length 12, 1 capabilities)", " USB 2.0 extension capability (LPM supported)",
        "    Link power management|1"}},
      {"configuration walk", "80 06 00 02 00 00 3E 00", kConfiguration, "GET_DESCRIPTOR(CONFIGURATION, 0, length 62)",
       {" Configuration descriptor (value 1, 2 interfaces)",
        "  Interface descriptor (interface 0, alternate setting 0, class 0x03)",
        "   HID descriptor (HID 1.11, report descriptor 63 bytes)",
        "   Endpoint descriptor (0x81 IN Interrupt)",
        "  Interface descriptor (interface 1, alternate setting 0, class 0x08)",
        "   Endpoint descriptor (0x02 OUT Bulk)",
        "   Endpoint descriptor (0x82 IN Bulk)"}},
      {"interface descriptor: hex rows only", "80 06 00 04 00 00 09 00", "09 04 00 00 01 03 01 02 00",
       "GET_DESCRIPTOR(INTERFACE, 0, length 9)", {"  Remaining data| 09 04 00 00 01 03 01 02", "  Remaining data| 00"}},
      {"endpoint descriptor: hex rows only", "80 06 00 05 00 00 07 00", "07 05 81 03 08 00 0A",
       "GET_DESCRIPTOR(ENDPOINT, 0, length 7)", {"  Remaining data| 07 05 81 03 08 00 0A"}},
      {"set descriptor", "00 07 01 03 09 04 04 00", "04 03 41 00", "SET_DESCRIPTOR(STRING, 1, length 4)",
       {" String descriptor \"A\""}},
      {"standard device request by the device's class entry", "00 05 07 00 00 00 00 00", "", "SET_ADDRESS(7)",
       {" wValue (device address)|7"}},
      {"interface request through the configuration", "01 0B 01 00 01 00 00 00", "",
       "SET_INTERFACE(Interface 1, alternate setting 1)", {}},
      {"endpoint request through the interface's endpoint", "82 00 00 00 82 00 02 00", "00 00",
       "GET_STATUS(Endpoint) = 0x0000", {}},
      {"0x81 GET_DESCRIPTOR is no standard descriptor request", "81 06 00 22 00 00 3F 00", "05 01 09 02",
       "Standard request 0x06 (wValue 0x2200, wIndex 0x0000)", {"  Remaining data| 05 01 09 02"}},
      {"unknown request: data as 8-byte hex rows, the last shorter", "C0 01 00 00 00 00 0A 00",
       "00 01 02 03 04 05 06 07 08 09", "Vendor request 0x01 (wValue 0x0000, wIndex 0x0000)",
       {"  Remaining data| 00 01 02 03 04 05 06 07", "  Remaining data| 08 09"}},
  };
  ComPtr<IUsbDevice> device = TestDevice();
  for (const Row& row : rows) {
    // Adds the row's name to a failure inside this pass, since the rows share the same source
    // lines.
    SCOPED_TRACE(row.name);
    const Decoded d = Decode(device.Get(), Hex(row.setup), Hex(row.data));
    EXPECT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.text, row.text);
    for (const std::string& line : row.lines) EXPECT_TRUE(Has(d.lines, line)) << line << "\n" << Joined(d.lines);
    // Without a tree the text is the same.
    const Decoded plain = Decode(device.Get(), Hex(row.setup), Hex(row.data), false);
    EXPECT_EQ(plain.text, d.text);
    // So is the text of the stages.
    pelmor::Bstr text;
    ComPtr<IUsbSetupContentsTree> tree;
    std::vector<ComPtr<IDataChunk>> stages = {Stage(Hex(row.setup))};
    // The data is cut after three bytes, so fields have to be read across a transaction boundary:
    // in the device descriptor bcdUSB lies at offsets 2 and 3, one byte in each run. A row without
    // data gets no second stage, which matches what Transfer does.
    if (*row.data) stages.push_back(Stage(Hex(row.data), {3, 100}));
    ASSERT_EQ(device->DecodeSetup(Stages(stages).Get(), &text, &tree), S_OK);
    EXPECT_EQ(text.Utf8(), d.text);
    // DecodeSetup and DecodeRequest take the same request in two forms, and both must give the
    // same rows in the same order.
    EXPECT_EQ(Lines(tree.Get()), d.lines);
  }
}

TEST_F(RequestDecoding, TheConfigurationWalkNestsAndFollowsEachNodeWithItsUnreadBytes) {
  ComPtr<IUsbDevice> device = TestDevice();
  // An interface association and the interfaces are siblings; a descriptor with bytes beyond its
  // table is followed by their hex rows.
  const Decoded d = Decode(device.Get(), Hex("80 06 00 02 00 00 2D 00"),
                           Hex("09 02 2D 00 02 01 00 80 32"
                               " 08 0B 00 02 02 02 01 00"
                               " 0A 04 00 00 01 02 02 01 00 EE"
                               " 07 05 83 03 10 00 08"
                               " 09 04 01 00 00 0A 00 00 00"));
  ASSERT_EQ(d.hr, S_OK);
  // Lines without a bar are the nodes, so this keeps the structure and drops the value rows.
  const std::vector<std::string> nodes = [&] {
    std::vector<std::string> out;
    for (const auto& l : d.lines)
      if (l.find('|') == std::string::npos) out.push_back(l);
    return out;
  }();
  // The entry of two blanks is the untitled node with the unread byte of interface 0. It stands
  // after the endpoint because that endpoint is nested in the interface, and the unread bytes
  // follow the interface node as a whole.
  EXPECT_EQ(nodes, (std::vector<std::string>{
                       "Request contents",
                       " Configuration descriptor (value 1, 2 interfaces)",
                       "  Interface association descriptor (interfaces 0 to 1)",
                       "  Interface descriptor (interface 0, alternate setting 0, class 0x02)",
                       "   Endpoint descriptor (0x83 IN Interrupt)",
                       "  ",
                       "  Interface descriptor (interface 1, alternate setting 0, class 0x0A)",
                   }))
      << Joined(d.lines);
  // The interface descriptor gives its length as 0x0A = 10, but its table takes 9 bytes, so EE is
  // left over. The row is one level below the untitled node.
  EXPECT_TRUE(Has(d.lines, "   Remaining data| EE")) << Joined(d.lines);
}

TEST_F(RequestDecoding, ShortReadsBosCapabilitiesAndCutDescriptorsHaveTitledNodes) {
  ComPtr<IUsbDevice> device = TestDevice();
  auto nodes = [](const Decoded& d) {
    std::vector<std::string> out;
    for (const auto& l : d.lines)
      if (l.find('|') == std::string::npos) out.push_back(l);
    return out;
  };
  // The 8-byte first read of the device descriptor.
  Decoded d = Decode(device.Get(), Hex("80 06 00 01 00 00 08 00"), Hex("12 01 00 02 00 00 00 40"));
  ASSERT_EQ(d.hr, S_OK);
  // Eight bytes end with the packet size at offset 7, 0x40 = 64. The vendor and product numbers
  // come later in the descriptor, so the title names the packet size and how much was read.
  EXPECT_EQ(nodes(d), (std::vector<std::string>{"Request contents",
                                                " Device descriptor (USB 2.00, EP0 64 bytes, first 8 bytes)"}))
      << Joined(d.lines);
  // A BOS descriptor with a USB 2.0 extension, a SuperSpeed USB, a Container ID, a Platform and a
  // capability of a type described nowhere: one titled node each, after the header's.
  d = Decode(device.Get(), Hex("80 06 00 0F 00 00 50 00"),
             Hex("05 0F 50 00 05"
                 " 07 10 02 1E 04 00 00"
                 " 0A 10 03 00 0E 00 01 0A FF 07"
                 " 14 10 04 00 78 56 34 12 BC 9A F0 DE 01 23 45 67 89 AB CD EF"
                 " 18 10 05 00 38 B6 08 34 A9 09 A0 47 8B FD A0 76 88 15 B6 65 00 01 01 01"
                 " 06 10 0A 00 11 22"));
  ASSERT_EQ(d.hr, S_OK);
  // In the identifiers the first three groups are stored low byte first and the rest in order: 78
  // 56 34 12, BC 9A, F0 DE, 01 23 ... reads 12345678-9ABC-DEF0-0123-... The last capability has no
  // table of its own, so its title gives its type number and length.
  EXPECT_EQ(nodes(d), (std::vector<std::string>{
                          "Request contents",
                          " BOS descriptor (total length 80, 5 capabilities)",
                          " USB 2.0 extension capability (LPM supported)",
                          " SuperSpeed USB capability (speeds 0x000E)",
                          " Container ID capability (12345678-9ABC-DEF0-0123-456789ABCDEF)",
                          " Platform capability (3408B638-09A9-47A0-8BFD-A0768815B665)",
                          " Device capability 0x0A (SuperSpeed Plus, 6 bytes)",
                      }))
      << Joined(d.lines);
  // The attributes 1E 04 00 00 are 0x0000041E. Bits 8 to 11 hold the baseline value, here 4, and
  // bit 1 is the LPM support named in the title.
  EXPECT_TRUE(Has(d.lines, "    Baseline BESL|4")) << Joined(d.lines);
  EXPECT_TRUE(Has(d.lines, "  PlatformCapabilityUUID|3408B638-09A9-47A0-8BFD-A0768815B665")) << Joined(d.lines);
  // A configuration whose data stage ends 5 bytes into an 8-byte class-specific descriptor.
  d = Decode(device.Get(), Hex("80 06 00 02 00 00 FF 00"),
             Hex("09 02 15 00 01 01 00 80 32"
                 " 09 04 00 00 00 FE 01 01 00"
                 " 08 25 01"));
  ASSERT_EQ(d.hr, S_OK);
  // The last descriptor says 8 bytes, but the data ends after 08 25 01, so 3 are there. The cut
  // piece still gets a node, and it is the last one because nothing follows.
  EXPECT_EQ(nodes(d).back(), "   Descriptor type 0x25 (3 of 8 bytes)") << Joined(d.lines);
  // Length and type are already told by the title, so the row shows just the one byte after them.
  EXPECT_TRUE(Has(d.lines, "    Data|0x01")) << Joined(d.lines);
  // The same in an audio control interface: its header descriptor, cut inside wTotalLength.
  d = Decode(device.Get(), Hex("80 06 00 02 00 00 FF 00"),
             Hex("09 02 1B 00 01 01 00 80 32"
                 " 09 04 00 00 00 01 01 00 00"
                 " 09 24 01 00 01 27"));
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(nodes(d).back(), "   Descriptor (6 of 9 bytes)") << Joined(d.lines);
  // The field takes two bytes at offsets 5 and 6, and the data stops after the first. The row
  // shows the byte that is there as it stands, 27, with a note of how much of the field was read.
  EXPECT_TRUE(Has(d.lines, "    wTotalLength|27 (1 of 2 bytes)")) << Joined(d.lines);
}

TEST_F(RequestDecoding, ADamagedConfigurationEndsTheWalk) {
  ComPtr<IUsbDevice> device = TestDevice();
  // The cases are a zero length after a good header, a header cut at three bytes, a length of 255
  // with five bytes present, a lone zero, and a length of 1, which is shorter than a descriptor's
  // own two-byte head. A walk that moved on by a length of 0 would stand still.
  for (const char* data : {"09 02 3E 00 02 01 00 80 32 00 00 00 00 01", "09 02 FF", "FF 02 09 04 00", "00", "01 01 01"}) {
    SCOPED_TRACE(data);
    const Decoded d = Decode(device.Get(), Hex("80 06 00 02 00 00 FF 00"), Hex(data));
    EXPECT_EQ(d.hr, S_OK);
    // The text is made from the setup packet, where FF 00 is 255, so damage in the data doesn't
    // change it.
    EXPECT_EQ(d.text, "GET_DESCRIPTOR(CONFIGURATION, 0, length 255)");
  }
}

TEST_F(RequestDecoding, FewerThanEightSetupBytesFail) {
  ComPtr<IUsbDevice> device = TestDevice();
  pelmor::Bstr text;
  ComPtr<IUsbSetupContentsTree> tree;
  // Seven bytes leave wLength without its high byte. Both entry points must refuse such a request
  // and leave the tree pointer empty.
  EXPECT_EQ(device->DecodeRequest(Transfer(Hex("80 06 00 01 00 00 12"), {}).Get(), nullptr, &text, &tree), E_FAIL);
  EXPECT_FALSE(tree);
  EXPECT_EQ(device->DecodeSetup(Stages({Stage(Hex("80 06 00 01 00 00 12"))}).Get(), &text, &tree), E_FAIL);
  EXPECT_FALSE(tree);
}

// A definition whose request parser answers with a text naming the interface it belongs to.
class MarkingSpec : public RCObjectRootEx<RCObjectMultiThreadModel>, public DescParse::IClassVendorSpecific {
 public:
  bool Setup(const std::string& mark) {
    mark_ = mark;
    return true;
  }
  // The key is made when asked for, so it follows classCode, which Marking sets after the object
  // was created.
  bool GetSpecKey(DescParse::SpecKey* out) override {
    *out = DescParse::SpecKey{classCode, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF};
    return true;
  }
  const char* GetName() override { return mark_.c_str(); }
  // Hands out a reference of its own to the reader and keeps the member. Without a reader it
  // answers false, and the request is then decoded from its own bytes alone.
  bool GetRequestReader(const DescParse::RequestKey*, pelmor::sdk::IRequestReaderEx** out) override {
    if (!reader) return false;
    *out = ComPtr<pelmor::sdk::IRequestReaderEx>(reader).Detach();
    return true;
  }
  // Set directly by a test, and this has to happen before the request is decoded.
  ComPtr<pelmor::sdk::IRequestReaderEx> reader;
  // Answers the key 0x00A1 alone, which fits the tests' requests that begin A1 00. For others,
  // such as 21 22, it gives false, so a text for them must come from elsewhere.
  bool GetRequestParser(const DescParse::RequestKey* key, DescParse::IRequestParserHolder** out) override {
    if (*key != 0x00A1) return false;
    return RCObject2<Holder, std::string>::Create(out, mark_);
  }
  bool FindDescriptorParser(const DescParse::DataCursor&, DescParse::IRequestParserHolder**) override { return false; }
  // Recognises data on endpoint 0x82 only, when the owning interface maps that endpoint as bulk.
  bool AnalyzeCommand(CmdStructAnalyzeContext* context, DescParse::StringSource*, DescParse::ContentsNodePtr* tree,
                      DescParse::IParseResult** result) override {
    // The owner check makes the answer depend on the endpoint map being handed over: with the
    // right address but no owner, or with an owner that doesn't list 0x82 as bulk, nothing is
    // recognised.
    if (context->address != 0x82 || !context->owner || context->owner->GetEndpointAttributes(0x82) != kTransferBulk)
      return false;
    // An empty node is enough for the caller to build a tree. The name that the tree shows is the
    // text of the result.
    if (tree) *tree = std::make_shared<DescParse::ContentsNode>();
    return RCObject2<Result, std::string>::Create(result, mark_ + " command");
  }
  bool EnumEndpointTypes(std::vector<ComPtr<IEndpointType>>*) override { return false; }
  bool FindEndpointType(const char*, IEndpointType**) override { return false; }
  // A starting value that Marking overwrites with the class its caller wants.
  BYTE classCode = 7;

 private:
  class Result : public RCObjectRootEx<RCObjectMultiThreadModel>, public DescParse::IParseResult {
   public:
    bool Setup(const std::string& text) {
      text_ = text;
      return true;
    }
    // Everything but the text is refused or zero, so a test that uses this result can depend on
    // GetText alone.
    bool GetValue(const char*, uint32_t*) override { return false; }
    // The pointer leads into text_, so it is valid as long as the result object lives.
    const char* GetText() override { return text_.c_str(); }
    uint32_t GetConsumedLength() override { return 0; }
    bool GetTableFlag() override { return false; }
    bool GetRootFrame(DescParse::IFramePointer**) override { return false; }
    bool AttachToParent(DescParse::IParseResult*) override { return false; }

   private:
    std::string text_;
  };
  class Holder : public RCObjectRootEx<RCObjectMultiThreadModel>, public DescParse::IRequestParserHolder {
   public:
    bool Setup(const std::string& text) {
      text_ = text;
      return true;
    }
    // The text, with the number of bytes of every segment after it.
    bool Run(const DescParse::DataSegments& segments, DescParse::StringSource*, DescParse::ContentsNodePtr* tree,
             DescParse::IParseResult** result) override {
      if (tree) *tree = std::make_shared<DescParse::ContentsNode>();
      std::string text = text_;
      // Starts at 1 because segment 0 is the setup packet. With a data stage of two bytes and a
      // reader's chunk of three, "storage" becomes "storage +2 +3"; a request without data keeps
      // the bare mark.
      for (size_t i = 1; i < segments.Count(); ++i) text += " +" + std::to_string(segments.At(i)->Total());
      return RCObject2<Result, std::string>::Create(result, text);
    }
    bool RunWithParent(const DescParse::DataSegments& s, DescParse::StringSource* strings,
                       DescParse::ContentsNodePtr* tree, DescParse::IParseResult*,
                       DescParse::IParseResult** result) override {
      // The parent result is ignored, so both ways of running the parser give the same text.
      return Run(s, strings, tree, result);
    }

   private:
    std::string text_;
  };
  std::string mark_;
};

ComPtr<MarkingSpec> Marking(const std::string& mark, BYTE cls) {
  MarkingSpec* s = nullptr;
  EXPECT_TRUE((RCObject2<MarkingSpec, std::string>::Create(&s, mark)));
  // Setup takes the mark alone, so the class is filled in here, before the object is given to an
  // interface.
  s->classCode = cls;
  return ComPtr<MarkingSpec>::Attach(s);
}

TEST_F(RequestDecoding, APrinterOnlyConfigurationFindsGetDeviceIdByTheHighByteOfWIndex) {
  // Interface 0 is a printer (class 7) in both configurations, and just the class of interface 1
  // varies. Each interface has its own mark, so the decoded text tells which one the request
  // reached.
  auto build = [](BYTE otherClass) {
    std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
    sets[0] = InterfaceSet(0, 7, {}, Marking("printer 0", 7).Get());
    sets[1] = InterfaceSet(1, otherClass, {}, Marking("other 1", otherClass).Get());
    ComPtr<IUsbConfiguration> config;
    EXPECT_TRUE(CreateUsbConfigurationSS(2, 1, sets, &config));
    return config;
  };
  // The vendor-specific class 0xFF beside a printer still counts as printer-only, while class 1
  // doesn't.
  ComPtr<IUsbConfiguration> printer = build(0xFF), mixed = build(1);
  EXPECT_TRUE(IsPrinterOnlyConfiguration(printer.Get()));
  EXPECT_FALSE(IsPrinterOnlyConfiguration(mixed.Get()));
  // wIndex is sent as 00 01, so its low byte is 0 and its high byte 1. The printer-only
  // configuration goes by the high byte and reaches interface 1; the mixed one goes by the low
  // byte, as usual for an interface request, and reaches interface 0.
  for (auto [config, expected] : {std::pair{printer, "other 1"}, std::pair{mixed, "printer 0"}}) {
    ComPtr<IUsbDevice> device;
    ASSERT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{0x0200, 0, 0, 0, 1, 2, 3}, nullptr, config.Get(), nullptr, &device));
    // GET_DEVICE_ID of interface 1: wIndex low 0 (the alternate setting), high 1.
    const Decoded d = Decode(device.Get(), Hex("A1 00 00 00 00 01 FF 03"), {}, false);
    EXPECT_EQ(d.text, expected);
  }
}

TEST_F(RequestDecoding, RoutingARecipientALevelCannotTakeIsReportedAndDecodesNothing) {
  std::vector<std::string> reports;
  // The reporter writes into the local vector by reference, so the previous one has to be back in
  // place before that vector goes away.
  auto previous = pelmor::win::SetReporter(
      [&](pelmor::win::ReportKind, const std::string& text) { reports.push_back(text); });
  std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
  sets[0] = InterfaceSet(0, 3, {Endpoint(0x81, kTransferInterrupt)});
  ComPtr<IUsbConfiguration> config;
  ASSERT_TRUE(CreateUsbConfigurationSS(2, 1, sets, &config));
  ComPtr<IUsbStringListBuilder> strings;
  ASSERT_TRUE(CreateUsbStringList(&strings));
  // The low five bits of 0x80 are 0, which makes the device the recipient. The configuration, the
  // interface set and the endpoint are below that level, so none of them can take the request.
  const BYTE setup[8] = {0x80, 0x00, 0, 0, 0, 0, 2, 0};
  ComPtr<IEnum_DevwalkDataByte> data = Transfer(Bytes(setup, setup + 8), {});
  // The record refers to the setup bytes, the data and the strings through raw pointers, so these
  // locals must live as long as it is used.
  RequestRecord record;
  record.setup = setup;
  record.data = data.Get();
  record.strings = strings.Get();
  EXPECT_FALSE(config->RouteRequest(Generic().Get(), record));
  EXPECT_FALSE(sets[0]->RouteRequest(Generic().Get(), record));
  ComPtr<IUsbEndpoint> endpoint = Endpoint(0x81, kTransferInterrupt);
  EXPECT_FALSE(endpoint->RouteRequest(Generic().Get(), record));
  pelmor::win::SetReporter(previous);
  // One report per refused call, in the order of the calls: configuration, interface set,
  // endpoint.
  EXPECT_EQ(reports, (std::vector<std::string>{pelmor::win::FormatInternalError("UsbDeviceClassSS.cpp", 1543),
                                                pelmor::win::FormatInternalError("UsbDeviceClassSS.cpp", 1739),
                                                pelmor::win::FormatInternalError("UsbDeviceClassSS.cpp", 2284)}));
  // A refused request must leave no partial text in the record.
  EXPECT_TRUE(record.text.empty());
}

TEST_F(RequestDecoding, InformationTreesFollowTheEndpointFilter) {
  ComPtr<IUsbDevice> device = TestDevice();
  ComPtr<IUsbSetupTreeNode> all, filtered;
  // The second argument is an endpoint address that limits the tree; 0 shows the whole device.
  ASSERT_EQ(device->BuildInfoTree(0, 0, 0, &all), S_OK);
  const std::vector<std::string> lines = NodeLines(all.Get());
  // The list is compared in full, so a row added, dropped or moved in the tree has to be changed
  // here too. Each endpoint is a node of its own, which is why number 2 appears twice, once for
  // OUT and once for IN.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Device information",
                       " USB spec.|2.00",
                       " Class|00h (Defined at interface level)",
                       " Sub class|00h",
                       " Protocol|00h",
                       " Vendor ID|1234h (Brain Actuated Technologies)",
                       " Product ID|5678h",
                       " Configuration information",
                       "  Config. No.|1",
                       "  Interface information",
                       "   Interface No.|0",
                       "   Alternate No.|0",
                       "   Class|03h (HID)",
                       "   Sub class|00h",
                       "   Protocol|00h",
                       "   Endpoint information",
                       "    Endpoint No.|1",
                       "    Direction|IN",
                       "    Transfer type|Interrupt",
                       "  Interface information",
                       "   Interface No.|1",
                       "   Alternate No.|0",
                       "   Class|08h (Mass storage)",
                       "   Sub class|00h",
                       "   Protocol|00h",
                       "   Endpoint information",
                       "    Endpoint No.|2",
                       "    Direction|OUT",
                       "    Transfer type|Bulk",
                       "   Endpoint information",
                       "    Endpoint No.|2",
                       "    Direction|IN",
                       "    Transfer type|Bulk",
                   }))
      << Joined(lines);
  // 0x82 belongs to interface 1, so interface 0 disappears with its rows. Endpoint 0x02 goes too,
  // although its number is the same, because the filter compares the direction as well.
  ASSERT_EQ(device->BuildInfoTree(0, 0x82, 0, &filtered), S_OK);
  std::vector<std::string> nodes;
  for (const auto& l : NodeLines(filtered.Get()))
    if (l.find('|') == std::string::npos || l.find("Direction") != std::string::npos ||
        l.find("Interface No.") != std::string::npos)
      nodes.push_back(l);
  EXPECT_EQ(nodes, (std::vector<std::string>{"Device information", " Configuration information", "  Interface information",
                                             "   Interface No.|1", "   Endpoint information", "    Direction|IN"}));
  ComPtr<IUsbSetupTreeNode> old;
  ASSERT_EQ(TestDevice(0x0110)->BuildInfoTree(0, 0, 0, &old), S_OK);
  // The row after the title is the USB version. It is read digit by digit: 0x0110 gives 1.10, just
  // as 0x0200 gives 2.00 above.
  EXPECT_EQ(NodeLines(old.Get())[1], " USB spec.|1.10");
  ComPtr<IUsbDevice> unknown;
  ASSERT_TRUE(CreateUsbDeviceUnknownSS(-1, &unknown));
  ComPtr<IUsbSetupTreeNode> none;
  // The unknown device has no structure to show, and it says so with an error code rather than
  // with an empty tree.
  EXPECT_EQ(unknown->BuildInfoTree(0, 0, 0, &none), E_NOTIMPL);
}

TEST_F(RequestDecoding, SimpleDevicesShowTheirClassEntriesCodesAndMatchingEndpoints) {
  ComPtr<MarkingSpec> hid = Marking("hid", 3);
  std::vector<ComPtr<IUsbEndpoint>> first = {Endpoint(0x81, kTransferInterrupt)};
  std::vector<ComPtr<IUsbEndpoint>> second = {Endpoint(0x82, kTransferBulk), Endpoint(0x02, kTransferBulk)};
  ComPtr<IUsbInterface> a, b;
  // Both interfaces and the device share one definition of class 3. The test shows where that
  // class appears: in the device's own row and not in those of the interfaces.
  ASSERT_TRUE(CreateSimpleInterfaceSS(0, hid.Get(), 0, first, &a));
  ASSERT_TRUE(CreateSimpleInterfaceSS(1, hid.Get(), 1, second, &b));
  ComPtr<IUsbDevice> simple;
  ASSERT_TRUE(CreateSimpleDeviceSS(2, {a, b}, hid.Get(), &simple));
  ComPtr<IUsbSetupTreeNode> tree;
  ASSERT_EQ(simple->BuildInfoTree(0, 0x82, 0, &tree), S_OK);
  // The search for "Class" respects case, so the "Sub class" rows drop out and the list stays
  // short.
  std::vector<std::string> kept;
  for (const auto& l : NodeLines(tree.Get()))
    if (l.find("Class") != std::string::npos || l.find("No.") != std::string::npos || l.find('|') == std::string::npos)
      kept.push_back(l);
  // The filter for 0x82 removes interface 0 and also endpoint 0x02 of interface 1. The device's
  // class is the 3 of its definition's key, while the interface shows 00h.
  EXPECT_EQ(kept, (std::vector<std::string>{"Device information", " Class|03h (HID)", " Interface information",
                                            "  Interface No.|1", "  Alternate No.|0", "  Class|00h (Defined at interface level)",
                                            "  Endpoint information", "   Endpoint No.|2"}));
  ComPtr<IUsbDevice> noIf;
  ASSERT_TRUE(CreateSimpleDeviceSS_NoIf(2, {Endpoint(0x81, kTransferInterrupt), Endpoint(0x01, kTransferBulk)},
                                        hid.Get(), &noIf));
  ComPtr<IUsbSetupTreeNode> all, one;
  ASSERT_EQ(noIf->BuildInfoTree(0, 0, 0, &all), S_OK);
  ASSERT_EQ(noIf->BuildInfoTree(0, 0x01, 0, &one), S_OK);
  auto count = [](IUsbSetupTreeNode* n) {
    int c = 0;
    // The comparison with exactly one leading blank also checks the depth: without interfaces the
    // endpoints stand directly below the device.
    for (const auto& l : NodeLines(n)) c += l == " Endpoint information";
    return c;
  };
  EXPECT_EQ(count(all.Get()), 2);
  EXPECT_EQ(count(one.Get()), 1);
  // The one endpoint left is number 1 OUT, address 0x01, and not 0x81, so this checks that the
  // filter kept the right one.
  EXPECT_TRUE(Has(NodeLines(one.Get()), "  Direction|OUT"));
}

TEST_F(RequestDecoding, TheUnknownDeviceDecodesThroughTheDefaultClassEntryAndNoEndpointData) {
  ComPtr<IUsbDevice> unknown;
  ASSERT_TRUE(CreateUsbDeviceUnknownSS(-1, &unknown));
  // The unknown device has neither a configuration nor strings, yet standard requests still get
  // their names, here with wValue 1 as the configuration value.
  EXPECT_EQ(Decode(unknown.Get(), Hex("00 09 01 00 00 00 00 00"), {}).text, "SET_CONFIGURATION(1)");
  EXPECT_EQ(Decode(unknown.Get(), Hex("80 06 00 01 00 00 12 00"), Hex(kDeviceDescriptor)).text,
            "GET_DESCRIPTOR(DEVICE, 0, length 18)");
  pelmor::Bstr text;
  ComPtr<IUsbSetupContentsTree> tree;
  // The expected 1 is S_FALSE, a success code, so a caller that tests with FAILED or SUCCEEDED
  // would take it for decoded data.
  EXPECT_EQ(unknown->DecodeEndpointData(nullptr, 0x81, &text, &tree), 1);
  EXPECT_FALSE(tree);
}

// A reader that adds one chunk of three bytes to the request.
class ExtraReader : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::IRequestReaderEx {
 public:
  const GUID* GetReaderGuid() override { return &guid_; }
  bool ReadFollowingData(UsbDB::IUsbDbService* service, UsbDB::ITransactionWalker* walker, IEndpointCollection* endpoints,
                         UsbDB::IEnum_DevwalkDataByte* data, UsbDB::IEnum_DevwalkDataByte** extra) override {
    // Refusing to work without one of the four inputs makes the test stricter: the chunk appears
    // in the text just when the device has passed them all on.
    if (!service || !walker || !endpoints || !data) return false;
    // Transaction 9 keeps these bytes apart from the setup and data stages, which Transfer numbers
    // 0 and 1.
    ComPtr<IDevwalkDataByte> chunk = ByteEnum(Hex("01 02 03"), 9);
    IDevwalkDataByte* chunks[1] = {chunk.Get()};
    return CreateChunkEnumerator(chunks, chunks + 1, extra);
  }

 private:
  GUID guid_{};
};

// Stands in for a transaction walker the reader is handed (it reads nothing from it).
class NoWalker : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITransactionWalker {
 public:
  // The methods give errors or zero. The object serves as a non-null walker, which is what
  // ExtraReader checks for.
  HRESULT GetTransactionList(ITransactionList**) override { return E_NOTIMPL; }
  ULONG GetIndex() override { return 0; }
  HRESULT GetDataBytes(IDevwalkDataByte**) override { return E_NOTIMPL; }
  HRESULT Clone(ITransactionWalker**) override { return E_NOTIMPL; }
  HRESULT FindPrevious(const WORD*, bool, bool) override { return E_FAIL; }
  HRESULT FindNext(const WORD*, bool, bool) override { return E_FAIL; }
};

class TableNamer : public RCObjectRootEx<RCObjectMultiThreadModel>, public IExternalRequstDecoder {
 public:
  // Answers for key 5 and request 0x22 alone; 5 is the number the test gives the interface with
  // this decoder. Other requests get null and stay with the interface's definition.
  const char* GetRequestTableName(std::uint32_t key, const std::uint8_t* setup) override {
    return key == 5 && setup[1] == 0x22 ? "StdReq_SetAddress" : nullptr;
  }
};

TEST_F(RequestDecoding, InterfacesUseTheirExternalDecoderAndExtendedReadersAndAnalyseEndpointData) {
  ComPtr<MarkingSpec> specific = Marking("storage", 8);
  ExtraReader* reader = nullptr;
  ASSERT_TRUE(RCObject2<ExtraReader>::Create(&reader));
  // The definition takes over the reference from Create. The reader has to be in place before the
  // first request is decoded with a walker.
  specific->reader = ComPtr<pelmor::sdk::IRequestReaderEx>::Attach(reader);
  TableNamer* namer = nullptr;
  ASSERT_TRUE(RCObject2<TableNamer>::Create(&namer));
  ComPtr<IExternalRequstDecoder> decoder = ComPtr<IExternalRequstDecoder>::Attach(namer);
  std::vector<ComPtr<IUsbEndpoint>> endpoints = {Endpoint(0x82, kTransferBulk)};
  ComPtr<IUsbInterface> i;
  ASSERT_TRUE(CreateUsbInterfaceSS(0, 0, ClassCodes{8, 6, 0x50}, specific.Get(), decoder.Get(), 5, endpoints, &i));
  ComPtr<IUsbInterfaceSet> set;
  ASSERT_TRUE(CreateUsbInterfaceSetSS(0, i.Get(), &set));
  ComPtr<IUsbConfiguration> config;
  ASSERT_TRUE(CreateUsbConfigurationSS(2, 1, {{0, set}}, &config));
  ComPtr<IUsbDevice> device;
  ASSERT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{0x0200, 0, 0, 0, 1, 2, 3}, nullptr, config.Get(), nullptr, &device));

  // The external decoder names the table of its class request.
  EXPECT_EQ(Decode(device.Get(), Hex("21 22 05 00 00 00 00 00"), {}).text, "SET_ADDRESS(5)");
  // With a walker, the reader's chunk joins the request for this interface's runs.
  NoWalker* walker = nullptr;
  ASSERT_TRUE(RCObject2<NoWalker>::Create(&walker));
  // Adopts the walker's reference, so the raw pointer used below stays valid to the end of the
  // test.
  ComPtr<ITransactionWalker> keep = ComPtr<ITransactionWalker>::Attach(walker);
  pelmor::Bstr text;
  ASSERT_EQ(device->DecodeRequest(Transfer(Hex("A1 00 00 00 00 00 02 00"), Hex("AA BB")).Get(), walker, &text, nullptr),
            S_OK);
  // +2 is the data stage AA BB and +3 the chunk that the reader added after it.
  EXPECT_EQ(text.Utf8(), "storage +2 +3");
  ASSERT_EQ(device->DecodeRequest(Transfer(Hex("A1 00 00 00 00 00 02 00"), Hex("AA BB")).Get(), nullptr, &text, nullptr),
            S_OK);
  // The same request without a walker shows that the reader's chunk belonged to that one decode
  // and wasn't kept by the device.
  EXPECT_EQ(text.Utf8(), "storage +2");

  // Endpoint data goes to the owning interface's definition with the interface's endpoint map.
  pelmor::Bstr data;
  ComPtr<IUsbSetupContentsTree> tree;
  // Address 0x82 leads to interface 0, whose map lists it as bulk, the condition under which
  // MarkingSpec recognises the data.
  EXPECT_EQ(device->DecodeEndpointData(walker, 0x82, &data, &tree), S_OK);
  EXPECT_EQ(data.Utf8(), "storage command");
  ASSERT_TRUE(tree);
  pelmor::Bstr name;
  ASSERT_EQ(tree->GetName(&name), S_OK);
  // The parser's node was left empty, so the tree's name comes from the text of the result.
  EXPECT_EQ(name.Utf8(), "storage command");
  // No interface has 0x81, so the answer is 1 as for the unknown device. Passing no tree pointer
  // is allowed here.
  EXPECT_EQ(device->DecodeEndpointData(walker, 0x81, &data, nullptr), 1);
}

TEST_F(RequestDecoding, TheDescriptorParserRunsTheClassEntriesTableForADescriptor) {
  ComPtr<IDescriptorParser> parser;
  ASSERT_TRUE(CreateDescriptorParser(Generic().Get(), nullptr, &parser));
  ComPtr<IDevwalkDataByte> descriptor = ByteEnum(Hex("09 04 03 01 02 08 06 50 00"));
  ComPtr<IDevwalkDataByte> typeAt;
  // The parser takes two positions in the same bytes: one at the type byte and one at the start.
  // The clone moves on its own, so skipping the length byte leaves the descriptor enumerator at
  // offset 0.
  ASSERT_EQ(descriptor->Clone(&typeAt), S_OK);
  ASSERT_EQ(typeAt->Skip(1), S_OK);
  ComPtr<DescParse::IParseResult> result;
  ASSERT_TRUE(parser->Parse(typeAt.Get(), descriptor.Get(), &result));
  // 0xFF is the value returned when the result has no such member, so the 3 and the 1 can just
  // come from bytes 2 and 3 of the descriptor.
  EXPECT_EQ(DescParse::GetResultByte(result.Get(), "m_InterfaceNumber", 0xFF), 3);
  EXPECT_EQ(DescParse::GetResultByte(result.Get(), "m_AlternateSetting", 0xFF), 1);
  ComPtr<IDevwalkDataByte> unknown = ByteEnum(Hex("05 24 01 02 03")), unknownType;
  ASSERT_EQ(unknown->Clone(&unknownType), S_OK);
  ASSERT_EQ(unknownType->Skip(1), S_OK);
  // The generic class entry has no table for type 0x24, so parsing fails instead of giving an
  // empty result.
  EXPECT_FALSE(parser->Parse(unknownType.Get(), unknown.Get(), &result));
}

}  // namespace
