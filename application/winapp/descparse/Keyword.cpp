/*
 * Finds a word in a keyword table: LookupKeyword walks the entries once, lets FindLineInText score
 * the spellings of those that take part, and settles for the best partial score when none equals
 * the word.
 */
#include "application/winapp/descparse/Keyword.h"

#include <algorithm>
#include <cstring>

namespace DescParse {

bool FindLineInText(const char* text, const char* line, int* longest) {
  int best = 0;
  for (const char* p = text; *p;) {
    int i = 0;
    while (line[i] && p[i] && p[i] != '\n' && p[i] == line[i]) ++i;
    int match = 0;
    if (!line[i]) {
      if (!p[i] || p[i] == '\n') return true;  // the whole line matches
      match = i;                                // the text line goes on
    } else if (p[i] == '\n') {
      match = i;  // the text line ended first
    }             // else a differing character, or the text ended before the searched line
    // The word "list_m" against the lines "list" and "list_map" scores 4 on the first and 6 on the
    // second, so 6 is kept.
    best = std::max(best, match);
    const char* next = std::strchr(p, '\n');
    if (!next) break;
    p = next + 1;
  }
  if (longest) *longest = best;
  return false;
}

int LookupKeyword(const KeywordEntry* table, int count, const char* word, bool topLevel, int32_t* value) {
  int bestIndex = -1;
  int bestScore = 0;
  int depth = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = table[i].name;
    int mark = 0;
    if (name && (name[0] == '+' || name[0] == '-')) mark = name[0] == '+' ? 1 : -1;
    // With topLevel set, the table {a, +b, c, -d, e} offers only a and e; otherwise only the group
    // opener b can match.
    const bool takesPart = depth == 0 && (topLevel ? mark <= 0 : mark > 0);
    if (name && takesPart) {
      const char* forms = mark != 0 ? name + 1 : name;
      int score = 0;
      if (FindLineInText(forms, word, &score)) {
        if (value) *value = table[i].value;
        return i;
      }
      // Strictly greater, so on a tie the earlier entry stays.
      if (score > bestScore) {
        bestScore = score;
        bestIndex = i;
      }
    }
    depth += mark;
    if (depth < 0) break;
  }
  if (bestIndex >= 0 && value) *value = table[bestIndex].value;
  return bestIndex;
}

}  // namespace DescParse
