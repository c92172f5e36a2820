// Class and vendor definitions: request keys, default names, descriptor-chain matching,
// chained definitions, endpoint types, and entries that name plug-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/descparse/ClassVendor.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;
using desctest::TakeCodes;

namespace {

const char* kTables = R"(
  table A { 1 : : : ; } : { title("A") }
  table B { 1 : : : ; } : { title("B") }
  table G { 1 : : : ; } : { title("G") }
)";

// No plug-in answers unless a case installs its own lookups.
class ClassSpecTest : public desctest::MessageTest {
 protected:
  void TearDown() override {
    ReleaseDescription();
    SetDescriptionDirectory(std::string());
    MessageTest::TearDown();
  }
  ComPtr<IParseCollection> Load(const std::string& text, bool expectOk = true) {
    ComPtr<IParseCollection> c = CreateParseCollection();
    EXPECT_EQ(ParseRootSections((std::string(kTables) + text).c_str(), c.Get()), expectOk)
        << ::testing::PrintToString([] {
             std::vector<std::string> t;
             for (auto& m : TakeDescriptionMessages()) t.push_back(std::to_string(m.code) + " " + m.text);
             return t;
           }());
    return c;
  }
  // Loads the text as the process-wide description (holders run only with one loaded).
  ComPtr<IParseCollection> LoadAsDescription(const std::string& text) {
    desctest::ScratchFolder dir("d");
    dir.Write("parser.zuz", std::string(kTables) + text);
    dir.Write("usb.if", "");
    desctest::WriteCatalog(dir);
    EXPECT_TRUE(LoadDescription(dir.Path(), kLanguageDefault, "parser.zuz"))
        << ::testing::PrintToString(desctest::Delivered());
    return GetLoadedCollection();
  }
  static std::string TitleOf(IRequestParserHolder* holder) {
    ComPtr<IParseResult> r;
    if (!holder) return "<none>";
    return holder->Run(MakeSegments({{1}}), nullptr, nullptr, &r) ? r->GetText() : "<failed>";
  }
};

TEST_F(ClassSpecTest, RequestKeysAndNames) {
  EXPECT_EQ(MakeRequestKey(1, 0, 0, 6), 0x0680);
  EXPECT_EQ(MakeRequestKey(0, 1, 1, 0x0A), 0x0A21);
  auto c = Load(R"(
    class (standard) { request (d2h, std, device, 6, A) request (h2d, cls, if, 10, A) request (h2d, cls, if, 10, B) }
    class (8, 6, 0x50) { }
    class (3, *, *) { }
    vendor (0x1234, 1, 2, "Named") { }
    vendor (0x1234, *, *) { }
  )");
  ASSERT_TRUE(TakeCodes().empty());
  struct NameCase {
    uint8_t key[3];
    const char* name;
  };
  // The chained definition takes the name of the one found.
  const NameCase names[] = {{{8, 6, 0x50}, "Class=08h/Sub-class=06h/Protocol=50h"},
                            {{3, 1, 1}, "Class=03h"},
                            {{9, 0, 0}, "Class=00h/Sub-class=00h/Protocol=00h"}};
  for (const NameCase& n : names) {
    ComPtr<IClassVendorSpecific> specific;
    ASSERT_TRUE(c->FindClassSpecific(n.key, &specific));
    EXPECT_STREQ(specific->GetName(), n.name);
  }
  const uint16_t vendorKey[3] = {0x1234, 9, 9};
  ComPtr<IClassVendorSpecific> vendor;
  ASSERT_TRUE(c->FindVendorSpecific(vendorKey, &vendor));
  EXPECT_STREQ(vendor->GetName(), "Vendor=1234h");
  SpecKey key;
  ASSERT_TRUE(vendor->GetSpecKey(&key));
  EXPECT_EQ(key.vendorId, 0x1234);
  EXPECT_EQ(key.productId, 0xFFFF);
  EXPECT_EQ(key.classCode, 0xFF);
  const uint16_t namedKey[3] = {0x1234, 1, 2};
  ASSERT_TRUE(c->FindVendorSpecific(namedKey, &vendor));
  EXPECT_STREQ(vendor->GetName(), "Named");

  // The key of "d2h, std, device, 6" is 0x0680; a later entry with the same key wins.
  const uint8_t none[3] = {0, 0, 0};
  ComPtr<IClassVendorSpecific> generic;
  ASSERT_TRUE(c->FindClassSpecific(none, &generic));
  ComPtr<IRequestParserHolder> holder;
  const RequestKey getDescriptor = 0x0680, classRequest = 0x0A21, other = 0x0080;
  EXPECT_TRUE(generic->GetRequestParser(&getDescriptor, &holder));
  EXPECT_TRUE(generic->GetRequestParser(&classRequest, &holder));
  EXPECT_FALSE(generic->GetRequestParser(&other, &holder));
  pelmor::sdk::IRequestReaderEx* reader = nullptr;
  EXPECT_FALSE(generic->GetRequestReader(&getDescriptor, &reader));
}

