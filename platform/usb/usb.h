// USB device access: device lists, arrival and removal notices, control and bulk transfers.
//
// One `Backend` interface with two implementations: libusb-1.0 for real devices
// (libusb_backend.h) and an emulated bus on which software devices appear and disappear
// (emulated_bus.h), which can also be reached from another process through a socket folder
// (socket_bus.h). Every transfer carries its own time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/unit_id.h"

namespace pelmor::usb {

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

// The analyser unit's vendor and product ids unless the setting names others (chosen when the
// program is built; the service's udev rule is generated from the same value).
inline constexpr UsbId kDefaultUnitId{PELMOR_UNIT_VENDOR_ID, PELMOR_UNIT_PRODUCT_ID};

// The environment variable that holds the unit's ids as "vvvv:pppp" (hexadecimal).
inline constexpr const char* kUnitIdVariable = "PELMOR_UNIT_USB_ID";

// "vvvv:pppp" with one to four hexadecimal digits on each side.
std::optional<UsbId> ParseUsbId(std::string_view text);
std::string FormatUsbId(UsbId id);

// The unit's ids: the setting when it is present and valid, else kDefaultUnitId.
UsbId UnitUsbId();

enum class Status {
  Ok,
  Timeout,    // the time-out of the transfer passed
  Stall,      // the device refused the request
  NoDevice,   // the device has left the bus
  Cancelled,  // the transfer was aborted (AbortTransfers)
  Overflow,   // the device sent more than asked for
  Error,      // any other failure
};
const char* StatusName(Status status);

struct TransferResult {
  Status status = Status::Error;
  std::size_t transferred = 0;
  bool ok() const { return status == Status::Ok; }
};

// One device as a backend sees it at one attachment.
struct DeviceInfo {
  std::uint64_t session = 0;  // names this attachment within its backend
  std::string path;           // physical position on the bus, e.g. "1-4.2"
  UsbId id;
};

struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  bool in() const { return (requestType & 0x80) != 0; }
};

// Request types of the vendor requests to the device.
inline constexpr std::uint8_t kVendorOut = 0x40;
inline constexpr std::uint8_t kVendorIn = 0xC0;

// An open device. Its transfers may run on several threads at once (a backend may let them take
// turns).
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
  virtual const DeviceInfo& Info() const = 0;
  // The data stage goes the way bit 7 of requestType says; wLength is data.size() (at most 65535).
  virtual TransferResult Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                 std::uint16_t index, std::span<std::uint8_t> data, unsigned timeoutMs) = 0;
  // Bulk transfer on `endpoint` (bit 7 set: IN, read into data; clear: OUT, data written).
  virtual TransferResult Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, unsigned timeoutMs) = 0;
  // Ends this handle's transfers that are in progress now with Status::Cancelled, promptly;
  // later transfers and the other handles' transfers run as usual.
  virtual void CancelTransfers() = 0;
  // Clears a halt of `endpoint` and resets its data toggle (the standard CLEAR_FEATURE
  // ENDPOINT_HALT request unless the backend has a call of its own).
  virtual TransferResult ClearHalt(std::uint8_t endpoint, unsigned timeoutMs);
};

// A standard GET_DESCRIPTOR request to the device.
TransferResult GetDescriptor(DeviceHandle& device, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                             std::span<std::uint8_t> out, unsigned timeoutMs);

enum class HotplugEvent { Arrived, Left };

// Called on a thread of the backend; it must do no more than note the event (queue work).
using HotplugCallback = std::function<void(HotplugEvent event, const DeviceInfo& device)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // The devices present now.
  virtual std::vector<DeviceInfo> ListDevices() = 0;
  // Opens a listed device; null with *status (when given) set on failure.
  virtual std::unique_ptr<DeviceHandle> Open(const DeviceInfo& device, Status* status) = 0;
  // Reports arrivals and removals of devices with `filter`'s ids (vendor 0: every device) until
  // StopHotplug. False when the backend cannot watch. Only one watch at a time.
  virtual bool WatchHotplug(UsbId filter, HotplugCallback callback) = 0;
  // Ends the watch; once it returns no callback runs any more.
  virtual void StopHotplug() = 0;
  // Ends every transfer in progress with Status::Cancelled, promptly, and fails every later one
  // the same way. Used when the program stops.
  virtual void AbortTransfers() = 0;
};

}  // namespace pelmor::usb
