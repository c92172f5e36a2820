// The device of an address that nothing more is known of. It decodes every control request as
// its plain setup fields and every endpoint's data as rows of hexadecimal bytes.
#pragma once

#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"

namespace DeviceModel {

// A new generic device with one count; false when it cannot be made.
bool CreateGenericDevice(UsbDB::IUsbDevice** out);

}  // namespace DeviceModel
