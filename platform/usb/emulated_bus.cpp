/*
 * Keeps software devices in a map keyed by session number, and handles look their device up there
 * on every transfer, so a handle can outlive its device. The device answers on the caller's thread
 * and may let the transfer hang, which sleeps on the bus's condition variable. Detaching, aborting
 * and cancelling change state under the bus mutex and then wake the sleepers, which check whether
 * the change concerns them. Hotplug notices use a mutex of their own and go out after the bus
 * mutex is released.
 */
#include "platform/usb/emulated_bus.h"

#include <chrono>

namespace pelmor::usb {

class EmulatedHandle final : public DeviceHandle {
 public:
  EmulatedHandle(EmulatedBus& bus, DeviceInfo info) : bus_(bus), info_(std::move(info)) {}
  const DeviceInfo& Info() const override { return info_; }

  TransferResult Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::span<std::uint8_t> data, unsigned timeoutMs) override {
    // The setup packet carries the length in 16 bits: 65536 bytes would be cast to 0.
    if (data.size() > 0xFFFF) return {Status::Error, 0};
    bool aborted = false;
    // The shared pointer keeps the device alive if it is detached while it answers. The bus mutex
    // is free again by then, so the device may call Hang, which takes it.
    auto device = bus_.DeviceOf(info_.session, &aborted);
    if (aborted) return {Status::Cancelled, 0};
    if (!device) return {Status::NoDevice, 0};
    SetupPacket setup{requestType, request, value, index, static_cast<std::uint16_t>(data.size())};
    // The cancel count is taken as the transfer starts. With 2 at the start, a cancel makes it 3
    // and ends Hang; cancels made before the start have no effect on this transfer.
    TransferContext ctx(bus_, info_.session, timeoutMs, &cancels_, Cancels());
    return device->Control(setup, data, ctx);
  }

  TransferResult Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, unsigned timeoutMs) override {
    bool aborted = false;
    auto device = bus_.DeviceOf(info_.session, &aborted);
    if (aborted) return {Status::Cancelled, 0};
    if (!device) return {Status::NoDevice, 0};
    TransferContext ctx(bus_, info_.session, timeoutMs, &cancels_, Cancels());
    return device->Bulk(endpoint, data, ctx);
  }

  void CancelTransfers() override {
    {
      std::lock_guard lock(bus_.mutex_);
      ++cancels_;
    }
    bus_.changed_.notify_all();
  }

 private:
  std::uint64_t Cancels() {
    std::lock_guard lock(bus_.mutex_);
    return cancels_;
  }

  EmulatedBus& bus_;
  DeviceInfo info_;
  std::uint64_t cancels_ = 0;  // guarded by the bus's mutex
};

Status TransferContext::Hang() {
  std::unique_lock lock(bus_.mutex_);
  // Fixed once, so that wake-ups meant for others do not extend the wait: with 300 ms, a wake-up
  // after 200 leaves 100.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  auto cancelled = [this] { return bus_.aborted_ || (cancelCount_ && *cancelCount_ != cancelsAtStart_); };
  for (;;) {
    if (cancelled()) return Status::Cancelled;
    if (!bus_.slots_.count(session_)) return Status::NoDevice;
    if (bus_.changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A cancel or a detach can coincide with the deadline; it is reported in preference to
      // Timeout.
      if (cancelled()) return Status::Cancelled;
      if (!bus_.slots_.count(session_)) return Status::NoDevice;
      return Status::Timeout;
    }
  }
}

EmulatedBus::EmulatedBus() = default;

EmulatedBus::~EmulatedBus() = default;

std::uint64_t EmulatedBus::Attach(std::shared_ptr<EmulatedDevice> device, const std::string& path) {
  DeviceInfo info;
  {
    std::lock_guard lock(mutex_);
    info.session = nextSession_++;
    info.path = path;
    // Runs under the bus mutex, so a device's Id must not call back into the bus.
    info.id = device->Id();
    slots_[info.session] = Slot{std::move(device), info};
  }
  changed_.notify_all();
  Notify(HotplugEvent::Arrived, info);
  return info.session;
}

bool EmulatedBus::Detach(std::uint64_t session) {
  DeviceInfo info;
  std::shared_ptr<EmulatedDevice> device;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(session);
    if (it == slots_.end()) return false;
    info = it->second.info;
    device = std::move(it->second.device);
    slots_.erase(it);
  }
  changed_.notify_all();
  Notify(HotplugEvent::Left, info);
  return true;
}

bool EmulatedBus::IsAttached(std::uint64_t session) {
  std::lock_guard lock(mutex_);
  return slots_.count(session) != 0;
}

std::vector<DeviceInfo> EmulatedBus::ListDevices() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceInfo> out;
  for (auto& [session, slot] : slots_) out.push_back(slot.info);
  return out;
}

std::unique_ptr<DeviceHandle> EmulatedBus::Open(const DeviceInfo& device, Status* status) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(device.session);
  if (it == slots_.end()) {
    if (status) *status = Status::NoDevice;
    return nullptr;
  }
  if (status) *status = Status::Ok;
  return std::make_unique<EmulatedHandle>(*this, it->second.info);
}

bool EmulatedBus::WatchHotplug(UsbId filter, HotplugCallback callback) {
  std::lock_guard lock(hotplugMutex_);
  hotplug_ = std::move(callback);
  hotplugFilter_ = filter;
  return true;
}

void EmulatedBus::StopHotplug() {
  std::lock_guard lock(hotplugMutex_);
  hotplug_ = nullptr;
}

void EmulatedBus::AbortTransfers() {
  {
    std::lock_guard lock(mutex_);
    // Nothing resets this: later transfers on any handle are answered Cancelled before they reach
    // the device.
    aborted_ = true;
  }
  changed_.notify_all();
}

void EmulatedBus::Notify(HotplugEvent event, const DeviceInfo& info) {
  // Held through the callback, so StopHotplug returns only after a running notice has ended. A
  // callback may list or open devices, but calling WatchHotplug or StopHotplug from it would
  // deadlock.
  std::lock_guard lock(hotplugMutex_);
  if (!hotplug_) return;
  // A filter with vendor 0 lets every device through.
  if (hotplugFilter_.vendor != 0 && !(hotplugFilter_ == info.id)) return;
  hotplug_(event, info);
}

std::shared_ptr<EmulatedDevice> EmulatedBus::DeviceOf(std::uint64_t session, bool* aborted) {
  std::lock_guard lock(mutex_);
  *aborted = aborted_;
  auto it = slots_.find(session);
  return it == slots_.end() ? nullptr : it->second.device;
}

}  // namespace pelmor::usb
