// The state behind the class-setting dialog, without a window: the address box, the device and
// interface class lists, the interface, endpoint and endpoint-type lists, the enabled state of
// every control and the rules that tie them to the class setting of the active log view. The
// dialog shows what this model holds and forwards every user action to it; the model answers
// what the dialog must do besides redrawing (open an in-place edit, run the endpoint dialog,
// beep).
//
// Lists keep the objects they show (definitions, endpoint types) by reference; a
// definition is found in them by the identity of its object, so after the description was
// loaded anew a variation over an old definition shows no class.
//
// Used on the UI thread only.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/devicemodel/ClassInfo.h"
#include "platform/com/comptr.h"

namespace UsbDB {

// What a log view offers the class-setting dialog: assigning a built device to an address and
// the speed of the device scanned at an address.
struct IClassInfoApply : IUnknown {
  static constexpr IID iid = MakeGuid("5D0C7B19-2E84-4A63-B1F5-93C8A0E4D726");
  // Hands the snapshot (null: the address's device was removed) to the view; false when the
  // view refuses or is gone.
  virtual bool NotifyClassInfo(BYTE address, IUsbDevice* device) = 0;
  // The speed of the scanned device at the address; -1 when there is none or the view is gone.
  virtual int32_t QueryDeviceSpeed(BYTE address) = 0;
  // Sets the bit of every address where the view's log has a device (its scan met one, or one
  // was assigned); false with no bit set once the view is gone.
  virtual bool LogDevices(std::bitset<128>* present) = 0;

 protected:
  ~IClassInfoApply() = default;
};

// The class definitions of the loaded description, in the order offered.
using ClassEntrySource = std::function<bool(std::vector<ComPtr<DescParse::IClassVendorSpecific>>*)>;
// The description's supported classes (GetSupportedClasses).
bool LoadedClassEntries(std::vector<ComPtr<DescParse::IClassVendorSpecific>>* out);

inline constexpr char kNoClassName[] = "None(00h)";
inline constexpr char kAddEntryText[] = "Add...";
inline constexpr int kAddEntry = -1;

class ClassSetupDlgModel {
 public:
  struct AddressEntry {
    std::string text;
    BYTE address = 0;
  };
  struct ClassEntry {
    std::string text;
    ComPtr<DescParse::IClassVendorSpecific> specific;
  };
  // Interface numbers or endpoint addresses; kAddEntry for "Add...".
  struct NumberEntry {
    std::string text;
    int value = kAddEntry;
  };
  struct TypeEntry {
    std::string text;
    ComPtr<::IEndpointType> type;
  };
  template <class E>
  struct List {
    std::vector<E> entries;
    int selected = -1;
    bool enabled = false;
    std::vector<std::string> Texts() const {
      std::vector<std::string> out;
      for (const auto& e : entries) out.push_back(e.text);
      return out;
    }
  };

  // What the dialog has to do after a user action.
  enum class Action { None, OpenInterfaceEdit, RunEndpointDialog, Beep };
  enum class ApplyResult { NothingToApply, Applied, BuildFailed, Refused };

  explicit ClassSetupDlgModel(ClassEntrySource source = LoadedClassEntries);

  // Fetches the definitions anew and fills the class lists (selections cleared).
  bool RefreshSpecifications();

  // Keeps the setting and its view as pending unless it is the one shown; true when the dialog
  // has to start its load timer (it is visible).
  bool Attach(IClassInfo_Total* setting, IClassInfoApply* apply, bool visible);
  bool HasPending() const { return pending_ != nullptr; }
  // The load timer (or the dialog's showing): the pending setting becomes the shown one; the
  // address box lists its devices and the devices of its view's log, the first one selected.
  void LoadPending(bool visible);

  // Adds the addresses at which the shown setting's view has a device in its log and the box
  // does not list yet (the log grows while it is captured or scanned); the selection stays, or
  // the first entry is selected when the box had none.
  void ListLogAddresses();

