// The class-decoder plug-ins' one export, DllGetClassObject, over the library's one manager.
#include <mutex>

#include "plugins/shared/classdec/ClassDecoderFramework.h"
#include "plugins/shared/sdk/PluginFamilies.h"

namespace pelmor::classdec {
namespace {

std::mutex g_managerLock;
ComPtr<ExternalClassDecoderManager> g_manager;  // released when the library is unloaded

// The library's manager, made on first use; null when it cannot be made (a later call tries again).
ComPtr<ExternalClassDecoderManager> Manager() {
  std::lock_guard lock(g_managerLock);
  if (!g_manager) {
    ExternalClassDecoderManager* made = nullptr;
    if (RCObject2<ExternalClassDecoderManager, std::span<const DecoderCreator>>::Create(&made, ClassDecoderTable()))
      g_manager = ComPtr<ExternalClassDecoderManager>::Attach(made);
  }
  return g_manager;
}

}  // namespace
}  // namespace pelmor::classdec

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != pelmor::sdk::CLSID_ClassDecoderFamily) return CLASS_E_CLASSNOTAVAILABLE;
  const ComPtr<pelmor::classdec::ExternalClassDecoderManager> manager = pelmor::classdec::Manager();
  if (!manager) return E_FAIL;
  return manager->QueryInterface(iid, out);
}
