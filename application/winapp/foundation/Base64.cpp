/*
 * Converts bytes to Base64 text and back, working in groups of three bytes and four characters.
 * The encoder gathers each group in a 24-bit number and cuts it into 6-bit indexes. The decoder
 * gets each character's value from Base64CharValue and checks padding and room group by group.
 */
#include "application/winapp/foundation/Base64.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const void* bytes, std::uint32_t length) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  std::string s;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  s.reserve((std::size_t(length) + 2) / 3 * 4);
  std::uint32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // The bytes 77, 97, 110 split into the indexes 19, 22, 5, 46, which gives "TWFu".
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    s += kAlphabet[v >> 18];
    s += kAlphabet[(v >> 12) & 63];
    s += kAlphabet[(v >> 6) & 63];
    s += kAlphabet[v & 63];
  }
  // One byte left over fills two characters, the second padded with four zero bits: 77 gives 19
  // and 16, so "TQ==".
  if (length - i == 1) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16;
    s += kAlphabet[v >> 18];
    s += kAlphabet[(v >> 12) & 63];
    s += "==";
  } else if (length - i == 2) {
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
    s += kAlphabet[v >> 18];
    s += kAlphabet[(v >> 12) & 63];
    s += kAlphabet[(v >> 6) & 63];
    s += '=';
  }
  return s;
}

bool Base64CharValue(char c, int* value) {
  int v;
  if (c >= 'A' && c <= 'Z')
    v = c - 'A';
  else if (c >= 'a' && c <= 'z')
    v = c - 'a' + 26;
  else if (c >= '0' && c <= '9')
    v = c - '0' + 52;
  else if (c == '+')
    v = 62;
  else if (c == '/')
    v = 63;
  else
    return false;
  *value = v;
  return true;
}

int Base64Decode(const char* text, std::uint32_t length, std::uint8_t* out, std::uint32_t capacity) {
  if (length % 4 != 0) return kBase64BadLength;
  if (capacity > 0x7FFFFFFFu) capacity = 0x7FFFFFFFu;  // the count must fit the answer
  std::uint32_t written = 0;
  int pads = 0;  // '=' seen so far in the whole text
  for (std::uint32_t g = 0; g < length; g += 4) {
    int c[4];
    for (int j = 0; j < 4; ++j) {
      const char ch = text[g + j];
      if (ch == '=') {
        ++pads;
        c[j] = 0;
      } else if (pads > 0) {
        return kBase64AfterPad;
      } else if (!Base64CharValue(ch, &c[j])) {
        return kBase64BadCharacter;
      }
    }
    // Once a '=' is seen only more of them can follow, so the running total also describes this
    // group: "TQ==" has two and yields one byte.
    const std::uint32_t n = pads == 0 ? 3 : pads == 1 ? 2 : pads == 2 ? 1 : 0;
    // written never exceeds capacity, so the subtraction cannot wrap.
    if (n > capacity - written) return kBase64OutputFull;
    if (n >= 1) out[written++] = static_cast<std::uint8_t>((c[0] << 2) | (c[1] >> 4));
    // The cast drops the bits already written in the previous byte: 22 and 5 give 353, stored as
    // 97.
    if (n >= 2) out[written++] = static_cast<std::uint8_t>((c[1] << 4) | (c[2] >> 2));
    if (n >= 3) out[written++] = static_cast<std::uint8_t>((c[2] << 6) | c[3]);
  }
  return static_cast<int>(written);
}
