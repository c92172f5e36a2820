// The plug-in's analyser table and its one export, DllGetClassObject: the analyser family and the
// request-reader family.
#include "plugins/shared/sdk/PluginFamilies.h"
#include "plugins/wirelessdec/HciCommandReader.h"
#include "plugins/wirelessdec/Wirelessdec.h"

namespace pelmor::analyser {

// The table is static because the returned span merely points into it.
std::span<const AnalyzerTableEntry> AnalyzerTable() {
  static const AnalyzerTableEntry kTable[] = {{wirelessdec::kHciEventGuid, &wirelessdec::CreateHciEvent},
                                              {wirelessdec::kAclGuid, &wirelessdec::CreateAcl}};
  return kTable;
}

}  // namespace pelmor::analyser

// Chooses the family by class id and leaves the interface check to that family. out is cleared
// first, so an unknown class id returns CLASS_E_CLASSNOTAVAILABLE with a null pointer.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == pelmor::sdk::CLSID_CommandAnalyserFamily) return pelmor::analyser::CreateBuilderObject(iid, out);
  if (clsid == pelmor::sdk::CLSID_ExtendedRequestReaderFamily) return wirelessdec::GetRequestReaderFamily(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}