  // The address box.
  void SelectAddressIndex(int index);
  // The typed text once the box loses the focus: its leading digits, low 8 bits.
  void TypeAddress(const std::string& text);
  void SelectOrTypeAddress(BYTE address);
  void DeleteAddressIndex(int index);

  void SelectDeviceClass(int index);
  Action SelectInterface(int index);
  // The text of the in-place edit over "Add...".
  Action AddInterface(const std::string& text);
  void SelectInterfaceClass(int index);
  Action SelectEndpoint(int index);
  // The endpoint dialog's answer (nothing: cancelled).
  void AddEndpoint(std::optional<BYTE> address);
  void SelectEndpointType(int index);
  // Delete key or the context menu's command on an entry of list 334 / 336.
  bool DeleteInterfaceIndex(int index);
  bool DeleteEndpointIndex(int index);

  // A packet row clicked in the view: its token's address, endpoint number and direction.
  void PreSelect(BYTE address, BYTE endpoint, bool in);

  ApplyResult Apply();

  bool Export(const std::filesystem::path& path, std::string* error);
  bool Import(const std::filesystem::path& path, std::string* error);

  // Forgets everything (the dialog's window is destroyed).
  void Reset();

  const List<AddressEntry>& Addresses() const { return addresses_; }
  std::string AddressText() const { return addressText_; }
  const List<ClassEntry>& DeviceClasses() const { return deviceClasses_; }
  const List<NumberEntry>& Interfaces() const { return interfaces_; }
  const List<ClassEntry>& InterfaceClasses() const { return interfaceClasses_; }
  const List<NumberEntry>& Endpoints() const { return endpoints_; }
  const List<TypeEntry>& EndpointTypes() const { return types_; }
  bool OkEnabled() const { return okEnabled_; }
  bool ExportImportEnabled() const { return device_ != nullptr; }
  IClassInfo_Total* Setting() const { return setting_.Get(); }
  IClassInfo_Device* Device() const { return device_.Get(); }

 private:
  void ClearLists();
  void AddLogAddresses();
  // The address's index in the sorted list, and whether it was put in now.
  std::pair<int, bool> InsertAddress(BYTE address);
  void RunAddressSelection();
  void RunDeviceClassChange();
  void RunInterfaceSelection();
  void RunInterfaceClassChange();
  void FillEndpoints(IClassInfo_Conjunction* conjunction);
  void FillTypes(DescParse::IClassVendorSpecific* specific);
  void RefreshTypeSelection();
  void UpdateOk();
  int ClassIndexOf(const List<ClassEntry>& list, IClassInfo_Variation* variation) const;
  int InsertEndpointEntry(BYTE address);
  bool IsLoaded(IClassInfo_Variation* variation) const;
  bool IsLoadedDevice(IClassInfo_Device* device) const;
  std::vector<ComPtr<DescParse::IClassVendorSpecific>> ListedClassEntries() const;

  ClassEntrySource source_;
  std::vector<ComPtr<DescParse::IClassVendorSpecific>> specs_;

  ComPtr<IClassInfo_Total> pending_;
  ComPtr<IClassInfoApply> pendingApply_;
  ComPtr<IClassInfo_Total> setting_;
  ComPtr<IClassInfoApply> apply_;
  ComPtr<IClassInfo_Device> device_;
  ComPtr<IClassInfo_Variation> deviceVariation_;
  ComPtr<IClassInfo_Interface> interface_;
  ComPtr<IClassInfo_Variation> interfaceVariation_;
  ComPtr<IClassInfo_Conjunction> endpointConjunction_;

  List<AddressEntry> addresses_;
  std::string addressText_;
  List<ClassEntry> deviceClasses_;
  List<NumberEntry> interfaces_;
  List<ClassEntry> interfaceClasses_;
  List<NumberEntry> endpoints_;
  List<TypeEntry> types_;
  bool okEnabled_ = false;
};

}  // namespace UsbDB
