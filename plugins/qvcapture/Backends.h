// The USB backend of the plug-in: the emulated bus of a socket folder when the environment
// names one, else libusb.
#pragma once

#include <memory>
#include <string>

#include "platform/usb/usb.h"

namespace pelmor::qvcapture {

// The environment variable that names the socket folder of an emulated bus.
inline constexpr const char* kEmulatedBusVariable = "PELMOR_EMULATED_BUS";

// Null with *message set when the folder named is refused (it must be the user's and not
// writable by group or others) or USB cannot be used. A refused folder never falls back to
// real devices.
std::shared_ptr<usb::Backend> BackendFromEnvironment(std::string* message);

}  // namespace pelmor::qvcapture
