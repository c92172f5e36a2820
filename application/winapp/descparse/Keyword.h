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

// True when one of the LF-separated lines of `text` equals `line` (a text ending in LF has no
// empty line after it; an empty text has no line). Otherwise false, and *longest (when given)
// gets the best partial match over the lines: the length of `line` for a text line it begins,
// the length of a text line that is ended by LF and begins `line`, else 0.
bool FindLineInText(const char* text, const char* line, int* longest);

// The index of the entry the word selects, or -1; `value` receives the entry's value.
int LookupKeyword(const KeywordEntry* table, int count, const char* word, bool topLevel, int32_t* value);

}  // namespace DescParse
