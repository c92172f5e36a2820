#include "application/winapp/app/plugins/CmdStructAnalyzerFactory.h"

#include "application/winapp/app/plugins/PluginRegistries.h"
#include "application/winapp/usbdb/database/UsbDbService.h"
#include "platform/com/comptr.h"

bool CreateCmdStructAnalyzerById(const GUID& id, IEndpointType* const* first, IEndpointType* const* last,
                                 ICmdStructAnalyzer** out) {
  if (!out) return false;
  ComPtr<pelmor::sdk::ICmdStructAnalyzerBuilder> builder;
  if (!FindCmdStructAnalyzerBuilder(id, &builder) || !builder) return false;
  ComPtr<UsbDB::IUsbDbService> service;
  if (!UsbDB::GetUsbDbService(&service) || !service) return false;
  ICmdStructAnalyzer* made = nullptr;
  if (!builder->CreateAnalyzer(service.Get(), &id, first, last, &made) || !made) return false;
  *out = made;
  return true;
}

bool CreateCmdStructAnalyzer(const char* guidText, IEndpointType* const* first, IEndpointType* const* last,
                             ICmdStructAnalyzer** out) {
  if (!guidText) return false;
  const auto id = GuidFromString(guidText);
  return id && CreateCmdStructAnalyzerById(*id, first, last, out);
}
