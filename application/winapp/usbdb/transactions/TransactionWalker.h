// A cursor over the transactions of one device: a transaction list, the current index and a
// device address. Decoders step from a transaction to the previous or next one of the same
// device on a set of endpoints and take the payload bytes of a transaction.
#pragma once

#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "plugins/shared/sdk/UsbData.h"
#include "platform/com/unknown.h"

namespace UsbDB {

// A walker over the list at that index following that device address; true when made.
bool CreateTransactionListWalker(ITransactionList* transactions, ULONG index, BYTE address, ITransactionWalker** out);

}  // namespace UsbDB
