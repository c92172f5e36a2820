/*
 * Formats text from a printf-like format and a list of typed arguments without passing the
 * caller's format to the C library. Each conversion is parsed, checked against the next argument
 * and then either carried out or copied to the output as written. Numbers go through snprintf with
 * a pattern rebuilt from the checked parts, while text is cut and padded by hand. The finished
 * result ends at its first NUL, and CutText brings it down to the size limit.
 */
#include "application/winapp/descparse/SafeFormat.h"

#include <algorithm>
#include <cstdio>

namespace DescParse {

namespace {

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal count, capped at kMaxFormatWidth.
int ReadCount(std::string_view f, size_t* i) {
  int v = 0;
  while (*i < f.size() && IsDigit(f[*i])) {
    // The inner cap keeps v * 10 from overflowing on long digit runs, while the loop still
    // consumes every digit so that parsing resumes after the number. No digits give 0.
    v = std::min(v * 10 + (f[*i] - '0'), 1000000);
    ++*i;
  }
  return std::min(v, kMaxFormatWidth);
}

}  // namespace

std::string SafeFormat(std::string_view format, const FormatArg* args, size_t count) {
  const size_t nul = format.find('\0');
  if (nul != std::string_view::npos) format = format.substr(0, nul);
  std::string out;
  size_t next = 0;  // next argument
  size_t i = 0;
  // The limit is tested between items, so the last one may overshoot it; CutText trims that at the
  // end.
  while (i < format.size() && out.size() < kMaxFormattedText) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t specStart = i;
    ++i;
    if (i < format.size() && format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::string flags;
    while (i < format.size() && IsFlag(format[i])) {
      // Dropping repeated flags bounds the length of the rebuilt pattern.
      if (flags.find(format[i]) == std::string::npos) flags.push_back(format[i]);
      ++i;
    }
    // -1 means not given, which differs from 0: "%.s" has precision 0 and prints no text.
    int width = -1, precision = -1;
    if (i < format.size() && IsDigit(format[i])) width = ReadCount(format, &i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = ReadCount(format, &i);
    }
    int shortness = 0;  // 1: h, 2: hh
    bool badLength = false;
    while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L' || format[i] == 'q' ||
                                 format[i] == 'j' || format[i] == 'z' || format[i] == 't' || format[i] == 'I')) {
      if (format[i] == 'h') {
        ++shortness;
      } else if (format[i] == 'l' && !(i + 1 < format.size() && format[i + 1] == 'l')) {
        // 32-bit long, as the arguments are
      } else {
        // Wider lengths are refused because arguments are 32-bit. "%lld" fails at its first l; in
        // "%I64d" the 6 is taken as the conversion, so "%I6" is copied, then "4d" as plain text.
        badLength = true;
      }
      ++i;
    }
    // The format ended inside a conversion, so "100%" keeps its percent sign.
    if (i >= format.size()) {
      out.append(format.substr(specStart));
      break;
    }
    const char conv = format[i];
    ++i;
    const std::string_view literal = format.substr(specStart, i - specStart);
    const bool wantsText = conv == 's';
    const bool wantsNumber =
        conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' || conv == 'c';
    // Anything not listed, such as %n, %p or %f, is copied as written and uses up no argument.
    if ((!wantsText && !wantsNumber) || badLength || shortness > 2) {
      out.append(literal);
      continue;
    }
    if (next >= count) {
      out.append(literal);
      continue;
    }
    // The argument is consumed before its type is checked, so after a mismatch the following
    // conversions still line up with their own arguments.
    const FormatArg& arg = args[next++];
    if (arg.isText != wantsText) {
      out.append(literal);
      continue;
    }
    // Rebuild a conversion we know to be safe, with the argument of the right type.
    std::string pattern = "%" + flags;
    if (width >= 0) pattern += std::to_string(width);
    if (precision >= 0) pattern += "." + std::to_string(precision);
    char buffer[kMaxFormatWidth * 2 + 64];
    int n = 0;
    if (wantsText) {
      // Done by hand because the view need not end in a NUL and the text may be longer than the
      // buffer. "%5.2s" with "abc" cuts to "ab" and pads with three blanks in front.
      std::string_view t = arg.text;
      const size_t tn = t.find('\0');
      if (tn != std::string_view::npos) t = t.substr(0, tn);
      if (precision >= 0 && t.size() > static_cast<size_t>(precision)) t = t.substr(0, precision);
      const size_t pad = width > 0 && t.size() < static_cast<size_t>(width) ? width - t.size() : 0;
      const bool left = flags.find('-') != std::string::npos;
      if (!left) out.append(pad, ' ');
      out.append(t);
      if (left) out.append(pad, ' ');
      continue;
    }
    if (conv == 'c') {
      pattern += 'c';
      n = snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<int>(static_cast<unsigned char>(arg.number)));
    } else if (conv == 'd' || conv == 'i') {
      int32_t v = static_cast<int32_t>(arg.number);
      // Narrowing here replaces the h and hh left out of the pattern: 0xFFFF prints as -1 with
      // %hd, and 0x1FF as ff with %hhx.
      if (shortness == 1) v = static_cast<int16_t>(arg.number);
      if (shortness == 2) v = static_cast<int8_t>(arg.number);
      pattern += 'd';
      n = snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<int>(v));
    } else {
      uint32_t v = arg.number;
      if (shortness == 1) v = static_cast<uint16_t>(arg.number);
      if (shortness == 2) v = static_cast<uint8_t>(arg.number);
      pattern += conv;
      n = snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<unsigned>(v));
    }
    // snprintf returns the length it wanted, not what it wrote, so the count is held to the buffer
    // without its NUL. Zero or an error adds nothing.
    if (n > 0) out.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
  }
  // The result is a C text: it ends at its first NUL (a %c of 0 ends it) and is cut to size.
  const size_t end = out.find('\0');
  if (end != std::string::npos) out.resize(end);
  CutText(&out, kMaxFormattedText);
  return out;
}

void CutText(std::string* text, size_t limit) {
  if (text->size() <= limit) return;
  // Index limit is the first byte to be dropped; if it is no continuation byte, the cut already
  // falls between characters.
  const auto continuation = [text](size_t i) { return (static_cast<unsigned char>((*text)[i]) & 0xC0) == 0x80; };
  // A UTF-8 character has at most three continuation bytes; more are no UTF-8 and cut as bytes.
  size_t cut = limit;
  while (cut > 0 && cut + 3 > limit && continuation(cut)) --cut;
  // With limit 4, "abc" plus the bytes E2 82 AC steps back from 82 to E2 and keeps "abc". If three
  // steps back still find a continuation byte, the cut stays at the limit.
  text->resize(continuation(cut) ? limit : cut);
}

}  // namespace DescParse
