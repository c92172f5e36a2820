// The application profile: named values in sections, kept in an INI file in the per-user
// config folder (the same section and value names the registry profile uses elsewhere).
#pragma once

#include <string>

namespace pelmor::win {

// The profile file: $XDG_CONFIG_HOME (else ~/.config) + "/Tarvo, LTD./Pelmor/profile.ini".
std::string DefaultProfilePath();

// Uses the file at `path` from now on (the application at start-up, tests with their own file).
// Values written before are flushed to the previous file first.
void SetProfilePath(const std::string& path);

int GetProfileInt(const char* section, const char* entry, int defaultValue);
std::string GetProfileString(const char* section, const char* entry, const char* defaultValue);
bool WriteProfileInt(const char* section, const char* entry, int value);
bool WriteProfileString(const char* section, const char* entry, const std::string& value);
// Writes the file again; false when it cannot be written (every write above flushes by itself).
bool FlushProfile();

}  // namespace pelmor::win
