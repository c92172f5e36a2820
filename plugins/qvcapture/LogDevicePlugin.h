// The log-device plug-in object: watches the bus for analyser units, announces each one that
// arrives (half a second later, after reading its identity), keeps one unit object per bus
// position and hands them out to the core.
//
// Hot-plug notices only queue work; the delay, the announcement probe and the calls of the
// core's sink run on the plug-in's watcher thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/usb/usb.h"
#include "plugins/qvcapture/LogDevice.h"
#include "plugins/shared/sdk/LogDevice.h"

namespace pelmor::qvcapture {

struct PluginParams {
  std::shared_ptr<usb::Backend> backend;  // null: no unit is ever found
  usb::UsbId unitId = usb::kDefaultUnitId;
  SpeedProbe probe;  // handed to the unit objects
};

// The base and variant-1 capability blocks, bytes 9 and 10 set.
sdk::LogDeviceCaps CapsFor(int variant);

class LogDevicePlugin : public RCObjectRootEx<RCObjectMultiThreadModel>, public sdk::ILogDevicePlugin {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<LogDevicePlugin, sdk::ILogDevicePlugin, IUnknown>::Find(this, iid);
  }
  bool Setup(const PluginParams& params);
  ~LogDevicePlugin();

  void StartWatching(sdk::ILogDeviceNotification* sink) override;
  int EnumDevices(sdk::LogDeviceRecordCallback callback, void* user) override;
  bool IsSupportedDeviceType(const char* deviceType) override;
  bool GetDevice(const char* devicePath, sdk::ILogDevice** out) override;

 private:
  struct Pending {
    bool arrival = true;
    usb::DeviceInfo device;
    std::chrono::steady_clock::time_point due;
    std::uint64_t order = 0;
  };
  void Queue(bool arrival, const usb::DeviceInfo& device);
  void WatcherLoop();
  void Announce(const usb::DeviceInfo& device);
  void Remove(const std::string& path);

  PluginParams params_;
  sdk::ILogDeviceNotification* sink_ = nullptr;  // not counted
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pending> pending_;
  std::uint64_t nextOrder_ = 0;
  // The attachment being announced (0: none): taken off the queue, not yet among the units.
  std::uint64_t announcing_ = 0;
  bool stop_ = false;
  bool watching_ = false;
  std::thread watcher_;
  std::mutex unitsMutex_;
  std::map<std::string, LogDevice*> units_;  // one reference each
};

bool CreateLogDevicePlugin(const PluginParams& params, LogDevicePlugin** out);

}  // namespace pelmor::qvcapture
