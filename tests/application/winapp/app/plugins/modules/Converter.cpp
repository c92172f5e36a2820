// A packet-converter plug-in whose template string names ".sim" files; it accepts no file.
#include "application/winapp/foundation/RCObject.h"
#include "plugins/shared/PluginEntry.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace {

class SimFileInfo : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::ISupportedFileInfo {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<SimFileInfo, pelmor::sdk::ISupportedFileInfo, IUnknown>::Find(this, iid);
  }
  const char* GetDocTemplateString(short language) override {
    if (language == 0x11) return "\nシム\n\nシムログ (*.sim)\n.sim\nPelmor.SimLog\nシムログ";
    return "\nSim\n\nSim logs (*.sim)\n.sim\nPelmor.SimLog\nSim log";
  }
  HRESULT OpenFile(pelmor::sdk::ConvertFileRequest*) override { return E_ACCESSDENIED; }
};

}  // namespace

namespace pelmor::plugin {

std::span<const PluginClass> PluginClasses() {
  static constexpr PluginClass kClasses[] = {
      {&sdk::CLSID_PacketConverterFamily, &CreateAndQuery<RCObject2<SimFileInfo>>},
  };
  return kClasses;
}

}  // namespace pelmor::plugin
