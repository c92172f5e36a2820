// The plug-in as the core loads it: dlopen from the program folder, its only export, the two
// families it answers (analyser builders and request readers) and the analysers its builder makes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "plugins/shared/sdk/DecoderFamilies.h"
#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

using namespace pelmor::sdk;
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

const std::string kPluginPath = std::string(PELMOR_BIN_DIR) + "/libwirelessdec.so";
constexpr GUID kHciEvents = MakeGuid("B7FB9E21-B522-45E5-92C5-FD726BAD5646");
constexpr GUID kAcl = MakeGuid("9B34B965-203F-41D3-82BE-0252F2E48526");
constexpr GUID kReader = MakeGuid("A6BB77C7-961C-4884-B5D6-63B4ACCAEFF8");

// Every test opens the library in SetUp and closes it in TearDown. Interface pointers obtained
// through entry_ must stay local to the test body: locals are released before TearDown runs, while
// a ComPtr member of the fixture would call Release into the library after dlclose.
class WirelessPlugin : public testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's undefined symbols at once, so a missing one fails here with
    // dlerror's text instead of at a later call. RTLD_LOCAL keeps its symbols out of the lookup
    // for other libraries.
    handle_ = ::dlopen(kPluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    entry_ = reinterpret_cast<GetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, so the handle can still be null here.
    if (handle_) ::dlclose(handle_);
  }
  void* handle_ = nullptr;
  GetClassObjectFn entry_ = nullptr;
};

TEST_F(WirelessPlugin, ListsTwoAnalysersAndMakesThemByTheirRules) {
  ComPtr<ICmdStructAnalyzerBuilder> builder;
  ASSERT_EQ(entry_(CLSID_CommandAnalyserFamily, IID_CommandAnalyserFamily, builder.PutVoid()), S_OK);
  GUID id{};
  ASSERT_TRUE(builder->GetAnalyzerGuid(0, &id));
  EXPECT_EQ(id, kHciEvents);
  ASSERT_TRUE(builder->GetAnalyzerGuid(1, &id));
  EXPECT_EQ(id, kAcl);
  EXPECT_FALSE(builder->GetAnalyzerGuid(2, &id));
  EXPECT_EQ(id, kAcl);  // untouched

  wirelesstest::FakeEndpointType bulk{2, true}, interrupt{3, false};
  // The same bulk entry stands twice, so the two-entry ACL case can only be refused for the number
  // of entries, not for their type.
  IEndpointType* entries[2] = {&bulk, &bulk};
  IEndpointType* interruptEntry[1] = {&interrupt};
  auto service = analysertest::Service();
  struct Case {
    const char* name;
    GUID id;
    IEndpointType* const* first;
    IEndpointType* const* last;
    bool made;
  };
  // Each range is half-open: `entries, entries + 1` is one entry and `entries, entries` none. The
  // last case passes the reader's GUID, which this builder must not know.
  const Case cases[] = {
      {"events, no entries", kHciEvents, nullptr, nullptr, true},
      {"events, two entries", kHciEvents, entries, entries + 2, true},
      {"ACL, one bulk entry", kAcl, entries, entries + 1, true},
      {"ACL, an interrupt entry", kAcl, interruptEntry, interruptEntry + 1, false},
      {"ACL, two entries", kAcl, entries, entries + 2, false},
      {"ACL, none", kAcl, entries, entries, false},
      {"another GUID", kReader, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ICmdStructAnalyzer> analyser;
    EXPECT_EQ(builder->CreateAnalyzer(service.Get(), &c.id, c.first, c.last, &analyser), c.made);
    EXPECT_EQ(analyser != nullptr, c.made);
  }
}

TEST_F(WirelessPlugin, AnswersTheReaderFamilyWithItsOneReader) {
  ComPtr<IEnumRequestReaderEx> readers;
  ASSERT_EQ(entry_(CLSID_ExtendedRequestReaderFamily, IID_ExtendedRequestReaderFamily, readers.PutVoid()), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(entry_(CLSID_ExtendedRequestReaderFamily, IUnknown::iid, unknown.PutVoid()), S_OK);
  // The output starts as a non-null dummy, so the null check below proves that the refused call
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(entry_(CLSID_ExtendedRequestReaderFamily, IID_CommandAnalyserFamily, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  ComPtr<IRequestReaderEx> reader, again;
  ASSERT_TRUE(readers->GetReader(0, &reader));
  ASSERT_NE(reader->GetReaderGuid(), nullptr);
  EXPECT_EQ(*reader->GetReaderGuid(), kReader);
  ASSERT_TRUE(readers->GetReader(0, &again));
  EXPECT_EQ(reader.Get(), again.Get());  // one static reader
  IRequestReaderEx* none = nullptr;
  EXPECT_FALSE(readers->GetReader(1, &none));
  EXPECT_EQ(none, nullptr);
}

TEST_F(WirelessPlugin, RefusesEveryOtherClass) {
  // The interface asked for is one the library does support, so the error must come from the class
  // alone. An interface id used as a class id and GUID_NULL are refused in the same way.
  for (const CLSID& other : {CLSID_ClassDecoderFamily, CLSID_LogDeviceFamily, CLSID_PacketConverterFamily,
                             CLSID_ObjectViewerFamily, CLSID_LowLevelUsbDriverFamily, IID_CommandAnalyserFamily,
                             GUID_NULL}) {
    SCOPED_TRACE(GuidToString(other));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(entry_(other, IID_CommandAnalyserFamily, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  void* out = reinterpret_cast<void*>(1);
  // The reverse case: a known class asked for the other family's interface fails with
  // E_NOINTERFACE, not with the class error.
  EXPECT_EQ(entry_(CLSID_CommandAnalyserFamily, IID_ExtendedRequestReaderFamily, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(WirelessPlugin, ExportsOnlyDllGetClassObject) {
  // `-D` reads the dynamic symbol table and `--defined-only` drops the imports, which leaves what
  // the library itself exports.
  FILE* p = ::popen(("nm -D --defined-only '" + kPluginPath + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // nm prints address, type and name separated by spaces, so the name follows the last space.
    const std::size_t space = s.rfind(' ');
    symbols.push_back(space == std::string::npos ? s : s.substr(space + 1));
  }
  // pclose gives the command's exit status, so a missing nm or an unreadable library stops the
  // test here and is not mistaken for an empty export list.
  ASSERT_EQ(::pclose(p), 0) << "nm is needed to list the exports";
  EXPECT_EQ(symbols, (std::vector<std::string>{"DllGetClassObject"}));
}

}  // namespace
