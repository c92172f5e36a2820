#include "plugins/shared/PluginEntry.h"

#include <cstdio>
#include <mutex>

#include "plugins/shared/sdk/PluginMessages.h"

namespace pelmor::plugin {

namespace {
std::mutex g_messageLock;
sdk::MessageCallback g_messageCallback = nullptr;
void* g_messageUser = nullptr;
}  // namespace

void ShowMessage(const std::string& text) {
  sdk::MessageCallback callback;
  void* user;
  {
    std::lock_guard lock(g_messageLock);
    callback = g_messageCallback;
    user = g_messageUser;
  }
  if (callback)
    callback(text.c_str(), user);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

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

extern "C" __attribute__((visibility("default"))) void PelmorSetMessageCallback(pelmor::sdk::MessageCallback callback,
                                                                               void* user) {
  std::lock_guard lock(pelmor::plugin::g_messageLock);
  pelmor::plugin::g_messageCallback = callback;
  pelmor::plugin::g_messageUser = user;
}
