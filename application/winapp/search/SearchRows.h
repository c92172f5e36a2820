// Reading what a search looks at: a view row's record, a transaction's record and the data
// bytes of its data packet.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace search {

HRESULT ReadViewRow(UsbDB::IUsbViewDatabase* view, ULONG row, UsbDB::ViewRowRecord* out);

// Reads view rows through a window of rows fetched together, for walks over many rows. The last
// row of the view is always read afresh (it may still grow); the rows before it are final.
class ViewRowReader {
 public:
  void Reset(UsbDB::IUsbViewDatabase* view) {
    view_ = view;
    count_ = 0;
  }
  HRESULT Read(ULONG row, UsbDB::ViewRowRecord* out);

 private:
  static constexpr ULONG kWindow = 256;
  UsbDB::IUsbViewDatabase* view_ = nullptr;  // held by the reader's owner
  ULONG first_ = 0;
  ULONG count_ = 0;
  UsbDB::ViewRowRecord rows_[kWindow];
};
HRESULT ReadTransaction(UsbDB::IUsbDataBase* database, ULONG index, UsbDB::TransactionRecord* out);

// The bytes between the PID and the CRC of the transaction's data packet (which it must have),
// valid while `packet` is held.
HRESULT ReadDataBytes(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record,
                      ComPtr<UsbDB::IUsbPacket2>& packet, const BYTE** data, WORD* count);

// The PID of the packet of a present part of the transaction.
HRESULT ReadPartPid(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record, BYTE part, BYTE* pid);

}  // namespace search
