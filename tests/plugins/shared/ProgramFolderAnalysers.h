// The analyser plug-ins of the program folder as the description language's built-in analyser
// and request-reader lookups, for tests that load the shipped description without the
// application's registry: each plug-in is opened with dlopen, its builder asked for its GUIDs
// (analysers are made with the packet database's service) and its request readers listed.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <string>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/usbdb/database/UsbDbService.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/DecoderFamilies.h"

namespace analysertest {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

inline std::map<GUID, ComPtr<pelmor::sdk::ICmdStructAnalyzerBuilder>, GuidLess>& ProgramFolderBuilders() {
  static std::map<GUID, ComPtr<pelmor::sdk::ICmdStructAnalyzerBuilder>, GuidLess> builders;
  return builders;
}

inline std::map<GUID, ComPtr<pelmor::sdk::IRequestReaderEx>, GuidLess>& ProgramFolderReaders() {
  static std::map<GUID, ComPtr<pelmor::sdk::IRequestReaderEx>, GuidLess> readers;
  return readers;
}

// Loads the analyser plug-ins (once per process) and installs the lookup; answers how many
// analyser GUIDs were found.
inline std::size_t InstallProgramFolderAnalysers() {
  auto& builders = ProgramFolderBuilders();
  if (builders.empty()) {
    using Entry = HRESULT (*)(REFCLSID, REFIID, void**);
    for (const char* name : {"libstilldec.so", "libstoragedec.so", "libframedec.so", "libplaindec.so", "libncmdec.so",
                             "libwirelessdec.so"}) {
      void* handle = ::dlopen((std::string(PELMOR_BIN_DIR) + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) continue;  // kept open for the process
      auto entry = reinterpret_cast<Entry>(::dlsym(handle, "DllGetClassObject"));
      ComPtr<pelmor::sdk::IEnumRequestReaderEx> readers;
      if (entry && SUCCEEDED(entry(pelmor::sdk::CLSID_ExtendedRequestReaderFamily,
                                   pelmor::sdk::IID_ExtendedRequestReaderFamily, readers.PutVoid()))) {
        ComPtr<pelmor::sdk::IRequestReaderEx> reader;
        for (std::uint32_t i = 0; readers->GetReader(i, &reader); ++i)
          if (reader->GetReaderGuid()) ProgramFolderReaders()[*reader->GetReaderGuid()] = reader;
      }
      ComPtr<pelmor::sdk::ICmdStructAnalyzerBuilder> builder;
      if (!entry || FAILED(entry(pelmor::sdk::CLSID_CommandAnalyserFamily, pelmor::sdk::IID_CommandAnalyserFamily,
                                 builder.PutVoid())))
        continue;
      GUID id{};
      for (std::uint32_t i = 0; builder->GetAnalyzerGuid(i, &id); ++i) builders[id] = builder;
    }
  }
  DescParse::PluginLookups lookups = DescParse::GetPluginLookups();
  lookups.createBuiltinAnalyzer = [](const GUID& id, IEndpointType* const* first, IEndpointType* const* last,
                                     ICmdStructAnalyzer** out) {
    auto it = ProgramFolderBuilders().find(id);
    ComPtr<UsbDB::IUsbDbService> service;
    if (it == ProgramFolderBuilders().end() || !UsbDB::GetUsbDbService(&service)) return false;
    GUID copy = id;
    return it->second->CreateAnalyzer(service.Get(), &copy, first, last, out);
  };
  lookups.findRequestReader = [](const GUID& id, pelmor::sdk::IRequestReaderEx** out) {
    auto it = ProgramFolderReaders().find(id);
    if (it == ProgramFolderReaders().end() || !out) return false;
    *out = it->second.Get();
    (*out)->AddRef();
    return true;
  };
  DescParse::SetPluginLookups(lookups);
  return builders.size();
}

}  // namespace analysertest
