/*
 * Runs USB transfers through libusb's asynchronous interface and makes them look blocking. One
 * thread per backend handles libusb's events; it completes transfers and delivers hotplug notices.
 * A handle fills a transfer and gives it to the backend's Run, which submits it, records it as in
 * flight and sleeps until the event thread reports completion. Cancelling and aborting go through
 * those records under the transfer lock, so that a transfer cannot be freed while it is being
 * cancelled. Handles refer to their backend and must be destroyed before it.
 */
#include "platform/usb/libusb_backend.h"

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace pelmor::usb {

namespace {

// Translates how a submitted transfer ended; FromError translates the codes of libusb calls that
// fail at once.
Status FromTransferStatus(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return Status::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT: return Status::Timeout;
    case LIBUSB_TRANSFER_STALL: return Status::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return Status::NoDevice;
    case LIBUSB_TRANSFER_CANCELLED: return Status::Cancelled;
    case LIBUSB_TRANSFER_OVERFLOW: return Status::Overflow;
    default: return Status::Error;
  }
}

Status FromError(int error) {
  switch (error) {
    case LIBUSB_ERROR_TIMEOUT: return Status::Timeout;
    case LIBUSB_ERROR_PIPE: return Status::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return Status::NoDevice;
    case LIBUSB_ERROR_OVERFLOW: return Status::Overflow;
    default: return Status::Error;
  }
}

DeviceInfo InfoOf(libusb_device* dev) {
  DeviceInfo info;
  const int bus = libusb_get_bus_number(dev);
  // A bus address fits in one byte, so bus and address never overlap: bus 3, address 17 gives 3 *
  // 256 + 17 = 785. The number lasts as long as the device keeps its address.
  info.session = static_cast<std::uint64_t>(bus) * 256 + libusb_get_device_address(dev);
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  info.path = std::to_string(bus);
  // Ports 1 and 4 on bus 3 give "3-1.4". A root hub has no ports and an error gives a negative
  // count; both leave just the bus number.
  for (int i = 0; i < n; ++i) info.path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  libusb_device_descriptor desc;
  // If the descriptor cannot be read, the id keeps its default value.
  if (libusb_get_device_descriptor(dev, &desc) == 0) info.id = UsbId{desc.idVendor, desc.idProduct};
  return info;
}

class LibusbBackend;

class LibusbHandle final : public DeviceHandle {
 public:
  LibusbHandle(LibusbBackend& backend, libusb_device_handle* h, DeviceInfo info)
      : backend_(backend), handle_(h), info_(std::move(info)) {}
  ~LibusbHandle() override;
  const DeviceInfo& Info() const override { return info_; }
  TransferResult Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::span<std::uint8_t> data, unsigned timeoutMs) override;
  TransferResult Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, unsigned timeoutMs) override;
  void CancelTransfers() override;
  TransferResult ClearHalt(std::uint8_t endpoint, unsigned timeoutMs) override;

  bool claimed = false;
  std::set<libusb_transfer*> inFlight;  // guarded by the backend's transfer lock

 private:
  LibusbBackend& backend_;
  libusb_device_handle* handle_;
  DeviceInfo info_;
};

