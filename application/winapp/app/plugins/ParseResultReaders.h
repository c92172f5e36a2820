// Small readers of decoding results: a named value of a table run as a byte or a 16-bit word.
#pragma once

#include <cstdint>

#include "application/winapp/descparse/DescInterfaces.h"

// The named value's low byte, or `fallback` when the result has no such value.
std::uint8_t GetResultByte(DescParse::IParseResult* result, const char* name, std::uint8_t fallback);
// The named value's low 16 bits, or `fallback`.
std::uint16_t GetResultWord(DescParse::IParseResult* result, const char* name, std::uint16_t fallback);
