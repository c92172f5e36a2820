#include "plugins/qvcapture/LogDevicePlugin.h"

#include <cstring>

#include "plugins/qvcapture/UnitProtocol.h"

namespace pelmor::qvcapture {

namespace {

constexpr auto kAnnounceDelay = std::chrono::milliseconds(500);
constexpr int kAnnounceOpenAttempts = 5;
constexpr auto kAnnounceOpenPause = std::chrono::milliseconds(100);

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

sdk::LogDeviceCaps CapsFor(int variant) {
  sdk::LogDeviceCaps caps{};
  auto* b = reinterpret_cast<std::uint8_t*>(&caps);
  b[0] = 7;
  b[1] = 1;
  b[2] = 1;
  b[3] = 1;
  b[6] = 1;
  b[7] = 1;
  b[8] = 1;
  b[9] = 1;
  b[10] = 1;
  b[12] = 4;
  b[16] = 6;
  const std::uint32_t pretrigger = 0xFE000000u;
  std::memcpy(b + 20, &pretrigger, 4);
  caps.maxRepeatDocuments = variant == 1 ? 20 : 5;
  caps.readGranularity = 8;
  caps.fullSpeedPolicy = 2;
  caps.vbusCapture = variant == 1 ? 0x1FFF : 0x000F;
  return caps;
}

bool CreateLogDevicePlugin(const PluginParams& params, LogDevicePlugin** out) {
  return RCObject2<LogDevicePlugin, PluginParams>::Create(out, params);
}

bool LogDevicePlugin::Setup(const PluginParams& params) {
  params_ = params;
  return true;
}

LogDevicePlugin::~LogDevicePlugin() {
  if (params_.backend) params_.backend->StopHotplug();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard lock(unitsMutex_);
  for (auto& [path, unit] : units_) unit->Release();
  units_.clear();
}

void LogDevicePlugin::Queue(bool arrival, const usb::DeviceInfo& device) {
  if (arrival) {
    // One attachment is announced once, however many notices and listings report it.
    std::lock_guard lock(unitsMutex_);
    for (const auto& [path, unit] : units_)
      if (unit->session() == device.session) return;
  }
  {
    std::lock_guard lock(mutex_);
    if (arrival) {
      if (announcing_ != 0 && announcing_ == device.session) return;
      for (const auto& p : pending_)
        if (p.arrival && p.device.session == device.session) return;
    }
    Pending p;
    p.arrival = arrival;
    p.device = device;
    p.due = std::chrono::steady_clock::now() + (arrival ? kAnnounceDelay : std::chrono::milliseconds(0));
    p.order = nextOrder_++;
    pending_.push_back(std::move(p));
  }
  changed_.notify_all();
}

void LogDevicePlugin::StartWatching(sdk::ILogDeviceNotification* sink) {
  {
    std::lock_guard lock(mutex_);
    if (watching_) return;  // watching starts once
    watching_ = true;
    sink_ = sink;
  }
  watcher_ = std::thread([this] { WatcherLoop(); });
  if (!params_.backend) return;
  params_.backend->WatchHotplug(params_.unitId, [this](usb::HotplugEvent event, const usb::DeviceInfo& device) {
    Queue(event == usb::HotplugEvent::Arrived, device);
  });
  for (const auto& device : params_.backend->ListDevices())
    if (device.id == params_.unitId) Queue(true, device);
}

void LogDevicePlugin::WatcherLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    auto next = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (next == pending_.end() || it->due < next->due || (it->due == next->due && it->order < next->order)) next = it;
    if (next == pending_.end()) {
      changed_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < next->due) {
      // A copy: the wait reads its deadline again after waking, and a queued arrival may have
      // moved the queue's elements by then.
      const auto due = next->due;
      changed_.wait_until(lock, due);
      continue;
    }
    Pending p = std::move(*next);
    pending_.erase(next);
    if (p.arrival) announcing_ = p.device.session;
    lock.unlock();
    if (p.arrival)
      Announce(p.device);
    else
      Remove(Upper(p.device.path));
    lock.lock();
    announcing_ = 0;
  }
}

void LogDevicePlugin::Announce(const usb::DeviceInfo& device) {
  LogDevice* unit = nullptr;
  if (!CreateLogDevice({params_.backend, device, params_.probe}, &unit)) return;
  bool opened = false;
  for (int attempt = 0; attempt < kAnnounceOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, kAnnounceOpenPause, [this] { return stop_; })) break;
    }
    opened = unit->Open();
  }
  if (!opened) {
    unit->Release();
    return;
  }
  const int variant = unit->GetVariant();
  const std::string serial = unit->GetSerialNumber();
  unit->Close();
  const std::string path = unit->path();
  {
    std::lock_guard lock(unitsMutex_);
    auto& slot = units_[path];
    if (slot) slot->Release();
    slot = unit;
    unit->AddRef();
  }
  const std::string display = DisplayName(serial, variant);
  sdk::LogDeviceRecord record{};
  record.deviceType = kDeviceTypeName;
  record.interfaceClass = &kUnitInterfaceClass;
  record.devicePath = path.c_str();
  record.displayName = display.c_str();
  record.index = 0;
  record.serialNumber = serial.c_str();
  record.caps = CapsFor(variant);
  if (sink_) sink_->OnLogDeviceChanged(&record, true);
  unit->Release();
}

void LogDevicePlugin::Remove(const std::string& path) {
  LogDevice* unit = nullptr;
  {
    std::lock_guard lock(unitsMutex_);
    auto it = units_.find(path);
    if (it == units_.end()) return;
    unit = it->second;
    units_.erase(it);
  }
  unit->Release();
  sdk::LogDeviceRecord record{};
  record.devicePath = path.c_str();
  if (sink_) sink_->OnLogDeviceChanged(&record, false);
}

int LogDevicePlugin::EnumDevices(sdk::LogDeviceRecordCallback callback, void* user) {
  struct Entry {
    std::string path, serial;
    int variant;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard lock(unitsMutex_);
    for (auto& [path, unit] : units_) entries.push_back({path, unit->GetSerialNumber(), unit->GetVariant()});
  }
  int calls = 0;
  for (const auto& e : entries) {
    const std::string display = DisplayName(e.serial, e.variant);
    sdk::LogDeviceRecord record{};
    record.deviceType = kDeviceTypeName;
    record.interfaceClass = &kUnitInterfaceClass;
    record.devicePath = e.path.c_str();
    record.displayName = display.c_str();
    record.index = calls;
    record.serialNumber = e.serial.c_str();
    record.caps = CapsFor(e.variant);
    if (callback) callback(&record, user);
    ++calls;
  }
  return calls;
}

bool LogDevicePlugin::IsSupportedDeviceType(const char* deviceType) {
  return deviceType && std::strcmp(deviceType, kDeviceTypeName) == 0;
}

bool LogDevicePlugin::GetDevice(const char* devicePath, sdk::ILogDevice** out) {
  if (!devicePath || !out) return false;
  std::lock_guard lock(unitsMutex_);
  auto it = units_.find(Upper(devicePath));
  if (it == units_.end()) return false;
  it->second->AddRef();
  *out = it->second;
  return true;
}

}  // namespace pelmor::qvcapture
