// A log-device plug-in serving simulated units whose capabilities, answers and failures the
// tests set through ISimLogDeviceControl. Built twice, as modules "A" and "B". The recorded data
// of a unit are served by the in-process simulated unit of the capture tests.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "plugins/shared/PluginEntry.h"
#include "tests/application/winapp/app/plugins/modules/TestPluginControl.h"
#include "tests/support/simlogdevice/SimLogDevice.h"

#ifndef SIM_MODULE_NAME
#define SIM_MODULE_NAME "A"
#endif

namespace {

using namespace pelmor::sdk;
using testplugins::SimUnitConfig;
using testplugins::SimUnitLog;

struct Unit {
  SimUnitConfig config;
  std::string deviceType, devicePath, displayName, serialNumber;
  bool hasDisplayName = false, hasSerialNumber = false;
  ComPtr<simlogdevice::SimLogDevice> records;  // serves the recorded data
  int openCount = 0;
  SimUnitLog log;
};

struct ModuleState {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Unit>> units;  // by path, in path order
  std::vector<std::string> claimed{testplugins::kSimUnitType};
  ILogDeviceNotification* sink = nullptr;
  int watchCalls = 0;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

LogDeviceRecord RecordOf(const Unit& u, std::intptr_t index) {
  LogDeviceRecord r{};
  r.deviceType = u.deviceType.c_str();
  r.interfaceClass = &testplugins::kSimInterfaceClass;
  r.devicePath = u.devicePath.c_str();
  r.displayName = u.hasDisplayName ? u.displayName.c_str() : nullptr;
  r.index = index;
  r.serialNumber = u.hasSerialNumber ? u.serialNumber.c_str() : nullptr;
  r.caps = u.config.caps;
  return r;
}

class SimDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public ILogDevice {
 public:
  bool Setup(const std::shared_ptr<Unit>& unit) {
    unit_ = unit;
    return true;
  }

  bool SetReconnectLine(bool level) override {
    std::lock_guard lock(State().lock);
    if (unit_->log.reconnectCalls < 8) unit_->log.reconnectLevels[unit_->log.reconnectCalls] = level;
    ++unit_->log.reconnectCalls;
    return unit_->openCount > 0 && !unit_->config.reconnectFails;
  }
  bool ReadVbus(std::int32_t* mv, std::uint32_t* ma) override {
    std::lock_guard lock(State().lock);
    if (unit_->openCount == 0 || unit_->config.readVbusFails) return false;
    *mv = unit_->config.vbusMillivolts;
    *ma = unit_->config.vbusMilliamperes;
    return true;
  }
  bool Open() override {
    std::lock_guard lock(State().lock);
    if (unit_->config.openFails) return false;
    ++unit_->openCount;
    ++unit_->log.opens;
    unit_->records->Open();
    return true;
  }
  bool Close() override {
    std::lock_guard lock(State().lock);
    if (unit_->openCount > 0) --unit_->openCount;
    ++unit_->log.closes;
    if (unit_->openCount == 0) unit_->records->Close();
    return true;
  }
  bool CheckConnection(std::int32_t* flags) override {
    std::lock_guard lock(State().lock);
    if (unit_->config.connectionFlags == 0) return true;
    if (flags) *flags = unit_->config.connectionFlags;
    return false;
  }
  bool StartStopCapture(std::int32_t mode) override {
    std::lock_guard lock(State().lock);
    unit_->log.lastCaptureMode = mode;
    unit_->config.capturing = mode != 0;
    unit_->records->StartStopCapture(mode);
    return unit_->openCount > 0;
  }
  bool IsCapturing() override {
    std::lock_guard lock(State().lock);
    return unit_->openCount > 0 && unit_->config.capturing;
  }
  bool HasStopError() override { return false; }
  std::uint32_t ReadPipeAsync(void* buffer, std::uint32_t length, std::uint32_t* transferred,
                              OVERLAPPED* overlapped) override {
    return unit_->records->ReadPipeAsync(buffer, length, transferred, overlapped);
  }
  bool WaitReadComplete(OVERLAPPED* overlapped, std::uint32_t timeoutMs, std::uint32_t* bytes) override {
    return unit_->records->WaitReadComplete(overlapped, timeoutMs, bytes);
  }
  bool AbortRead() override { return unit_->records->AbortRead(); }
  bool SetCaptureOptions(const CaptureOptions*) override { return true; }
  bool SetFilterTable(const CaptureFilterParams*) override { return true; }
  bool SetTriggerConditions(const TriggerSettingRecord*) override { return true; }
  bool ClearTriggerConditions() override { return true; }
  bool GetBufferedBytes(std::uint32_t* count) override { return unit_->records->GetBufferedBytes(count); }
  bool RequestUpload(std::uint32_t count) override { return unit_->records->RequestUpload(count); }