class LibusbBackend final : public Backend {
 public:
  explicit LibusbBackend(libusb_context* ctx) : ctx_(ctx) {
    events_ = std::thread([this] {
      while (running_.load()) {
        // Waits at most 100 ms at a time, so the loop looks at running_ regularly even when no
        // events come.
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
  }

  ~LibusbBackend() override {
    StopHotplug();
    // The order matters: the flag is cleared before the wake-up so that the loop sees it, and the
    // thread is joined before the context it uses is freed.
    running_ = false;
    libusb_interrupt_event_handler(ctx_);
    events_.join();
    libusb_exit(ctx_);
  }

  std::vector<DeviceInfo> ListDevices() override {
    std::vector<DeviceInfo> out;
    libusb_device** list = nullptr;
    // On failure the count is negative and the list stays null, so the answer is empty.
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; ++i) out.push_back(InfoOf(list[i]));
    if (list) libusb_free_device_list(list, 1);
    return out;
  }

  std::unique_ptr<DeviceHandle> Open(const DeviceInfo& device, Status* status) override {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
      if (InfoOf(list[i]).session == device.session) found = list[i];
    libusb_device_handle* h = nullptr;
    const int rc = found ? libusb_open(found, &h) : LIBUSB_ERROR_NO_DEVICE;
    // Freeing the list drops its device references, so this has to follow libusb_open, which takes
    // a reference of its own.
    if (list) libusb_free_device_list(list, 1);
    if (rc != 0) {
      if (status) *status = FromError(rc);
      return nullptr;
    }
    // Must precede the claim: libusb then detaches a kernel driver when the interface is claimed
    // and attaches it again on release.
    libusb_set_auto_detach_kernel_driver(h, 1);
    auto handle = std::make_unique<LibusbHandle>(*this, h, device);
    // Control transfers to the device need no interface; bulk transfers need interface 0.
    handle->claimed = libusb_claim_interface(h, 0) == 0;
    if (status) *status = Status::Ok;
    return handle;
  }

  bool WatchHotplug(UsbId filter, HotplugCallback callback) override {
    StopHotplug();
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return false;
    {
      std::lock_guard lock(hotplugMutex_);
      // Set before registering, because the event thread can deliver a notice as soon as the
      // registration exists.
      callback_ = std::move(callback);
    }
    // Without a vendor the product is ignored too, and every device matches. No enumerate flag is
    // passed, so devices already plugged in are not announced.
    const int vendor = filter.vendor ? filter.vendor : LIBUSB_HOTPLUG_MATCH_ANY;
    const int product = filter.vendor ? filter.product : LIBUSB_HOTPLUG_MATCH_ANY;
    const int rc = libusb_hotplug_register_callback(
        ctx_, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), vendor, product, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::OnHotplug, this,
        &hotplugHandle_);
    hotplugRegistered_ = rc == LIBUSB_SUCCESS;
    return hotplugRegistered_;
  }

  void StopHotplug() override {
    if (hotplugRegistered_) {
      libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
      hotplugRegistered_ = false;
    }
    // The event thread may be inside a notice; taking the lock waits for it to end.
    std::lock_guard lock(hotplugMutex_);
    callback_ = nullptr;
  }

  void AbortTransfers() override {
    // Under this lock a transfer is either recorded already and cancelled here, or has yet to be
    // submitted and finds aborted_ set. Cancelling only asks: Run returns once libusb reports the
    // completion.
    std::lock_guard lock(transferMutex_);
    aborted_ = true;
    for (auto* t : inFlight_) libusb_cancel_transfer(t);
  }

  // Reaches only transfers already submitted; the handle can start new ones afterwards.
  void CancelOf(LibusbHandle& handle) {
    std::lock_guard lock(transferMutex_);
    for (auto* t : handle.inFlight) libusb_cancel_transfer(t);
  }

  // Submits a filled transfer of `owner` and waits for its completion on the event thread.
  Status Run(libusb_transfer* t, LibusbHandle& owner) {
    // Lives on Run's stack, so Run must not return after a successful submit until the callback
    // has finished with it.
    struct Waiter {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    } waiter;
    t->user_data = &waiter;
    t->callback = [](libusb_transfer* tr) {
      auto* w = static_cast<Waiter*>(tr->user_data);
      std::lock_guard g(w->m);
      w->done = true;
      // Notifies with the mutex held: otherwise the waiting thread could see done, return and
      // destroy the condition variable before this call.
      w->cv.notify_all();
    };
    {
      std::lock_guard lock(transferMutex_);
      if (aborted_) return Status::Cancelled;
      // The completion may arrive before the inserts below. That does no harm to the records, as
      // the callback touches only the waiter and the erasing is done here, after the wait.
      const int rc = libusb_submit_transfer(t);
      if (rc != 0) return FromError(rc);
      inFlight_.insert(t);
      owner.inFlight.insert(t);
    }
    {
      std::unique_lock g(waiter.m);
      waiter.cv.wait(g, [&] { return waiter.done; });
    }
    // The transfer leaves both sets before the caller frees it, so no cancel can meet a freed
    // pointer.
    std::lock_guard lock(transferMutex_);
    inFlight_.erase(t);
    owner.inFlight.erase(t);
    return FromTransferStatus(t->status);
  }

 private:
  // Runs on the event thread. A callback that started a transfer would block for good, since its
  // completion has to come from this same thread; one that called StopHotplug would deadlock on
  // the lock.
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
    auto* self = static_cast<LibusbBackend*>(user);
    std::lock_guard lock(self->hotplugMutex_);
    if (self->callback_)
      self->callback_(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? HotplugEvent::Arrived : HotplugEvent::Left,
                      InfoOf(dev));
    // Zero keeps the registration; a non-zero answer would make libusb drop it.
    return 0;
  }

