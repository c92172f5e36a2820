#include "application/winapp/app/plugins/PacketConverterPlugIns.h"

#include "platform/com/comptr.h"

namespace {

// Lives on the caller's stack for one enumeration.
class ConverterCallback final : public IInterfaceEnumCallback {
 public:
  ConverterCallback(short language, const ConverterTemplateHook& hook) : language_(language), hook_(hook) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IInterfaceEnumCallback::iid) {
      *out = static_cast<IInterfaceEnumCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  bool OnInterface(IUnknown* object, const char* modulePath) override {
    ComPtr<pelmor::sdk::ISupportedFileInfo> info;
    if (FAILED(object->QueryInterface(info.ReleaseAndGetAddressOf())) || !info) return false;
    ConverterTemplateInfo t;
    const char* text = info->GetDocTemplateString(language_);
    t.templateString = text ? text : "";
    t.modulePath = modulePath ? modulePath : "";
    t.classId = pelmor::sdk::CLSID_PacketConverterFamily;
    return hook_ && hook_(t);
  }

 private:
  short language_;
  const ConverterTemplateHook& hook_;
};

}  // namespace

int LoadPacketConverterPlugIns(IPlugInLoader* loader, bool japanese, const ConverterTemplateHook& hook) {
  if (!loader) return 0;
  ConverterCallback callback(japanese ? 17 : 9, hook);
  return loader->EnumerateClassObjects(pelmor::sdk::CLSID_PacketConverterFamily, &callback);
}

std::string DocTemplateField(const std::string& templateString, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const std::size_t nl = templateString.find('\n', start);
    if (nl == std::string::npos) return {};
    start = nl + 1;
  }
  const std::size_t end = templateString.find('\n', start);
  return templateString.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
