// The class setting: which definition of the description decodes a USB address, for a
// composite device which one decodes each interface, and which endpoint entry of that
// definition describes each endpoint. One setting per log view; the class setting dialog
// edits it, ".ucs" files carry one device of it, and applying it builds one device snapshot per
// changed address.
//
// The tree: a total maps addresses to devices; a device holds its device-level conjunction and
// its interfaces; an interface holds its conjunction. A conjunction lists the endpoint addresses
// of its level and keeps one variation per definition tried there, one of them selected; a
// variation maps endpoint addresses to endpoint types of its definition.
//
// Modification tracking: the operations documented as "marks modified" set a flag; IsModified
// of a parent combines its own flag with its children's; ClearModified clears the children
// first. Making an object marks nothing.
//
// Used on the UI thread only; reference counts are interlocked.
#pragma once

#include <cstdint>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/foundation/EnumTemplate.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace UsbDB {

struct IUsbInterface;
struct IClassInfo_Device;
struct IClassInfo_Interface;
struct IClassInfo_Variation;

// A USB endpoint address: bit 7 set for IN, bits 0 to 3 the endpoint number.
using EndpointAddress = BYTE;

using IEnumClassInfoDevices = IEnumTemplate<IClassInfo_Device*>;
using IEnumClassInfoInterfaces = IEnumTemplate<IClassInfo_Interface*>;
using IEnumClassInfoVariations = IEnumTemplate<IClassInfo_Variation*>;
using IEnumEndpointAddresses = IEnumTemplate<EndpointAddress>;

struct IClassInfo_Base : IUnknown {
  virtual bool IsModified() = 0;
  virtual bool ClearModified() = 0;

 protected:
  ~IClassInfo_Base() = default;
};

struct IClassInfo_Variation : IClassInfo_Base {
  static constexpr IID iid = MakeGuid("7A3E51C2-94D0-4B8F-A1E6-2C5D08F93B74");
  // False when the variation has no definition.
  virtual bool GetSpecific(DescParse::IClassVendorSpecific** out) = 0;
  // False when the address has no type.
  virtual bool GetEndpointType(EndpointAddress address, ::IEndpointType** out) = 0;
  // Assigns the type to the address (none: removes the address's type). A type held by another
  // address moves; the variation is marked modified whenever something is assigned or removed.
  virtual bool SetEndpointType(EndpointAddress address, ::IEndpointType* type) = 0;
  // One endpoint snapshot per typed address (ascending), then an interface snapshot over them.
  virtual bool BuildInterface(BYTE interfaceNumber, IUsbInterface** out) = 0;
  // One endpoint snapshot per typed address (ascending), then a device snapshot without
  // interfaces over them.
  virtual bool BuildDevice(int32_t speed, IUsbDevice** out) = 0;

 protected:
  ~IClassInfo_Variation() = default;
};

struct IClassInfo_Conjunction : IClassInfo_Base {
  static constexpr IID iid = MakeGuid("C4F08D3A-1B6E-4E27-9D5C-83A2F7E10B59");
  // Appends a candidate; marks modified.
  virtual bool AddVariation(IClassInfo_Variation* variation) = 0;
  // The candidates in the order added.
  virtual bool EnumVariations(IEnumClassInfoVariations** out) = 0;
  // Selects the variation (or none); marks modified when the selection changes.
  virtual bool SelectVariation(IClassInfo_Variation* variation) = 0;
  // The selected variation, or null with true when there are no candidates at all; false when
  // there are candidates but none is selected.
  virtual bool GetSelectedVariation(IClassInfo_Variation** out) = 0;
  // Appends the address (callers check for duplicates); marks modified.
  virtual bool AddEndpointAddress(EndpointAddress address) = 0;
  // Removes the first entry of the address and its type in the selected variation; marks
  // modified. False when the list has no such address.
  virtual bool RemoveEndpointAddress(EndpointAddress address) = 0;
  // The endpoint addresses in the order added.
  virtual bool EnumEndpointAddresses(IEnumEndpointAddresses** out) = 0;

 protected:
  ~IClassInfo_Conjunction() = default;
};

