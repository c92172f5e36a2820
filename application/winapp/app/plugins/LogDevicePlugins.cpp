#include "application/winapp/app/plugins/LogDevicePlugins.h"

#include <cstring>
#include <mutex>

using pelmor::sdk::ILogDevice;
using pelmor::sdk::ILogDevicePlugin;
using pelmor::sdk::ILowLevelUsbDriver;
using pelmor::sdk::LogDeviceRecord;

namespace {

// Kind of driver that fits this process: 1 for a 32-bit process on a 64-bit system, else 0.
// A native Linux process is never such a process.
constexpr std::int32_t kFittingDriverKind = 0;

class LogDevicePluginLoader : public RCObjectRootEx<RCObjectMultiThreadModel>, public IInterfaceEnumCallback {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<LogDevicePluginLoader, IInterfaceEnumCallback, IUnknown>::Find(this, iid);
  }
  bool OnInterface(IUnknown* object, const char*) override {
    ComPtr<ILogDevicePlugin> plugin;
    if (FAILED(object->QueryInterface(plugin.ReleaseAndGetAddressOf())) || !plugin) return false;
    std::lock_guard lock(lock_);
    plugins_.push_back(plugin);
    return true;
  }
  std::vector<ComPtr<ILogDevicePlugin>> Plugins() {
    std::lock_guard lock(lock_);
    return plugins_;
  }
  void Clear() {
    std::vector<ComPtr<ILogDevicePlugin>> old;
    std::lock_guard lock(lock_);
    old.swap(plugins_);
  }

 private:
  std::mutex lock_;
  std::vector<ComPtr<ILogDevicePlugin>> plugins_;
};

class PluginHolder : public RCObjectRootEx<RCObjectMultiThreadModel>,
                     public ILowLevelUsbDriverHolder,
                     public IInterfaceEnumCallback {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<PluginHolder, ILowLevelUsbDriverHolder, IInterfaceEnumCallback, IUnknown>::Find(this, iid);
  }
  bool OnInterface(IUnknown* object, const char*) override {
    ComPtr<ILowLevelUsbDriver> driver;
    if (FAILED(object->QueryInterface(driver.ReleaseAndGetAddressOf())) || !driver) return false;
    if (driver->GetDriverKind() != kFittingDriverKind) return false;
    drivers_.push_back(driver);
    return true;
  }
  bool HandleRequest(std::uintptr_t first, std::uintptr_t second) override {
    for (const auto& d : drivers_) {
      if (d->HandleRequest(first, second)) return true;
    }
    return false;
  }
  void Clear() {
    std::vector<ComPtr<ILowLevelUsbDriver>> old;
    old.swap(drivers_);
  }

 private:
  std::vector<ComPtr<ILowLevelUsbDriver>> drivers_;
};

RCObject2WithoutDeleting<LogDevicePluginLoader>& PluginList() {
  static RCObject2WithoutDeleting<LogDevicePluginLoader> instance;
  return instance;
}

RCObject2WithoutDeleting<PluginHolder>& Holder() {
  static RCObject2WithoutDeleting<PluginHolder> instance;
  return instance;
}

struct EnumContext {
  LogDeviceEntryCallback callback;
  void* user;
};

bool OnRecord(const LogDeviceRecord* record, void* user) {
  auto* ctx = static_cast<EnumContext*>(user);
  if (!record || !ctx->callback) return false;
  LogDeviceEntry entry(*record);
  return ctx->callback(&entry, record->interfaceClass, ctx->user);
}

// Finds and opens the unit of a plug-in entry; null when it cannot be found or opened.
ComPtr<ILogDevice> OpenUnit(const LogDeviceEntry& entry) {
  if (!entry.IsPluginDevice()) return nullptr;
  ComPtr<ILogDevice> device;
  if (!FindPluginDevice(entry.deviceTypeName.c_str(), entry.devicePath.c_str(), device.ReleaseAndGetAddressOf()) ||
      !device)
    return nullptr;
  if (!device->Open()) return nullptr;
  return device;
}

}  // namespace

ILowLevelUsbDriverHolder* GetLowLevelUsbDriverHolder() { return &Holder(); }

void RegisterLowLevelUsbDrivers(IPlugInLoader* loader) {
  if (loader) loader->EnumerateClassObjects(pelmor::sdk::CLSID_LowLevelUsbDriverFamily, &Holder());
}
void RegisterLogDevicePlugins(IPlugInLoader* loader) {
  if (loader) loader->EnumerateClassObjects(pelmor::sdk::CLSID_LogDeviceFamily, &PluginList());
}
void ClearLowLevelUsbDrivers() { Holder().Clear(); }
void ClearLogDevicePlugins() { PluginList().Clear(); }

std::vector<ComPtr<ILogDevicePlugin>> GetLogDevicePlugins() { return PluginList().Plugins(); }

bool EnumerateLogDevices(LogDeviceEntryCallback callback, void* user) {
  EnumContext ctx{callback, user};
  for (const auto& plugin : GetLogDevicePlugins()) plugin->EnumDevices(&OnRecord, &ctx);
  return true;
}

void StartLogDeviceWatch(pelmor::sdk::ILogDeviceNotification* sink) {
  for (const auto& plugin : GetLogDevicePlugins()) plugin->StartWatching(sink);
}

bool FindPluginDevice(const char* deviceType, const char* devicePath, ILogDevice** out) {
  if (!out || !deviceType || !devicePath) return false;
  for (const auto& plugin : GetLogDevicePlugins()) {
    if (!plugin->IsSupportedDeviceType(deviceType)) continue;
    ILogDevice* device = nullptr;
    if (plugin->GetDevice(devicePath, &device) && device) {
      *out = device;
      return true;
    }
  }
  return false;
}

bool IsDeviceSelfCapturing(const LogDeviceEntry& entry) {
  ComPtr<ILogDevice> device = OpenUnit(entry);
  if (!device) return false;
  const bool capturing = device->IsCapturing();
  device->Close();
  return capturing;
}

bool ReadVbusLevels(const LogDeviceEntry& entry, std::int32_t* millivolts, std::uint32_t* milliamperes) {
  ComPtr<ILogDevice> device = OpenUnit(entry);
  if (!device) return false;
  std::int32_t mv = 0;
  std::uint32_t ma = 0;
  const bool ok = device->ReadVbus(&mv, &ma);
  device->Close();
  if (ok) {
    if (millivolts) *millivolts = mv;
    if (milliamperes) *milliamperes = ma;
  }
  return ok;
}

bool PulseReconnect(const LogDeviceEntry& entry) {
  if (!entry.IsPluginDevice()) return true;
  ComPtr<ILogDevice> device = OpenUnit(entry);
  if (!device) return false;
  const bool high = device->SetReconnectLine(true);
  const bool low = device->SetReconnectLine(false);
  device->Close();
  return high && low;
}

bool IsDeviceReadyForSelfCapture(const LogDeviceEntry&) { return true; }
