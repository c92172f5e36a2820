/*
 * Turns the unit's USB ids from text into numbers and back, picks the ids in force, and builds two
 * standard control requests on top of a handle's virtual Control, whose result they pass on
 * unchanged.
 */
#include "platform/usb/usb.h"

#include <cstdio>
#include <cstdlib>

namespace pelmor::usb {

namespace {

std::optional<std::uint16_t> ParseHex16(std::string_view s) {
  // Four digits at most keep v within 16 bits, so the cast at the end loses nothing.
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * 16 + d;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<UsbId> ParseUsbId(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto vendor = ParseHex16(text.substr(0, colon));
  auto product = ParseHex16(text.substr(colon + 1));
  // Vendor 0 is refused because WatchHotplug takes it as "every device". A second colon lands in
  // the product part and fails there as a non-digit.
  if (!vendor || !product || *vendor == 0) return std::nullopt;
  return UsbId{*vendor, *product};
}

std::string FormatUsbId(UsbId id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x:%04x", id.vendor, id.product);
  return buf;
}

UsbId UnitUsbId() {
  // A malformed setting falls back silently, just like an absent one.
  if (const char* text = std::getenv(kUnitIdVariable))
    if (auto id = ParseUsbId(text)) return *id;
  return kDefaultUnitId;
}

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Timeout: return "time-out";
    case Status::Stall: return "stall";
    case Status::NoDevice: return "no device";
    case Status::Cancelled: return "cancelled";
    case Status::Overflow: return "overflow";
    case Status::Error: return "error";
  }
  return "?";
}

TransferResult GetDescriptor(DeviceHandle& device, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                             std::span<std::uint8_t> out, unsigned timeoutMs) {
  // wLength has 16 bits, so a larger buffer is filled only up to 65535 bytes.
  if (out.size() > 0xFFFF) out = out.first(0xFFFF);
  // wValue holds the type above the index: type 3, index 2 gives 0x0302.
  return device.Control(0x80, 6, static_cast<std::uint16_t>((type << 8) | index), language, out, timeoutMs);
}

TransferResult DeviceHandle::ClearHalt(std::uint8_t endpoint, unsigned timeoutMs) {
  return Control(0x02, 1, 0, endpoint, {}, timeoutMs);
}

}  // namespace pelmor::usb
