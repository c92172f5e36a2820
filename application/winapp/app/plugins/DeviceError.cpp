#include "application/winapp/app/plugins/DeviceError.h"

#include "application/winapp/app/plugins/LogDeviceEntry.h"
#include "application/winapp/app/plugins/PluginMessages.h"
#include "platform/ui/resources.h"

namespace pelmor::app {
namespace {

constexpr DeviceErrorTest kTests[] = {
    {0x1000000, 62564},    // the unit needs new firmware
    {0x3, 62331},
    {0x8000000, 62384},
    {0x2000A00, 62332},
    {0x400, 62333},
    {0x1000, 62334},
    {0x4000, 62335},
    {0x2000, 62336},
    {0x8020, 62337},
    {0x80010000, 62338},
    {0x800000, 62538},
    {0x1C0, 62339},
    {0x60000000, 62340},   // the unit's access rule (driver) is missing
    {0x18, 62341},
    {0x10000000, 62374},
    {0x100000, 62881},     // access refused
    {0x200000, 62888},     // no link to the unit
};

}  // namespace

std::span<const DeviceErrorTest> DeviceErrorTests() { return kTests; }

UINT DeviceErrorStringId(std::int32_t errorFlags) {
  const auto bits = static_cast<std::uint32_t>(errorFlags);
  for (const DeviceErrorTest& t : kTests) {
    if (bits & t.mask) return t.stringId;
  }
  return IDS_DEVICE_ERROR_GENERAL;
}

std::string FormatDeviceError(std::int32_t errorFlags, const std::string& deviceTypeName) {
  // The message is an argument, never a format; in the wrapper the name goes in with every '%'
  // doubled, so that only the wrapper's own conversions remain.
  const std::string message = ReplacePlaceholder1(ui::LoadResourceString(DeviceErrorStringId(errorFlags)), deviceTypeName);
  const std::string wrapper =
      ReplacePlaceholder1(ui::LoadResourceString(IDS_DEVICE_ERROR_WRAPPER), EscapePercent(deviceTypeName));
  if (wrapper.empty()) return message;
  return ui::FormatText(wrapper.c_str(), message.c_str(), static_cast<unsigned>(errorFlags));
}

}  // namespace pelmor::app

void ShowDeviceError(std::int32_t errorFlags) {
  const std::string name = GetCurrentLogDeviceEntry().DeviceTypeNameShown();
  pelmor::app::ShowPluginMessage(pelmor::app::FormatDeviceError(errorFlags, name));
}
