#include "application/winapp/usbdb/records/AtomFormat.h"

namespace UsbDB {

std::uint32_t EventValueSize(std::uint8_t code) {
  switch (code) {
    case kEventBusReset:
    case kEventTrigger:
    case kEventExternalTrigger:
      return 2;
    case kEventVbus:
    case kEventStartTime:
    case kEventEndTime:
      return 5;
    case kEventVbusSample:
    case kEventTimeBase:
      return 4;
    default:
      return 0;
  }
}

bool ReadEventTime40(const std::uint8_t* value, std::size_t size, std::uint64_t* time) {
  if (size < 5) return false;
  std::uint64_t t = 0;
  for (int i = 4; i >= 0; --i) t = (t << 8) | value[i];
  *time = t;
  return true;
}

bool ReadEventU16(const std::uint8_t* value, std::size_t size, std::uint16_t* v) {
  if (size < 2) return false;
  *v = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
  return true;
}

bool ReadEventU32BigEndian(const std::uint8_t* value, std::size_t size, std::uint32_t* v) {
  if (size < 4) return false;
  *v = (std::uint32_t(value[0]) << 24) | (std::uint32_t(value[1]) << 16) | (std::uint32_t(value[2]) << 8) | value[3];
  return true;
}

bool ReadVbusSample(const std::uint8_t* value, std::size_t size, std::uint16_t* voltage, std::uint16_t* current) {
  if (size < 4) return false;
  *voltage = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
  *current = static_cast<std::uint16_t>(value[2] | (value[3] << 8));
  return true;
}

bool IsKnownCaptureEventCode(std::uint8_t code) {
  return (code >= kEventBusReset && code <= kEventOtg) || code == kEventVbusSample || code == kEventStartTime ||
         code == kEventEndTime || code == kEventTrigger || code == kEventExternalTrigger;
}

}  // namespace UsbDB
