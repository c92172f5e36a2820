// The loader over a folder of test plug-ins: which files are loaded, which families keep
// them, which are freed, the registries' keys, and the refusal of files others can change.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "application/winapp/app/plugins/PluginVersionList.h"
#include "tests/application/winapp/app/plugins/AppPluginsTestSupport.h"
#include "tests/support/testutil.h"

namespace {

using namespace apptest;
using pelmor::sdk::ClassTriple;
namespace fs = std::filesystem;

// Collects ListPlugIns answers.
class VersionCollector final : public IPluginVersionCallback {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The collector lives on each test's stack, so the counts are constants and no Release can
  // delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnPlugin(const char* path, const char* version) override { entries.push_back({path, version}); }
  std::vector<PluginVersionEntry> entries;
};

std::vector<std::string> Paths(const std::vector<PluginVersionEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.modulePath);
  return out;
}

// Tells which variant of the test module an object came from by asking it for the test interface.
// A null object or one without that interface gives 0, which matches neither of the expected
// values 1 and 2.
template <class I>
int VariantOf(I* object) {
  ComPtr<testplugins::ITestVariant> v;
  if (!object || FAILED(object->QueryInterface(v.ReleaseAndGetAddressOf()))) return 0;
  return v->Variant();
}

using LoaderTest = PluginTest;

