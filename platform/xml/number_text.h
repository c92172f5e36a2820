// Number texts of settings values, independent of the process locale.
//
// Reading follows the C library's scanf conversions ("%d", "%u") and a whole-text conversion
// for doubles and 64-bit values; writing matches "%d", "%u", "%f" (six decimals, '.' as the
// decimal point) and an unsigned 64-bit decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmor::xml {

// "%d": leading white space, an optional sign, then decimal digits up to the first other
// character. Nothing when the text does not begin with a number. Values beyond 32 bits keep
// their low 32 bits.
std::optional<std::int32_t> ScanInt(std::string_view text);
// "%u": as ScanInt; a leading minus gives the two's complement.
std::optional<std::uint32_t> ScanUnsigned(std::string_view text);
// The whole text must be a decimal number (optional sign, digits, fraction, exponent).
std::optional<double> ParseDouble(std::string_view text);
// The whole text must be decimal digits with an optional sign (a minus wraps, as the
// standard conversions of unsigned values do); nothing on overflow.
std::optional<std::uint64_t> ParseUInt64(std::string_view text);
// atoi: leading blanks, optional sign, digits up to the first other character; 0 when none.
std::uint32_t ParseKeyNumber(std::string_view text);

std::string FormatInt(std::int32_t v);
std::string FormatUnsigned(std::uint32_t v);
std::string FormatDouble(double v);  // six decimals
std::string FormatUInt64(std::uint64_t v);

// Bytes as upper-case hexadecimal pairs without separators.
std::string FormatHexBytes(const std::uint8_t* bytes, std::size_t count);
// Reads up to count bytes from hexadecimal pairs; bytes not covered by a full pair take the
// fill byte. A pair that does not begin with a hexadecimal digit also reads as the fill byte.
void ScanHexBytes(std::string_view text, std::uint8_t* bytes, std::size_t count, std::uint8_t fill);

}  // namespace pelmor::xml
