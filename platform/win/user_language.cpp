/*
 * The first non-empty variable decides alone: LC_ALL=en_US with LANG=ja_JP.UTF-8 gives false.
 */
#include "platform/win/user_language.h"

#include <cstdlib>
#include <string_view>

namespace pelmor::win {

bool UserLanguageIsJapanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string_view(v).substr(0, 2) == "ja";
  }
  return false;
}

}  // namespace pelmor::win
