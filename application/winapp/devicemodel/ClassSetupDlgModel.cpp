/*
 * Keeps the state behind a dialog that gives USB devices their class definitions, interfaces and
 * endpoint types. A setting handed to Attach waits until LoadPending makes it current; selecting
 * an address then fetches its device, and the choice runs downwards through device class,
 * interface, interface class, endpoints and endpoint types. The Select methods check and store an
 * index, and the Run methods rebuild from the stored indexes what lies below. Edits go straight
 * into the setting's objects, so the OK state is read back from the setting, and Apply builds the
 * devices and passes them on. RefreshSpecifications has to fill the class lists before an address
 * is selected, because a device's class is looked up in them by object identity.
 */
#include "application/winapp/devicemodel/ClassSetupDlgModel.h"

#include <algorithm>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/ClassSettingFile.h"

namespace UsbDB {

using DescParse::IClassVendorSpecific;

namespace {

// Every item an enumerator hands out, in order.
template <class I, class E>
std::vector<ComPtr<I>> All(E* e) {
  std::vector<ComPtr<I>> out;
  if (!e) return out;
  for (;;) {
    I* item = nullptr;
    if (e->Next(1, &item, nullptr) != S_OK) break;
    // Attach takes over the reference that Next handed out, so no extra AddRef or Release is
    // needed here.
    out.push_back(ComPtr<I>::Attach(item));
  }
  return out;
}

// The index of the first entry whose value is `value`, or -1.
template <class Entry>
int IndexOfValue(const std::vector<Entry>& entries, int value) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.value == value; });
  return it == entries.end() ? -1 : static_cast<int>(it - entries.begin());
}

// A null conjunction, or one that cannot be enumerated, gives an empty list, so callers can loop
// over the result without a check.
std::vector<BYTE> EndpointAddresses(IClassInfo_Conjunction* c) {
  std::vector<BYTE> out;
  ComPtr<IEnumEndpointAddresses> e;
  if (!c || !c->EnumEndpointAddresses(&e)) return out;
  for (BYTE a = 0; e->Next(1, &a, nullptr) == S_OK;) out.push_back(a);
  return out;
}

// Null stands both for "no conjunction" and for "nothing selected". SpecOf takes a null variation
// in the same way, so the two can be chained without checks in between.
ComPtr<IClassInfo_Variation> SelectedVariation(IClassInfo_Conjunction* c) {
  ComPtr<IClassInfo_Variation> v;
  if (c && !c->GetSelectedVariation(&v)) v = nullptr;
  return v;
}

ComPtr<IClassVendorSpecific> SpecOf(IClassInfo_Variation* v) {
  ComPtr<IClassVendorSpecific> s;
  if (v && !v->GetSpecific(&s)) s = nullptr;
  return s;
}

// A definition whose key can be read and has class 0 stands for "no class": composite.
bool HasClassZero(IClassVendorSpecific* specific) {
  // A null definition or an unreadable key answers false: such a definition is treated as an
  // ordinary class and never opens the interface list.
  DescParse::SpecKey key;
  return specific && specific->GetSpecKey(&key) && key.classCode == 0;
}

// The conjunction's variation over the definition (made when there is none yet) becomes its
// selected one and is kept in `kept`.
void SelectVariationOf(IClassInfo_Conjunction* c, IClassVendorSpecific* specific, ComPtr<IClassInfo_Variation>& kept) {
  ComPtr<IClassInfo_Variation> v;
  // On failure `kept` holds its earlier variation and the conjunction's selection is not touched.
  if (!c || !FindOrAddVariation(c, specific, &v)) return;
  c->SelectVariation(v.Get());
  kept = v;
}

// Bit 7 is the direction and the low four bits are the number: 0x81 gives "IN 1", 0x02 gives "OUT
// 2".
std::string EndpointText(BYTE address) {
  return std::string((address & 0x80) ? "IN " : "OUT ") + std::to_string(address & 0x0F);
}

}  // namespace

// On false *out is left as it was; on true its earlier content is replaced.
bool LoadedClassEntries(std::vector<ComPtr<IClassVendorSpecific>>* out) {
  ComPtr<DescParse::IEnumSupportedClasses> e;
  if (!DescParse::GetSupportedClasses(&e) || !e) return false;
  *out = All<IClassVendorSpecific>(e.Get());
  return true;
}

ClassSetupDlgModel::ClassSetupDlgModel(ClassEntrySource source) : source_(std::move(source)) {}

