// The connection-speed probe: at which speed a USB device is connected to its hub port.
//
// Devices are found in the USB tree under /sys/bus/usb/devices (or the folder that the
// environment variable PELMOR_SYSFS_ROOT names), by their position on the bus ("1-4.2").
#pragma once

#include <cstdint>

#include "platform/com/guid.h"

inline constexpr std::uint16_t kUsbSpeedLow = 0x100;
inline constexpr std::uint16_t kUsbSpeedFull = 0x101;
inline constexpr std::uint16_t kUsbSpeedHigh = 0x200;

// 0x100 low, 0x101 full, 0x200 high speed; 0 when the device is not found or has another speed.
// The interface class is not needed to find a device by its position and is not read.
extern "C" std::uint16_t TestUsbSpeed(const GUID* interfaceClass, const char* devicePath);

namespace pelmor::speedprobe {

// The same, in the USB tree under `root`.
__attribute__((visibility("default"))) std::uint16_t TestUsbSpeedIn(const char* root, const char* devicePath);

}  // namespace pelmor::speedprobe
