// A plug-in of the decoding families (analyser builder, request readers, object viewer, class
// decoders) and of the low-level driver family. Built twice: variant 1 and variant 2 serve
// overlapping keys so that the tests see which module wins.
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/ui/VersionStamp.h"
#include "plugins/shared/PluginEntry.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "tests/application/winapp/app/plugins/modules/TestPluginControl.h"

#ifndef TEST_VARIANT
#define TEST_VARIANT 1
#endif

#if TEST_VARIANT == 1
PELMOR_VERSION_STAMP("1,0,0,1", "2,5,0,1", "Decoder family test plug-in")
#endif

namespace {

using namespace pelmor::sdk;
using testplugins::ITestVariant;

class Builder : public RCObjectRootEx<RCObjectMultiThreadModel>, public ICmdStructAnalyzerBuilder, public ITestVariant {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<Builder, ICmdStructAnalyzerBuilder, ITestVariant, IUnknown>::Find(this, iid);
  }
  bool GetAnalyzerGuid(std::uint32_t index, GUID* out) override {
#if TEST_VARIANT == 1
    static constexpr GUID kIds[] = {testplugins::kAnalyserG1, testplugins::kAnalyserG2};
#else
    static constexpr GUID kIds[] = {testplugins::kAnalyserG2, testplugins::kAnalyserG3};
#endif
    if (index >= 2) return false;
    *out = kIds[index];
    return true;
  }
  bool CreateAnalyzer(UsbDB::IUsbDbService*, const GUID*, IEndpointType* const*, IEndpointType* const*,
                      ICmdStructAnalyzer**) override {
    return false;
  }
  int Variant() override { return TEST_VARIANT; }
};

class Reader : public RCObjectRootEx<RCObjectMultiThreadModel>, public IRequestReaderEx, public ITestVariant {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<Reader, ITestVariant>::Find(this, iid); }
  const GUID* GetReaderGuid() override { return &testplugins::kReaderGuid; }
  bool ReadFollowingData(UsbDB::IUsbDbService*, UsbDB::ITransactionWalker*, IEndpointCollection*,
                         UsbDB::IEnum_DevwalkDataByte*, UsbDB::IEnum_DevwalkDataByte**) override {
    return false;
  }
  int Variant() override { return TEST_VARIANT; }
};

class Readers : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnumRequestReaderEx {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<Readers, IEnumRequestReaderEx, IUnknown>::Find(this, iid); }
  bool GetReader(std::uint32_t index, IRequestReaderEx** out) override {
    if (index != 0) return false;
    return RCObject2<Reader>::Create(out);
  }
};

class Decoder : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbExternalClassDecoder, public ITestVariant {
 public:
  bool Setup(const ClassTriple& key) {
    key_ = key;
    return true;
  }
  void* FindInterface(REFIID iid) { return InterfaceMap<Decoder, ITestVariant>::Find(this, iid); }
  bool GetClassCode(ClassTriple* out) override {
    *out = key_;
    return true;
  }
  bool LearnDescriptor(std::uint32_t, IDescriptorChunk*, IDescriptorParser*) override { return false; }
  bool CreateRequestDecoder(std::uint32_t, std::uint8_t, IExternalRequstDecoder**) override { return false; }
  int Variant() override { return TEST_VARIANT; }

 private:
  ClassTriple key_{};
};

class Decoders : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbExternalClassDecoderManager {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<Decoders, IUsbExternalClassDecoderManager, IUnknown>::Find(this, iid);
  }
  bool GetDecoder(std::uint32_t index, IUsbExternalClassDecoder** out) override {
#if TEST_VARIANT == 1
    static constexpr ClassTriple kKeys[] = {{1, 1, 0}, {1, 2, 0}};
    constexpr std::uint32_t kCount = 2;
#else
    static constexpr ClassTriple kKeys[] = {{1, 1, 5}};
    constexpr std::uint32_t kCount = 1;
#endif
    if (index >= kCount) return false;
    return RCObject2<Decoder, ClassTriple>::Create(out, kKeys[index]);
  }
};

class Viewer : public RCObjectRootEx<RCObjectMultiThreadModel>, public IObjectViewer, public ITestVariant {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<Viewer, IObjectViewer, ITestVariant, IUnknown>::Find(this, iid); }
  const GUID* GetViewerGuid() override { return &testplugins::kViewerGuid; }
  bool ShowObject(void*, IUnknown*, int mode, IBasicService* service) override { return mode == 1 && service; }
  int Variant() override { return TEST_VARIANT; }
};

// Variant 1 is a driver for this process (kind 0), variant 2 one for another (kind 1).
class Driver : public RCObjectRootEx<RCObjectMultiThreadModel>, public ILowLevelUsbDriver {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<Driver, ILowLevelUsbDriver, IUnknown>::Find(this, iid); }
  std::int32_t GetDriverKind() override { return TEST_VARIANT - 1; }
  bool HandleRequest(std::uintptr_t first, std::uintptr_t second) override { return first == 7 && second == TEST_VARIANT; }
};

}  // namespace

namespace pelmor::plugin {

std::span<const PluginClass> PluginClasses() {
  static constexpr PluginClass kClasses[] = {
      {&sdk::CLSID_CommandAnalyserFamily, &CreateAndQuery<RCObject2<Builder>>},
      {&sdk::CLSID_ExtendedRequestReaderFamily, &CreateAndQuery<RCObject2<Readers>>},
      {&sdk::CLSID_ObjectViewerFamily, &CreateAndQuery<RCObject2<Viewer>>},
      {&sdk::CLSID_ClassDecoderFamily, &CreateAndQuery<RCObject2<Decoders>>},
      {&sdk::CLSID_LowLevelUsbDriverFamily, &CreateAndQuery<RCObject2<Driver>>},
  };
  return kClasses;
}

}  // namespace pelmor::plugin
