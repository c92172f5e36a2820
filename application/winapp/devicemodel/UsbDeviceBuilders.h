// The builders that follow the control traffic of one USB address: the address group with its
// timeline of device snapshots, the device builders, and below them the builders of the
// configurations, interface sets, alternate settings and endpoints a device describes.
//
// Builders are changed only by the one caller that is scanning; a group's timeline and assigned
// device are read by any thread.
#pragma once

#include <cstdint>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/unknown.h"
#include "plugins/shared/sdk/DecoderFamilies.h"

namespace UsbDB {

// One control transfer as the scan hands it on.
struct SetupRecord {
  BYTE address = 0;   // 0 to 127
  BYTE endpoint = 0;  // 0 to 15
  BYTE setup[8] = {};

  // bmRequestType plus bRequest times 256.
  uint16_t RequestWord() const { return static_cast<uint16_t>(setup[0] | (setup[1] << 8)); }
  uint16_t Value() const { return static_cast<uint16_t>(setup[2] | (setup[3] << 8)); }
  uint16_t Index() const { return static_cast<uint16_t>(setup[4] | (setup[5] << 8)); }
  bool DeviceToHost() const { return (setup[0] & 0x80) != 0; }
};

inline constexpr uint16_t kRequestGetDescriptor = 0x0680;
inline constexpr uint16_t kRequestSetAddress = 0x0500;
inline constexpr uint16_t kRequestSetConfiguration = 0x0900;
inline constexpr uint16_t kRequestSetInterface = 0x0B01;

// Vendor id, product id and device release.
struct UsbVendorInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t release = 0;
};

inline UsbVendorInfo VendorInfoOf(const DeviceIdentity& identity) {
  return UsbVendorInfo{identity.vendorId, identity.productId, identity.release};
}

inline bool operator==(const DeviceIdentity& a, const DeviceIdentity& b) {
  return a.bcdUSB == b.bcdUSB && a.classCode == b.classCode && a.subClass == b.subClass &&
         a.protocol == b.protocol && a.vendorId == b.vendorId && a.productId == b.productId &&
         a.release == b.release;
}

// The vendor key under which a description defines MTP devices.
inline constexpr UsbVendorInfo MtpVendorKey{0xFEFE, 0xDCDC, 0xBABA};

// Reads a device descriptor from a clone of the bytes. Fields whose bytes are not all present
// stay 0; true when every field was complete.
bool ParseDeviceDescriptor(IDevwalkDataByte* bytes, DeviceIdentity* out);

struct ISnapshotCtrl : IUnknown {
  virtual bool MarkChanged(bool changed) = 0;

 protected:
  ~ISnapshotCtrl() = default;
};

struct IUsbEndpointBuilder;

struct IEndpointActivator : IUnknown {
  // On: the endpoint's type goes into the device's endpoint table; off: the slot is emptied.
  virtual bool ActivateEndpoint(IUsbEndpointBuilder* endpoint, bool on) = 0;

 protected:
  ~IEndpointActivator() = default;
};

struct IUsbEndpointBuilder : IUnknown {
  virtual bool GetAddress(BYTE* out) = 0;
  virtual bool Build(IUsbEndpoint** out) = 0;
  virtual bool GetEndpointType(IEndpointType** out) = 0;
  virtual bool Unsupported(void* argument) = 0;

 protected:
  ~IUsbEndpointBuilder() = default;
};

struct IUsbInterfaceBuilder : IUnknown {
  virtual BYTE GetInterfaceNumber() = 0;
  virtual BYTE GetAlternateSetting() = 0;
  virtual bool Build(bool mtp, IUsbInterface** out) = 0;
  virtual bool ActivateEndpoints(IEndpointActivator* activator, bool on) = 0;
  virtual bool NoOperation() = 0;
  virtual bool CreateEndpoint(IEnumDescriptorChunk* descriptors, IUsbEndpointBuilder** out) = 0;

 protected:
  ~IUsbInterfaceBuilder() = default;
};

struct IUsbInterfaceSetBuilder : IUnknown {
  virtual bool OnRequest(const SetupRecord& record, IUsbDataBytes* setup, IDevwalkDataByte* data,
                         ISnapshotCtrl* control, IEndpointActivator* activator) = 0;
  virtual bool AddAlternate(IUsbInterfaceBuilder* alternate) = 0;
  virtual bool Build(bool mtp, IUsbInterfaceSet** out) = 0;
  virtual bool ActivateEndpoints(IEndpointActivator* activator, bool on) = 0;

