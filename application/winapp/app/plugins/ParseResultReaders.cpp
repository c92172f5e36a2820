#include "application/winapp/app/plugins/ParseResultReaders.h"

std::uint8_t GetResultByte(DescParse::IParseResult* result, const char* name, std::uint8_t fallback) {
  std::uint32_t value = 0;
  if (!result || !result->GetValue(name, &value)) return fallback;
  return static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t GetResultWord(DescParse::IParseResult* result, const char* name, std::uint16_t fallback) {
  std::uint32_t value = 0;
  if (!result || !result->GetValue(name, &value)) return fallback;
  return static_cast<std::uint16_t>(value & 0xFFFF);
}
