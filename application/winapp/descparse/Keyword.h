// Keyword lookup with abbreviations: a word written in full is found; a word that begins a
// keyword selects the best (longest, then earliest) partial match.
#pragma once

#include <cstdint>

namespace DescParse {

struct KeywordEntry {
  // May begin with '+' (opens a group) or '-' (closes one); several written forms are
  // separated by LF. Null: the entry is passed over.
  const char* name;
  int32_t value;
};

// True when one line of `text` equals `word`; otherwise false with the best partial score.
bool FindLineInText(const char* text, const char* word, int* score);

// The index of the entry the word selects, or -1; `value` receives the entry's value.
int LookupKeyword(const KeywordEntry* table, int count, const char* word, bool topLevel, int32_t* value);

}  // namespace DescParse