  libusb_context* ctx_;
  std::atomic<bool> running_{true};
  std::thread events_;
  std::mutex hotplugMutex_;
  HotplugCallback callback_;
  libusb_hotplug_callback_handle hotplugHandle_ = 0;
  bool hotplugRegistered_ = false;
  std::mutex transferMutex_;
  std::set<libusb_transfer*> inFlight_;
  bool aborted_ = false;
};

// No transfer of this handle may still be running. The interface is released only if the claim
// succeeded.
LibusbHandle::~LibusbHandle() {
  if (claimed) libusb_release_interface(handle_, 0);
  libusb_close(handle_);
}

TransferResult LibusbHandle::Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                     std::uint16_t index, std::span<std::uint8_t> data, unsigned timeoutMs) {
  if (data.size() > 0xFFFF) return {Status::Error, 0};
  // libusb wants the setup packet and the data stage in one block, so the data is copied in or out
  // around the transfer.
  std::vector<unsigned char> buf(LIBUSB_CONTROL_SETUP_SIZE + data.size());
  libusb_fill_control_setup(buf.data(), requestType, request, value, index, static_cast<std::uint16_t>(data.size()));
  // The top bit of the request type gives the direction: 0x80 and above reads from the device.
  const bool in = (requestType & 0x80) != 0;
  if (!in && !data.empty()) std::memcpy(buf.data() + LIBUSB_CONTROL_SETUP_SIZE, data.data(), data.size());
  libusb_transfer* t = libusb_alloc_transfer(0);
  if (!t) return {Status::Error, 0};
  libusb_fill_control_transfer(t, handle_, buf.data(), nullptr, nullptr, timeoutMs);
  const Status st = backend_.Run(t, *this);
  // Other endings report 0 bytes, even if part of the data arrived. The length does not count the
  // setup packet.
  std::size_t n = st == Status::Ok || st == Status::Overflow ? static_cast<std::size_t>(t->actual_length) : 0;
  if (n > data.size()) n = data.size();
  if (in && n > 0) std::memcpy(data.data(), buf.data() + LIBUSB_CONTROL_SETUP_SIZE, n);
  libusb_free_transfer(t);
  return {st, n};
}

TransferResult LibusbHandle::Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, unsigned timeoutMs) {
  // libusb takes the length as an int.
  if (data.size() > 0x7FFFFFFF) return {Status::Error, 0};
  libusb_transfer* t = libusb_alloc_transfer(0);
  if (!t) return {Status::Error, 0};
  // The caller's buffer is used directly, without a copy; Run does not return while libusb may
  // still access it.
  libusb_fill_bulk_transfer(t, handle_, endpoint, data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                            timeoutMs);
  const Status st = backend_.Run(t, *this);
  // Taken whatever the status, so a time-out after 512 bytes reports Timeout together with 512.
  const auto n = static_cast<std::size_t>(t->actual_length > 0 ? t->actual_length : 0);
  libusb_free_transfer(t);
  return {st, n};
}

void LibusbHandle::CancelTransfers() { backend_.CancelOf(*this); }

TransferResult LibusbHandle::ClearHalt(std::uint8_t endpoint, unsigned timeoutMs) {
  (void)timeoutMs;  // libusb's own call has a fixed time-out
  // A blocking call outside Run, so neither CancelTransfers nor AbortTransfers ends it.
  const int rc = libusb_clear_halt(handle_, endpoint);
  return {rc == 0 ? Status::Ok : FromError(rc), 0};
}

}  // namespace

std::unique_ptr<Backend> CreateLibusbBackend(std::string* error) {
  libusb_context* ctx = nullptr;
  const int rc = libusb_init(&ctx);
  if (rc != 0) {
    if (error) *error = libusb_error_name(rc);
    return nullptr;
  }
  // The backend takes over the context and frees it in its destructor.
  return std::make_unique<LibusbBackend>(ctx);
}

}  // namespace pelmor::usb
