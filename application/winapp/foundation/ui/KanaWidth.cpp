#include "application/winapp/foundation/ui/KanaWidth.h"

#include <cstdint>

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
