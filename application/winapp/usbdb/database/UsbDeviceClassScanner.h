// The device-class scanner of one packet database: it tells which device stands behind an
// address at a point of the capture. The device model, which sits above the database, supplies
// the scanner through an installed maker.
#pragma once

#include <bitset>
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "plugins/shared/sdk/DeviceInfo.h"

namespace UsbDB {

struct IEnum_DevwalkDataByte;
struct ITransactionWalker;
struct IUsbSetupContentsTree;
struct IUsbSetupTreeNode;
struct IUsbDataBase;
struct IDataChunkEnumerator;

// A device as the decoders see it: the snapshot of what one address was at one point of the
// capture. Speeds: 0 low, 1 full, 2 high, -1 not known.
struct IUsbDevice : IUnknown {
  static constexpr IID iid = MakeGuid("3B8E4D2A-6C71-4F09-A5D3-9E2B17C04F86");
  // Decodes a control request: chunks (the 8 setup bytes, then the data-stage bytes), the
  // walker at the SETUP transaction (may be null); the one-line text and, when asked, its tree
  // (each out may be null). S_OK when done; E_FAIL with fewer than 8 setup bytes.
  virtual HRESULT DecodeRequest(IEnum_DevwalkDataByte* chunks, ITransactionWalker* walker, BSTR* text,
                                IUsbSetupContentsTree** tree) = 0;
  // The same over the stages of one request (the first stage is the 8 setup bytes).
  virtual HRESULT DecodeSetup(IDataChunkEnumerator* stages, BSTR* text, IUsbSetupContentsTree** tree) = 0;
  // Decodes an endpoint's data: S_OK when decoded, 1 when nobody handles it, a negative code
  // from an analyser.
  virtual HRESULT DecodeEndpointData(ITransactionWalker* walker, BYTE endpoint, BSTR* text,
                                     IUsbSetupContentsTree** tree) = 0;
  // The description of an endpoint (bit 7 of the address set for IN); the context is not used.
  virtual bool GetEndpointDesc(ULONG context, BYTE address, IEndpointDesc** out) = 0;
  // The device information tree: made into *tree when it is empty, else added to it. Only the
  // endpoints of the filter's number and direction are shown unless its bits 0 to 3 are 0.
  virtual HRESULT BuildInfoTree(ULONG context, BYTE endpointFilter, std::uintptr_t passThrough,
                                IUsbSetupTreeNode** tree) = 0;
  virtual int32_t GetSpeed() = 0;
  // Keeps the speed and records the transfer type of that endpoint.
  virtual bool SetSpeedAndEndpointType(int32_t speed, BYTE address, int32_t type) = 0;

 protected:
  ~IUsbDevice() = default;
};

// Answers of FindDevice.
inline constexpr HRESULT kDeviceFound = S_OK;
inline constexpr HRESULT kDeviceNotReached = 1;  // the scan did not reach the transaction: ask again

struct IUsbDeviceClassScanner2 : IUnknown {
  static constexpr IID iid = MakeGuid("D19A6F5B-0E83-4C2D-B7A4-58C3E91F2D07");
  // The device the address had at that transaction, scanning for at most the budget in ms
  // (0: no scanning). kDeviceFound with a counted device, kDeviceNotReached when the scan has
  // not reached the transaction, a failure code otherwise.
  virtual HRESULT FindDevice(ULONG transaction, BYTE address, ULONG budgetMs, IUsbDevice** out) = 0;
  // The number of transactions scanned so far.
  virtual ULONG GetScannedCount() = 0;
  // Sets the bit of every address that has a device at that transaction (met by the scan so far
  // or assigned); scans nothing and makes nothing. S_OK, or a failure code with no bit set.
  virtual HRESULT ListDevices(ULONG transaction, std::bitset<128>* present) = 0;
  // Forgets everything scanned and assigned.
  virtual HRESULT Reset() = 0;
  // From now on the address is served by that device (null: by what the scan found).
  virtual HRESULT AssignDevice(BYTE address, IUsbDevice* device) = 0;

 protected:
  ~IUsbDeviceClassScanner2() = default;
};

// Makes the scanner of a database (kept without a count) for that serial number.
using DeviceClassScannerMaker = bool (*)(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out);

// Installs the maker every database asks for its scanner (the device model installs its own at
// start-up); a database asked for a scanner before any is installed answers E_NOTIMPL.
void SetDeviceClassScannerMaker(DeviceClassScannerMaker maker);

}  // namespace UsbDB
