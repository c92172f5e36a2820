// The connection-speed probe library, linked by the plug-in.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"

// 0x100 low, 0x101 full, 0x200 high speed; 0 when the device is not found or has another speed.
extern "C" std::uint16_t TestUsbSpeed(const GUID* interfaceClass, const char* devicePath);
