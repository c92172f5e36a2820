/*
 * Chooses between the emulated bus and libusb by one environment variable, where unset and empty
 * both mean libusb. When the chosen backend cannot be made, its error text goes into the message
 * behind a short prefix.
 */
#include "plugins/qvcapture/Backends.h"

#include <cstdlib>

#include "platform/usb/libusb_backend.h"
#include "platform/usb/socket_bus.h"

namespace pelmor::qvcapture {

std::shared_ptr<usb::Backend> BackendFromEnvironment(std::string* message) {
  std::string error;
  if (const char* folder = std::getenv(kEmulatedBusVariable); folder && *folder) {
    std::shared_ptr<usb::Backend> backend = usb::CreateSocketBusBackend(folder, &error);
    if (!backend && message) *message = "emulated bus refused: " + error;
    return backend;
  }
  std::shared_ptr<usb::Backend> backend = usb::CreateLibusbBackend(&error);
  if (!backend && message) *message = "USB not available: " + error;
  return backend;
}

}  // namespace pelmor::qvcapture
