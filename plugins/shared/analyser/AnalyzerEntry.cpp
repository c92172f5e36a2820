// The builder over the plug-in's table and the plug-in's one export, DllGetClassObject.
#include <cstring>

#include "plugins/shared/analyser/AnalyzerSkeleton.h"
#include "plugins/shared/sdk/PluginFamilies.h"

namespace pelmor::analyser {

bool AnalyzerBuilder::GetAnalyzerGuid(std::uint32_t index, GUID* out) {
  const auto table = AnalyzerTable();
  if (!out || index >= table.size()) return false;
  *out = table[index].id;
  return true;
}

bool AnalyzerBuilder::CreateAnalyzer(UsbDB::IUsbDbService* service, const GUID* id, IEndpointType* const* first,
                                     IEndpointType* const* last, ICmdStructAnalyzer** out) {
  if (!id || !out) return false;
  for (const AnalyzerTableEntry& row : AnalyzerTable()) {
    if (std::memcmp(&row.id, id, sizeof(GUID)) == 0) return row.create(service, first, last, out);
  }
  return false;
}

}  // namespace pelmor::analyser

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != pelmor::sdk::CLSID_CommandAnalyserFamily) return CLASS_E_CLASSNOTAVAILABLE;
  pelmor::analyser::AnalyzerBuilder* builder = nullptr;
  if (!RCObject2<pelmor::analyser::AnalyzerBuilder>::Create(&builder)) return E_OUTOFMEMORY;
  const HRESULT hr = builder->QueryInterface(iid, out);
  builder->Release();
  return hr;
}
