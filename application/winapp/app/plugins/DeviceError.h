// The message that explains a device error flag word: the first of 17 mask tests, in a fixed
// order, that shares a bit with the word chooses the string; none gives the general message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/com/types.h"

namespace pelmor::app {

struct DeviceErrorTest {
  std::uint32_t mask;
  UINT stringId;
};

// The tests in the order they run.
std::span<const DeviceErrorTest> DeviceErrorTests();
inline constexpr UINT IDS_DEVICE_ERROR_GENERAL = 62342;

// The string chosen for the flag word.
UINT DeviceErrorStringId(std::int32_t errorFlags);

// The whole text: the chosen string with "%1" replaced by the device-type name, inside the
// wrapper string (its "%1" likewise; then the text and the flag word). The name is inserted as
// it is: a '%' in it prints as itself.
std::string FormatDeviceError(std::int32_t errorFlags, const std::string& deviceTypeName);

}  // namespace pelmor::app

// Shows the text for the flag word with the current-device record's type name (as shown).
void ShowDeviceError(std::int32_t errorFlags);
