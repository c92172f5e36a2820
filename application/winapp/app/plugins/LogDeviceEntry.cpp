#include "application/winapp/app/plugins/LogDeviceEntry.h"

#include <cstring>
#include <mutex>

namespace {

static_assert(LogDeviceCapsOffset::kVbusCaptureWord == offsetof(pelmor::sdk::LogDeviceCaps, vbusCapture));
static_assert(LogDeviceCapsOffset::kSize == sizeof(pelmor::sdk::LogDeviceCaps));

std::string TextOf(const char* p) { return p ? std::string(p) : std::string(); }

std::mutex g_currentLock;

LogDeviceEntry& CurrentEntry() {
  static LogDeviceEntry entry;
  return entry;
}

}  // namespace

LogDeviceEntry::LogDeviceEntry() { InitCaptureFilter(&filter, 0); }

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

void SetCurrentLogDeviceEntry(const LogDeviceEntry& entry) {
  std::lock_guard lock(g_currentLock);
  CurrentEntry() = entry;
}

LogDeviceEntry GetCurrentLogDeviceEntry() {
  std::lock_guard lock(g_currentLock);
  return CurrentEntry();
}
