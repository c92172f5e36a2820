// The analyser plug-ins of the program folder as the registry files them, and analysers made by
// the GUID texts of description command entries.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "application/winapp/app/plugins/CmdStructAnalyzerFactory.h"
#include "tests/application/winapp/app/plugins/AppPluginsTestSupport.h"

namespace {

using apptest::PluginTest;
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Checks the analyser plug-ins from both sides, working from one table of module names and GUID
// lists. The first test opens each module directly and calls its entry point: foreign class or
// interface ids are refused, the GUIDs come in table order, and one symbol is exported. The second
// loads the program folder through the registry, looks up each GUID, then makes analysers from a
// GUID text and a number of endpoint entries.
struct AnalyserPlugin {
  const char* file;
  std::vector<const char*> guids;  // in table order
};

const AnalyserPlugin kPlugins[] = {
    {"libstilldec.so", {"{923D68A6-4004-43DD-B3C1-5BC55FD2490C}", "{07A795DB-8A8D-445B-9680-E32886DEC3CD}"}},
    {"libstoragedec.so", {"{426AFCA3-5A0D-4CF0-AF9F-04A333166457}"}},
    {"libframedec.so", {"{11DDFE26-5DF5-48F1-8361-15DBCC0EC44C}"}},
    {"libplaindec.so",
     {"{C5A3E7C8-BBD6-46ED-A531-E239D3EB6FA0}", "{AA2458FE-EFC6-4E0D-801F-4EC606E53785}",
      "{E69D3656-48B7-4BFE-A37A-D982DB3F5265}"}},
    {"libncmdec.so", {"{E49C7BDA-4273-471B-A45D-562FC896ECD0}"}},
};

// The slash in the result makes dlopen take it as a path and not search the library folders for
// the name.
std::string PathOf(const char* file) { return std::string(PELMOR_BIN_DIR) + "/" + file; }

TEST(AnalyserPlugins, AnswerOnlyTheAnalyserFamilyAndListTheirGuids) {
  for (const AnalyserPlugin& p : kPlugins) {
    SCOPED_TRACE(p.file);
    void* handle = ::dlopen(PathOf(p.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    ASSERT_NE(entry, nullptr);

    // Starts non-null, so the null seen after the first refusal must have been written by the
    // entry.
    void* out = reinterpret_cast<void*>(1);
    for (const CLSID& other : {pelmor::sdk::CLSID_LogDeviceFamily, pelmor::sdk::CLSID_ClassDecoderFamily,
                               pelmor::sdk::CLSID_ExtendedRequestReaderFamily, GUID_NULL}) {
      EXPECT_EQ(entry(other, pelmor::sdk::IID_CommandAnalyserFamily, &out), CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_EQ(out, nullptr);
    }
    // Made non-null again because the loop left it null. Here the class id is right and only the
    // interface id is foreign, so the answer changes to E_NOINTERFACE.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(entry(pelmor::sdk::CLSID_CommandAnalyserFamily, IStream::iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    pelmor::sdk::ICmdStructAnalyzerBuilder* builder = nullptr;
    ASSERT_EQ(entry(pelmor::sdk::CLSID_CommandAnalyserFamily, pelmor::sdk::IID_CommandAnalyserFamily,
                    reinterpret_cast<void**>(&builder)),
              S_OK);
    GUID id{};
    for (std::uint32_t i = 0; i < p.guids.size(); ++i) {
      ASSERT_TRUE(builder->GetAnalyzerGuid(i, &id)) << i;
      EXPECT_EQ(GuidToString(id), p.guids[i]);
    }
    // The index is one past the last, 3 for a module with three GUIDs. The builder has to refuse
    // it and leave the output as it was, unlike the entry point, which writes null.
    GUID untouched = pelmor::sdk::CLSID_LogDeviceFamily;
    EXPECT_FALSE(builder->GetAnalyzerGuid(static_cast<std::uint32_t>(p.guids.size()), &untouched));
    EXPECT_EQ(untouched, pelmor::sdk::CLSID_LogDeviceFamily);
    // A count of 0 shows that the test held the last reference, so no builder is left when the
    // module is closed below.
    EXPECT_EQ(builder->Release(), 0u);

    // The dynamic symbol table holds one defined function: the entry.
    FILE* nm = ::popen(("nm -D --defined-only '" + PathOf(p.file) + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
      std::string s(line);
      // nm marks code with T, weak symbols with W, and initialised and zeroed data with D and B;
      // lines with other letters are passed over. The name is what follows the last space.
      if (s.find(" T ") != std::string::npos || s.find(" W ") != std::string::npos ||
          s.find(" D ") != std::string::npos || s.find(" B ") != std::string::npos)
        exported.push_back(s.substr(s.rfind(' ') + 1));
    }
    ::pclose(nm);
    // fgets keeps the line end, so the expected name carries one too.
    EXPECT_EQ(exported, (std::vector<std::string>{"DllGetClassObject\n"}));
    ::dlclose(handle);
  }
}

// Endpoint entries are only counted by the creation rules under test.
TEST_F(PluginTest, CreatesAnalysersThroughTheRegistryByGuidText) {
  ASSERT_TRUE(LoadPlugIns(PELMOR_BIN_DIR, false, [](const ConverterTemplateInfo&) { return true; }));
  for (const AnalyserPlugin& p : kPlugins)
    for (const char* g : p.guids) {
      // A fresh pointer for each GUID releases the reference the lookup handed out. The
      // dereference below relies on each table text being a valid GUID.
      ComPtr<pelmor::sdk::ICmdStructAnalyzerBuilder> builder;
      EXPECT_TRUE(FindCmdStructAnalyzerBuilder(*GuidFromString(g), &builder)) << g;
    }
  // Three null pointers cover the largest case; each case takes its count from the front.
  IEndpointType* entries[3] = {};
  struct Case {
    const char* text;
    int entries;
    bool made;
  };
  // One GUID is tried on both sides of the count it accepts: 426AFCA3 takes 2 entries and refuses
  // 1 and 3. Missing braces and small letters make no difference, but a shortened GUID is refused.
  const Case cases[] = {
      {"{426AFCA3-5A0D-4CF0-AF9F-04A333166457}", 2, true},
      {"426afca3-5a0d-4cf0-af9f-04a333166457", 2, true},
      {"{426AFCA3-5A0D-4CF0-AF9F-04A333166457}", 1, false},
      {"{426AFCA3-5A0D-4CF0-AF9F-04A333166457}", 3, false},
      {"{426AFCA3-5A0D-4CF0-AF9F}", 2, false},
      {"not a guid", 2, false},
      {"{00000000-1111-2222-3333-444444444444}", 2, false},  // no builder files it
      {"{923D68A6-4004-43DD-B3C1-5BC55FD2490C}", 0, true},
      {"{923D68A6-4004-43DD-B3C1-5BC55FD2490C}", 1, false},
      {"{07A795DB-8A8D-445B-9680-E32886DEC3CD}", 0, true},
      {"{07A795DB-8A8D-445B-9680-E32886DEC3CD}", 2, false},
      {"{11DDFE26-5DF5-48F1-8361-15DBCC0EC44C}", 3, true},
      {"{E69D3656-48B7-4BFE-A37A-D982DB3F5265}", 0, true},
      {"{E49C7BDA-4273-471B-A45D-562FC896ECD0}", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + std::to_string(c.entries));
    ICmdStructAnalyzer* a = nullptr;
    EXPECT_EQ(CreateCmdStructAnalyzer(c.text, entries, entries + c.entries, &a), c.made);
    // A refusal has to leave the pointer null as well as return false.
    EXPECT_EQ(a != nullptr, c.made);
    if (a) {
      void* out = reinterpret_cast<void*>(1);
      // Analysers refuse even IUnknown, so a caller cannot use QueryInterface to get a second
      // reference to one.
      EXPECT_EQ(a->QueryInterface(IUnknown::iid, &out), E_NOINTERFACE);
      EXPECT_EQ(a->Release(), 0u);
    }
  }
  ICmdStructAnalyzer* a = nullptr;
  EXPECT_FALSE(CreateCmdStructAnalyzer(nullptr, entries, entries, &a));
  // Refusals are silent: the caller learns of them from the return value alone.
  EXPECT_TRUE(messages.empty());
}

}  // namespace
