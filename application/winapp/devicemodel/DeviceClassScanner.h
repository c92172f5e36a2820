// The device model's device-class scanner, handed to every packet database.
#pragma once

#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"

namespace UsbDB {

struct SetupRecord;

// How many transactions after a SETUP its data stage is looked for in.
inline constexpr ULONG kDataStageSearchLimit = 16384;

bool CreateDeviceClassScanner(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out);

// Makes every packet database hand out this scanner.
void InstallDeviceClassScanner();

// S_OK when transaction `index` is the SETUP stage of a control transfer: its record, the setup
// bytes and, when dataOut is given, the data stage (ACKed data transactions of the same address
// and endpoint up to the status stage, the next SETUP or the search limit). S_FALSE when it is
// no such stage; the database's error code when a transaction cannot be read.
HRESULT ReadControlTransfer(IUsbDataBase* database, ULONG index, SetupRecord* record, IUsbDataBytes** setupOut,
                            IUsbDataBytes** dataOut);

}  // namespace UsbDB
