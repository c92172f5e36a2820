// A printf-style formatter for format texts that may come from captured data. Every
// conversion is parsed and checked against the kind of its argument: d i u x X o c s and %%
// with flags, width and precision (both capped) and the length modifiers h, hh and l. A %n,
// %p, a floating or 64-bit conversion, an unknown conversion, a missing argument or one of
// the wrong kind is copied into the output literally. The output is cut to 499 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace DescParse {

inline constexpr size_t kMaxFormattedText = 499;

// Cuts the text to at most `limit` bytes. The texts are UTF-8: a character that would not fit
// whole goes with the cut, so the text stays valid (a window drops an invalid text entirely).
void CutText(std::string* text, size_t limit);
inline constexpr int kMaxFormatWidth = 64;

struct FormatArg {
  bool isText = false;
  uint32_t number = 0;
  std::string_view text;  // bytes up to their first NUL are used

  static FormatArg Number(uint32_t n) {
    FormatArg a;
    a.number = n;
    return a;
  }
  static FormatArg Text(std::string_view t) {
    FormatArg a;
    a.isText = true;
    a.text = t;
    return a;
  }
};

// Formats `format` (up to its first NUL) with the arguments in order.
std::string SafeFormat(std::string_view format, const FormatArg* args, size_t count);

}  // namespace DescParse