TEST_F(ClassSpecTest, DescriptorChains) {
  auto c = LoadAsDescription(R"(
    class (standard) { descriptor (2, G) }
    class (2, *, *) { descriptor (0x24, 6, A) descriptor (0x24, *, B) descriptor (0x30, *, A) }
    class (4, *, *) { descriptor (0x24, 1, A) }
  )");
  ASSERT_TRUE(TakeCodes().empty());
  const uint8_t cdc[3] = {2, 2, 0};
  ComPtr<IClassVendorSpecific> specific;
  ASSERT_TRUE(FindClassSpecific(cdc, &specific));
  struct Case {
    std::vector<uint8_t> bytes;  // from the type byte on
    const char* table;
  };
  // The first matching entry in file order; (0x24, *) needs a second byte; the generic
  // definition is asked after the found one.
  const Case cases[] = {{{0x24, 6, 0}, "A"}, {{0x24, 1}, "B"}, {{0x02, 0}, "G"}, {{0x30, 9}, "A"}, {{0x24}, "<none>"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    auto cursor = MakeMemoryCursor(k.bytes);
    ComPtr<IRequestParserHolder> h;
    specific->FindDescriptorParser(*cursor, &h);
    EXPECT_EQ(cursor->Remaining(), cursor->Total());  // the caller's position does not move
    EXPECT_EQ(TitleOf(h.Get()), k.table);
  }
  ComPtr<IRequestParserHolder> holder;
  // A (0x24, 1) entry does not match a one-byte descriptor.
  const uint8_t printer[3] = {4, 0, 0};
  ASSERT_TRUE(FindClassSpecific(printer, &specific));
  auto shortOne = MakeMemoryCursor({0x24});
  EXPECT_FALSE(specific->FindDescriptorParser(*shortOne, &holder));

  // A number as the last item, a missing comma, a chain longer than 102 bytes: refused.
  Load("class (standard) { descriptor (2, 3) }", false);
  Load("class (standard) { descriptor (2 G) }", false);
  std::string longChain = "class (standard) { descriptor (";
  for (int i = 0; i < 103; ++i) longChain += "1, ";
  Load(longChain + "G) }", false);
  EXPECT_FALSE(TakeCodes().empty());
}

TEST_F(ClassSpecTest, ChainedSpecificAsksItsMembersInOrder) {
  auto c = LoadAsDescription(R"(
    class (standard) { request (h2d, std, device, 9, G) request (h2d, cls, if, 1, G)
                       endpoint (CTRL, "Control", out, control) }
    class (3, *, *) { request (h2d, std, device, 9, A)
                      endpoint (INT_IN, "Interrupt IN", in, interrupt, 1) endpoint (INT_OUT, "Interrupt OUT", out, interrupt) }
  )");
  ASSERT_TRUE(TakeCodes().empty());
  const uint8_t hid[3] = {3, 0, 0};
  ComPtr<IClassVendorSpecific> specific;
  ASSERT_TRUE(c->FindClassSpecific(hid, &specific));
  ComPtr<IRequestParserHolder> holder;
  const RequestKey setConfiguration = 0x0900, classRequest = 0x0121;
  ASSERT_TRUE(specific->GetRequestParser(&setConfiguration, &holder));
  EXPECT_EQ(TitleOf(holder.Get()), "A");  // the found member first, though the generic one has it too
  ASSERT_TRUE(specific->GetRequestParser(&classRequest, &holder));
  EXPECT_EQ(TitleOf(holder.Get()), "G");  // from the generic member

  std::vector<ComPtr<IEndpointType>> types;
  ASSERT_TRUE(specific->EnumEndpointTypes(&types));
  ASSERT_EQ(types.size(), 3u);
  EXPECT_STREQ(types[0]->GetDisplayName(), "Interrupt IN");
  EXPECT_FALSE(types[0]->IsOut());
  EXPECT_EQ(types[0]->GetAttributes(), 3);
  ComPtr<IEndpointType> type;
  EXPECT_TRUE(specific->FindEndpointType("INT_OUT", &type));
  EXPECT_TRUE(type->IsOut());
  EXPECT_TRUE(specific->FindEndpointType("CTRL", &type));  // a member of the chain
  EXPECT_FALSE(specific->FindEndpointType("NONE", &type));
}

TEST_F(ClassSpecTest, EntriesThatNamePlugins) {
  // Without the plug-in, a request reader or built-in analyser entry is left out with its
  // message; the rest of the description loads.
  auto c = Load(R"(
    class (standard) { request (d2h, std, device, 0, G) }
    class (6, 1, 1) {
      request (h2d, cls, if, 0x64, A, "A6BB77C7-961C-4884-B5D6-63B4ACCAEFF8")
      request (h2d, cls, if, 0x65, B)
      command (A) { builtin ("923D68A6-4004-43DD-B3C1-5BC55FD2490C") }
    }
  )");
  auto messages = TakeDescriptionMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].text.find("A6BB77C7-961C-4884-B5D6-63B4ACCAEFF8"), std::string::npos);
  EXPECT_EQ(messages[1].text,
            "GUID for built-in segment analyzer is invalid or not implemented('923D68A6-4004-43DD-B3C1-5BC55FD2490C').\n");
  const uint8_t still[3] = {6, 1, 1};
  ComPtr<IClassVendorSpecific> specific;
  ASSERT_TRUE(c->FindClassSpecific(still, &specific));
  ComPtr<IRequestParserHolder> holder;
  const RequestKey dropped = 0x6421, kept = 0x6521;
  EXPECT_FALSE(specific->GetRequestParser(&dropped, &holder));
  EXPECT_TRUE(specific->GetRequestParser(&kept, &holder));

  // With the plug-ins registered, both entries stay; the analyser gets the endpoint types.
  static int analyzers = 0;
  static size_t typesGiven = 0;
  analyzers = 0;
  typesGiven = 0;
  PluginLookups lookups;
  lookups.createBuiltinAnalyzer = [](const GUID&, IEndpointType* const* first, IEndpointType* const* last,
                                     ICmdStructAnalyzer** out) {
    ++analyzers;
    typesGiven = static_cast<size_t>(last - first);
    ComPtr<IEndpointType> any;
    (void)any;
    struct Never : RCObjectRootEx<RCObjectMultiThreadModel>, ICmdStructAnalyzer {
      bool Analyze(CmdStructAnalyzeContext*, bool) override { return false; }
    };
    Never* n = nullptr;
    if (!RCObject2<Never>::Create(&n)) return false;
    *out = n;
    return true;
  };
  SetPluginLookups(lookups);
  Load(R"(
    class (standard) { }
    class (8, 6, 0x50) {
      endpoint (BULK_OUT, "Bulk OUT", out, bulk) endpoint (BULK_IN, "Bulk IN", in, bulk)
      command (A) { builtin ("426AFCA3-5A0D-4CF0-AF9F-04A333166457", BULK_OUT, BULK_IN) }
    }
  )");
  EXPECT_TRUE(TakeCodes().empty());
  EXPECT_EQ(analyzers, 1);
  EXPECT_EQ(typesGiven, 2u);

  // A tag of an endpoint entry written after the command entry does not match.
  Load(R"(
    class (standard) { }
    class (8, 6, 0x50) {
      command (A) { builtin ("426AFCA3-5A0D-4CF0-AF9F-04A333166457", BULK_OUT) }
      endpoint (BULK_OUT, "Bulk OUT", out, bulk)
    }
  )",
       false);
  messages = TakeDescriptionMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].text, "An endpoint tag doesn't match.\n");

  // Segment items make an analyser that recognises nothing; an unknown tag drops the section.
  c = Load("class (standard) { command (A) { segment (1) } }");
  Load("class (standard) { nonsense (1) }", false);
  messages = TakeDescriptionMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].text, "Unknown class tag 'nonsense'\n\n");
  // The same class key twice is refused.
  Load("class (standard) { } class (3, 1, 1) { } class (3, 1, 1) { }", false);
  messages = TakeDescriptionMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text,
            "Cannot add a class-specific definition because the same class ID is already registered or unknown "
            "errors happen.\n");
}

}  // namespace
