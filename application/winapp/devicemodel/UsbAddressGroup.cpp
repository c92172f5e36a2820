// Address groups, the collection of the 128 groups of one scanner, and the device builders that
// follow the device at an address through its descriptors and configuration requests.
#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace UsbDB {
namespace {

using DescParse::IClassVendorSpecific;

// Descriptor type codes of the USB standard. In a GET_DESCRIPTOR request they stand in the high
// byte of wValue, which is setup[3].
constexpr BYTE kTypeDevice = 1;
constexpr BYTE kTypeConfiguration = 2;
constexpr BYTE kTypeString = 3;
constexpr BYTE kTypeDeviceQualifier = 6;
// Caps what is read of one compatible ID descriptor: after the header, 1024 bytes leave room for
// (1024 - 16) / 24 = 42 whole sections.
constexpr ULONG kCompatIdLimit = 1024;
constexpr ULONG kCompatIdHeader = 16;
constexpr ULONG kCompatIdSection = 24;

// Moves the given enumerator by one byte, so callers that must not disturb it pass a clone. At the
// end it returns false and leaves *value as it was.
bool NextByte(IDevwalkDataByte* bytes, BYTE* value) {
  ComPtr<IUsbDataByte> b;
  ULONG fetched = 0;
  if (bytes->Next(1, &b, &fetched) != S_OK || !b) return false;
  *value = b->GetValue();
  return true;
}

// Up to `limit` bytes from a clone of the enumerator.
std::vector<BYTE> ReadDataBytes(IDevwalkDataByte* data, ULONG limit) {
  std::vector<BYTE> out;
  ComPtr<IDevwalkDataByte> clone;
  // A null enumerator and a failed clone look the same to the caller as no data: an empty vector.
  // Running out of memory while the vector grows is thrown and must be caught by the caller.
  if (!data || FAILED(data->Clone(&clone)) || !clone) return out;
  BYTE value = 0;
  while (out.size() < limit && NextByte(clone.Get(), &value)) out.push_back(value);
  return out;
}

// Little-endian, as USB sends its words: the bytes 00 01 give 0x0100. There is no bounds check, so
// at + 1 must lie inside the vector.
uint16_t Word(const std::vector<BYTE>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// ---------------------------------------------------------------------------------------------
// Device builders

class UsbDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDeviceBuilder, public IEndpointActivator {
 public:
  struct Param {
    int32_t speed;
    DeviceIdentity identity;
    int32_t scannerNumber;
  };
  bool Setup(const Param& p) {
    speed_ = p.speed;
    identity_ = p.identity;
    scannerNumber_ = p.scannerNumber;
    return CreateUsbStringList(&strings_);
  }

  // Applies one control request to the state of the device. Changes worth a snapshot are reported
  // through control; returning false makes the address group drop the transfer without one.
  bool OnRequest(ULONG, const SetupRecord& record, IUsbDataBytes* setup, IDevwalkDataByte* data,
                 ISnapshotCtrl* control) override {
    switch (record.RequestWord()) {
      case kRequestGetDescriptor:
        return OnGetDescriptor(record, data, control);
      case kRequestSetConfiguration: {
        const uint16_t value = record.Value();
        // The vector is indexed by configuration value and has null gaps. A value for which no
        // configuration was read leaves active_ as it is.
        if (value < configurations_.size() && configurations_[value])
          SetActiveConfiguration(configurations_[value]);
        // Forwarded after the switch, so the newly active configuration gets the request. Its
        // interface sets then select their first alternate settings and enter those endpoints
        // through this object.
        if (active_) active_->OnRequest(record, setup, data, control, this);
        control->MarkChanged(true);
        return true;
      }
      case kRequestSetInterface:
        // The interface set with the matching number decides whether this asks for a snapshot;
        // nothing is marked here.
        if (active_) active_->OnRequest(record, setup, data, control, this);
        return true;
      default:
        // 0xC0 is a vendor request to the device with data coming in. The request code itself is
        // not tested; index 4 and the size select the candidates, and ReadCompatIdDescriptor
        // checks the content.
        if (record.setup[0] == 0xC0 && record.Index() == 4 && data && data->GetCount(true) >= kCompatIdHeader)
          ReadCompatIdDescriptor(data, control);
        return true;
    }
  }

  bool Build(IUsbDevice** out) override {
    ComPtr<IUsbConfiguration> configuration;
    // A configuration that fails to build is left out, and the device is still built without it.
    if (active_ && !active_->Build(mtp_, &configuration)) configuration = nullptr;
    return CreateUsbDeviceSS(speed_, identity_, strings_.Get(), configuration.Get(), endpointTable_, out);
  }
  // Compares the full identity, not just vendor and product. The address group uses it to tell a
  // repeated descriptor read from a new device.
  bool SameDevice(IUsbDeviceBuilder* other) override {
    return other && other->GetDeviceIdentity() && *other->GetDeviceIdentity() == identity_;
  }
  const DeviceIdentity* GetDeviceIdentity() override { return &identity_; }

  bool ActivateEndpoint(IUsbEndpointBuilder* endpoint, bool on) override {
    BYTE address = 0;
    if (!endpoint || !endpoint->GetAddress(&address)) return false;
    // The first index is the direction, 1 for IN, and the second the endpoint number: address 0x81
    // goes to [1][1], address 0x02 to [0][2].
    ComPtr<IEndpointType>& slot = endpointTable_[(address & 0x80) ? 1 : 0][address & 0x0F];
    if (!on) {
      // Clears the slot whichever endpoint filled it. Callers therefore have to switch the old
      // endpoints off before they switch the new ones on.
      slot = nullptr;
      return true;
    }
    ComPtr<IEndpointType> type;
    if (!endpoint->GetEndpointType(&type)) return false;
    slot = type;
    return true;
  }

 private:
  bool OnGetDescriptor(const SetupRecord& record, IDevwalkDataByte* data, ISnapshotCtrl* control) {
    if (!data) return false;
    ComPtr<IEnumDescriptorChunk> descriptors;
    if (!CreateEnumDescriptorChunk(data, &descriptors)) return false;
    // setup[3] is the descriptor type, and setup[2], used for strings below, the index within that
    // type.
    switch (record.setup[3]) {
      case kTypeDevice: {
        ComPtr<IDescriptorChunk> first;
        ULONG fetched = 0;
        ComPtr<IDevwalkDataByte> bytes;
        if (descriptors->Next(1, &first, &fetched) == S_OK && first && first->GetBytes(&bytes) && bytes)
          ParseDeviceDescriptor(bytes.Get(), &identity_);
        // Marked even when no descriptor could be read, so each device descriptor request that
        // gets this far asks for a snapshot.
        control->MarkChanged(true);
        return true;
      }
      case kTypeConfiguration: {
        ComPtr<IUsbConfigurationBuilder> configuration;
        if (!CreateUsbConfiguration(strings_.Get(), descriptors.Get(), VendorInfoOf(identity_), scannerNumber_,
                                    &configuration))
          return false;
        // Has to be taken before the resize below, after which the vector is no longer empty.
        const bool first = configurations_.empty();
        const BYTE value = configuration->GetConfigurationValue();
        try {
          // The unsigned 1 keeps the sum out of BYTE range: value 255 resizes to 256 slots.
          if (value >= configurations_.size()) configurations_.resize(value + 1u);
        } catch (const std::bad_alloc&) {
          return false;
        }
        // A repeated read replaces the builder in its slot, but active_ keeps the earlier one
        // until SET_CONFIGURATION selects this value.
        configurations_[value] = configuration;
        // The first configuration read becomes active at once, without waiting for
        // SET_CONFIGURATION. Its interface sets have no current alternate yet, so endpoints enter
        // the table only with a later request.
        if (first) {
          SetActiveConfiguration(configuration);
          control->MarkChanged(true);
        }
        return true;
      }
      case kTypeString: {
        ComPtr<IDevwalkDataByte> clone;
        // The string list gets a clone, so data keeps its position. For strings, wIndex carries
        // the language ID.
        if (SUCCEEDED(data->Clone(&clone)) && clone) strings_->AddString(record.setup[2], record.Index(), clone.Get());
        return true;
      }
      case kTypeDeviceQualifier:
        // Ends the request as failed, so the address group takes no snapshot for it.
        return false;
      default:
        return true;
    }
  }

  // Switches off before it switches on, because both configurations may use the same endpoint
  // address and switching off clears the slot. Selecting the active configuration again just
  // enters its endpoints once more.
  void SetActiveConfiguration(const ComPtr<IUsbConfigurationBuilder>& configuration) {
    if (active_ && active_ != configuration) active_->ActivateEndpoints(this, false);
    active_ = configuration;
    if (active_) active_->ActivateEndpoints(this, true);
  }

  void ReadCompatIdDescriptor(IDevwalkDataByte* data, ISnapshotCtrl* control) {
    std::vector<BYTE> bytes;
    try {
      bytes = ReadDataBytes(data, kCompatIdLimit);
    } catch (const std::bad_alloc&) {
      return;
    }
    // The size has to be tested first, since Word does not check bounds. Offset 4 holds the
    // version and offset 6 the index, which must repeat the 4 of the request.
    if (bytes.size() < kCompatIdHeader || Word(bytes, 4) != 0x0100 || Word(bytes, 6) != 4) return;
    static constexpr BYTE kMtp[8] = {'M', 'T', 'P', 0, 0, 0, 0, 0};
    // Counted from the bytes that arrived, not from the count in the header. With 40 bytes, (40 -
    // 16) / 24 gives 1, and an incomplete last section falls away in the division.
    const size_t sections = (bytes.size() - kCompatIdHeader) / kCompatIdSection;
    for (size_t k = 0; k < sections; ++k) {
      // The compatible ID is 8 bytes long and starts 2 bytes into its section, so for the first
      // section it is bytes 18 to 25.
      const BYTE* id = bytes.data() + kCompatIdHeader + kCompatIdSection * k + 2;
      if (!std::equal(kMtp, kMtp + 8, id)) continue;
      // Once set, the flag stays for the life of this builder, and reading the descriptor again
      // asks for no further snapshot.
      if (!mtp_) {
        mtp_ = true;
        control->MarkChanged(true);
      }
    }
  }

  int32_t speed_ = -1;
  DeviceIdentity identity_;
  ComPtr<IUsbStringListBuilder> strings_;
  std::vector<ComPtr<IUsbConfigurationBuilder>> configurations_;
  ComPtr<IUsbConfigurationBuilder> active_;
  bool mtp_ = false;
  int32_t scannerNumber_ = 0;
  ComPtr<IEndpointType> endpointTable_[2][16];
};

// A device for which the description has a class or vendor definition; it keeps it.
class UsbDeviceClassSpec : public UsbDevice {
 public:
  struct Param {
    UsbDevice::Param device;
    // Selects the lookup key: vendor, product and release when true, the three class codes when
    // false.
    bool vendor;
  };
  // Looks for the definition before anything else is set up. Without one creation fails, and the
  // address group falls back to an unknown device.
  bool Setup(const Param& p) {
    const DeviceIdentity& id = p.device.identity;
    if (p.vendor) {
      const uint16_t key[3] = {id.vendorId, id.productId, id.release};
      if (!DescParse::FindVendorSpecific(key, &spec_) || !spec_) return false;
    } else {
      const uint8_t key[3] = {id.classCode, id.subClass, id.protocol};
      if (!DescParse::FindClassSpecific(key, &spec_) || !spec_) return false;
    }
    return UsbDevice::Setup(p.device);
  }

 private:
  ComPtr<IClassVendorSpecific> spec_;
};

class UsbDeviceUnknown : public UsbDevice {
 public:
  static constexpr bool kUseBlockPool = true;
};

// Sets the same fields that ParseDeviceDescriptor reads, so the identity of a fresh builder can be
// compared with that of the current one.
DeviceIdentity IdentityOf(const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes) {
  DeviceIdentity id;
  id.bcdUSB = bcdUSB;
  id.classCode = codes.classCode;
  id.subClass = codes.subClass;
  id.protocol = codes.protocol;
  id.vendorId = vendor.vendorId;
  id.productId = vendor.productId;
  id.release = vendor.release;
  return id;
}

// ---------------------------------------------------------------------------------------------
// Address groups

class UsbAddressGroup : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbAddressGroup, public ISnapshotCtrl {
 public:
  bool Setup(int32_t scannerNumber) {
    scannerNumber_ = scannerNumber;
    return true;
  }
  bool ResetBuilder() override {
    // The timeline is kept, so snapshots taken so far can still be looked up. The next transfer
    // starts a new builder.
    builder_ = nullptr;
    return true;
  }
  // Works in three steps: choose the builder, let it handle the request, and store a snapshot if
  // one became due. The builder receives this object as its ISnapshotCtrl and sets snapshotDue_
  // through MarkChanged.
  bool OnControlTransfer(ULONG transaction, const SetupRecord& record, IUsbDataBytes* setup, IDevwalkDataByte* data,
                         int32_t speed) override {
    // An earlier transfer may have returned false with the flag still set; its mark must not carry
    // over to this one.
    snapshotDue_ = false;
    if (record.RequestWord() == kRequestGetDescriptor && record.setup[3] == kTypeDevice) {
      DeviceIdentity id;
      if (data) ParseDeviceDescriptor(data, &id);
      const UsbVendorInfo vendor = VendorInfoOf(id);
      const ClassCodes codes{id.classCode, id.subClass, id.protocol};
      ComPtr<IUsbDeviceBuilder> fresh;
      // Class code 0xFF means vendor specific in USB, so such a device is looked up by its vendor
      // key instead of its class codes.
      const bool made = id.classCode == 0xFF
                            ? CreateVendorSpecDevice(speed, vendor, id.bcdUSB, codes, scannerNumber_, &fresh)
                            : CreateClassSpecDevice(speed, vendor, id.bcdUSB, codes, scannerNumber_, &fresh);
      if (!made && !CreateUnknownDevice(speed, vendor, id.bcdUSB, codes, scannerNumber_, &fresh)) return false;
      // Reading the descriptor of the same device again keeps the builder with its strings and
      // configurations, and drops the fresh one.
      if (!builder_ || !builder_->SameDevice(fresh.Get())) {
        builder_ = fresh;
        snapshotDue_ = true;
      }
    } else if (!builder_ && !CreateUnknownDevice(speed, scannerNumber_, &builder_)) {
      return false;
    }
    if (!builder_->OnRequest(transaction, record, setup, data, this)) return false;
    if (!snapshotDue_) return true;
    ComPtr<IUsbDevice> device;
    if (!builder_->Build(&device)) return false;
    try {
      // Held just for the append; the device was built before, so readers on other threads do not
      // wait for that.
      std::lock_guard<std::mutex> guard(lock_);
      // Transactions must arrive in ascending order, since GetDeviceAt searches the timeline by
      // halves.
      timeline_.emplace_back(transaction, device);
    } catch (const std::bad_alloc&) {
      return false;
    }
    snapshotDue_ = false;
    return true;
  }
  bool GetDeviceAt(ULONG transaction, IUsbDevice** out) override {
    if (!out) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // An assigned device hides the timeline for every transaction.
    if (assigned_) {
      *out = ComPtr<IUsbDevice>(assigned_).Detach();
      return true;
    }
    // Finds the first snapshot after the transaction; the one before it is valid. With snapshots
    // at 10 and 40, transaction 25 gives the one at 10, 40 gives the one at 40, and 5 gives none.
    auto after = std::upper_bound(timeline_.begin(), timeline_.end(), transaction,
                                  [](ULONG t, const Entry& e) { return t < e.first; });
    if (after == timeline_.begin()) return false;
    *out = ComPtr<IUsbDevice>(std::prev(after)->second).Detach();
    return true;
  }
  // Passing null removes the assignment, and lookups use the timeline again.
  bool SetAssignedDevice(IUsbDevice* device) override {
    ComPtr<IUsbDevice> previous(device);
    {
      std::lock_guard<std::mutex> guard(lock_);
      std::swap(previous, assigned_);
    }
    return true;  // the previous device is released outside the lock
  }
  // Needs no lock, because the builder calls it from within OnControlTransfer, on the same thread
  // that reads the flag.
  bool MarkChanged(bool changed) override {
    snapshotDue_ = changed;
    return true;
  }

 private:
  using Entry = std::pair<ULONG, ComPtr<IUsbDevice>>;

  // Touched by the scanning caller only.
  ComPtr<IUsbDeviceBuilder> builder_;
  bool snapshotDue_ = false;
  int32_t scannerNumber_ = 0;
  // Read by any thread.
  std::mutex lock_;
  std::vector<Entry> timeline_;
  ComPtr<IUsbDevice> assigned_;
};

class UsbDeviceCollection : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDeviceCollection {
 public:
  bool Setup(int32_t scannerNumber) {
    scannerNumber_ = scannerNumber;
    return true;
  }
  bool GetAddressGroup(BYTE address, IUsbAddressGroup** out) override {
    // USB addresses have 7 bits, so 127 is the last valid index.
    if (!out || address >= 128) return false;
    std::lock_guard<std::mutex> guard(lock_);
    ComPtr<IUsbAddressGroup>& slot = groups_[address];
    // Created on first use and under the lock, so two threads asking for the same address get the
    // same group.
    if (!slot && !CreateUsbAddressGroup(scannerNumber_, &slot)) return false;
    *out = ComPtr<IUsbAddressGroup>(slot).Detach();
    return true;
  }
  // Does not create a group, unlike GetAddressGroup. For a valid address without one, *out becomes
  // null and the result is false.
  bool FindAddressGroup(BYTE address, IUsbAddressGroup** out) override {
    if (!out || address >= 128) return false;
    std::lock_guard<std::mutex> guard(lock_);
    *out = ComPtr<IUsbAddressGroup>(groups_[address]).Detach();
    return *out != nullptr;
  }
  bool AssignDevice(BYTE address, IUsbDevice* device) override {
    ComPtr<IUsbAddressGroup> group;
    // Creates the group if needed, so an address without traffic can have a device too. The lock
    // of the collection is already released when the group takes its own, so the two are not
    // nested.
    return GetAddressGroup(address, &group) && group->SetAssignedDevice(device);
  }

 private:
  int32_t scannerNumber_ = 0;
  std::mutex lock_;
  ComPtr<IUsbAddressGroup> groups_[128];
};

}  // namespace

// Reads through a clone, so the caller's enumerator stays put. A short descriptor still fills the
// fields it covers, and the callers here use those without looking at the result.
bool ParseDeviceDescriptor(IDevwalkDataByte* bytes, DeviceIdentity* out) {
  *out = DeviceIdentity{};
  ComPtr<IDevwalkDataByte> clone;
  if (!bytes || FAILED(bytes->Clone(&clone)) || !clone) return false;
  IDevwalkDataByte* b = clone.Get();
  BYTE v[18] = {};
  size_t n = 0;
  while (n < sizeof v && NextByte(b, &v[n])) ++n;
  // A word counts only if both of its bytes arrived. After a read of 8 bytes, the USB version and
  // class codes are real, while vendor, product and release are 0.
  auto word = [&](size_t at) -> uint16_t { return n >= at + 2 ? static_cast<uint16_t>(v[at] | (v[at + 1] << 8)) : 0; };
  auto byte = [&](size_t at) -> BYTE { return n > at ? v[at] : 0; };
  out->bcdUSB = word(2);
  out->classCode = byte(4);
  out->subClass = byte(5);
  out->protocol = byte(6);
  out->vendorId = word(8);
  out->productId = word(10);
  out->release = word(12);
  // The release number at offsets 12 and 13 is the last field taken, so 14 of the 18 bytes are
  // enough for a complete identity.
  return n >= 14;
}

bool CreateUsbDeviceCollection(int32_t scannerNumber, IUsbDeviceCollection** out) {
  return out && RCObject2<UsbDeviceCollection, int32_t>::Create(out, scannerNumber);
}

bool CreateUsbAddressGroup(int32_t scannerNumber, IUsbAddressGroup** out) {
  return out && RCObject2<UsbAddressGroup, int32_t>::Create(out, scannerNumber);
}

bool CreateClassSpecDevice(int32_t speed, const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes,
                           int32_t scannerNumber, IUsbDeviceBuilder** out) {
  // The trailing false selects the lookup by class codes; CreateVendorSpecDevice passes true for
  // the vendor key.
  return out && RCObject2<UsbDeviceClassSpec, UsbDeviceClassSpec::Param>::Create(
                    out, UsbDeviceClassSpec::Param{{speed, IdentityOf(vendor, bcdUSB, codes), scannerNumber}, false});
}

bool CreateVendorSpecDevice(int32_t speed, const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes,
                            int32_t scannerNumber, IUsbDeviceBuilder** out) {
  return out && RCObject2<UsbDeviceClassSpec, UsbDeviceClassSpec::Param>::Create(
                    out, UsbDeviceClassSpec::Param{{speed, IdentityOf(vendor, bcdUSB, codes), scannerNumber}, true});
}

bool CreateUnknownDevice(int32_t speed, const UsbVendorInfo& vendor, uint16_t bcdUSB, const ClassCodes& codes,
                         int32_t scannerNumber, IUsbDeviceBuilder** out) {
  return out && RCObject2<UsbDeviceUnknown, UsbDevice::Param>::Create(
                    out, UsbDevice::Param{speed, IdentityOf(vendor, bcdUSB, codes), scannerNumber});
}

bool CreateUnknownDevice(int32_t speed, int32_t scannerNumber, IUsbDeviceBuilder** out) {
  // For a device whose descriptor has not been seen. The version 0xFFFF makes it differ from a
  // descriptor with any other version, which then replaces it in the address group.
  return CreateUnknownDevice(speed, UsbVendorInfo{}, 0xFFFF, ClassCodes{}, scannerNumber, out);
}

}  // namespace UsbDB
