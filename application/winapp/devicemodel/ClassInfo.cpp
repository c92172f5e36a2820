/*
 * Keeps a tree of counted objects that records which class definitions apply to devices and
 * interfaces. A total maps addresses to devices; a device has one conjunction and its interfaces
 * by number, and each interface has a conjunction too. A conjunction collects candidate variations
 * and at most one selection, and a variation ties a definition to endpoint types. Build requests
 * run down this tree through the selected variations and end in IUsbDevice and IUsbInterface
 * objects, while IsModified gathers change flags from below and ClearModified resets them on the
 * way down.
 */
#include "application/winapp/devicemodel/ClassInfo.h"

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace UsbDB {

using DescParse::IClassVendorSpecific;
using DescParse::SpecKey;

namespace {

// Collects borrowed pointers, so the ComPtrs in items must stay alive until the enumerator has
// been made. Running out of memory for the list becomes false rather than an exception.
template <class I, class Container>
bool EnumPointers(const Container& items, IEnumTemplate<I*>** out) {
  std::vector<I*> list;
  try {
    list.reserve(items.size());
    for (const auto& item : items) list.push_back(item.Get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return CreateEnumSmartPtrList<I>(list.begin(), list.end(), out);
}

// ---------------------------------------------------------------------------------------------

class ClassInfo_Variation : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassInfo_Variation {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassInfo_Variation, IClassInfo_Variation, IUnknown>::Find(this, iid);
  }
  bool Setup(IClassVendorSpecific* specific) {
    specific_ = specific;
    return true;
  }

  bool IsModified() override { return modified_; }
  bool ClearModified() override {
    modified_ = false;
    return true;
  }
  // The copied ComPtr is detached so that the caller gets a reference of its own while specific_
  // keeps its one. A variation made without a definition returns false and leaves out untouched.
  bool GetSpecific(IClassVendorSpecific** out) override {
    if (!specific_) return false;
    *out = ComPtr<IClassVendorSpecific>(specific_).Detach();
    return true;
  }
  bool GetEndpointType(EndpointAddress address, ::IEndpointType** out) override {
    auto it = types_.find(address);
    if (it == types_.end() || !it->second) return false;
    *out = ComPtr<::IEndpointType>(it->second).Detach();
    return true;
  }
  // If type T stands at 0x81 and is set at 0x02, the entry for 0x81 goes first and 0x02 then holds
  // T, replacing what was there. A null type removes the entry of the address, and removing one
  // that does not exist returns true without marking a change.
  bool SetEndpointType(EndpointAddress address, ::IEndpointType* type) override {
    // A type belongs to one endpoint at a time: it leaves the address that held it.
    if (type) {
      for (auto it = types_.begin(); it != types_.end(); ++it) {
        if (it->second.Get() == type) {
          types_.erase(it);
          modified_ = true;
          break;
        }
      }
    }
    if (type) {
      auto it = types_.find(address);
      if (it == types_.end() || it->second.Get() != type) modified_ = true;
      try {
        types_[address] = type;
      } catch (const std::bad_alloc&) {
        return false;
      }
    } else {
      auto it = types_.find(address);
      if (it != types_.end()) {
        types_.erase(it);
        modified_ = true;
      }
    }
    return true;
  }
  bool BuildInterface(BYTE interfaceNumber, IUsbInterface** out) override {
    std::vector<ComPtr<IUsbEndpoint>> endpoints;
    if (!BuildEndpointSnapshots(&endpoints)) return false;
    return CreateSimpleInterfaceSS(interfaceNumber, specific_.Get(), 0, endpoints, out);
  }
  bool BuildDevice(int32_t speed, IUsbDevice** out) override {
    std::vector<ComPtr<IUsbEndpoint>> endpoints;
    if (!BuildEndpointSnapshots(&endpoints)) return false;
    return CreateSimpleDeviceSS_NoIf(speed, endpoints, specific_.Get(), out);
  }

 protected:
  ~ClassInfo_Variation() = default;

 private:
  // Makes one endpoint object for each assigned type, in the map's address order, from the type's
  // attributes at this moment. On failure out may hold a partial list, which both Build methods
  // discard.
  bool BuildEndpointSnapshots(std::vector<ComPtr<IUsbEndpoint>>* out) {
    try {
      for (const auto& [address, type] : types_) {
        ComPtr<IUsbEndpoint> endpoint;
        // type needs no null check, since SetEndpointType stores only non-null types.
        if (!CreateUsbEndpointSS(address, type->GetAttributes(), 1, &endpoint)) return false;
        out->push_back(endpoint);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  bool modified_ = false;
  ComPtr<IClassVendorSpecific> specific_;
  std::map<EndpointAddress, ComPtr<::IEndpointType>> types_;
};

// ---------------------------------------------------------------------------------------------

class ClassInfo_Conjunction : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassInfo_Conjunction {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassInfo_Conjunction, IClassInfo_Conjunction, IUnknown>::Find(this, iid);
  }
  bool Setup(IClassVendorSpecific* specific) {
    specific_ = specific;
    return true;
  }

  // Edits to a candidate that is not selected do not show here; they count as soon as it is
  // selected, because SelectVariation sets modified_.
  bool IsModified() override { return modified_ || (selected_ && selected_->IsModified()); }
  bool ClearModified() override {
    for (auto& v : candidates_) v->ClearModified();
    modified_ = false;
    return true;
  }
  bool AddVariation(IClassInfo_Variation* variation) override {
    if (!variation) return false;
    try {
      candidates_.emplace_back(variation);
    } catch (const std::bad_alloc&) {
      return false;
    }
    modified_ = true;
    return true;
  }
  bool EnumVariations(IEnumClassInfoVariations** out) override { return EnumPointers(candidates_, out); }
  // Null withdraws the selection, and choosing the same variation again is no change. The
  // variation is not looked up in candidates_, which is the only list ClearModified walks, so it
  // should be added there first.
  bool SelectVariation(IClassInfo_Variation* variation) override {
    if (selected_.Get() != variation) {
      selected_ = variation;
      modified_ = true;
    }
    return true;
  }
  // There are three outcomes: a selection gives true; no candidates at all give true with null, as
  // there is nothing to choose; candidates without a selection give false. The Build methods
  // therefore fail while a choice is open, but yield null where none is needed.
  bool GetSelectedVariation(IClassInfo_Variation** out) override {
    if (selected_) {
      *out = ComPtr<IClassInfo_Variation>(selected_).Detach();
      return true;
    }
    *out = nullptr;
    return candidates_.empty();
  }
  bool AddEndpointAddress(EndpointAddress address) override {
    try {
      endpoints_.push_back(address);
    } catch (const std::bad_alloc&) {
      return false;
    }
    modified_ = true;
    return true;
  }
  // Also withdraws the endpoint type for the address from the selected variation; other candidates
  // keep theirs. An address that is not listed returns false before anything changes.
  bool RemoveEndpointAddress(EndpointAddress address) override {
    auto it = std::find(endpoints_.begin(), endpoints_.end(), address);
    if (it == endpoints_.end()) return false;
    if (selected_) selected_->SetEndpointType(address, nullptr);
    endpoints_.erase(it);
    modified_ = true;
    return true;
  }
  bool EnumEndpointAddresses(IEnumEndpointAddresses** out) override {
    return CreateEnumTemplate<EndpointAddress>(endpoints_.begin(), endpoints_.end(), out);
  }

 protected:
  ~ClassInfo_Conjunction() = default;

 private:
  bool modified_ = false;
  // The definition the conjunction was made over; kept, never read.
  ComPtr<IClassVendorSpecific> specific_;
  std::vector<EndpointAddress> endpoints_;
  std::vector<ComPtr<IClassInfo_Variation>> candidates_;
  ComPtr<IClassInfo_Variation> selected_;
};

// ---------------------------------------------------------------------------------------------

class ClassInfo_Interface : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassInfo_Interface {
 public:
  struct Param {
    BYTE number;
    IClassVendorSpecific* specific;
  };
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassInfo_Interface, IClassInfo_Interface, IUnknown>::Find(this, iid);
  }
  bool Setup(const Param& p) {
    number_ = p.number;
    return CreateClassInfoConjunction(p.specific, &conjunction_);
  }

  bool IsModified() override { return conjunction_ && conjunction_->IsModified(); }
  bool ClearModified() override { return !conjunction_ || conjunction_->ClearModified(); }
  BYTE GetInterfaceNumber() override { return number_; }
  bool GetConjunction(IClassInfo_Conjunction** out) override {
    if (!conjunction_) return false;
    *out = ComPtr<IClassInfo_Conjunction>(conjunction_).Detach();
    return true;
  }
  bool BuildInterface(IUsbInterface** out) override {
    ComPtr<IClassInfo_Variation> selected;
    if (!conjunction_ || !conjunction_->GetSelectedVariation(&selected)) return false;
    if (!selected) {
      *out = nullptr;
      return true;
    }
    return selected->BuildInterface(number_, out);
  }

 protected:
  ~ClassInfo_Interface() = default;

 private:
  BYTE number_ = 0;
  ComPtr<IClassInfo_Conjunction> conjunction_;
};

// ---------------------------------------------------------------------------------------------

class ClassInfo_Device : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassInfo_Device {
 public:
  struct Param {
    BYTE address;
    IClassVendorSpecific* specific;
  };
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassInfo_Device, IClassInfo_Device, IUnknown>::Find(this, iid);
  }
  bool Setup(const Param& p) {
    address_ = p.address;
    return CreateClassInfoConjunction(p.specific, &conjunction_);
  }

  bool IsModified() override {
    if (modified_ || (conjunction_ && conjunction_->IsModified())) return true;
    for (const auto& [number, item] : interfaces_)
      if (item->IsModified()) return true;
    return false;
  }
  bool ClearModified() override {
    for (const auto& [number, item] : interfaces_) item->ClearModified();
    if (conjunction_) conjunction_->ClearModified();
    modified_ = false;
    return true;
  }
  BYTE GetAddress() override { return address_; }
  // The new conjunction is made before anything is dropped, so a failure leaves the device as it
  // was. It has no definition and no candidates; the address stays.
  bool Clear() override {
    ComPtr<IClassInfo_Conjunction> fresh;
    if (!CreateClassInfoConjunction(nullptr, &fresh)) return false;
    interfaces_.clear();
    conjunction_ = fresh;
    modified_ = true;
    return true;
  }
  bool EnumInterfaces(IEnumClassInfoInterfaces** out) override {
    std::vector<ComPtr<IClassInfo_Interface>> list;
    try {
      for (const auto& [number, item] : interfaces_) list.push_back(item);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return EnumPointers(list, out);
  }
  // The argument is the key and replaces an interface already stored under it. BuildInterface uses
  // the item's own number, so the two should agree.
  bool SetInterface(BYTE interfaceNumber, IClassInfo_Interface* item) override {
    if (!item) return false;
    try {
      interfaces_[interfaceNumber] = item;
    } catch (const std::bad_alloc&) {
      return false;
    }
    modified_ = true;
    return true;
  }
  bool RemoveInterface(BYTE interfaceNumber) override {
    if (interfaces_.erase(interfaceNumber) == 0) return false;
    modified_ = true;
    return true;
  }
  bool GetConjunction(IClassInfo_Conjunction** out) override {
    if (!conjunction_) return false;
    *out = ComPtr<IClassInfo_Conjunction>(conjunction_).Detach();
    return true;
  }
  // Starts from the device's own selection: without candidates the result is true with null, and
  // with an open choice it is false. A selected variation without a definition also fails, since
  // the definition's class code decides how the device is built.
  bool BuildDevice(int32_t speed, IUsbDevice** out) override {
    ComPtr<IClassInfo_Variation> selected;
    if (!conjunction_ || !conjunction_->GetSelectedVariation(&selected)) return false;
    if (!selected) {
      *out = nullptr;
      return true;
    }
    ComPtr<IClassVendorSpecific> specific;
    SpecKey key;
    if (!selected->GetSpecific(&specific) || !specific->GetSpecKey(&key)) return false;
    // A definition of its own class decodes a single-function device; class 0 leaves the
    // class to the interfaces.
    if (key.classCode != 0) return selected->BuildDevice(speed, out);
    // Interfaces are built in order of number. One with no candidates is left out, while one with
    // an open choice makes the whole device fail: with a selection in interface 0 and no
    // candidates in 1, the device gets only interface 0.
    std::vector<ComPtr<IUsbInterface>> built;
    try {
      for (const auto& [number, item] : interfaces_) {
        ComPtr<IUsbInterface> one;
        if (!item->BuildInterface(&one)) return false;
        if (one) built.push_back(one);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return CreateSimpleDeviceSS(speed, built, specific.Get(), out);
  }

  // A device made again for an address removed since the last applying: the view still has to
  // forget the removed device's assignment, so the fresh one counts as a change.
  void MarkModified() { modified_ = true; }

  // Both devices keep their addresses. Only this one is marked as modified; the flag of other
  // stays as it is, and changes inside the swapped conjunctions and interfaces travel with them.
  void SwapContent(ClassInfo_Device& other) noexcept {
    std::swap(conjunction_, other.conjunction_);
    interfaces_.swap(other.interfaces_);
    modified_ = true;
  }

 protected:
  ~ClassInfo_Device() = default;

 private:
  BYTE address_ = 0;
  bool modified_ = false;
  ComPtr<IClassInfo_Conjunction> conjunction_;
  std::map<BYTE, ComPtr<IClassInfo_Interface>> interfaces_;
};

// ---------------------------------------------------------------------------------------------

class ClassInfo_Total : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassInfo_Total {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ClassInfo_Total, IClassInfo_Total, IUnknown>::Find(this, iid);
  }

  bool IsModified() override {
    if (!removed_.empty()) return true;
    for (const auto& [address, device] : devices_)
      if (device->IsModified()) return true;
    return false;
  }
  bool ClearModified() override {
    for (const auto& [address, device] : devices_) device->ClearModified();
    removed_.clear();
    return true;
  }
  // Creates the device when the address has none, over the definition that FindClassSpecific
  // returns for null. The new device reports no change, so merely asking for an address does not
  // make the total modified, unless that address had been removed.
  bool GetDevice(BYTE address, IClassInfo_Device** out) override {
    auto it = devices_.find(address);
    if (it != devices_.end()) {
      *out = ComPtr<IClassInfo_Device>(it->second).Detach();
      return true;
    }
    ComPtr<IClassVendorSpecific> generic;
    if (!DescParse::FindClassSpecific(nullptr, &generic)) return false;
    ComPtr<IClassInfo_Device> device;
    if (!CreateClassInfoDevice(address, generic.Get(), &device)) return false;
    try {
      devices_[address] = device;
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Storing the device comes first, so if that fails the address still counts as removed.
    // MarkModified is not on the interface, hence the cast to the class.
    if (removed_.erase(address))
      if (auto* made = dynamic_cast<ClassInfo_Device*>(device.Get())) made->MarkModified();
    *out = device.Detach();
    return true;
  }
  bool EnumDevices(IEnumClassInfoDevices** out) override {
    std::vector<ComPtr<IClassInfo_Device>> list;
    try {
      for (const auto& [address, device] : devices_) list.push_back(device);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return EnumPointers(list, out);
  }
  bool RemoveDevice(BYTE address) override {
    auto it = devices_.find(address);
    if (it == devices_.end()) return false;
    try {
      // The insertion can throw and comes before the erase, so a failure leaves the device in
      // place.
      removed_.insert(address);
    } catch (const std::bad_alloc&) {
      return false;
    }
    devices_.erase(it);
    return true;
  }
  // The removed devices themselves are no longer held; the list gets new ones that carry only the
  // address, with no definition or candidates.
  bool EnumRemovedDevices(IEnumClassInfoDevices** out) override {
    std::vector<ComPtr<IClassInfo_Device>> list;
    try {
      for (BYTE address : removed_) {
        ComPtr<IClassInfo_Device> device;
        if (!CreateClassInfoDevice(address, nullptr, &device)) return false;
        list.push_back(device);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return EnumPointers(list, out);
  }

 protected:
  ~ClassInfo_Total() = default;

 private:
  std::map<BYTE, ComPtr<IClassInfo_Device>> devices_;
  // Addresses removed since the last ClearModified and not asked for again through GetDevice.
  // After each call an address stands in devices_ or here, not in both.
  std::set<BYTE> removed_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

bool CreateClassInfoTotal(IClassInfo_Total** out) { return RCObject2<ClassInfo_Total>::Create(out); }

bool CreateClassInfoDevice(BYTE address, IClassVendorSpecific* specific, IClassInfo_Device** out) {
  return RCObject2<ClassInfo_Device, ClassInfo_Device::Param>::Create(out, ClassInfo_Device::Param{address, specific});
}

bool CreateClassInfoConjunction(IClassVendorSpecific* specific, IClassInfo_Conjunction** out) {
  return RCObject2<ClassInfo_Conjunction, IClassVendorSpecific*>::Create(out, specific);
}

bool CreateClassInfoVariation(IClassVendorSpecific* specific, IClassInfo_Variation** out) {
  return RCObject2<ClassInfo_Variation, IClassVendorSpecific*>::Create(out, specific);
}

bool CreateClassInfoInterface(BYTE interfaceNumber, IClassVendorSpecific* specific, IClassInfo_Interface** out) {
  return RCObject2<ClassInfo_Interface, ClassInfo_Interface::Param>::Create(
      out, ClassInfo_Interface::Param{interfaceNumber, specific});
}

// Compares definitions by pointer, not by key, so two objects with equal keys get separate
// variations. A ClassInfo_Variation without a definition is not matched, so a null specific adds a
// new one. The new variation is added but not selected, and adding it marks the conjunction as
// modified.
bool FindOrAddVariation(IClassInfo_Conjunction* conjunction, IClassVendorSpecific* specific, IClassInfo_Variation** out) {
  ComPtr<IEnumClassInfoVariations> e;
  if (!conjunction || !conjunction->EnumVariations(&e)) return false;
  for (;;) {
    IClassInfo_Variation* item = nullptr;
    if (e->Next(1, &item, nullptr) != S_OK) break;
    // Next hands over a counted reference; Attach takes it without adding another, so it is
    // released when v goes.
    ComPtr<IClassInfo_Variation> v = ComPtr<IClassInfo_Variation>::Attach(item);
    ComPtr<IClassVendorSpecific> s;
    if (v->GetSpecific(&s) && s.Get() == specific) {
      *out = v.Detach();
      return true;
    }
  }
  ComPtr<IClassInfo_Variation> made;
  if (!CreateClassInfoVariation(specific, &made) || !conjunction->AddVariation(made.Get())) return false;
  *out = made.Detach();
  return true;
}

// Works only on ClassInfo_Device objects; null or another implementation gives false. Swapping a
// device with itself succeeds without marking it.
bool SwapClassInfoDeviceContent(IClassInfo_Device* target, IClassInfo_Device* source) {
  auto* t = dynamic_cast<ClassInfo_Device*>(target);
  auto* s = dynamic_cast<ClassInfo_Device*>(source);
  if (!t || !s) return false;
  if (t != s) t->SwapContent(*s);
  return true;
}

bool ClassCodesEqual(const BYTE a[3], const BYTE b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool VendorCodesEqual(const uint16_t a[3], const uint16_t b[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Class 0xFF is vendor-specific, so subclass and protocol are ignored and vendor, product and
// release decide. For other classes the ids are ignored: two keys of class 3, subclass 1, protocol
// 1 are equal whatever their vendorId.
bool SpecKeyEquals(const SpecKey& a, const SpecKey& b) {
  if (a.classCode != b.classCode) return false;
  if (a.classCode == 0xFF) {
    const uint16_t va[3] = {a.vendorId, a.productId, a.deviceRelease};
    const uint16_t vb[3] = {b.vendorId, b.productId, b.deviceRelease};
    return VendorCodesEqual(va, vb);
  }
  return a.subClass == b.subClass && a.protocol == b.protocol;
}

}  // namespace UsbDB