bool ClassSetupDlgModel::RefreshSpecifications() {
  // The old entries and the indexes into them go first, so that a source without a description
  // leaves empty lists and no index pointing into a former one.
  specs_.clear();
  deviceClasses_.entries.clear();
  deviceClasses_.selected = -1;
  interfaceClasses_.entries.clear();
  interfaceClasses_.selected = -1;
  std::vector<ComPtr<IClassVendorSpecific>> all;
  if (!source_ || !source_(&all)) return true;  // no description: the lists stay empty
  // Holds every definition of the description, including those with class 0 that the lists below
  // leave out. IsLoaded checks against this set and not against the lists.
  specs_ = all;
  ComPtr<IClassVendorSpecific> none;
  std::vector<ClassEntry> entries;
  for (auto& specific : all) {
    if (HasClassZero(specific.Get())) {
      none = specific;  // the last one counts
      continue;
    }
    const char* name = specific->GetName();
    entries.push_back({name ? name : "", specific});
  }
  // The "no class" entry comes first whatever its place in the description, and shows kNoClassName
  // in place of its own name.
  if (none) entries.insert(entries.begin(), ClassEntry{kNoClassName, none});
  deviceClasses_.entries = entries;
  interfaceClasses_.entries = entries;
  return true;
}

bool ClassSetupDlgModel::Attach(IClassInfo_Total* setting, IClassInfoApply* apply, bool visible) {
  if (setting && setting == setting_.Get()) {
    // The shown view is the active one again (another view came and went before its setting was
    // loaded): the other view's setting no longer waits.
    pending_ = nullptr;
    pendingApply_ = nullptr;
    return false;
  }
  // Nothing is loaded yet: the current setting stays in use until LoadPending runs. A second
  // Attach before that simply replaces the waiting one. The result tells the caller whether the
  // dialog is visible, which is the condition LoadPending also checks.
  pending_ = setting;
  pendingApply_ = apply;
  return visible;
}

// Drops what belongs to the shown setting. The class entries stay, since they come from the loaded
// description, and only their selection is cleared. Forgetting device_ and the variations matters
// as well: RunAddressSelection compares against them to decide whether anything below has to be
// rebuilt.
void ClassSetupDlgModel::ClearLists() {
  addresses_.entries.clear();
  addresses_.selected = -1;
  addressText_.clear();
  deviceClasses_.selected = -1;
  interfaceClasses_.selected = -1;
  interfaces_ = {};
  endpoints_ = {};
  types_ = {};
  deviceClasses_.enabled = interfaceClasses_.enabled = false;
  device_ = nullptr;
  deviceVariation_ = nullptr;
  interface_ = nullptr;
  interfaceVariation_ = nullptr;
  endpointConjunction_ = nullptr;
}

void ClassSetupDlgModel::LoadPending(bool visible) {
  // While hidden, the setting keeps waiting, so a later call with the dialog visible still finds
  // it.
  if (!visible || !pending_) return;
  ClearLists();
  setting_ = pending_;
  apply_ = pendingApply_;
  pending_ = nullptr;
  pendingApply_ = nullptr;
  ComPtr<IEnumClassInfoDevices> e;
  if (setting_->EnumDevices(&e)) {
    for (auto& d : All<IClassInfo_Device>(e.Get())) {
      BYTE a = d->GetAddress();
      addresses_.entries.push_back({std::to_string(a), a});
    }
  }
  AddLogAddresses();
  // Needed here as well as in the selection below, because a setting with no addresses never
  // reaches SelectAddressIndex.
  UpdateOk();
  if (!addresses_.entries.empty()) SelectAddressIndex(0);
}

void ClassSetupDlgModel::ListLogAddresses() {
  // Has to be read before the log's addresses are added. Typed text also counts as content, so a
  // late scan does not override what the user entered.
  const bool empty = addresses_.entries.empty() && addressText_.empty();
  AddLogAddresses();
  // A box that was empty at loading (the log was still being scanned) selects its first entry now.
  if (empty && !addresses_.entries.empty()) SelectAddressIndex(0);
}

// Adds the device addresses seen in the log, 1 to 127, to those of the setting; addresses already
// listed are not doubled.
void ClassSetupDlgModel::AddLogAddresses() {
  std::bitset<128> present;
  if (!apply_ || !apply_->LogDevices(&present)) return;
  for (BYTE address = 1; address <= 127; ++address) {
    if (!present.test(address)) continue;
    const auto [index, inserted] = InsertAddress(address);
    // An entry put at or before the selected one pushes it down, so the index follows: with entry
    // 1 selected, an insertion at 1 makes it 2. With nothing selected, -1 is below every index and
    // stays.
    if (inserted && addresses_.selected >= index) ++addresses_.selected;
  }
}

