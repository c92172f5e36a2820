// Every name the program and the plug-ins look up in the description (tables, words, lists,
// definitions and the result variables they read), listed here as data and found in the
// description that ships; the shipped files all load; an entry naming a plug-in that is not
// there is left out on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;

namespace {

using Bytes = std::vector<uint8_t>;
using desctest::Observed;
using desctest::ShippedFolder;

using DescriptionNamesTest = desctest::ObservedDescriptionTest;

// Tables the program runs by their names.
const char* const kCoreTables[] = {
    "StdReq_GetDescriptor",
    "StdReq_SetDescriptor",
    "StdDesc_DeviceDescriptor",
    "StdDesc_String0",
    "StdDesc_StringX",
    "StdDesc_DeviceQualifierDescriptor",
    "StdDesc_OtherSpeedConfigurationDescriptor",
    "StdDesc_BOSDescriptor",
    "StdDesc_ConfigDescriptor",
    "StdDesc_InterfaceDescriptor",
    "StdDesc_EndpointDescriptor",
    "UnknownRequest",
    "UnknownDescriptor",
};

// Tables the audio and video class decoders name for a request to a terminal or unit.
const char* const kDecoderTables[] = {
    "ClsReq_AC1_CopyProtectControl",
    "ClsReq_AC1_SetGetMixerUnitControl",
    "ClsReq_AC1_SetGetSelectorUnitControl",
    "ClsReq_AC1_SetGetExtensionUnit",
    "ClsReq_AC1_SetGetFeatureUnit_MuteControl",
    "ClsReq_AC1_SetGetFeatureUnit_VolumeControl",
    "ClsReq_AC1_SetGetFeatureUnit_BassMidTrebleControl",
    "ClsReq_AC1_SetGetFeatureUnit_GEQControl",
    "ClsReq_AC1_SetGetFeatureUnit_AGCControl",
    "ClsReq_AC1_SetGetFeatureUnit_DelayControl",
    "ClsReq_AC1_SetGetFeatureUnit_BassBoostControl",
    "ClsReq_AC1_SetGetFeatureUnit_LoudnessControl",
    "ClsReq_AC1_SetGetProcessingUnit_UpDownMixer",
    "ClsReq_AC1_SetGetProcessingUnit_DolbyPrologic",
    "ClsReq_AC1_SetGetProcessingUnit_StereoExtension",
    "ClsReq_AC1_SetGetProcessingUnit_Reverberation",
    "ClsReq_AC1_SetGetProcessingUnit_Chorus",
    "ClsReq_AC1_SetGetProcessingUnit_DynRangeCompressor",
    "ClsReq_AS1_SetGetMPEGControlRequest",
    "ClsReq_AS1_SetGetAC3ControlRequest",
    "ClsReq_VC1_GetSetInterfaceControlRequest",
    "ClsReq_VC1_SetGetCameraTerminal",
    "ClsReq_VC1_GetInfoCameraTerminal",
    "ClsReq_VC1_GenericControlRequest",
    "ClsReq_VC1_GetInfoGenericControlRequest",
    "ClsReq_VC1_SetGetSelectorUnitControl",
    "ClsReq_VC1_GetInfoSelectorUnitControl",
    "ClsReq_VC1_SetGetProcessingUnit",
    "ClsReq_VC1_GetInfoProcessingUnit",
    "ClsReq_VC1_SetGetExtensionUnit",
    "ClsReq_VC1_GetInfoExtensionUnit",
};

// Words the program evaluates with one or two numbers pushed.
struct WordUse {
  const char* expression;
  std::vector<uint32_t> arguments;  // the last one ends on top
  const char* text;
};
const WordUse kWords[] = {
    {"@class_string", {3}, "03h (HID)"},
    {"@subclass_string", {6, 8}, "06h"},
    {"@protocol_string", {0x50, 8}, "50h"},
    {"@vendor_string", {0xFFFF}, "FFFFh ([undefined])"},  // an id the vendor list lacks
    {"@product_id_string", {0xC52B}, "C52Bh"},
};

// A descriptor the builder or a class decoder runs a table over, and the result variables it
// then reads. `codes`: the class definition whose descriptor entries find the table
// (null `table`); the bytes are the descriptor's first bytes, the rest up to bLength zero.
struct ResultUse {
  const char* table;
  uint8_t codes[3];
  Bytes head;
  std::vector<const char*> variables;
};
const ResultUse kResults[] = {
    // The device builder.
    {"StdDesc_ConfigDescriptor", {}, {9, 2}, {"m_DescType", "m_ConfigNumber"}},
    {"StdDesc_InterfaceDescriptor",
     {},
     {9, 4},
     {"m_InterfaceNumber", "m_AlternateSetting", "m_EndpointCount", "m_InterfaceClass", "m_InterfaceSubclass",
      "m_InterfaceProtocol"}},
    {"StdDesc_EndpointDescriptor", {}, {7, 5}, {"m_EndpointDir", "m_EndpointAddress", "m_Attributes", "HighBandWidthBits"}},
    // The audio control decoder: terminals and units 2 to 8.
    {nullptr, {1, 1, 0}, {32, 0x24, 2}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {1, 1, 0}, {32, 0x24, 3}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {1, 1, 0}, {32, 0x24, 4}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {1, 1, 0}, {32, 0x24, 5}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {1, 1, 0}, {32, 0x24, 6}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {1, 1, 0}, {32, 0x24, 7}, {"m_TerminalOrUnitId", "subtype", "wProcessType"}},
    {nullptr, {1, 1, 0}, {32, 0x24, 8}, {"m_TerminalOrUnitId", "subtype"}},
    // The audio streaming decoder.
    {nullptr, {1, 2, 0}, {7, 0x24, 1}, {"wFormatTag"}},
    // The video control decoder: terminals and units 2 to 6.
    {nullptr, {14, 1, 0}, {32, 0x24, 2}, {"m_TerminalOrUnitId", "subtype", "type"}},
    {nullptr, {14, 1, 0}, {32, 0x24, 3}, {"m_TerminalOrUnitId", "subtype", "type"}},
    {nullptr, {14, 1, 0}, {32, 0x24, 4}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {14, 1, 0}, {32, 0x24, 5}, {"m_TerminalOrUnitId", "subtype"}},
    {nullptr, {14, 1, 0}, {32, 0x24, 6}, {"m_TerminalOrUnitId", "subtype"}},
};

// Definitions the program or a plug-in looks up by key.
const uint8_t kClassKeys[][3] = {{1, 1, 0}, {1, 2, 0}, {14, 1, 0}};
const uint16_t kMtpVendorKey[3] = {0xFEFE, 0xDCDC, 0xBABA};

// The standard requests the generic definition answers (GET_DESCRIPTOR and SET_DESCRIPTOR
// of a device are routed by the program itself).
const RequestKey kGenericRequests[] = {0x0080, 0x0081, 0x0082, 0x0100, 0x0101, 0x0102, 0x0300, 0x0301,
                                       0x0302, 0x0500, 0x0880, 0x0900, 0x0A81, 0x0B01, 0x0C82};
const uint8_t kGenericDescriptorTypes[] = {2, 4, 5, 11};

Bytes Descriptor(const Bytes& head) {
  Bytes d(head[0], 0);
  std::copy(head.begin(), head.end(), d.begin());
  return d;
}

TEST_F(DescriptionNamesTest, EveryNameLookedUpIsThere) {
  ASSERT_TRUE(LoadDescription(ShippedFolder(), kLanguageDefault, kRootDescriptionName))
      << ::testing::PrintToString(desctest::Delivered());
  EXPECT_TRUE(TakeDescriptionMessages().empty());
  ComPtr<IParseCollection> collection = GetLoadedCollection();
  ASSERT_TRUE(collection);

  for (const char* name : kCoreTables) {
    ComPtr<IParseTable> table;
    EXPECT_TRUE(collection->FindTable(name, &table)) << name;
  }
  for (const char* name : kDecoderTables) {
    ComPtr<IParseTable> table;
    EXPECT_TRUE(collection->FindTable(name, &table)) << name;
  }

  for (const WordUse& w : kWords) {
    std::string text;
    const bool ok = w.arguments.size() == 1
                        ? EvaluateExpressionWithArg(&text, w.expression, w.arguments[0])
                        : EvaluateExpressionWithArgs(&text, w.expression, w.arguments[0], w.arguments[1]);
    EXPECT_TRUE(ok) << w.expression;
    EXPECT_EQ(text, w.text) << w.expression;
  }

  ComPtr<IListBlock> types;
  ASSERT_TRUE(collection->FindList("USB_TRANSFER_TYPE_LIST", &types));
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 5; ++i) {
    std::string text;
    types->GetText(&text, i);
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Control", "Isochronous", "Bulk", "Interrupt", "Unknown"}));

  for (const ResultUse& r : kResults) {
    const Bytes descriptor = Descriptor(r.head);
    SCOPED_TRACE(r.table ? r.table : ::testing::PrintToString(descriptor));
    ComPtr<IParseResult> result;
    if (r.table) {
      ASSERT_TRUE(RunTableByName(r.table, MakeSegments({descriptor}), nullptr, nullptr, &result));
    } else {
      ComPtr<IClassVendorSpecific> specific;
      ASSERT_TRUE(FindClassSpecific(r.codes, &specific));
      auto cursor = MakeMemoryCursor(Bytes(descriptor.begin() + 1, descriptor.end()));
      ComPtr<IRequestParserHolder> holder;
      ASSERT_TRUE(specific->FindDescriptorParser(*cursor, &holder));
      ASSERT_TRUE(holder->Run(MakeSegments({descriptor}), nullptr, nullptr, &result));
    }
    for (const char* variable : r.variables) {
      uint32_t value = 0;
      EXPECT_TRUE(result->GetValue(variable, &value)) << variable;
    }
  }

  ComPtr<IClassVendorSpecific> generic;
  ASSERT_TRUE(FindClassSpecific(nullptr, &generic));
  SpecKey key;
  ASSERT_TRUE(generic->GetSpecKey(&key));
  EXPECT_EQ(key.classCode, 0);
  for (RequestKey request : kGenericRequests) {
    ComPtr<IRequestParserHolder> holder;
    EXPECT_TRUE(generic->GetRequestParser(&request, &holder)) << std::hex << request;
  }
  for (uint8_t type : kGenericDescriptorTypes) {
    auto cursor = MakeMemoryCursor({type, 0, 0, 0, 0, 0, 0, 0});
    ComPtr<IRequestParserHolder> holder;
    EXPECT_TRUE(generic->FindDescriptorParser(*cursor, &holder)) << int{type};
  }
  for (const auto& codes : kClassKeys) {
    ComPtr<IClassVendorSpecific> specific;
    ASSERT_TRUE(FindClassSpecific(codes, &specific));
    ASSERT_TRUE(specific->GetSpecKey(&key));
    EXPECT_EQ(key.classCode, codes[0]) << "no class entry of its own for " << int{codes[0]} << "," << int{codes[1]};
    EXPECT_EQ(key.subClass, codes[1]);
    EXPECT_EQ(key.protocol, codes[2]);
  }
  ComPtr<IClassVendorSpecific> mtp;
  ASSERT_TRUE(FindVendorSpecific(kMtpVendorKey, &mtp));
  EXPECT_STREQ(mtp->GetName(), "MTP");

  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

// The GET_DESCRIPTOR and SET_DESCRIPTOR tables leave the data stage to the program: no chained
// node, or the descriptor would show twice.
TEST_F(DescriptionNamesTest, DescriptorRequestTablesLeaveTheDataStage) {
  ASSERT_TRUE(LoadDescription(ShippedFolder(), kLanguageDefault, kRootDescriptionName));
  for (const char* table : {"StdReq_GetDescriptor", "StdReq_SetDescriptor"}) {
    ContentsNodePtr node;
    ComPtr<IParseResult> result;
    ASSERT_TRUE(RunTableByName(table, MakeSegments({{0x80, 0x06, 0, 1, 0, 0, 0x12, 0}, {0x12, 0x01, 0x00, 0x02}}),
                               nullptr, &node, &result));
    EXPECT_EQ(node->Dump().find('['), std::string::npos) << node->Dump();
  }
}

// The root file names every description file of the program folder: none ships unread. The files
// are plain ASCII: the reader copies a byte of 0x81-0x9F or 0xE0-0xFC and the byte after it
// unexamined, so a UTF-8 character can swallow a closing quote.
TEST_F(DescriptionNamesTest, RootIncludesEveryShippedFileAllAscii) {
  std::ifstream in(std::filesystem::path(ShippedFolder()) / kRootDescriptionName);
  ASSERT_TRUE(in);
  std::set<std::string> included;
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "#include \"";
    if (line.rfind(prefix, 0) == 0) included.insert(line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
  }
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(ShippedFolder()))
    if (entry.path().extension() == ".zuz") {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
          << entry.path();
      if (entry.path().filename() != kRootDescriptionName) files.insert(entry.path().filename().string());
    }
  EXPECT_EQ(included, files);
  EXPECT_GE(files.size(), 11u);
}

// A class file naming an analyser and a request reader that no plug-in registers: those two
// entries are left out, each with a message naming its GUID; the rest of that class and every
// shipped file load.
TEST_F(DescriptionNamesTest, AbsentPlugInDropsOnlyItsEntry) {
  desctest::ScratchFolder dir("names");
  for (const auto& entry : std::filesystem::directory_iterator(ShippedFolder())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".zuz" && name != "usb.if") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    dir.Write(name, name == kRootDescriptionName ? text.str() + "#include \"zuz_extra.zuz\"\n" : text.str());
  }
  dir.Write("zuz_extra.zuz", R"(
table Extra_Command { 1 : "Byte" : "%u" : ; } : { title ("Extra command") }
table Extra_Request { 1 : "Byte" : "%u" : ; } : { title ("Extra request") }
class (0xFE, 1, 1, "Extra")
{
    endpoint (BULK_OUT, "Bulk OUT", out, bulk)
    endpoint (BULK_IN, "Bulk IN", in, bulk)
    command (Extra_Command) { builtin ("7E57AB5E-0000-4000-8000-000000000001", BULK_OUT, BULK_IN) }
    request (h2d, cls, if, 0x01, Extra_Request, "7E57AB5E-0000-4000-8000-000000000002")
    request (h2d, cls, if, 0x02, Extra_Request)
}
)");
  desctest::WriteCatalog(dir);

