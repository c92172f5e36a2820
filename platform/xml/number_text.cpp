/*
 * Converts numbers and byte strings to and from text without consulting the locale. The 32-bit
 * readers share one scanner that collects sign and magnitude in 64 bits and then cut the result to
 * size, so they wrap where the whole-text parsers, built on from_chars, refuse. Writing goes
 * through to_chars or a digit table.
 */
#include "platform/xml/number_text.h"

#include <charconv>
#include <system_error>

namespace pelmor::xml {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Sign and magnitude of a leading decimal number, the magnitude kept modulo 2^64.
struct Leading {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

std::optional<Leading> ScanLeading(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && IsBlank(t[i])) ++i;
  Leading r;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    r.negative = t[i] == '-';
    ++i;
  }
  if (i >= t.size() || !IsDigit(t[i])) return std::nullopt;
  // Overflow wraps harmlessly, as the callers keep only the low 32 bits: "4294967297" reads as 1.
  for (; i < t.size() && IsDigit(t[i]); ++i) r.magnitude = r.magnitude * 10 + static_cast<unsigned>(t[i] - '0');
  return r;
}

// Negates in two's complement: "-1" becomes 2^64-1, whose low 32 bits are -1 signed or 4294967295
// unsigned.
std::uint64_t Signed(const Leading& l) { return l.negative ? (~l.magnitude + 1) : l.magnitude; }

template <class T>
std::string ToChars(T v) {
  // The longest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::optional<std::int32_t> ScanInt(std::string_view text) {
  auto l = ScanLeading(text);
  if (!l) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Signed(*l)));
}

std::optional<std::uint32_t> ScanUnsigned(std::string_view text) {
  auto l = ScanLeading(text);
  if (!l) return std::nullopt;
  return static_cast<std::uint32_t>(Signed(*l));
}

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  // from_chars takes a minus but no plus, so the plus is skipped here; "+-1" would otherwise pass
  // as -1.
  if (text[0] == '+') {
    start = 1;
    if (text.size() > 1 && text[1] == '-') return std::nullopt;
  }
  double v = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  if (first == last) return std::nullopt;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  // Stopping short of the end means trailing characters, so "1.5x" gives nothing, as does a value
  // out of range.
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> ParseUInt64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  std::uint64_t v = 0;
  // For an unsigned type from_chars accepts no sign, so a second one fails, and so do blanks. "-1"
  // gives 18446744073709551615.
  auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return negative ? (~v + 1) : v;
}

std::uint32_t ParseKeyNumber(std::string_view text) {
  auto l = ScanLeading(text);
  if (!l) return 0;
  return static_cast<std::uint32_t>(Signed(*l));
}

std::string FormatInt(std::int32_t v) { return ToChars(v); }
std::string FormatUnsigned(std::uint32_t v) { return ToChars(v); }
std::string FormatUInt64(std::uint64_t v) { return ToChars(v); }

std::string FormatDouble(double v) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "0.000000";
  return std::string(buf, r.ptr);
}

std::string FormatHexBytes(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

void ScanHexBytes(std::string_view text, std::uint8_t* bytes, std::size_t count, std::uint8_t fill) {
  // Every one of the count bytes gets written. With count 4 and fill 0, "1AZ2F" gives 26, 0, 0, 0:
  // "Z2" has no leading digit and the last "F" lacks a partner.
  std::size_t i = 0;
  for (; i < count && 2 * i + 2 <= text.size(); ++i) {
    const char c0 = text[2 * i], c1 = text[2 * i + 1];
    int hi = HexValue(c0), lo = HexValue(c1);
    if (hi >= 0) {
      // A lone first digit stands for the whole byte, so "7G" reads as 7.
      bytes[i] = static_cast<std::uint8_t>(lo >= 0 ? hi * 16 + lo : hi);
    } else if (IsBlank(c0) && lo >= 0) {
      bytes[i] = static_cast<std::uint8_t>(lo);  // a blank before the digit is skipped
    } else {
      bytes[i] = fill;
    }
  }
  for (; i < count; ++i) bytes[i] = fill;
}

}  // namespace pelmor::xml
