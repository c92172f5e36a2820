// The user-interface language the user asked for through the locale environment.
#pragma once

namespace pelmor::win {

// True when the first of LC_ALL, LC_MESSAGES and LANG that is set names Japanese ("ja...").
bool UserLanguageIsJapanese();

}  // namespace pelmor::win
