#include "application/winapp/app/plugins/PluginRegistries.h"

#include <cstring>
#include <map>

#include "application/winapp/foundation/ui/BasicService.h"
#include "platform/com/comptr.h"

using pelmor::sdk::ClassTriple;
using pelmor::sdk::ICmdStructAnalyzerBuilder;
using pelmor::sdk::IEnumRequestReaderEx;
using pelmor::sdk::IObjectViewer;
using pelmor::sdk::IRequestReaderEx;
using pelmor::sdk::IUsbExternalClassDecoder;
using pelmor::sdk::IUsbExternalClassDecoderManager;

namespace {

// GUIDs in the order of their 16 bytes as stored.
struct GuidBytesLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Class byte, then sub-class byte; the protocol takes no part.
struct ClassTripleLess {
  bool operator()(const ClassTriple& a, const ClassTriple& b) const {
    if (a.classCode != b.classCode) return a.classCode < b.classCode;
    return a.subClass < b.subClass;
  }
};

// A map of counted objects; entering under a present key replaces (and releases) the earlier.
template <class Key, class I, class Less>
class ObjectMap {
 public:
  void Enter(const Key& key, I* object) { map_.insert_or_assign(key, ComPtr<I>(object)); }
  bool Find(const Key& key, I** out) const {
    if (!out) return false;
    auto it = map_.find(key);
    if (it == map_.end() || !it->second) return false;
    *out = it->second.Get();
    (*out)->AddRef();
    return true;
  }
  void Clear() {
    std::map<Key, ComPtr<I>, Less> old;
    old.swap(map_);  // release outside the map, in case a release reaches back here
  }

 private:
  std::map<Key, ComPtr<I>, Less> map_;
};

class CmdStructAnalyzerManager : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                 public ICmdStructAnalyzerManager,
                                 public IInterfaceEnumCallback {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<CmdStructAnalyzerManager, ICmdStructAnalyzerManager, IInterfaceEnumCallback, IUnknown>::Find(
        this, iid);
  }
  bool FindBuilder(const GUID& id, ICmdStructAnalyzerBuilder** out) override { return map_.Find(id, out); }
  bool Clear() override {
    map_.Clear();
    return true;
  }
  bool OnInterface(IUnknown* object, const char*) override {
    ComPtr<ICmdStructAnalyzerBuilder> builder;
    if (FAILED(object->QueryInterface(builder.ReleaseAndGetAddressOf())) || !builder) return false;
    GUID id{};
    for (std::uint32_t i = 0; builder->GetAnalyzerGuid(i, &id); ++i) map_.Enter(id, builder.Get());
    return true;
  }

 private:
  ObjectMap<GUID, ICmdStructAnalyzerBuilder, GuidBytesLess> map_;
};

class ExtendedReaderForRequest : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                 public IRequestReaderExManager,
                                 public IInterfaceEnumCallback {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ExtendedReaderForRequest, IRequestReaderExManager, IInterfaceEnumCallback, IUnknown>::Find(
        this, iid);
  }
  bool FindReader(const GUID& id, IRequestReaderEx** out) override { return map_.Find(id, out); }
  bool Clear() override {
    map_.Clear();
    return true;
  }
  bool OnInterface(IUnknown* object, const char*) override {
    ComPtr<IEnumRequestReaderEx> readers;
    if (FAILED(object->QueryInterface(readers.ReleaseAndGetAddressOf())) || !readers) return false;
    for (std::uint32_t i = 0;; ++i) {
      IRequestReaderEx* raw = nullptr;
      if (!readers->GetReader(i, &raw)) break;
      ComPtr<IRequestReaderEx> reader = ComPtr<IRequestReaderEx>::Attach(raw);
      if (!reader) continue;
      if (const GUID* id = reader->GetReaderGuid()) map_.Enter(*id, reader.Get());
    }
    return true;
  }

 private:
  ObjectMap<GUID, IRequestReaderEx, GuidBytesLess> map_;
};

class ExternalClassDecoderManager : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                    public IExternalClassDecoderManager,
                                    public IInterfaceEnumCallback {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ExternalClassDecoderManager, IExternalClassDecoderManager, IInterfaceEnumCallback,
                        IUnknown>::Find(this, iid);
  }
  bool FindDecoder(const ClassTriple& key, IUsbExternalClassDecoder** out) override { return map_.Find(key, out); }
  bool Clear() override {
    map_.Clear();
    return true;
  }
  bool OnInterface(IUnknown* object, const char*) override {
    ComPtr<IUsbExternalClassDecoderManager> decoders;
    if (FAILED(object->QueryInterface(decoders.ReleaseAndGetAddressOf())) || !decoders) return false;
    for (std::uint32_t i = 0;; ++i) {
      IUsbExternalClassDecoder* raw = nullptr;
      if (!decoders->GetDecoder(i, &raw)) break;
      ComPtr<IUsbExternalClassDecoder> decoder = ComPtr<IUsbExternalClassDecoder>::Attach(raw);
      ClassTriple key{};
      if (decoder && decoder->GetClassCode(&key)) map_.Enter(key, decoder.Get());
    }
    return true;
  }

 private:
  ObjectMap<ClassTriple, IUsbExternalClassDecoder, ClassTripleLess> map_;
};

