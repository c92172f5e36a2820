#include "application/winapp/search/SearchRows.h"

#include "application/winapp/mainwnd/TransactionPacketIndex.h"

namespace search {

HRESULT ReadViewRow(UsbDB::IUsbViewDatabase* view, ULONG row, UsbDB::ViewRowRecord* out) {
  ComPtr<UsbDB::IUsbViewItem> item;
  HRESULT hr = view->GetItem(row, &item, FALSE);
  if (FAILED(hr)) return hr;
  if (!item) return E_FAIL;
  hr = item->GetRecord(out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadTransaction(UsbDB::IUsbDataBase* database, ULONG index, UsbDB::TransactionRecord* out) {
  ComPtr<UsbDB::IUsbTransaction> t;
  HRESULT hr = database->GetTransaction(index, &t);
  if (FAILED(hr)) return hr;
  if (!t) return E_FAIL;
  hr = t->GetRecord(out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadDataBytes(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record,
                      ComPtr<UsbDB::IUsbPacket2>& packet, const BYTE** data, WORD* count) {
  HRESULT hr = database->GetPacket(GetTransactionPacketIndex(record, UsbDB::TRF_DATA), &packet);
  if (FAILED(hr)) return hr;
  if (!packet) return E_FAIL;
  hr = packet->GetData(data, count);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadPartPid(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record, BYTE part, BYTE* pid) {
  ComPtr<UsbDB::IUsbPacket2> packet;
  HRESULT hr = database->GetPacket(GetTransactionPacketIndex(record, part), &packet);
  if (FAILED(hr)) return hr;
  if (!packet) return E_FAIL;
  hr = packet->GetPid(pid);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace search
