// The builder over the plug-in's analyser table.
#include <cstring>

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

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

HRESULT CreateBuilderObject(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  AnalyzerBuilder* builder = nullptr;
  if (!RCObject2<AnalyzerBuilder>::Create(&builder)) return E_OUTOFMEMORY;
  const HRESULT hr = builder->QueryInterface(iid, out);
  builder->Release();
  return hr;
}

}  // namespace pelmor::analyser
