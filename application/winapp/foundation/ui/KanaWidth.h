// Half-width katakana (U+FF61 to U+FF9F) in UTF-8 text turned into their full-width forms, a
// voiced or semi-voiced sound mark joined with the kana before it where a combined form exists.
#pragma once

#include <string>
#include <string_view>

void ToFullWidthKana(std::string* out, std::string_view text);
std::string ToFullWidthKana(std::string_view text);
