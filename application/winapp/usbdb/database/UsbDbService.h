// The data-byte objects over a transaction list, and the process-wide factory through which the
// analyser plug-ins make every data-byte object.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "plugins/shared/sdk/UsbData.h"

namespace UsbDB {

struct ITransactionList;
struct IUsbDataBase;

// Appends one data byte per payload byte of the transaction's data packet (nothing for a
// transaction without one). Errors of the database reads are returned unchanged; bytes already
// added stay.
HRESULT AppendTransactionDataBytes(IUsbDataBytes* target, IUsbDataBase* database, ULONG index);

// A byte enumerator over the pieces [first, last), reading each payload from the list only when
// it is reached; both counts are computed on first use. Skip is not supported (E_NOTIMPL).
bool CreateTransactionListDataBytes(ITransactionList* transactions, const DataChunkInfo* first,
                                    const DataChunkInfo* last, IDevwalkDataByte** out);

// The one service instance of the process, with one more count.
bool GetUsbDbService(IUsbDbService** out);

}  // namespace UsbDB
