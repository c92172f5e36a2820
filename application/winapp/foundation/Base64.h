// Base64 in the standard alphabet with '=' padding; no line breaks are written or accepted.
#pragma once

#include <cstdint>
#include <string>

// 4 * ceil(length / 3) characters.
std::string Base64Encode(const void* bytes, std::uint32_t length);

// The value 0-63 of an alphabet character; false for any other character.
bool Base64CharValue(char c, int* value);

inline constexpr int kBase64BadLength = -1;      // the length is not a multiple of 4
inline constexpr int kBase64AfterPad = -2;       // a character other than '=' follows a '='
inline constexpr int kBase64BadCharacter = -3;   // a character outside the alphabet
inline constexpr int kBase64OutputFull = -4;     // the bytes would not fit in `capacity`

// Decodes `length` characters into out (room for `capacity` bytes); the number of bytes written,
// or one of the negative answers above. Bytes of the groups before a failing group stay written.
int Base64Decode(const char* text, std::uint32_t length, std::uint8_t* out, std::uint32_t capacity);
