#include "application/winapp/descparse/Keyword.h"

#include <cstring>

namespace DescParse {

bool FindLineInText(const char* text, const char* word, int* score) {
  int best = 0;
  const size_t wordLen = std::strlen(word);
  const char* line = text;
  while (true) {
    const char* lf = std::strchr(line, '\n');
    const size_t len = lf ? static_cast<size_t>(lf - line) : std::strlen(line);
    if (len == wordLen && std::memcmp(line, word, len) == 0) {
      if (score) *score = static_cast<int>(wordLen);
      return true;
    }
    int s = 0;
    if (wordLen < len && std::memcmp(line, word, wordLen) == 0) {
      s = static_cast<int>(wordLen);  // the word begins this line
    } else if (lf && len < wordLen && std::memcmp(line, word, len) == 0) {
      s = static_cast<int>(len);  // a line followed by LF begins the word
    }
    if (s > best) best = s;
    if (!lf) break;
    line = lf + 1;
  }
  if (score) *score = best;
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
    const bool takesPart = depth == 0 && (topLevel ? mark <= 0 : mark > 0);
    if (name && takesPart) {
      const char* forms = mark != 0 ? name + 1 : name;
      int score = 0;
      if (FindLineInText(forms, word, &score)) {
        if (value) *value = table[i].value;
        return i;
      }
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
