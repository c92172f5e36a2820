#include "application/winapp/app/plugins/PlugInStartup.h"

#include "application/winapp/app/plugins/LogDevicePlugins.h"
#include "application/winapp/app/plugins/PluginRegistries.h"
#include "application/winapp/app/plugins/PluginVersionList.h"
#include "platform/com/comptr.h"

void RegisterPlugInFamilies(IPlugInLoader* loader, bool japanese, const ConverterTemplateHook& converterHook) {
  RegisterCmdStructAnalyzers(loader);
  RegisterExtendedRequestReaders(loader);
  RegisterObjectViewers(loader);
  RegisterExternalClassDecoders(loader);
  RegisterLowLevelUsbDrivers(loader);
  RegisterLogDevicePlugins(loader);
  LoadPacketConverterPlugIns(loader, japanese, converterHook);
  RegisterPluginVersionCallback(loader);
}

bool LoadPlugIns(const char* folder, bool japanese, const ConverterTemplateHook& converterHook) {
  IPlugInLoader* raw = nullptr;
  if (!CreatePlugInLoader(folder, nullptr, nullptr, &raw)) return false;
  ComPtr<IPlugInLoader> loader = ComPtr<IPlugInLoader>::Attach(raw);
  RegisterPlugInFamilies(loader.Get(), japanese, converterHook);
  return true;
}

void ClearPlugInRegistries() {
  ClearObjectViewers();
  ClearCmdStructAnalyzers();
  ClearExtendedRequestReaders();
  ClearExternalClassDecoders();
  ClearLowLevelUsbDrivers();
  ClearLogDevicePlugins();
}