// Puts the address before the first entry that is not lower, which keeps an ascending list
// ascending: 7 added to 2, 5, 9 gets index 2. The second value is false when the address was there
// already. The selected index is not adjusted here; callers shift it or select anew.
std::pair<int, bool> ClassSetupDlgModel::InsertAddress(BYTE address) {
  auto& list = addresses_.entries;
  auto it = std::find_if(list.begin(), list.end(), [&](const AddressEntry& e) { return e.address >= address; });
  const int index = static_cast<int>(it - list.begin());
  if (it != list.end() && it->address == address) return {index, false};
  list.insert(it, AddressEntry{std::to_string(address), address});
  return {index, true};
}

// Goes further than ClearLists: the setting, the waiting setting and the class definitions are let
// go too, so RefreshSpecifications has to run again before classes can be offered.
void ClassSetupDlgModel::Reset() {
  ClearLists();
  pending_ = nullptr;
  pendingApply_ = nullptr;
  setting_ = nullptr;
  apply_ = nullptr;
  specs_.clear();
  deviceClasses_ = {};
  interfaceClasses_ = {};
  okEnabled_ = false;
}

// Has to run after whatever may have edited the setting, since okEnabled_ is a stored copy of its
// modified state and does not follow by itself.
void ClassSetupDlgModel::UpdateOk() { okEnabled_ = setting_ && setting_->IsModified(); }

// ---------------------------------------------------------------------------------------------
// Addresses

void ClassSetupDlgModel::SelectAddressIndex(int index) {
  if (index < 0 || index >= static_cast<int>(addresses_.entries.size())) return;
  addresses_.selected = index;
  addressText_ = addresses_.entries[index].text;
  RunAddressSelection();
}

// Brings device_ into line with the selected address. With nothing selected, or an address outside
// 1 to 127, the device becomes null and the class list is disabled.
void ClassSetupDlgModel::RunAddressSelection() {
  ComPtr<IClassInfo_Device> device;
  int index = addresses_.selected;
  if (index >= 0 && setting_) {
    BYTE address = addresses_.entries[index].address;
    // When the setting cannot give the device, everything shown stays with the previous one.
    if (address >= 1 && address <= 127 && !setting_->GetDevice(address, &device)) return;
  }
  deviceClasses_.enabled = device != nullptr;
  if (device.Get() != device_.Get()) {
    device_ = device;
    ComPtr<IClassInfo_Conjunction> c;
    if (device_ && !device_->GetConjunction(&c)) c = nullptr;
    ComPtr<IClassInfo_Variation> v = SelectedVariation(c.Get());
    // Must be set before RunDeviceClassChange, which works from this index and not from the
    // variation.
    deviceClasses_.selected = ClassIndexOf(deviceClasses_, v.Get());
    // Compared before deviceVariation_ is overwritten. Two devices that both have no variation
    // share the same empty lower lists, so no rebuild is needed between them.
    bool changed = v.Get() != deviceVariation_.Get();
    deviceVariation_ = v;
    if (changed) RunDeviceClassChange();
  }
  UpdateOk();
}

void ClassSetupDlgModel::TypeAddress(const std::string& text) {
  unsigned value = 0;
  // Reading stops at the first character that is not a digit, so "12a" gives 12. "300" runs
  // through 3 and 30 to 300 & 0xFF = 44, while "256" ends at 0 and is ignored like an empty text.
  // The mask at each step also keeps long input from overflowing.
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    value = (value * 10 + static_cast<unsigned>(ch - '0')) & 0xFF;  // only the low 8 bits count
  }
  if (value == 0) return;
  SelectOrTypeAddress(static_cast<BYTE>(value));
}

void ClassSetupDlgModel::SelectOrTypeAddress(BYTE address) {
  if (address == 0) return;
  // InsertAddress may move the entries behind the new one, but the old index does not matter
  // because the selection is replaced at once.
  SelectAddressIndex(InsertAddress(address).first);
}