class ObjectViewerManager : public RCObjectRootEx<RCObjectMultiThreadModel>,
                            public IObjectViewerManager,
                            public IInterfaceEnumCallback {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ObjectViewerManager, IObjectViewerManager, IInterfaceEnumCallback, IUnknown>::Find(this, iid);
  }
  bool FindViewer(const GUID& id, IObjectViewer** out) override { return map_.Find(id, out); }
  bool Clear() override {
    map_.Clear();
    return true;
  }
  bool OnInterface(IUnknown* object, const char*) override {
    ComPtr<IObjectViewer> viewer;
    if (FAILED(object->QueryInterface(viewer.ReleaseAndGetAddressOf())) || !viewer) return false;
    if (const GUID* id = viewer->GetViewerGuid()) map_.Enter(*id, viewer.Get());
    return true;
  }

 private:
  ObjectMap<GUID, IObjectViewer, GuidBytesLess> map_;
};

template <class T>
T& Singleton() {
  static RCObject2WithoutDeleting<T> instance;
  return instance;
}

}  // namespace

ICmdStructAnalyzerManager* GetCmdStructAnalyzerManager() { return &Singleton<CmdStructAnalyzerManager>(); }
IRequestReaderExManager* GetRequestReaderExManager() { return &Singleton<ExtendedReaderForRequest>(); }
IExternalClassDecoderManager* GetExternalClassDecoderManager() { return &Singleton<ExternalClassDecoderManager>(); }
IObjectViewerManager* GetObjectViewerManager() { return &Singleton<ObjectViewerManager>(); }

void RegisterCmdStructAnalyzers(IPlugInLoader* loader) {
  if (loader) loader->EnumerateClassObjects(pelmor::sdk::CLSID_CommandAnalyserFamily, &Singleton<CmdStructAnalyzerManager>());
}
void RegisterExtendedRequestReaders(IPlugInLoader* loader) {
  if (loader)
    loader->EnumerateClassObjects(pelmor::sdk::CLSID_ExtendedRequestReaderFamily, &Singleton<ExtendedReaderForRequest>());
}
void RegisterObjectViewers(IPlugInLoader* loader) {
  if (loader) loader->EnumerateClassObjects(pelmor::sdk::CLSID_ObjectViewerFamily, &Singleton<ObjectViewerManager>());
}
void RegisterExternalClassDecoders(IPlugInLoader* loader) {
  if (loader)
    loader->EnumerateClassObjects(pelmor::sdk::CLSID_ClassDecoderFamily, &Singleton<ExternalClassDecoderManager>());
}

void ClearCmdStructAnalyzers() { GetCmdStructAnalyzerManager()->Clear(); }
void ClearExtendedRequestReaders() { GetRequestReaderExManager()->Clear(); }
void ClearObjectViewers() { GetObjectViewerManager()->Clear(); }
void ClearExternalClassDecoders() { GetExternalClassDecoderManager()->Clear(); }

bool FindCmdStructAnalyzerBuilder(const GUID& id, ICmdStructAnalyzerBuilder** out) {
  return GetCmdStructAnalyzerManager()->FindBuilder(id, out);
}
bool FindExtendedRequestReader(const GUID& id, IRequestReaderEx** out) {
  return GetRequestReaderExManager()->FindReader(id, out);
}
bool FindExternalClassDecoder(const ClassTriple& key, IUsbExternalClassDecoder** out) {
  return GetExternalClassDecoderManager()->FindDecoder(key, out);
}
bool FindObjectViewer(const GUID& id, IObjectViewer** out) { return GetObjectViewerManager()->FindViewer(id, out); }

bool ShowObjectInViewer(IObjectViewer* viewer, IUnknown* object, void* parentWindow) {
  if (!viewer) return false;
  IBasicService* raw = nullptr;
  if (!GetBasicService(&raw) || !raw) return false;
  ComPtr<IBasicService> service = ComPtr<IBasicService>::Attach(raw);
  return viewer->ShowObject(parentWindow, object, 1, service.Get());
}
