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
// With the data stage, openUntil (when given) is 0 when the search met the end of the transfer;
// else it is the number of stored transactions the search ran out at: the transfer is still
// arriving, and transactions stored later may add to its data stage.
HRESULT ReadControlTransfer(IUsbDataBase* database, ULONG index, SetupRecord* record, IUsbDataBytes** setupOut,
                            IUsbDataBytes** dataOut, ULONG* openUntil = nullptr);

}  // namespace UsbDB
