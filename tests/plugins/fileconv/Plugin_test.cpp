// The plug-in as the core loads it: dlopen from the program folder, DllGetClassObject and the message hook,
// its only exports, and a file converted through the interfaces it hands out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "plugins/shared/sdk/PluginFamilies.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace fileconv_test {
namespace {

using namespace pelmor::sdk;
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

const std::string kPluginPath = std::string(PELMOR_BIN_DIR) + "/libfileconv.so";

class FileconvPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(kPluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    entry_ = reinterpret_cast<GetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }
  void* handle_ = nullptr;
  GetClassObjectFn entry_ = nullptr;
};

TEST_F(FileconvPlugin, AnswersItsFamilyClassAndRefusesEveryOther) {
  ISupportedFileInfo* info = nullptr;
  ASSERT_EQ(entry_(CLSID_PacketConverterFamily, IID_PacketConverterFamily, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info->GetDocTemplateString(0x09)).find(".dt"), std::string::npos);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(info->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(info->Release(), 0u);

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(entry_(CLSID_PacketConverterFamily, IStream::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  for (const CLSID& other : {CLSID_LogDeviceFamily, CLSID_CommandAnalyserFamily, CLSID_ClassDecoderFamily,
                             CLSID_ExtendedRequestReaderFamily, CLSID_ObjectViewerFamily, CLSID_LowLevelUsbDriverFamily,
                             IID_PacketConverterFamily, GUID_NULL}) {
    SCOPED_TRACE(GuidToString(other));
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(entry_(other, IID_PacketConverterFamily, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(FileconvPlugin, ExportsOnlyTheEntriesEveryPlugInHas) {
  FILE* p = ::popen(("nm -D --defined-only '" + kPluginPath + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const std::size_t space = s.rfind(' ');
    symbols.push_back(space == std::string::npos ? s : s.substr(space + 1));
  }
  ASSERT_EQ(::pclose(p), 0) << "nm is needed to list the exports";
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"DllGetClassObject", "PelmorSetMessageCallback"}));
}

class CountingDocSetup : public IPelmorDocSetup {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  bool Reserved(std::uint32_t) override { return false; }
  bool SetComment(const char*, int) override { return true; }
  bool SetFormatVersion(std::int32_t v) override {
    version = v;
    return true;
  }
  int version = -1;
};

TEST_F(FileconvPlugin, ConvertsAFileTheWayTheDocumentDrivesIt) {
  const std::string path = WriteTempFile(DtFileOf({First(0x1000, 2, 0x69), Cont({0, 1, 2, 3, 4, 5, 6}),
                                                   Last({0xAA, 0xBB, 0xCC}, 3), Event(0x2000, 1)}),
                                         "plugin");
  ComPtr<ISupportedFileInfo> info;
  ASSERT_EQ(entry_(CLSID_PacketConverterFamily, IID_PacketConverterFamily, info.PutVoid()), S_OK);
  CountingDocSetup setup;
  GUID key = GUID_NULL;
  IPacketConverter* converterOut = nullptr;
  ConvertFileRequest req{nullptr, &setup, path.c_str(), nullptr, nullptr, &key, &converterOut};
  ASSERT_EQ(info->OpenFile(&req), S_OK);
  info = nullptr;
  auto held = ComPtr<IPacketConverter>::Attach(converterOut);
  EXPECT_EQ(setup.version, 1);
  EXPECT_NE(key, GUID_NULL);

  // The document reaches the converter through the recipient identifier.
  ComPtr<IPacketStreamRecipient> asRecipient;
  ASSERT_EQ(held->QueryInterface(IPacketStreamRecipient::iid, asRecipient.PutVoid()), S_OK);
  auto* converter = static_cast<IPacketConverter*>(asRecipient.Get());
  auto recipient = Make<RecordingRecipient>();
  auto sink = Make<RecordingSink>();
  EXPECT_EQ(converter->SetRecipient(recipient.Get()), S_OK);
  EXPECT_EQ(converter->AdviseSink(sink.Get(), 6, true), S_OK);
  ASSERT_TRUE(sink->WaitForReport());
  EXPECT_TRUE(converter->IsFinished());
  EXPECT_EQ(converter->AdviseSink(sink.Get(), 0, false), S_OK);
  asRecipient = nullptr;
  held = nullptr;

  const Bytes want = Atoms()
                         .Start(0x1000).End(0x1000 + 11 * 40).Packet({0x69, 0, 1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0xCC})
                         .Status(3).Start(0x2000).Ev({0xC0, 0x00, 0x00}).bytes();
  ASSERT_EQ(recipient->Blocks().size(), 1u);
  EXPECT_EQ(recipient->Blocks()[0], want);
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_FALSE(sink->Reports()[0].failure);
  EXPECT_EQ(sink->Reports()[0].code, 6);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace fileconv_test
