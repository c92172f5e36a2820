// The one-line summary of a request transaction, made when its image is drawn: a SETUP's control
// request decoded from its setup and data stages, or another endpoint's data decoded by the
// device that owns the address.
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/RequestLoader.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/bstr.h"

using namespace UsbDB;

namespace {

std::string ControlRequestText(IUsbDataBase* db, ULONG index, BYTE address) {
  RequestLoader loader(db, index);
  ComPtr<IUsbDevice> device;
  if (!FindTransactionDevice(db, index, address, 0, &device) || !device) return {};
  ComPtr<IEnum_DevwalkDataByte> chunks;
  if (!loader.MakeByteChunks(&chunks)) return {};
  ComPtr<ITransactionWalker> walker;
  db->CreateTransactionWalker(index, address, &walker);
  pelmor::Bstr text;
  if (device->DecodeRequest(chunks.Get(), walker.Get(), &text, nullptr) != S_OK) return {};
  return pelmor::BstrToUtf8(text.Get());
}

std::string EndpointDataText(IUsbDataBase* db, ULONG index, BYTE address, BYTE endpoint, BYTE tokenPid) {
  ComPtr<IUsbDevice> device;
  if (!FindTransactionDevice(db, index, address, 0, &device) || !device) return {};
  const BYTE endpointByte = static_cast<BYTE>((endpoint & 0x0F) | (tokenPid == 0x69 ? 0x80 : 0));
  ComPtr<ITransactionWalker> walker;
  if (FAILED(db->CreateTransactionWalker(index, address, &walker)) || !walker) return {};
  pelmor::Bstr text;
  if (device->DecodeEndpointData(walker.Get(), endpointByte, &text, nullptr) != S_OK) return {};
  return pelmor::BstrToUtf8(text.Get());
}

}  // namespace

std::string RequestSummaryText(IUsbDataBase* database, IItemImage* image, HRESULT* failure) {
  if (failure) *failure = S_OK;
  if (!database || !image) return {};
  ComPtr<IUsbViewItem> row;
  ViewRowRecord r{};
  ComPtr<IUsbTransaction> transaction;
  TransactionRecord t{};
  if (FAILED(image->QueryContent(IUsbViewItem::iid, row.PutVoid())) || FAILED(row->GetRecord(&r)) ||
      FAILED(database->GetTransaction(r.first, &transaction)) || FAILED(transaction->GetRecord(&t)))
    return {};
  ComPtr<IUsbPacket2> token;
  const HRESULT hr = database->GetPacket(GetTransactionPacketIndex(t, TRF_TOKEN), &token);
  if (FAILED(hr)) {
    if (failure) *failure = hr;
    return {};
  }
  BYTE pid = 0, address = 0, endpoint = 0;
  if (FAILED(token->GetPid(&pid)) || FAILED(token->GetAddressEndpoint(&address, &endpoint))) return {};
  if (pid == 0x2D) return ControlRequestText(database, r.first, address);
  return EndpointDataText(database, r.first, address, endpoint, pid);
}
