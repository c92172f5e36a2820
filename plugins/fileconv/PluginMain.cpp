// The classes this plug-in's DllGetClassObject answers: the packet-converter family only.
#include "plugins/fileconv/SupportedFileInfo.h"
#include "plugins/shared/PluginEntry.h"

namespace pelmor::plugin {

std::span<const PluginClass> PluginClasses() {
  static constexpr PluginClass kClasses[] = {
      {&sdk::CLSID_PacketConverterFamily, &CreateAndQuery<RCObject2<fileconv::SupportedFileInfo>>},
  };
  return kClasses;
}

}  // namespace pelmor::plugin