  ASSERT_TRUE(LoadDescription(dir.Path(), kLanguageDefault, kRootDescriptionName))
      << ::testing::PrintToString(desctest::Delivered());
  const std::vector<DescriptionMessage> messages = TakeDescriptionMessages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string both = messages[0].text + messages[1].text;
  EXPECT_NE(both.find("7E57AB5E-0000-4000-8000-000000000001"), std::string::npos) << both;
  EXPECT_NE(both.find("7E57AB5E-0000-4000-8000-000000000002"), std::string::npos) << both;

  const uint8_t extra[3] = {0xFE, 1, 1};
  ComPtr<IClassVendorSpecific> specific;
  ASSERT_TRUE(FindClassSpecific(extra, &specific));
  EXPECT_STREQ(specific->GetName(), "Extra");
  const RequestKey dropped = 0x0121, kept = 0x0221;
  ComPtr<IRequestParserHolder> holder;
  EXPECT_FALSE(specific->GetRequestParser(&dropped, &holder));
  EXPECT_TRUE(specific->GetRequestParser(&kept, &holder));
  ComPtr<IEndpointType> type;
  EXPECT_TRUE(specific->FindEndpointType("BULK_IN", &type));
  // The shipped classes are all there.
  const uint8_t hid[3] = {3, 1, 2};
  ASSERT_TRUE(FindClassSpecific(hid, &specific));
  EXPECT_STREQ(specific->GetName(), "HID");
}

}  // namespace
