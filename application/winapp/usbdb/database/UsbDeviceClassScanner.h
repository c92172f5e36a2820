// The device-class scanner of one packet database: it tells which device stands behind an
// address at a point of the capture. The device model, which sits above the database, supplies
// the scanner through an installed maker.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace UsbDB {

struct IEnum_DevwalkDataByte;
struct ITransactionWalker;
struct IUsbSetupContentsTree;
struct IUsbDataBase;

// A device as the decoders see it.
struct IUsbDevice : IUnknown {
  static constexpr IID iid = MakeGuid("3B8E4D2A-6C71-4F09-A5D3-9E2B17C04F86");
  // Decodes a control request: chunks (the 8 setup bytes, then the data-stage bytes), the
  // walker at the SETUP transaction; the one-line text and, when asked, its tree. 0 when decoded.
  virtual HRESULT DecodeRequest(IEnum_DevwalkDataByte* chunks, ITransactionWalker* walker, BSTR* text,
                                IUsbSetupContentsTree** tree) = 0;
  // Decodes an endpoint's data: 0 when decoded, 1 when this endpoint's data is not decoded.
  virtual HRESULT DecodeEndpointData(ITransactionWalker* walker, BYTE endpoint, BSTR* text,
                                     IUsbSetupContentsTree** tree) = 0;

 protected:
  ~IUsbDevice() = default;
};

struct IUsbDeviceClassScanner2 : IUnknown {
  static constexpr IID iid = MakeGuid("D19A6F5B-0E83-4C2D-B7A4-58C3E91F2D07");
  // The device at that address up to that transaction (within the budget in ms); S_OK with a
  // counted device, E_OUTOFMEMORY when no device object can be made.
  virtual HRESULT FindDevice(ULONG transaction, BYTE address, ULONG budgetMs, IUsbDevice** out) = 0;

 protected:
  ~IUsbDeviceClassScanner2() = default;
};

// Makes the scanner of a database (kept without a count) for that serial number.
using DeviceClassScannerMaker = bool (*)(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out);

// Installs the maker every database asks for its scanner (the device model installs its own at
// start-up); a database asked for a scanner before any is installed answers E_NOTIMPL.
void SetDeviceClassScannerMaker(DeviceClassScannerMaker maker);

}  // namespace UsbDB
