// Half-width katakana (U+FF61 to U+FF9F) in UTF-8 text turned into their full-width forms, a
// voiced or semi-voiced sound mark joined with the kana before it where a combined form exists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

void ToFullWidthKana(std::string* out, std::string_view text);
std::string ToFullWidthKana(std::string_view text);

// The columns a UTF-8 text takes in a fixed-pitch font: East Asian wide and fullwidth characters
// take two, combining marks none, everything else (a byte that starts no character too) one.
std::size_t DisplayWidth(std::string_view text);