 private:
  std::shared_ptr<Unit> unit_;
};

class SimPlugin : public RCObjectRootEx<RCObjectMultiThreadModel>,
                  public ILogDevicePlugin,
                  public testplugins::ISimLogDeviceControl {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<SimPlugin, ILogDevicePlugin, testplugins::ISimLogDeviceControl, IUnknown>::Find(this, iid);
  }

  void StartWatching(ILogDeviceNotification* sink) override {
    std::lock_guard lock(State().lock);
    State().sink = sink;
    ++State().watchCalls;
  }
  int EnumDevices(LogDeviceRecordCallback callback, void* user) override {
    std::vector<std::shared_ptr<Unit>> units;
    {
      std::lock_guard lock(State().lock);
      for (auto& [path, u] : State().units) units.push_back(u);
    }
    int n = 0;
    for (const auto& u : units) {
      const LogDeviceRecord r = RecordOf(*u, n);
      if (callback) callback(&r, user);
      ++n;
    }
    return n;
  }
  bool IsSupportedDeviceType(const char* type) override {
    std::lock_guard lock(State().lock);
    const auto& c = State().claimed;
    return type && std::find(c.begin(), c.end(), std::string(type)) != c.end();
  }
  bool GetDevice(const char* path, ILogDevice** out) override {
    std::shared_ptr<Unit> unit;
    {
      std::lock_guard lock(State().lock);
      auto it = path ? State().units.find(path) : State().units.end();
      if (it == State().units.end()) return false;
      unit = it->second;
    }
    return RCObject2<SimDevice, std::shared_ptr<Unit>>::Create(out, unit);
  }

  void AddUnit(const SimUnitConfig* c) override {
    auto u = std::make_shared<Unit>();
    u->config = *c;
    u->deviceType = c->deviceType ? c->deviceType : "";
    u->devicePath = c->devicePath ? c->devicePath : "";
    u->hasDisplayName = c->displayName != nullptr;
    u->displayName = c->displayName ? c->displayName : "";
    u->hasSerialNumber = c->serialNumber != nullptr;
    u->serialNumber = c->serialNumber ? c->serialNumber : "";
    simlogdevice::SimLogDevice* records = nullptr;
    if (!simlogdevice::CreateSimLogDevice(
            simlogdevice::ScriptOfBytes(c->records ? std::vector<std::uint8_t>(c->records, c->records + c->recordBytes)
                                                   : std::vector<std::uint8_t>{}),
            &records))
      return;
    u->records = ComPtr<simlogdevice::SimLogDevice>::Attach(records);
    u->config.deviceType = nullptr;
    u->config.devicePath = u->config.displayName = u->config.serialNumber = nullptr;
    u->config.records = nullptr;
    std::lock_guard lock(State().lock);
    State().units[u->devicePath] = u;
  }
  void RemoveAllUnits() override {
    std::lock_guard lock(State().lock);
    State().units.clear();
    State().claimed = {testplugins::kSimUnitType};
  }
  void SetClaimedTypes(const char* const* types, int count) override {
    std::lock_guard lock(State().lock);
    State().claimed.clear();
    for (int i = 0; i < count && i < 4; ++i) State().claimed.emplace_back(types[i]);
  }
  bool GetUnitLog(const char* path, SimUnitLog* out) override {
    std::lock_guard lock(State().lock);
    auto it = State().units.find(path);
    if (it == State().units.end()) return false;
    *out = it->second->log;
    return true;
  }
  bool Announce(const char* path, bool arrived) override {
    ILogDeviceNotification* sink;
    std::shared_ptr<Unit> unit;
    {
      std::lock_guard lock(State().lock);
      sink = State().sink;
      auto it = State().units.find(path);
      if (it != State().units.end()) unit = it->second;
    }
    if (!sink) return false;
    LogDeviceRecord r{};
    if (arrived && unit) {
      r = RecordOf(*unit, 0);
    } else {
      r.devicePath = path;
    }
    sink->OnLogDeviceChanged(&r, arrived);
    return true;
  }
  int WatchCalls() override {
    std::lock_guard lock(State().lock);
    return State().watchCalls;
  }
  const char* ModuleName() override { return SIM_MODULE_NAME; }
};

}  // namespace

namespace pelmor::plugin {

std::span<const PluginClass> PluginClasses() {
  static constexpr PluginClass kClasses[] = {
      {&sdk::CLSID_LogDeviceFamily, &CreateAndQuery<RCObject2<SimPlugin>>},
  };
  return kClasses;
}

}  // namespace pelmor::plugin
