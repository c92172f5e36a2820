#include "application/winapp/app/plugins/LogDeviceEntry.h"

#include <cstring>
#include <mutex>
#include <type_traits>

namespace {

// The core's settings records and the plug-in's have the same bytes.
template <class To, class From>
To SameBytes(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
  To to;
  std::memcpy(&to, &from, sizeof(To));
  return to;
}

static_assert(offsetof(CaptureOptions, vbusSamplingRate) == offsetof(pelmor::sdk::CaptureOptions, vbusSamplingRate));
static_assert(offsetof(CaptureFilterParams, SelfFiltering) == offsetof(pelmor::sdk::CaptureFilterParams, SelfFiltering));
static_assert(offsetof(TriggerSettingRecord, common) == offsetof(pelmor::sdk::TriggerSettingRecord, common));
static_assert(offsetof(TriggerConditionSlot, CurrentRangeMax) ==
              offsetof(pelmor::sdk::TriggerConditionSlot, CurrentRangeMax));
static_assert(offsetof(TriggerConditionSlot, TriggerOutNeg) == offsetof(pelmor::sdk::TriggerConditionSlot, TriggerOutNeg));
static_assert(LogDeviceCapsOffset::kVbusCaptureWord == offsetof(pelmor::sdk::LogDeviceCaps, vbusCapture));
static_assert(LogDeviceCapsOffset::kSize == sizeof(pelmor::sdk::LogDeviceCaps));

std::string TextOf(const char* p) { return p ? std::string(p) : std::string(); }

std::mutex g_currentLock;

LogDeviceEntry& CurrentEntry() {
  static LogDeviceEntry entry;
  return entry;
}

}  // namespace

LogDeviceEntry::LogDeviceEntry() { filter.Init(0); }

LogDeviceEntry::LogDeviceEntry(const pelmor::sdk::LogDeviceRecord& record) : LogDeviceEntry() {
  kind = kLogDeviceKindPlugin;
  deviceTypeName = TextOf(record.deviceType);
  devicePath = TextOf(record.devicePath);
  displayName = TextOf(record.displayName);
  serialNumber = TextOf(record.serialNumber);
  caps = record.caps;
}

std::string LogDeviceEntry::DeviceTypeNameShown() const {
  if (kind == kLogDeviceKindPlugin) return deviceTypeName;
  if (kind == kLogDeviceKindNone) return {};
  return "---";
}

std::span<const std::uint8_t, 44> LogDeviceEntry::CapsBytes() const {
  return std::span<const std::uint8_t, 44>(reinterpret_cast<const std::uint8_t*>(&caps), 44);
}

pelmor::sdk::CaptureOptions ToPluginRecord(const CaptureOptions& options) {
  return SameBytes<pelmor::sdk::CaptureOptions>(options);
}
pelmor::sdk::CaptureFilterParams ToPluginRecord(const CaptureFilterParams& filter) {
  return SameBytes<pelmor::sdk::CaptureFilterParams>(filter);
}
pelmor::sdk::TriggerSettingRecord ToPluginRecord(const TriggerSettingRecord& record) {
  return SameBytes<pelmor::sdk::TriggerSettingRecord>(record);
}

void SetCurrentLogDeviceEntry(const LogDeviceEntry& entry) {
  std::lock_guard lock(g_currentLock);
  CurrentEntry() = entry;
}

LogDeviceEntry GetCurrentLogDeviceEntry() {
  std::lock_guard lock(g_currentLock);
  return CurrentEntry();
}
