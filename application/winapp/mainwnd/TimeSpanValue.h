// The time span that the active log view measures and the status bar shows.
#pragma once

#include <cstdint>
#include <string>

struct TimeSpanValue {
  bool valid = false;
  // false: a count of 125-microsecond units in the low 32 bits (unsigned);
  // true: a timestamp difference in 1/60-microsecond units, the whole value (signed).
  bool timestamp = false;
  std::int64_t value = 0;

  static TimeSpanValue Invalid() { return {}; }
  static TimeSpanValue Count(std::uint32_t units) { return {true, false, static_cast<std::int64_t>(units)}; }
  static TimeSpanValue Timestamp(std::int64_t ticks) { return {true, true, ticks}; }
};

// Both invalid, or both valid of the same kind with the same value (a count compares its low
// 32 bits only).
bool operator==(const TimeSpanValue& a, const TimeSpanValue& b);

// "-.---ms" for no value; a count as milliseconds ("1.125ms"); a timestamp as grouped
// nanoseconds ("1 000ns").
std::string TimeSpanText(const TimeSpanValue& value);