struct IClassInfo_Interface : IClassInfo_Base {
  static constexpr IID iid = MakeGuid("2E9B6F41-D35A-4C08-B7E2-5F1A93C06D28");
  virtual BYTE GetInterfaceNumber() = 0;
  virtual bool GetConjunction(IClassInfo_Conjunction** out) = 0;
  // The selected variation's interface snapshot; true with null when none is selected.
  virtual bool BuildInterface(IUsbInterface** out) = 0;

 protected:
  ~IClassInfo_Interface() = default;
};

struct IClassInfo_Device : IClassInfo_Base {
  static constexpr IID iid = MakeGuid("95D1A7E3-6C2F-4B90-8E4D-0A7B3C58F216");
  virtual BYTE GetAddress() = 0;
  // Drops every interface and replaces the conjunction by an empty one; marks modified.
  virtual bool Clear() = 0;
  // The interfaces in ascending number.
  virtual bool EnumInterfaces(IEnumClassInfoInterfaces** out) = 0;
  // Stores or replaces the interface entry; marks modified.
  virtual bool SetInterface(BYTE interfaceNumber, IClassInfo_Interface* item) = 0;
  // False when absent; marks modified.
  virtual bool RemoveInterface(BYTE interfaceNumber) = 0;
  virtual bool GetConjunction(IClassInfo_Conjunction** out) = 0;
  // The device snapshot the setting stands for at the given speed; true with null when no
  // variation is selected; false when candidates exist but none is selected.
  virtual bool BuildDevice(int32_t speed, IUsbDevice** out) = 0;

 protected:
  ~IClassInfo_Device() = default;
};

struct IClassInfo_Total : IClassInfo_Base {
  static constexpr IID iid = MakeGuid("F3B2C960-8A1D-47E5-9C3B-6D04E82A1F97");
  // The device of the address, made over the description's generic definition when there is
  // none yet (a new device is not modified). False when no description is loaded.
  virtual bool GetDevice(BYTE address, IClassInfo_Device** out) = 0;
  // The devices in ascending address.
  virtual bool EnumDevices(IEnumClassInfoDevices** out) = 0;
  // Drops the device; its address joins the removed set. False when the address has no device.
  virtual bool RemoveDevice(BYTE address) = 0;
  // One new, empty device per removed address (ascending); only their addresses matter.
  virtual bool EnumRemovedDevices(IEnumClassInfoDevices** out) = 0;

 protected:
  ~IClassInfo_Total() = default;
};

// Creators: true with one reference handed out; false when memory runs out.
bool CreateClassInfoTotal(IClassInfo_Total** out);
bool CreateClassInfoDevice(BYTE address, DescParse::IClassVendorSpecific* specific, IClassInfo_Device** out);
bool CreateClassInfoConjunction(DescParse::IClassVendorSpecific* specific, IClassInfo_Conjunction** out);
bool CreateClassInfoVariation(DescParse::IClassVendorSpecific* specific, IClassInfo_Variation** out);
bool CreateClassInfoInterface(BYTE interfaceNumber, DescParse::IClassVendorSpecific* specific,
                              IClassInfo_Interface** out);

// The candidate of the conjunction made over this very definition, else a new variation over
// it appended to the candidates.
bool FindOrAddVariation(IClassInfo_Conjunction* conjunction, DescParse::IClassVendorSpecific* specific,
                        IClassInfo_Variation** out);

// Gives `target` (a device made by CreateClassInfoDevice) the conjunction and interfaces of
// `source` and marks it modified; `source` is left with target's former content. Cannot fail
// once both are devices of this model; false otherwise, with nothing changed.
bool SwapClassInfoDeviceContent(IClassInfo_Device* target, IClassInfo_Device* source);

// Class, sub-class and protocol each equal.
bool ClassCodesEqual(const BYTE a[3], const BYTE b[3]);
// Vendor id, product id and device release each equal.
bool VendorCodesEqual(const uint16_t a[3], const uint16_t b[3]);
// Equal classes and, for class 0xFF, equal vendor codes, for any other class equal sub-class
// and protocol.
bool SpecKeyEquals(const DescParse::SpecKey& a, const DescParse::SpecKey& b);

}  // namespace UsbDB
