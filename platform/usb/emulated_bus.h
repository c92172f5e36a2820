// An in-process USB bus on which software devices appear and disappear.
//
// A software device implements EmulatedDevice and answers each transfer itself. The bus gives
// every attachment a session number; a handle opened on a session fails with NoDevice once that
// session has been detached, as a real handle does after an unplug. Arrival and removal notices
// are delivered on the thread that attaches or detaches.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/usb/usb.h"

namespace pelmor::usb {

class EmulatedBus;

// What a software device may do with the transfer it is answering.
class TransferContext {
 public:
  TransferContext(EmulatedBus& bus, std::uint64_t session, unsigned timeoutMs)
      : bus_(bus), session_(session), timeoutMs_(timeoutMs) {}
  // A transfer of a handle: `cancelCount` (guarded by the bus) counts the handle's cancels, and
  // a change of it ends a hanging transfer with Cancelled.
  TransferContext(EmulatedBus& bus, std::uint64_t session, unsigned timeoutMs, const std::uint64_t* cancelCount,
                  std::uint64_t cancelsAtStart)
      : bus_(bus), session_(session), timeoutMs_(timeoutMs), cancelCount_(cancelCount),
        cancelsAtStart_(cancelsAtStart) {}
  unsigned timeoutMs() const { return timeoutMs_; }
  std::uint64_t session() const { return session_; }
  // Lets the transfer hang: waits until its time-out passes (Timeout), the bus aborts transfers
  // (Cancelled) or the device is detached (NoDevice), and answers which.
  Status Hang();

 private:
  EmulatedBus& bus_;
  std::uint64_t session_;
  unsigned timeoutMs_;
  const std::uint64_t* cancelCount_ = nullptr;
  std::uint64_t cancelsAtStart_ = 0;
};

class EmulatedDevice {
 public:
  virtual ~EmulatedDevice() = default;
  virtual UsbId Id() const = 0;
  // `data` holds the OUT data stage, or receives the IN data stage (its size is wLength).
  virtual TransferResult Control(const SetupPacket& setup, std::span<std::uint8_t> data, TransferContext& ctx) = 0;
  virtual TransferResult Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, TransferContext& ctx) = 0;
};

class EmulatedBus final : public Backend {
 public:
  EmulatedBus();
  ~EmulatedBus() override;

  // Plugs a device in at `path` and answers its session number (never 0).
  std::uint64_t Attach(std::shared_ptr<EmulatedDevice> device, const std::string& path);
  // Unplugs the device of a session; false when it is not attached.
  bool Detach(std::uint64_t session);
  bool IsAttached(std::uint64_t session);

  std::vector<DeviceInfo> ListDevices() override;
  std::unique_ptr<DeviceHandle> Open(const DeviceInfo& device, Status* status) override;
  bool WatchHotplug(UsbId filter, HotplugCallback callback) override;
  void StopHotplug() override;
  void AbortTransfers() override;

 private:
  friend class TransferContext;
  friend class EmulatedHandle;
  struct Slot {
    std::shared_ptr<EmulatedDevice> device;
    DeviceInfo info;
  };
  void Notify(HotplugEvent event, const DeviceInfo& info);
  // The device of an attached session, or null; `aborted` tells whether transfers are aborted.
  std::shared_ptr<EmulatedDevice> DeviceOf(std::uint64_t session, bool* aborted);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Slot> slots_;
  std::uint64_t nextSession_ = 1;
  bool aborted_ = false;

  std::mutex hotplugMutex_;  // held while a notice is delivered
  HotplugCallback hotplug_;
  UsbId hotplugFilter_;
};

}  // namespace pelmor::usb
