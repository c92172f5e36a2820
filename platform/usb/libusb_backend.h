// The Backend over libusb-1.0: real devices, hotplug notices where the platform offers them.
#pragma once

#include <memory>
#include <string>

#include "platform/usb/usb.h"

namespace pelmor::usb {

// Null with *error set when libusb cannot be initialised. Transfers run asynchronously on the
// backend's event thread so that AbortTransfers can cancel them; sessions are bus number * 256 +
// device address.
std::unique_ptr<Backend> CreateLibusbBackend(std::string* error);

}  // namespace pelmor::usb
