// Device snapshots: what one USB address was at one moment of a capture (device descriptor values,
// the active configuration with its interfaces, alternate settings and endpoints, the strings and
// the definition that decodes its traffic), with the decoding of requests and endpoint data
// through them.
//
// Snapshots are counted and shared between threads. They never change after creation but for the
// learning operations (speed, an endpoint's transfer type, endpoints appended), which are safe
// against concurrent readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "platform/com/comptr.h"

namespace UsbDB {

inline constexpr int32_t kTransferControl = 0;
inline constexpr int32_t kTransferIsochronous = 1;
inline constexpr int32_t kTransferBulk = 2;
inline constexpr int32_t kTransferInterrupt = 3;
inline constexpr int32_t kTransferUnknown = 4;

// String-table texts: the caption of every request detail tree, the label of every hex row.
inline constexpr UINT kIdsRequestRoot = 62444;
inline constexpr UINT kIdsHexRow = 62537;

// One control request on its way down the snapshots.
struct RequestRecord {
  const BYTE* setup = nullptr;  // 8 bytes
  IEnum_DevwalkDataByte* data = nullptr;
  IStringDescList* strings = nullptr;
  ITransactionWalker* walker = nullptr;
  IEndpointCollection* endpoints = nullptr;
  IUsbSetupTreeNode** tree = nullptr;  // null: no detail tree wanted
  std::string text;
};

// Endpoint data on its way down the snapshots.
struct EndpointDataRecord {
  ITransactionWalker* walker = nullptr;
  BYTE address = 0;
  IUsbInterfaceInfo* owner = nullptr;  // filled in on the way down
  IStringDescList* strings = nullptr;
  IUsbSetupTreeNode** tree = nullptr;
  BSTR* text = nullptr;
};

}  // namespace UsbDB

namespace UsbDB {

// The base of the configuration, interface-set, interface and endpoint snapshots.
struct IUsbDescriptorChain : IUnknown {
  virtual bool RouteRequest(DescParse::IClassVendorSpecific* parentSpec, RequestRecord& record) = 0;
  // 0 decoded, 1 not handled, negative: an analyser's failure.
  virtual int32_t RouteEndpointData(DescParse::IClassVendorSpecific* parentSpec, EndpointDataRecord& record) = 0;

 protected:
  ~IUsbDescriptorChain() = default;
};

struct IUsbConfiguration : IUsbDescriptorChain {
  virtual int32_t BuildInfoTree(BYTE endpointFilter, std::uintptr_t passThrough, IUsbSetupTreeNode** tree) = 0;
  virtual bool GetEndpointDesc(BYTE address, IEndpointDesc** out) = 0;
  virtual bool SetEndpointType(BYTE address, int32_t type) = 0;
  virtual BYTE GetConfigurationValue() = 0;

 protected:
  ~IUsbConfiguration() = default;
};

struct ClassCodes {
  BYTE classCode = 0;
  BYTE subClass = 0;
  BYTE protocol = 0;
};

struct IUsbInterfaceSet : IUsbDescriptorChain {
  virtual int32_t GetInterfaceNumber() = 0;
  // Forwarded to the current alternate setting.
  virtual bool GetClassCodes(ClassCodes* out) = 0;
  virtual int32_t BuildInfoTree(BYTE endpointFilter, std::uintptr_t passThrough, IUsbSetupTreeNode** tree) = 0;
  virtual bool GetEndpointDesc(BYTE address, IEndpointDesc** out) = 0;
  virtual bool SetEndpointType(BYTE address, int32_t type, bool create) = 0;

 protected:
  ~IUsbInterfaceSet() = default;
};

struct IUsbInterface : IUsbDescriptorChain {
  virtual BYTE GetInterfaceNumber() = 0;
  // The key bytes of the interface's definition (not the descriptor's codes).
  virtual bool GetClassCodes(ClassCodes* out) = 0;
  // 0 when an endpoint matched the filter, 1 when not.
  virtual int32_t BuildInfoTree(BYTE endpointFilter, std::uintptr_t passThrough, IUsbSetupTreeNode** tree) = 0;
  virtual bool GetEndpointDesc(BYTE address, IEndpointDesc** out) = 0;
  virtual bool SetEndpointType(BYTE address, int32_t type, bool create) = 0;

 protected:
  ~IUsbInterface() = default;
};

struct IUsbEndpoint : IUsbDescriptorChain {
  virtual BYTE* GetAddress(BYTE* out) = 0;
  virtual int32_t GetAttributes() = 0;
  virtual bool GetEndpointInfo(IUsbEndpointInfo** out) = 0;
  virtual HRESULT BuildInfoTree(std::uintptr_t passThrough, IUsbSetupTreeNode** tree) = 0;
  virtual bool GetEndpointDesc(IEndpointDesc** out) = 0;
  virtual bool SetValue(int32_t type) = 0;

 protected:
  ~IUsbEndpoint() = default;
};

// What a device builder read from a device descriptor.
struct DeviceIdentity {
  uint16_t bcdUSB = 0;
  BYTE classCode = 0;
  BYTE subClass = 0;
  BYTE protocol = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t release = 0;
};


// Creators: true with one count handed out; false when memory runs out or as noted.
// False when no definition at all is found.
bool CreateUsbDeviceSS(int32_t speed, const DeviceIdentity& identity, IStringDescList* strings,
                       IUsbConfiguration* configuration, const ComPtr<IEndpointType> (*endpoints)[16],
                       IUsbDevice** out);
// Speed -1 is the scanner's; false when the description has no default definition.
bool CreateUsbDeviceUnknownSS(int32_t speed, IUsbDevice** out);
bool CreateSimpleDeviceSS(int32_t speed, const std::vector<ComPtr<IUsbInterface>>& interfaces,
                          DescParse::IClassVendorSpecific* specific, IUsbDevice** out);
bool CreateSimpleDeviceSS_NoIf(int32_t speed, const std::vector<ComPtr<IUsbEndpoint>>& endpoints,
                               DescParse::IClassVendorSpecific* specific, IUsbDevice** out);
// descriptorType 2 (configuration) or 7 (other-speed configuration).
bool CreateUsbConfigurationSS(BYTE descriptorType, BYTE value, const std::map<BYTE, ComPtr<IUsbInterfaceSet>>& sets,
                              IUsbConfiguration** out);
bool CreateUsbInterfaceSetSS(int32_t number, IUsbInterface* current, IUsbInterfaceSet** out);
// Takes the endpoints over (the caller's list is left empty).
bool CreateUsbInterfaceSS(BYTE number, BYTE alternate, const ClassCodes& codes, DescParse::IClassVendorSpecific* specific,
                          IExternalRequstDecoder* decoder, int32_t interfaceKey,
                          std::vector<ComPtr<IUsbEndpoint>>& endpoints, IUsbInterface** out);
bool CreateSimpleInterfaceSS(BYTE number, DescParse::IClassVendorSpecific* specific, int32_t interfaceKey,
                             std::vector<ComPtr<IUsbEndpoint>>& endpoints, IUsbInterface** out);
bool CreateUsbEndpointSS(BYTE address, int32_t type, uint16_t transactionsPerMicroframe, IUsbEndpoint** out);

// Whether a configuration counts as printer-only (tests and the builders).
bool IsPrinterOnlyConfiguration(IUsbConfiguration* configuration);

// Hex rows of up to 8 bytes from the bytes' position on, at most `count` bytes (-1 for all);
// true when at least one byte was read.
bool AddHexDumpRows(IUsbSetupTreeNode* node, IDevwalkDataByte* bytes, int32_t count);

}  // namespace UsbDB