void ClassSetupDlgModel::DeleteAddressIndex(int index) {
  if (index < 0 || index >= static_cast<int>(addresses_.entries.size())) return;
  // Copied before the erase, which destroys the entry; RemoveDevice still needs the address.
  BYTE address = addresses_.entries[index].address;
  addresses_.entries.erase(addresses_.entries.begin() + index);
  addresses_.selected = -1;
  addressText_.clear();
  if (setting_) setting_->RemoveDevice(address);
  // With the index at -1 this lets go of device_ and, if it had a variation, empties the
  // interface, endpoint and type lists.
  RunAddressSelection();
}

// ---------------------------------------------------------------------------------------------
// Classes and interfaces

int ClassSetupDlgModel::ClassIndexOf(const List<ClassEntry>& list, IClassInfo_Variation* variation) const {
  // Compares objects, not keys or names. A definition from a description loaded earlier is
  // therefore not found and gives -1, even if its codes are the same as those of a listed one.
  ComPtr<IClassVendorSpecific> specific = SpecOf(variation);
  if (!specific) return -1;
  for (size_t i = 0; i < list.entries.size(); ++i)
    if (list.entries[i].specific.Get() == specific.Get()) return static_cast<int>(i);
  return -1;
}

void ClassSetupDlgModel::SelectDeviceClass(int index) {
  // -1 is allowed and means no class; the types and endpoints are then emptied.
  if (index < -1 || index >= static_cast<int>(deviceClasses_.entries.size())) return;
  deviceClasses_.selected = index;
  RunDeviceClassChange();
  UpdateOk();
}

// Makes the chosen class the device's variation and decides where endpoints come from: for a class
// 0 definition from the selected interface, otherwise from the device itself.
void ClassSetupDlgModel::RunDeviceClassChange() {
  bool composite = false;
  ComPtr<IClassVendorSpecific> specific;
  ComPtr<IClassInfo_Conjunction> conjunction;
  if (device_ && !device_->GetConjunction(&conjunction)) conjunction = nullptr;
  // With index -1 no variation is selected in the device, so merely showing a device whose
  // definition is not listed does not replace it.
  if (conjunction && deviceClasses_.selected >= 0) {
    specific = deviceClasses_.entries[deviceClasses_.selected].specific;
    SelectVariationOf(conjunction.Get(), specific.Get(), deviceVariation_);
    composite = HasClassZero(specific.Get());
  }
  if (composite) {
    interfaces_.entries.clear();
    ComPtr<IEnumClassInfoInterfaces> e;
    if (device_->EnumInterfaces(&e))
      for (auto& i : All<IClassInfo_Interface>(e.Get())) {
        int n = i->GetInterfaceNumber();
        interfaces_.entries.push_back({std::to_string(n), n});
      }
    interfaces_.entries.push_back({kAddEntryText, kAddEntry});
    // Entry 0 is the first interface or, if the device has none, the "Add..." entry, for which
    // RunInterfaceSelection shows no interface.
    interfaces_.selected = 0;
    interfaces_.enabled = true;
    RunInterfaceSelection();
    return;
  }
  // The device has one class for everything, so the interface level is emptied; a leftover
  // interface_ would let SelectInterfaceClass change an interface that is no longer shown.
  interfaces_ = {};
  interfaceClasses_.enabled = false;
  interfaceClasses_.selected = -1;
  interface_ = nullptr;
  interfaceVariation_ = nullptr;
  // Endpoints are offered only together with a definition. Both lists have to be filled before
  // RefreshTypeSelection, which reads the selected endpoint and searches the types.
  FillEndpoints(specific ? conjunction.Get() : nullptr);
  FillTypes(specific.Get());
  RefreshTypeSelection();
}

ClassSetupDlgModel::Action ClassSetupDlgModel::SelectInterface(int index) {
  if (index < 0 || index >= static_cast<int>(interfaces_.entries.size())) return Action::None;
  interfaces_.selected = index;
  // The index now rests on "Add...", while the interface, endpoints and types of the previous
  // choice stay until AddInterface or another selection.
  if (interfaces_.entries[index].value == kAddEntry) return Action::OpenInterfaceEdit;
  RunInterfaceSelection();
  UpdateOk();
  return Action::None;
}

