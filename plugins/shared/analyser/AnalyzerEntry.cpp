// The analyser plug-in's one export, DllGetClassObject: the analyser family only.
#include "plugins/shared/analyser/AnalyzerSkeleton.h"
#include "plugins/shared/sdk/PluginFamilies.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != pelmor::sdk::CLSID_CommandAnalyserFamily) return CLASS_E_CLASSNOTAVAILABLE;
  return pelmor::analyser::CreateBuilderObject(iid, out);
}
