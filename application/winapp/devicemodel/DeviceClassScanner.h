// The device model's device-class scanner, handed to every packet database.
#pragma once

#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"

namespace UsbDB {

bool CreateDeviceClassScanner(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out);

// Makes every packet database hand out this scanner.
void InstallDeviceClassScanner();

}  // namespace UsbDB
