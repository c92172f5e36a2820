// Texts of the VBUS reading bar.
#pragma once

#include <cstdint>
#include <string>

struct VbusReadingTexts {
  std::string volts;         // "%.3f" of mV / 1000, "-.---" without a reading
  std::string milliamperes;  // "%lu", "---" without a reading
  std::string watts;         // "%.2f" of mV x mA / 1e6, "---" when either value is missing
};

// A value of 0xFFFFFFFF (-1) means "no reading".
VbusReadingTexts FormatVbusReading(std::uint32_t millivolts, std::uint32_t milliamperes);
