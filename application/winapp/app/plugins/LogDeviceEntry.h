// One capture device as the application knows it: which plug-in unit it is, what the unit can
// do, and the options, capture filter and trigger settings a capture on it will use. A plain
// value: copies are independent except for the shared trigger object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "application/winapp/settings/CaptureSettings.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/LogDevice.h"

// Kinds of an entry.
inline constexpr std::int32_t kLogDeviceKindPlugin = 10;  // a unit served by a log-device plug-in
inline constexpr std::int32_t kLogDeviceKindNone = 11;    // no device

struct LogDeviceEntry {
  // No device: empty texts, caps and reserved bytes zero, options zero, the filter block's
  // defaults, no trigger object.
  LogDeviceEntry();
  // Kind 10 with the type name, path, display name, serial number and caps of a plug-in's
  // report (null texts read as empty); options, filter and trigger as above.
  explicit LogDeviceEntry(const pelmor::sdk::LogDeviceRecord& record);

  // The type name for kind 10, an empty text for kind 11, "---" for any other kind.
  std::string DeviceTypeNameShown() const;
  // The capability block as bytes.
  std::span<const std::uint8_t, 44> CapsBytes() const;
  bool IsPluginDevice() const { return kind == kLogDeviceKindPlugin; }

  std::int32_t kind = kLogDeviceKindNone;
  std::string deviceTypeName;
  pelmor::sdk::LogDeviceCaps caps{};
  std::string devicePath;
  std::string displayName;
  std::string serialNumber;
  std::uint8_t reserved[44] = {};
  CaptureOptions options{};
  CaptureFilterParams filter{};
  ComPtr<ITriggerSetting> trigger;
};

// The records as the plug-in takes them (same bytes as the core's settings records).

// The process-wide current-device record: the entry of the device a capture opened last.
void SetCurrentLogDeviceEntry(const LogDeviceEntry& entry);
LogDeviceEntry GetCurrentLogDeviceEntry();
