// The data-byte objects over a transaction list, and the process-wide factory through which the
// analyser plug-ins make every data-byte object.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/transactions/DataBytes.h"

namespace UsbDB {

struct ITransactionList;
struct IUsbDataBase;

// Appends one data byte per payload byte of the transaction's data packet (nothing for a
// transaction without one). Errors of the database reads are returned unchanged; bytes already
// added stay.
HRESULT AppendTransactionDataBytes(IUsbDataBytes* target, IUsbDataBase* database, ULONG index);

// One piece of a byte sequence, as the plug-ins lay it out in their own memory: the payload bytes
// [offset, min(payload length, offset + length)) of the transaction's data packet. A length of
// 0xFFFF reaches to the end of the payload.
struct DataChunkInfo {
  std::uint32_t transaction;
  std::uint16_t offset;
  std::uint16_t length;
};
static_assert(sizeof(DataChunkInfo) == 8);

// A byte enumerator over the pieces [first, last), reading each payload from the list only when
// it is reached; both counts are computed on first use. Skip is not supported (E_NOTIMPL).
bool CreateTransactionListDataBytes(ITransactionList* transactions, const DataChunkInfo* first,
                                    const DataChunkInfo* last, IDevwalkDataByte** out);

// The factory handed to every analyser plug-in. Each operation hands out a new counted object and
// answers true, or false when it cannot be made.
struct IUsbDbService : IUnknown {
  static constexpr IID iid = MakeGuid("5D73CEA1-C5CC-45E0-A153-B8509E463DCC");
  virtual bool CreateDataByte(BYTE value, ULONG transactionIndex, ULONG offset, IUsbDataByte** out) = 0;
  virtual bool CreateDataBytes(IUsbDataBytes** out) = 0;
  virtual bool CreateByteEnumerator(IUsbDataByte** first, IUsbDataByte** last, IDevwalkDataByte** out) = 0;
  virtual bool CreateChunkEnumerator(IDevwalkDataByte** first, IDevwalkDataByte** last,
                                     IEnum_DevwalkDataByte** out) = 0;
  virtual bool CreateTransactionDataBytes(ITransactionList* transactions, const DataChunkInfo* first,
                                          const DataChunkInfo* last, IDevwalkDataByte** out) = 0;

 protected:
  ~IUsbDbService() = default;
};

// The one service instance of the process, with one more count.
bool GetUsbDbService(IUsbDbService** out);

}  // namespace UsbDB
