// The bus speed of a transaction estimated from the measured duration of one of its packets
// (for the toggle checks of a device whose speed is not known). Kept with the search until the
// row texts provide the shared estimate.
#pragma once

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/transactions/Transaction.h"

namespace search {

// 2 high, 1 full, 0 low speed; -1 when no packet of the token, data and handshake gives both
// its start and end times.
int EstimateBusSpeed(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record);

}  // namespace search
