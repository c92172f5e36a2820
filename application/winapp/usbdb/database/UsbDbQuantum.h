// The time budgets of the background jobs, read once from the profile section
// "SystemSetting": "UDBQuantum" for a packet-database step (default 50 ms) and "VDBQuantum"
// for a view-database slice (default 200 ms); a value outside 10..500 ms takes the default.
// (Needs the profile library, platform_profile, at link time.)
#pragma once

#include "platform/com/types.h"

namespace UsbDB {

inline constexpr ULONG kDefaultUDBQuantum = 50;
inline constexpr ULONG kDefaultVDBQuantum = 200;

ULONG GetUDBQuantum();
ULONG GetVDBQuantum();

// Reads both values again (tests, after changing the profile).
void ReloadQuantums();

// A profile value limited to 10..500, else the default.
ULONG BoundedQuantum(int value, ULONG defaultValue);

}  // namespace UsbDB
