#include "application/winapp/foundation/ui/KanaWidth.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace {

// Full-width forms of U+FF61 to U+FF9F.
constexpr char16_t kFullWidth[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};
constexpr char16_t kVoicedMark = 0xFF9E;
constexpr char16_t kSemiVoicedMark = 0xFF9F;

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The half-width katakana at i (three UTF-8 bytes EF BD A1..EF BE 9F), or 0.
char16_t HalfWidthAt(std::string_view s, std::size_t i) {
  if (i + 3 > s.size() || static_cast<unsigned char>(s[i]) != 0xEF) return 0;
  const unsigned b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  if ((b2 & 0xC0) != 0x80) return 0;
  const char16_t c = static_cast<char16_t>(0xF000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
  return c >= 0xFF61 && c <= 0xFF9F ? c : 0;
}

// The kana joined with a following sound mark, or 0 when they have no combined form.
char16_t Joined(char16_t full, char16_t mark) {
  const bool voiceable = (full >= 0x30AB && full <= 0x30C8 && full != 0x30C3) || (full >= 0x30CF && full <= 0x30DB);
  if (mark == kVoicedMark) {
    if (full == 0x30A6) return 0x30F4;  // u
    if (full >= 0x30CF && full <= 0x30DB) return (full - 0x30CF) % 3 == 0 ? full + 1 : 0;
    return voiceable && (full - 0x30AB) % 2 == 0 ? full + 1 : full == 0x30C4 || full == 0x30C6 || full == 0x30C8 ? full + 1 : 0;
  }
  if (mark == kSemiVoicedMark && full >= 0x30CF && full <= 0x30DB && (full - 0x30CF) % 3 == 0) return full + 2;
  return 0;
}

}  // namespace

void ToFullWidthKana(std::string* out, std::string_view text) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char16_t half = HalfWidthAt(text, i);
    if (!half) {
      out->push_back(text[i]);
      ++i;
      continue;
    }
    char16_t full = kFullWidth[half - 0xFF61];
    i += 3;
    const char16_t mark = HalfWidthAt(text, i);
    if (mark == kVoicedMark || mark == kSemiVoicedMark) {
      if (const char16_t j = Joined(full, mark)) {
        full = j;
        i += 3;
      }
    }
    AppendUtf8(out, full);
  }
}

std::string ToFullWidthKana(std::string_view text) {
  std::string out;
  ToFullWidthKana(&out, text);
  return out;
}

std::size_t DisplayWidth(std::string_view text) {
  static constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    if (!whole) {
      ++width;
      ++i;
      continue;
    }
    i += length;
    if ((c >= 0x0300 && c <= 0x036F) || c == 0x200B) continue;
    const bool wide = std::any_of(std::begin(kWide), std::end(kWide),
                                  [c](const auto& range) { return c >= range.first && c <= range.second; });
    width += wide ? 2 : 1;
  }
  return width;
}