// "Add..." chosen by the program (an empty interface list) opens nothing: the user picks it.
void ClassSetupDlgModel::RunInterfaceSelection() {
  // Looks the interface up again by its number instead of keeping objects in the list, so an entry
  // whose interface is not in the device gives null and disables the class list.
  ComPtr<IClassInfo_Interface> found;
  int index = interfaces_.selected;
  if (device_ && index >= 0 && interfaces_.entries[index].value != kAddEntry) {
    ComPtr<IEnumClassInfoInterfaces> e;
    if (device_->EnumInterfaces(&e))
      for (auto& i : All<IClassInfo_Interface>(e.Get()))
        if (i->GetInterfaceNumber() == interfaces_.entries[index].value) found = i;
  }
  interface_ = found;
  interfaceClasses_.enabled = found != nullptr;
  ComPtr<IClassInfo_Conjunction> conjunction;
  if (found && !found->GetConjunction(&conjunction)) conjunction = nullptr;
  interfaceVariation_ = SelectedVariation(conjunction.Get());
  interfaceClasses_.selected = ClassIndexOf(interfaceClasses_, interfaceVariation_.Get());
  // Comes before RunInterfaceClassChange, because that ends by looking up the type of the endpoint
  // selected here.
  FillEndpoints(conjunction.Get());
  RunInterfaceClassChange();
}

ClassSetupDlgModel::Action ClassSetupDlgModel::AddInterface(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return Action::Beep;
  // Leading zeros count for nothing; a number of 256 or more is ignored.
  const std::size_t first = text.find_first_not_of('0');
  // "007" becomes "7" and "000" becomes "0". Cutting the zeros first makes the length check
  // meaningful: at most three digits reach std::stoi, so it cannot overflow.
  const std::string digits = first == std::string::npos ? "0" : text.substr(first);
  if (digits.size() > 3 || std::stoi(digits) >= 256) return Action::None;
  const int number = std::stoi(digits);
  auto& list = interfaces_.entries;
  // A number that is already listed is only selected; its interface keeps its class and endpoints.
  if (int found = IndexOfValue(list, number); found >= 0) {
    interfaces_.selected = found;
  } else {
    // Before "Add...", which is always last.
    auto at = list.empty() ? list.end() : list.end() - 1;
    at = list.insert(at, NumberEntry{std::to_string(number), number});
    interfaces_.selected = static_cast<int>(at - list.begin());
    // A new interface starts with the definition FindClassSpecific gives for a null key. It is put
    // into the device before RunInterfaceSelection, which searches the device for it.
    ComPtr<IClassVendorSpecific> generic;
    ComPtr<IClassInfo_Interface> item;
    if (device_ && DescParse::FindClassSpecific(nullptr, &generic) &&
        CreateClassInfoInterface(static_cast<BYTE>(number), generic.Get(), &item))
      device_->SetInterface(static_cast<BYTE>(number), item.Get());
  }
  RunInterfaceSelection();
  UpdateOk();
  return Action::None;
}

void ClassSetupDlgModel::SelectInterfaceClass(int index) {
  if (index < -1 || index >= static_cast<int>(interfaceClasses_.entries.size())) return;
  interfaceClasses_.selected = index;
  RunInterfaceClassChange();
  UpdateOk();
}

// The interface's counterpart of RunDeviceClassChange. It refills only the types: the endpoint
// addresses belong to the conjunction and not to the chosen variation, so the endpoint list stays
// valid when the class changes.
void ClassSetupDlgModel::RunInterfaceClassChange() {
  ComPtr<IClassVendorSpecific> specific;
  if (interface_ && interfaceClasses_.selected >= 0) {
    specific = interfaceClasses_.entries[interfaceClasses_.selected].specific;
    ComPtr<IClassInfo_Conjunction> conjunction;
    if (interface_->GetConjunction(&conjunction)) SelectVariationOf(conjunction.Get(), specific.Get(), interfaceVariation_);
  }
  FillTypes(specific.Get());
  RefreshTypeSelection();
}

// ---------------------------------------------------------------------------------------------
// Endpoints

void ClassSetupDlgModel::FillEndpoints(IClassInfo_Conjunction* conjunction) {
  endpoints_ = {};
  // Remembered even when null: this is the conjunction that adding, deleting and typing endpoints
  // act on, so it always has to match the list shown, be it the device's or an interface's.
  endpointConjunction_ = conjunction;
  if (!conjunction) return;
  for (BYTE a : EndpointAddresses(conjunction)) endpoints_.entries.push_back({EndpointText(a), a});
  // Has to stay the last entry, because InsertEndpointEntry places new endpoints directly before
  // the end.
  endpoints_.entries.push_back({kAddEntryText, kAddEntry});
  endpoints_.selected = 0;
  endpoints_.enabled = true;
}

