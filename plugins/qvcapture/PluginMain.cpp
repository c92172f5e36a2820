// The classes this plug-in's DllGetClassObject answers: the log-device family only. Each call
// makes a new plug-in object over the backend that the environment chooses.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "plugins/qvcapture/Backends.h"
#include "plugins/qvcapture/LogDevicePlugin.h"
#include "plugins/shared/PluginEntry.h"

namespace pelmor::qvcapture {

namespace {

std::shared_ptr<usb::Backend> ChooseBackend() {
  std::string message;
  auto backend = BackendFromEnvironment(&message);
  if (!backend) {
    // Said once per process. A refused emulated-bus folder is the user's to fix: the program
    // shows it; no USB at all is only logged (the program runs without units).
    static std::once_flag once;
    std::call_once(once, [&] {
      const char* folder = std::getenv(kEmulatedBusVariable);
      if (folder && *folder)
        plugin::ShowMessage("The analyser unit's plug-in cannot use the emulated USB bus (" + message + ").");
      else
        std::fprintf(stderr, "qvcapture: %s\n", message.c_str());
    });
  }
  return backend;
}

HRESULT CreatePluginAndQuery(REFIID iid, void** out) {
  PluginParams params;
  params.backend = ChooseBackend();
  params.unitId = usb::UnitUsbId();
  LogDevicePlugin* plugin = nullptr;
  if (!CreateLogDevicePlugin(params, &plugin)) return E_OUTOFMEMORY;
  const HRESULT hr = plugin->QueryInterface(iid, out);
  plugin->Release();
  return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

}  // namespace

}  // namespace pelmor::qvcapture

namespace pelmor::plugin {

std::span<const PluginClass> PluginClasses() {
  static constexpr PluginClass kClasses[] = {
      {&sdk::CLSID_LogDeviceFamily, &qvcapture::CreatePluginAndQuery},
  };
  return kClasses;
}

}  // namespace pelmor::plugin