 protected:
  ~IUsbInterfaceSetBuilder() = default;
};

struct IUsbConfigurationBuilder : IUnknown {
  virtual BYTE GetConfigurationValue() = 0;
  virtual bool OnRequest(const SetupRecord& record, IUsbDataBytes* setup, IDevwalkDataByte* data,
                         ISnapshotCtrl* control, IEndpointActivator* activator) = 0;
  virtual bool Build(bool mtp, IUsbConfiguration** out) = 0;
  virtual bool ActivateEndpoints(IEndpointActivator* activator, bool on) = 0;

 protected:
  ~IUsbConfigurationBuilder() = default;
};

struct IUsbDeviceBuilder : IUnknown {
  virtual bool OnRequest(ULONG transaction, const SetupRecord& record, IUsbDataBytes* setup,
                         IDevwalkDataByte* data, ISnapshotCtrl* control) = 0;
  virtual bool Build(IUsbDevice** out) = 0;
  virtual bool SameDevice(IUsbDeviceBuilder* other) = 0;
  virtual const DeviceIdentity* GetDeviceIdentity() = 0;

 protected:
  ~IUsbDeviceBuilder() = default;
};

struct IUsbAddressGroup : IUnknown {
  virtual bool ResetBuilder() = 0;
  // `data` is the data stage (may be empty or null).
  virtual bool OnControlTransfer(ULONG transaction, const SetupRecord& record, IUsbDataBytes* setup,
                                 IDevwalkDataByte* data, int32_t speed) = 0;
  // Any thread: the device valid at that transaction (the assigned one when set).
  virtual bool GetDeviceAt(ULONG transaction, IUsbDevice** out) = 0;
  virtual bool SetAssignedDevice(IUsbDevice* device) = 0;

 protected:
  ~IUsbAddressGroup() = default;
};

struct IUsbDeviceCollection : IUnknown {
  // Any thread: the group of the address, made on first use; false for 128 and above.
  virtual bool GetAddressGroup(BYTE address, IUsbAddressGroup** out) = 0;
  // Any thread: the group of the address only when it was made already.
  virtual bool FindAddressGroup(BYTE address, IUsbAddressGroup** out) = 0;
  virtual bool AssignDevice(BYTE address, IUsbDevice* device) = 0;

 protected:
  ~IUsbDeviceCollection() = default;
};

// Creators: true with one count handed out; false when memory runs out or as noted.
bool CreateUsbDeviceCollection(int32_t scannerNumber, IUsbDeviceCollection** out);
bool CreateUsbAddressGroup(int32_t scannerNumber, IUsbAddressGroup** out);
// False when the description has no definition for the device.
bool CreateClassSpecDevice(int32_t speed, const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes,
                           int32_t scannerNumber, IUsbDeviceBuilder** out);
bool CreateVendorSpecDevice(int32_t speed, const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes,
                            int32_t scannerNumber, IUsbDeviceBuilder** out);
bool CreateUnknownDevice(int32_t speed, const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes,
                         int32_t scannerNumber, IUsbDeviceBuilder** out);
// bcdUSB 0xFFFF, class and vendor parts 0.
bool CreateUnknownDevice(int32_t speed, int32_t scannerNumber, IUsbDeviceBuilder** out);

// Fails when the first descriptor is missing, its table cannot run or it is not of type 2.
bool CreateUsbConfiguration(IStringDescList* strings, IEnumDescriptorChunk* descriptors, const UsbVendorInfo& vendor,
                            int32_t scannerNumber, IUsbConfigurationBuilder** out);
bool CreateUsbInterfaceSet(BYTE number, IUsbInterfaceSetBuilder** out);
bool CreateUsbInterface(DescParse::IClassVendorSpecific* specific, IStringDescList* strings, IDescriptorParser* parser,
                        IEnumDescriptorChunk* descriptors, pelmor::sdk::IUsbExternalClassDecoder* decoder,
                        int32_t scannerNumber, IUsbInterfaceBuilder** out);
bool CreateUsbEndpoint(IStringDescList* strings, IEnumDescriptorChunk* descriptors, IUsbEndpointBuilder** out);

// Where the builders find the external class decoder of an interface class (the plug-in
// registries sit above the device model; the application installs their lookup). None
// installed: no interface has an external decoder.
using ExternalClassDecoderFinder = bool (*)(const pelmor::sdk::ClassTriple& key,
                                            pelmor::sdk::IUsbExternalClassDecoder** out);
void SetExternalClassDecoderFinder(ExternalClassDecoderFinder finder);

}  // namespace UsbDB
