#include "application/winapp/mainwnd/TimeSpanValue.h"

#include "application/winapp/render/PacketTexts.h"

bool operator==(const TimeSpanValue& a, const TimeSpanValue& b) {
  if (!a.valid || !b.valid) return a.valid == b.valid;
  if (a.timestamp != b.timestamp) return false;
  if (!a.timestamp) return static_cast<std::uint32_t>(a.value) == static_cast<std::uint32_t>(b.value);
  return a.value == b.value;
}

std::string TimeSpanText(const TimeSpanValue& value) {
  if (!value.valid) return "-.---ms";
  if (!value.timestamp) return FormatMicroframeTimeMs(static_cast<std::uint32_t>(value.value));
  return FormatTimestampNs(value.value, true);
}
