#include "plugins/shared/PluginEntry.h"

namespace pelmor::plugin {

HRESULT GetPluginClassObject(std::span<const PluginClass> classes, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const PluginClass& c : classes) {
    if (*c.clsid == clsid) return c.create(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace pelmor::plugin

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return pelmor::plugin::GetPluginClassObject(pelmor::plugin::PluginClasses(), clsid, iid, out);
}
