// The values the user gives the wildcard units of a search-template pattern, and the pattern's
// bytes with those values put in at each unit's bits.
#pragma once

#include <string>
#include <vector>

#include "application/winapp/search/FindTemplateInterfaces.h"
#include "platform/com/types.h"

namespace search::ui {

// The text a unit's value starts as: '*' for every digit the unit holds.
std::string WildcardPlaceholder(int kind, int bitCount);

// A hexadecimal or binary value for a unit of `bitCount` bits: "*" and "." ignore digits, "?" is
// refused, and so is a value of more bytes than the unit; a shorter one is padded with ignored
// bytes; the last byte keeps only the unit's bits. False for a refused text or another kind.
bool ParseWildcardValue(int kind, const std::string& text, int bitCount, std::vector<PatternEntry>* out);

// Writes `bitCount` bits of `source` (least significant first) at `bitOffset` of `target`;
// nothing when they do not fit.
void PackBits(std::vector<BYTE>* target, int bitOffset, int bitCount, const std::vector<BYTE>& source);

// The pattern's bytes with the wildcard values put in (one text per wildcard unit, in order):
// the byte count, 0 when the pattern does not compose or a value is refused.
ULONG CompileTemplatePattern(IFindPattern* pattern, const std::vector<std::string>& values, std::vector<BYTE>* data,
                             std::vector<BYTE>* masks, bool* anchored);

}  // namespace search::ui