void ClassSetupDlgModel::FillTypes(IClassVendorSpecific* specific) {
  types_ = {};
  if (!specific) return;
  std::vector<ComPtr<::IEndpointType>> list;
  if (specific->EnumEndpointTypes(&list))
    for (auto& t : list) {
      const char* name = t->GetDisplayName();
      types_.entries.push_back({name ? name : "", t});
    }
  types_.enabled = true;
}

// Shows the type that the selected variation holds for the selected endpoint. The index stays -1
// for "Add...", for an endpoint without a type, and for a type that is not among those offered.
void ClassSetupDlgModel::RefreshTypeSelection() {
  types_.selected = -1;
  int index = endpoints_.selected;
  if (index < 0 || endpoints_.entries[index].value == kAddEntry) return;
  ComPtr<IClassInfo_Variation> v = SelectedVariation(endpointConjunction_.Get());
  ComPtr<::IEndpointType> type;
  if (!v || !v->GetEndpointType(static_cast<BYTE>(endpoints_.entries[index].value), &type) || !type) return;
  for (size_t i = 0; i < types_.entries.size(); ++i)
    if (types_.entries[i].type.Get() == type.Get()) types_.selected = static_cast<int>(i);
}

ClassSetupDlgModel::Action ClassSetupDlgModel::SelectEndpoint(int index) {
  if (index < 0 || index >= static_cast<int>(endpoints_.entries.size())) return Action::None;
  endpoints_.selected = index;
  if (endpoints_.entries[index].value == kAddEntry) {
    // "Add..." is no endpoint and so has no type. The caller runs the endpoint dialog and brings
    // its result to AddEndpoint.
    types_.selected = -1;
    return Action::RunEndpointDialog;
  }
  RefreshTypeSelection();
  return Action::None;
}

// New endpoints go to the end, before "Add...", and are not sorted in. The returned index is that
// of the new entry.
int ClassSetupDlgModel::InsertEndpointEntry(BYTE address) {
  auto& list = endpoints_.entries;
  auto at = list.empty() ? list.end() : list.end() - 1;
  at = list.insert(at, NumberEntry{EndpointText(address), address});
  return static_cast<int>(at - list.begin());
}

// Without an address nothing is added and only the type selection and the OK state are refreshed.
// An address already listed is selected, not added twice.
void ClassSetupDlgModel::AddEndpoint(std::optional<BYTE> address) {
  if (address && endpointConjunction_) {
    if (int found = IndexOfValue(endpoints_.entries, *address); found >= 0) {
      // The list gains an entry only after the conjunction has accepted the address, so the two do
      // not drift apart.
      endpoints_.selected = found;
    } else if (endpointConjunction_->AddEndpointAddress(*address)) {
      endpoints_.selected = InsertEndpointEntry(*address);
    }
  }
  RefreshTypeSelection();
  UpdateOk();
}

void ClassSetupDlgModel::SelectEndpointType(int index) {
  if (index < 0 || index >= static_cast<int>(types_.entries.size())) return;
  int ep = endpoints_.selected;
  if (ep < 0 || endpoints_.entries[ep].value == kAddEntry) return;
  ComPtr<IClassInfo_Variation> v = SelectedVariation(endpointConjunction_.Get());
  if (!v) return;
  // The shown type moves only when the variation took it; otherwise the earlier one stays
  // selected.
  if (v->SetEndpointType(static_cast<BYTE>(endpoints_.entries[ep].value), types_.entries[index].type.Get()))
    types_.selected = index;
  UpdateOk();
}

bool ClassSetupDlgModel::DeleteInterfaceIndex(int index) {
  if (!device_ || index < 0 || index >= static_cast<int>(interfaces_.entries.size())) return false;
  int number = interfaces_.entries[index].value;
  // The range is checked before the cast, which would otherwise fold a value such as 256 onto
  // interface 0. The entry is erased only after the device has removed the interface.
  if (number < 0 || number > 255 || !device_->RemoveInterface(static_cast<BYTE>(number))) return false;
  interfaces_.entries.erase(interfaces_.entries.begin() + index);
  // Keeps the selection on the same interface: with 3 selected, deleting entry 1 makes it 2.
  // Deleting the selected entry leaves -1, and RunInterfaceSelection then clears the endpoints and
  // types.
  if (interfaces_.selected == index) interfaces_.selected = -1;
  else if (interfaces_.selected > index) --interfaces_.selected;
  RunInterfaceSelection();
  UpdateOk();
  return true;
}

