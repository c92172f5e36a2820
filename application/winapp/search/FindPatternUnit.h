// Pattern units: a quoted text or a hexadecimal, decimal or binary number of a template,
// compiled into value, mask and wildcard bytes, and the three number compilers (shared with
// the template page, which compiles what the user types for a wildcard unit).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "application/winapp/search/FindTemplateInterfaces.h"

namespace search {

// Each compiler appends to `entries` (empty at the call) and answers the bit count, 0 for a
// rejected text (the entries are then to be discarded).
// Hexadecimal, from the last character: pairs of nibbles, low first; "*" and "." ignore the
// nibble; "?" is a wildcard nibble when allowed and rejects the text otherwise.
int CompileHexPattern(std::string_view text, bool allowWildcard, std::vector<PatternEntry>& entries);
// Decimal digits only: the value modulo 2^32 in as many bytes as 10^digits needs (1-2 digits
// one byte, 3-4 two, 5-7 three, 8-31 four; 32 or more digits are rejected).
int CompileDecimalPattern(std::string_view text, bool unused, std::vector<PatternEntry>& entries);
// Binary, from the last character: "0" and "1" bits, "?" wildcard bits, "*" and "." ignored.
int CompileBinaryPattern(std::string_view text, bool unused, std::vector<PatternEntry>& entries);

// Creators: (out, label, bit offset, text). False when the text compiles to no bits (never for
// a text unit, which may be empty).
bool CreateFindPatternUnitText(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text);
bool CreateFindPatternUnitHex(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text);
bool CreateFindPatternUnitDec(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text);
bool CreateFindPatternUnitBin(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text);

}  // namespace search
