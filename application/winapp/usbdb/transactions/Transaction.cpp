/*
 * Keeps a copy of one transaction record beside its packet source, and turns a part flag into the
 * packet that plays that part.
 */
#include "application/winapp/usbdb/transactions/Transaction.h"

#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"

namespace UsbDB {

// Takes any object; GetPacket asks it for the list interface, so an unsuitable or null source
// shows up there as E_FAIL.
HRESULT UsbTransaction::SetSource(IUnknown* packetList) {
  source_ = packetList;
  return S_OK;
}

HRESULT UsbTransaction::GetRecord(TransactionRecord* record) {
  if (!record) return E_POINTER;
  *record = record_;
  return S_OK;
}

HRESULT UsbTransaction::SetRecord(const TransactionRecord* record) {
  if (!record) return E_POINTER;
  record_ = *record;
  return S_OK;
}

HRESULT UsbTransaction::GetPacket(BYTE part, IUsbPacket2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The out pointer is already null here, so a missing part leaves no stale packet.
  if (!(record_.flags & part)) return S_FALSE;
  ComPtr<IUsbPacketList> list;
  if (!source_ || FAILED(source_->QueryInterface(IUsbPacketList::iid, list.PutVoid()))) return E_FAIL;
  return list->GetPacket(GetTransactionPacketIndex(record_, part), out);
}

bool CreateUsbTransaction(IUsbTransaction** out) { return RCObject2<UsbTransaction>::Create(out); }

}  // namespace UsbDB