bool ClassSetupDlgModel::DeleteEndpointIndex(int index) {
  if (!endpointConjunction_ || index < 0 || index >= static_cast<int>(endpoints_.entries.size())) return false;
  int value = endpoints_.entries[index].value;
  // "Add..." cannot be deleted, and the entry remains if the conjunction does not remove the
  // address.
  if (value == kAddEntry || !endpointConjunction_->RemoveEndpointAddress(static_cast<BYTE>(value))) return false;
  endpoints_.entries.erase(endpoints_.entries.begin() + index);
  if (endpoints_.selected == index) endpoints_.selected = -1;
  else if (endpoints_.selected > index) --endpoints_.selected;
  RefreshTypeSelection();
  UpdateOk();
  return true;
}

// ---------------------------------------------------------------------------------------------
// From the view

void ClassSetupDlgModel::PreSelect(BYTE address, BYTE endpoint, bool in) {
  // Address 0 selects nothing. Otherwise the address is selected first, since that decides which
  // conjunction the endpoint is looked for in.
  if (address == 0) return;
  SelectOrTypeAddress(address);
  endpoint &= 0x0F;
  if (endpoint != 0 && endpointConjunction_) {
    // Endpoint 2 with `in` set gives 0x82. Endpoint 0 does not get here, so the endpoint selection
    // stays as the address selection left it.
    BYTE ep = static_cast<BYTE>(endpoint | (in ? 0x80 : 0));
    if (int found = IndexOfValue(endpoints_.entries, ep); found >= 0) {
      endpoints_.selected = found;
    } else {
      // An unlisted endpoint is added only when the device's own definition has a class other than
      // 0. For a composite device the list belongs to one interface, and the number alone does not
      // tell whether the endpoint is part of it.
      ComPtr<IClassVendorSpecific> specific = SpecOf(deviceVariation_.Get());
      DescParse::SpecKey key;
      if (specific && specific->GetSpecKey(&key) && key.classCode != 0 && endpointConjunction_->AddEndpointAddress(ep))
        endpoints_.selected = InsertEndpointEntry(ep);
    }
  }
  RefreshTypeSelection();
  UpdateOk();
}

// ---------------------------------------------------------------------------------------------
// Applying

bool ClassSetupDlgModel::IsLoaded(IClassInfo_Variation* variation) const {
  ComPtr<IClassVendorSpecific> specific = SpecOf(variation);
  // Without a definition there is nothing that could stem from another description, so this counts
  // as loaded.
  if (!specific) return true;
  return std::any_of(specs_.begin(), specs_.end(), [&](const auto& s) { return s.Get() == specific.Get(); });
}

// One unloaded definition, on the device or on a single interface, is enough to leave the whole
// device out of Apply.
bool ClassSetupDlgModel::IsLoadedDevice(IClassInfo_Device* device) const {
  ComPtr<IClassInfo_Conjunction> c;
  if (device->GetConjunction(&c) && !IsLoaded(SelectedVariation(c.Get()).Get())) return false;
  ComPtr<IEnumClassInfoInterfaces> e;
  if (device->EnumInterfaces(&e))
    for (auto& i : All<IClassInfo_Interface>(e.Get())) {
      ComPtr<IClassInfo_Conjunction> ic;
      if (i->GetConjunction(&ic) && !IsLoaded(SelectedVariation(ic.Get()).Get())) return false;
    }
  return true;
}

