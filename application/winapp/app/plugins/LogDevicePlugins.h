// The application's side of the log-device family: the list of log-device plug-ins, the
// low-level USB driver holder, enumeration of units into LogDeviceEntry values, device
// watching, the lookup of a unit for a capture, and probes that open a unit for one question.
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/app/plugins/LogDeviceEntry.h"
#include "application/winapp/app/plugins/PlugInLoader.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "plugins/shared/sdk/LogDevice.h"

// The low-level USB drivers kept at start-up.
struct ILowLevelUsbDriverHolder : IUnknown {
  static constexpr IID iid = MakeGuid("5D582AFE-2EED-425D-8DB1-1B78B411FDAD");
  // Asks each kept driver in turn; true at the first that takes the request.
  virtual bool HandleRequest(std::uintptr_t first, std::uintptr_t second) = 0;

 protected:
  ~ILowLevelUsbDriverHolder() = default;
};

ILowLevelUsbDriverHolder* GetLowLevelUsbDriverHolder();

// Registration with the loader (families 5 and 6) and emptying at exit.
void RegisterLowLevelUsbDrivers(IPlugInLoader* loader);
void RegisterLogDevicePlugins(IPlugInLoader* loader);
void ClearLowLevelUsbDrivers();
void ClearLogDevicePlugins();

// The kept log-device plug-ins in the order the loader offered them.
std::vector<ComPtr<pelmor::sdk::ILogDevicePlugin>> GetLogDevicePlugins();

using LogDeviceEntryCallback = bool (*)(LogDeviceEntry* entry, const GUID* interfaceClass, void* user);

// For every plug-in in list order, every unit it reports becomes a fresh entry of kind 10
// passed to the callback. Always true.
bool EnumerateLogDevices(LogDeviceEntryCallback callback, void* user);

// StartWatching on every plug-in in list order.
void StartLogDeviceWatch(pelmor::sdk::ILogDeviceNotification* sink);

// The unit from the first plug-in that claims the type and knows the path.
bool FindPluginDevice(const char* deviceType, const char* devicePath, pelmor::sdk::ILogDevice** out);

// Probes: find the unit of an entry of kind 10, open it, ask one thing, close it.
bool IsDeviceSelfCapturing(const LogDeviceEntry& entry);
bool ReadVbusLevels(const LogDeviceEntry& entry, std::int32_t* millivolts, std::uint32_t* milliamperes);
// The reconnect line true, then false; an entry of another kind answers true untouched.
bool PulseReconnect(const LogDeviceEntry& entry);
// Whether a capture the unit started by itself may be attached: always.
bool IsDeviceReadyForSelfCapture(const LogDeviceEntry& entry);
