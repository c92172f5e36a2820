// Start-up services of the shell around the menus and the debug dump file.
#pragma once

#include <wx/menu.h>

// The menu command of the latest-version check. No updater exists on this platform, so the
// command is taken out of every popup menu before it is shown.
inline constexpr int kCheckLatestVersionCommand = 32862;
void RemoveUpdateMenuItem(wxMenu* popup);

// Creates (or empties) "DebugDmp.txt" in the per-user data folder when the profile's
// "DebugDump"/"Enable" is not 0; the file stays open until the process ends.
void InitDebugDump();
