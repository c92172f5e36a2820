// Small readers of decoding results: a named value of a table run as a byte or a 16-bit word.
// Result is the description language's IParseResult (anything with
// `bool GetValue(const char* name, uint32_t* out)`).
#pragma once

#include <cstdint>

// The named value's low byte, or `fallback` when the result has no such value.
template <class Result>
std::uint8_t GetResultByte(Result* result, const char* name, std::uint8_t fallback) {
  std::uint32_t value = 0;
  if (!result || !result->GetValue(name, &value)) return fallback;
  return static_cast<std::uint8_t>(value & 0xFF);
}

// The named value's low 16 bits, or `fallback`.
template <class Result>
std::uint16_t GetResultWord(Result* result, const char* name, std::uint16_t fallback) {
  std::uint32_t value = 0;
  if (!result || !result->GetValue(name, &value)) return fallback;
  return static_cast<std::uint16_t>(value & 0xFFFF);
}
