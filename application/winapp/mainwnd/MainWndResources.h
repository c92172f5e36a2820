// Helpers the main window's parts share: the wx id the frame gives a command of the resource
// tables.
#pragma once

#include <functional>

#include "platform/com/types.h"

// How command numbers of the resource tables become wx ids in the frame (the frame installs its
// mapping at start-up; the number itself until then). Returns the previous mapping.
using CommandIdMapper = std::function<int(UINT command)>;
CommandIdMapper SetCommandIdMapper(CommandIdMapper mapper);
int MapCommandId(UINT command);