TEST_F(LoaderTest, LoadsOnlySharedObjectsWithTheEntryInPathOrder) {
  ComPtr<IPlugInLoader> loader = Load(TestFolder());
  VersionCollector all;
  // With false the loader lists each module it holds, claimed or not, which makes six here. With
  // true, as below, it lists only those a family has kept, and before registration there are none.
  EXPECT_EQ(loader->ListPlugIns(false, &all), 6);
  EXPECT_EQ(Paths(all.entries),
            (std::vector<std::string>{TestModule("families_1"), TestModule("families_2"), TestModule("nofamily"),
                                      TestModule("simconverter"), TestModule("simlogdev_a"), TestModule("simlogdev_b")}));
  // Loaded once for its initialisation, then freed at once: it has no DllGetClassObject.
  EXPECT_FALSE(IsLoaded(TestModule("noentry")));
  VersionCollector used;
  EXPECT_EQ(loader->ListPlugIns(true, &used), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(LoaderTest, RegistriesHoldTheKeysAndTheLastPathWins) {
  ComPtr<IPlugInLoader> loader = Load(TestFolder());
  std::vector<ConverterTemplateInfo> templates;
  // Registration offers each converter template to this hook; answering true lets the module be
  // kept.
  RegisterPlugInFamilies(loader.Get(), false, [&](const ConverterTemplateInfo& t) {
    templates.push_back(t);
    return true;
  });

  // Analysers: G1 only in variant 1, G2 in both (families_2 sorts last), G3 only in variant 2.
  struct Row {
    GUID id;
    int variant;
  };
  for (const Row& r : {Row{testplugins::kAnalyserG1, 1}, Row{testplugins::kAnalyserG2, 2}, Row{testplugins::kAnalyserG3, 2}}) {
    pelmor::sdk::ICmdStructAnalyzerBuilder* builder = nullptr;
    ASSERT_TRUE(FindCmdStructAnalyzerBuilder(r.id, &builder)) << GuidToString(r.id);
    EXPECT_EQ(VariantOf(builder), r.variant) << GuidToString(r.id);
    // The lookup hands out a reference of its own, which the caller has to release.
    builder->Release();
  }
  // This address is only compared, never followed: a failed lookup must leave the caller's pointer
  // alone. The viewer GUID is a registered one, but in the viewer family, so the miss also shows
  // that the families do not share keys.
  auto* untouched = reinterpret_cast<pelmor::sdk::ICmdStructAnalyzerBuilder*>(0x1);
  EXPECT_FALSE(FindCmdStructAnalyzerBuilder(testplugins::kViewerGuid, &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<pelmor::sdk::ICmdStructAnalyzerBuilder*>(0x1));

  pelmor::sdk::IRequestReaderEx* reader = nullptr;
  ASSERT_TRUE(FindExtendedRequestReader(testplugins::kReaderGuid, &reader));
  EXPECT_EQ(VariantOf(reader), 2);
  reader->Release();

  pelmor::sdk::IObjectViewer* viewer = nullptr;
  ASSERT_TRUE(FindObjectViewer(testplugins::kViewerGuid, &viewer));
  EXPECT_EQ(VariantOf(viewer), 2);
  EXPECT_TRUE(ShowObjectInViewer(viewer, nullptr));  // mode 1 with the basic service
  viewer->Release();

  // Class decoders: {1,1,0} of variant 1 and {1,1,5} of variant 2 share class and sub-class;
  // the one offered last is kept, and any protocol finds it.
  for (std::uint8_t protocol : {0, 5, 9}) {
    pelmor::sdk::IUsbExternalClassDecoder* decoder = nullptr;
    ASSERT_TRUE(FindExternalClassDecoder(ClassTriple{1, 1, protocol}, &decoder));
    ClassTriple key{};
    decoder->GetClassCode(&key);
    // The decoder reports its own key whatever protocol was asked for: 0 and 9 lead to the same
    // {1,1,5} as 5 does.
    EXPECT_EQ(key.protocol, 5);
    EXPECT_EQ(VariantOf(decoder), 2);
    decoder->Release();
  }
  pelmor::sdk::IUsbExternalClassDecoder* decoder = nullptr;
  ASSERT_TRUE(FindExternalClassDecoder(ClassTriple{1, 2, 0}, &decoder));
  // Replacement goes key by key, not module by module: sub-class 2 is still answered by variant 1,
  // although variant 2 took over sub-class 1.
  EXPECT_EQ(VariantOf(decoder), 1);
  decoder->Release();
  EXPECT_FALSE(FindExternalClassDecoder(ClassTriple{1, 3, 0}, &decoder));

  // Low-level drivers: only the kind for this process (variant 1, kind 0) is kept.
  EXPECT_TRUE(GetLowLevelUsbDriverHolder()->HandleRequest(7, 1));
  EXPECT_FALSE(GetLowLevelUsbDriverHolder()->HandleRequest(7, 2));

  // Log devices in load order; one converter template.
  EXPECT_EQ(GetLogDevicePlugins().size(), 2u);
  // Has to stop the test on failure, because the lines below read the first template.
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].modulePath, TestModule("simconverter"));
  EXPECT_EQ(templates[0].resourceId, 129u);
  EXPECT_EQ(templates[0].classId, pelmor::sdk::CLSID_PacketConverterFamily);
  // The template string is one text cut into numbered fields; 3 holds the file filter and 4 the
  // extension. Field 7 comes back empty.
  EXPECT_EQ(DocTemplateField(templates[0].templateString, 1), "Sim");
  EXPECT_EQ(DocTemplateField(templates[0].templateString, 3), "Sim logs (*.sim)");
  EXPECT_EQ(DocTemplateField(templates[0].templateString, 4), ".sim");
  EXPECT_EQ(DocTemplateField(templates[0].templateString, 7), "");

  // The version list holds the used modules only, versions with '.' for ','.
  const auto list = GetPluginVersionList();
  // Five of the six loaded modules remain: nofamily was loaded too, but no family kept it.
  EXPECT_EQ(Paths(list), (std::vector<std::string>{TestModule("families_1"), TestModule("families_2"),
                                                   TestModule("simconverter"), TestModule("simlogdev_a"),
                                                   TestModule("simlogdev_b")}));
  // A module without a version, such as families_2 on the next line, is still listed, with an
  // empty text.
  EXPECT_EQ(list[0].version, "2.5.0.1");
  EXPECT_EQ(list[1].version, "");

  // The references taken above have been released by now. The lookups that succeeded before must
  // fail from here on.
  ClearPlugInRegistries();
  EXPECT_FALSE(FindCmdStructAnalyzerBuilder(testplugins::kAnalyserG1, &untouched));
  EXPECT_FALSE(FindExtendedRequestReader(testplugins::kReaderGuid, &reader));
  EXPECT_FALSE(FindObjectViewer(testplugins::kViewerGuid, &viewer));
  EXPECT_FALSE(FindExternalClassDecoder(ClassTriple{1, 2, 0}, &decoder));
  // The holder can still be asked when it is empty; the request it accepted above is now refused.
  EXPECT_FALSE(GetLowLevelUsbDriverHolder()->HandleRequest(7, 1));
  EXPECT_TRUE(GetLogDevicePlugins().empty());
}

TEST_F(LoaderTest, ConverterTemplateTakesTheJapaneseStringAndAFailedHookFreesNothingElse) {
  ComPtr<IPlugInLoader> loader = Load(TestFolder());
  std::vector<ConverterTemplateInfo> templates;
  // The result is 1 although the hook turns the template down, so it is not the number of modules
  // kept. That number is 0, as the list of used modules shows at the end.
  EXPECT_EQ(LoadPacketConverterPlugIns(loader.Get(), true, [&](const ConverterTemplateInfo& t) {
              templates.push_back(t);
              return false;  // the template could not be made: the module is not kept
            }),
            1);
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(DocTemplateField(templates[0].templateString, 3), "シムログ (*.sim)");
  VersionCollector used;
  EXPECT_EQ(loader->ListPlugIns(true, &used), 0);
}

TEST_F(LoaderTest, ModuleAnsweringNoFamilyIsAskedSevenTimesThenFreed) {
  const std::string path = TestModule("nofamily");
  {
    ComPtr<IPlugInLoader> loader = Load(TestFolder());
    // Takes a second reference to the module, only to reach its call counter. It has to be closed
    // before the last checks, or the module would stay loaded after the loader lets go.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto calls = reinterpret_cast<int (*)()>(::dlsym(h, "TestNoFamilyCalls"));
    ASSERT_NE(calls, nullptr);
    // Loading alone does not ask the module for any family; the calls come with registration.
    EXPECT_EQ(calls(), 0);
    RegisterPlugInFamilies(loader.Get(), false, [](const auto&) { return true; });
    EXPECT_EQ(calls(), 7);
    ::dlclose(h);
    // With the test's own handle closed, the loader's reference is what still holds the module.
    EXPECT_TRUE(IsLoaded(path));
  }
  // The loader went away with the inner scope, and since no family had kept this module, nothing
  // holds it any more.
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_FALSE(IsLoaded(TestModule("noentry")));
  // Modules a family kept stay loaded after the loader is gone.
  EXPECT_TRUE(IsLoaded(TestModule("simlogdev_a")));
  EXPECT_TRUE(IsLoaded(TestModule("families_1")));
}

TEST_F(LoaderTest, ExcludedNamesCompareInLowerCase) {
  // Neither name is spelled like its file, libnofamily.so and libsimconverter.so, yet both are
  // left out: six modules less two makes four.
  ComPtr<IPlugInLoader> loader = Load(TestFolder(), {"LIBNOFAMILY.SO", "LibSimConverter.so"});
  VersionCollector all;
  EXPECT_EQ(loader->ListPlugIns(false, &all), 4);
  for (const auto& e : all.entries) {
    EXPECT_EQ(e.modulePath.find("nofamily"), std::string::npos);
    EXPECT_EQ(e.modulePath.find("simconverter"), std::string::npos);
  }
}

using testutil::ScratchFolder;

// A copy of a test module in the folder under another name, with the given mode.
std::string CopyModule(const ScratchFolder& folder, const char* module, const std::string& name, mode_t mode) {
  const fs::path target = folder / name;
  // The mode is set by a chmod after the copy, so the umask cannot take away the write bits a test
  // asks for.
  fs::copy_file(TestModule(module), target, fs::copy_options::overwrite_existing);
  ::chmod(target.c_str(), mode);
  return target.string();
}

TEST_F(LoaderTest, EmptyOrMissingFolderGivesAnEmptyLoader) {
  ScratchFolder empty("empty");
  // The first folder exists but holds nothing, the second does not exist. Both give a usable
  // loader with an empty list, and neither is reported as an error.
  for (const std::string& folder : {empty.Path(), empty.Path() + "/missing"}) {
    ComPtr<IPlugInLoader> loader = Load(folder);
    ASSERT_TRUE(loader);
    VersionCollector all;
    EXPECT_EQ(loader->ListPlugIns(false, &all), 0);
    RegisterPlugInFamilies(loader.Get(), false, [](const auto&) { return true; });
    EXPECT_TRUE(GetLogDevicePlugins().empty());
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(LoaderTest, FilesOthersCanChangeAreRefusedWithAMessage) {
  ScratchFolder folder("refuse");
  // This copy has no write bit for group or others and must still be loaded, which shows that
  // refusal goes file by file.
  const std::string safe = CopyModule(folder, "nofamily", "libsafe.so", 0755);
  struct Row {
    const char* name;
    mode_t mode;
  };
  // 0775 adds write access for the group and 0757 for others, so each bit is shown to be enough by
  // itself.
  const Row rows[] = {{"libgroupw.so", 0775}, {"libworldw.so", 0757}};
  for (const Row& r : rows) CopyModule(folder, "nofamily", r.name, r.mode);

  ComPtr<IPlugInLoader> loader = Load(folder.Path());
  VersionCollector all;
  loader->ListPlugIns(false, &all);
  EXPECT_EQ(Paths(all.entries), std::vector<std::string>{safe});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "The plug-in \"" + folder.Path() + "/libgroupw.so\" was not loaded: other users can change it.");
  EXPECT_EQ(messages[1], "The plug-in \"" + folder.Path() + "/libworldw.so\" was not loaded: other users can change it.");
  // The refused file is not in the process either, so it is more than left out of the list.
  EXPECT_FALSE(IsLoaded(folder.Path() + "/libgroupw.so"));
}

TEST_F(LoaderTest, FolderOthersCanChangeIsRefusedWhole) {
  for (mode_t mode : {0775, 0777}) {
    // Messages add up over the whole test, so they are cleared for each mode to make the count of
    // 1 below hold.
    messages.clear();
    ScratchFolder folder("openfolder");
    // The file itself is writable by its owner alone, so the refusal can only come from the
    // folder's mode, set next.
    CopyModule(folder, "nofamily", "libsafe.so", 0755);
    ::chmod(folder.Path().c_str(), mode);
    ComPtr<IPlugInLoader> loader = Load(folder.Path());
    VersionCollector all;
    EXPECT_EQ(loader->ListPlugIns(false, &all), 0);
    // One message stands for the whole folder; the file in it gets none of its own.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "No plug-in of the folder \"" + folder.Path() + "\" was loaded: other users can change it.");
  }
}

TEST_F(LoaderTest, LinkIntoAFolderOthersCanChangeIsRefused) {
  ScratchFolder open("linktarget");
  const std::string target = CopyModule(open, "nofamily", "libtarget.so", 0755);
  ::chmod(open.Path().c_str(), 0777);
  ScratchFolder folder("links");
  // The link leads to a file with mode 0755, but in a folder with mode 0777, where anyone could
  // put another file in its place. The loader therefore has to judge the place the link leads to.
  fs::create_symlink(target, fs::path(folder.Path()) / "liblinked.so");
  ComPtr<IPlugInLoader> loader = Load(folder.Path());
  VersionCollector all;
  EXPECT_EQ(loader->ListPlugIns(false, &all), 0);
  ASSERT_EQ(messages.size(), 1u);
  // Only the name of the link is looked for, so the wording of the message is left open here.
  EXPECT_NE(messages[0].find("liblinked.so"), std::string::npos);
}

TEST_F(LoaderTest, FileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ScratchFolder folder("owner");
  const std::string path = CopyModule(folder, "nofamily", "libforeign.so", 0755);
  // Any id but root's 0 would do. The mode stays 0755, so ownership is the one thing left to
  // refuse.
  ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
  ComPtr<IPlugInLoader> loader = Load(folder.Path());
  VersionCollector all;
  EXPECT_EQ(loader->ListPlugIns(false, &all), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The plug-in \"" + path + "\" was not loaded: it belongs to another user.");
}

TEST_F(LoaderTest, RelativeFolderIsMadeAbsolute) {
  // dlopen never gets a bare name, so no search path takes part.
  const fs::path cwd = fs::current_path();
  fs::current_path(TestFolder());
  ComPtr<IPlugInLoader> loader = Load(".");
  // The working folder belongs to the whole process, so it is put back before any assertion can
  // end the test. The absolute path expected below also shows that "." was resolved while the
  // loader was being made.
  fs::current_path(cwd);
  VersionCollector all;
  ASSERT_EQ(loader->ListPlugIns(false, &all), 6);
  EXPECT_EQ(all.entries[0].modulePath, TestModule("families_1"));
}

// The program folder of this build: the ".dt" converter registers its document template.
TEST_F(LoaderTest, ProgramFolderRegistersTheDtConverter) {
  std::vector<ConverterTemplateInfo> templates;
  ASSERT_TRUE(LoadPlugIns(PELMOR_BIN_DIR, false, [&](const ConverterTemplateInfo& t) {
    templates.push_back(t);
    return true;
  }));
  const ConverterTemplateInfo* dt = nullptr;
  for (const auto& t : templates) {
    // The pointer aims into the vector, which no longer grows once LoadPlugIns has returned. If
    // several templates had this extension, the last would be taken.
    if (DocTemplateField(t.templateString, 4) == ".dt") dt = &t;
  }
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->modulePath, std::string(PELMOR_BIN_DIR) + "/libfileconv.so");
  bool listed = false;
  // The shared path ties the two lists together: the module that offered the template must also be
  // listed as used.
  for (const auto& e : GetPluginVersionList()) listed |= e.modulePath == dt->modulePath;
  EXPECT_TRUE(listed);
  // An empty list also means that no file of the program folder was refused.
  EXPECT_TRUE(messages.empty());
}

}  // namespace