// Works through the devices one by one and stops at the first failure. Devices passed on before
// that have already had their modified flag cleared, but the setting's own flag is not cleared on
// that path.
ClassSetupDlgModel::ApplyResult ClassSetupDlgModel::Apply() {
  if (!setting_ || !setting_->IsModified()) return ApplyResult::NothingToApply;
  ComPtr<IEnumClassInfoDevices> e;
  if (!setting_->EnumDevices(&e)) return ApplyResult::BuildFailed;
  bool skipped = false;
  for (auto& device : All<IClassInfo_Device>(e.Get())) {
    BYTE address = device->GetAddress();
    // A variation over a definition of a description loaded before is never built: the
    // user picks its class again first.
    if (!IsLoadedDevice(device.Get())) {
      skipped = true;
      continue;
    }
    int32_t speed = apply_ ? apply_->QueryDeviceSpeed(address) : -1;
    // -1 means the speed is unknown, either from QueryDeviceSpeed or because there is no apply_;
    // BuildDevice is then given 2.
    if (speed == -1) speed = 2;
    ComPtr<IUsbDevice> snapshot;
    if (!device->BuildDevice(speed, &snapshot)) {
      UpdateOk();
      return ApplyResult::BuildFailed;
    }
    // A changed device without a class (made again after its address was removed, by a row
    // click, say) leaves the address to the view's own scanning: the view is told so, else it
    // would keep decoding with the device it was given before.
    if ((snapshot || device->IsModified()) && (!apply_ || !apply_->NotifyClassInfo(address, snapshot.Get()))) {
      UpdateOk();
      return ApplyResult::Refused;
    }
    // Cleared only after the device was built and any notification was accepted, so a refused
    // change is still marked as modified at the next attempt.
    device->ClearModified();
  }
  ComPtr<IEnumClassInfoDevices> removed;
  // A removed address is no longer among the devices above, so it is reported separately, with a
  // null device.
  if (setting_->EnumRemovedDevices(&removed))
    for (auto& device : All<IClassInfo_Device>(removed.Get()))
      if (!apply_ || !apply_->NotifyClassInfo(device->GetAddress(), nullptr)) {
        UpdateOk();
        return ApplyResult::Refused;
      }
  // Devices left out stay modified (and so does the setting) until their class is picked again.
  if (!skipped) setting_->ClearModified();
  UpdateOk();
  return ApplyResult::Applied;
}

// ---------------------------------------------------------------------------------------------
// Files

std::vector<ComPtr<IClassVendorSpecific>> ClassSetupDlgModel::ListedClassEntries() const {
  std::vector<ComPtr<IClassVendorSpecific>> out;
  // Keeps the list order, which matters on import: the first definition with an equal key wins,
  // and a class 0 definition, if there is one, stands first.
  for (const auto& e : deviceClasses_.entries) out.push_back(e.specific);
  return out;
}

bool ClassSetupDlgModel::Export(const std::filesystem::path& path, std::string* error) {
  if (!device_) {
    if (error) *error = "No device is selected.";
    return false;
  }
  return ExportClassSetting(device_.Get(), path, error);
}

bool ClassSetupDlgModel::Import(const std::filesystem::path& path, std::string* error) {
  if (!device_) {
    if (error) *error = "No device is selected.";
    return false;
  }
  auto listed = ListedClassEntries();
  // Both lists hold the same entries, so one serves the device and the interfaces. A failed import
  // ends here with the device and everything shown unchanged.
  if (!ImportClassSetting(device_.Get(), path, listed, listed, error)) return false;
  // The file gives the endpoints only through their types: list every typed endpoint so that
  // the user sees it and a later export writes it again.
  auto listTyped = [](IClassInfo_Conjunction* c) {
    ComPtr<IClassInfo_Variation> v = SelectedVariation(c);
    if (!v) return;
    // Read once up front; each address comes up only once in the loop, so additions need not be
    // entered here.
    std::vector<BYTE> listed = EndpointAddresses(c);
    // OUT 0-15, then IN 0-15.
    for (int n = 0; n < 32; ++n) {
      // n = 1 gives 0x01 and n = 17 gives 0x81.
      const BYTE address = static_cast<BYTE>((n & 0x0F) | (n >= 16 ? 0x80 : 0));
      ComPtr<::IEndpointType> type;
      if (v->GetEndpointType(address, &type) && type &&
          std::find(listed.begin(), listed.end(), address) == listed.end())
        c->AddEndpointAddress(address);
    }
  };
  ComPtr<IClassInfo_Conjunction> conjunction;
  if (device_->GetConjunction(&conjunction)) listTyped(conjunction.Get());
  ComPtr<IEnumClassInfoInterfaces> interfaces;
  if (device_->EnumInterfaces(&interfaces))
    for (auto& i : All<IClassInfo_Interface>(interfaces.Get())) {
      ComPtr<IClassInfo_Conjunction> ic;
      if (i->GetConjunction(&ic)) listTyped(ic.Get());
    }
  // Show the device afresh.
  device_ = nullptr;
  // Forgetting both makes the device and its variation look new to RunAddressSelection, which
  // would otherwise find the same device and rebuild nothing. The typed endpoints are added before
  // this, so the refilled list contains them.
  deviceVariation_ = nullptr;
  RunAddressSelection();
  // If the imported device has no selected variation, RunAddressSelection compares null with null
  // and skips the rebuild, so the lists from before the import have to be emptied here.
  if (!deviceVariation_) RunDeviceClassChange();
  UpdateOk();
  return true;
}

}  // namespace UsbDB
