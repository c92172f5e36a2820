/*
 * Turns one device of the class setting into XML text and back, in memory or through a file.
 * Export fills a node tree over an empty document with the selected definitions' codes and
 * endpoint type names, then saves it. Import parses and checks the text, binds the same node
 * classes to it and looks the codes up in the caller's definition lists. In both directions device
 * class code 0 leads to the interface list, any other code to the plain endpoint list. Import
 * swaps a separately filled device in last, so a failure leaves the caller's device unchanged.
 */
#include "application/winapp/devicemodel/ClassSettingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "application/winapp/settings/XmlNode.h"
#include "platform/ui/resources.h"
#include "platform/win/file.h"
#include "platform/win/replacing_file.h"
#include "platform/xml/dom.h"

namespace UsbDB {

using DescParse::IClassVendorSpecific;
using DescParse::SpecKey;
namespace xml = pelmor::xml;

namespace {

// Both the tag given to a new root and the one root name CheckDocument accepts, so changing it
// makes files already saved unreadable.
constexpr const char* kRootName = "QRX-ClassSetting";
// The attribute that holds the map key: an endpoint address or an interface number, in decimal
// digits as NumberFits expects.
constexpr const char* kKeyName = "number";

// Why a file could not be exported or imported: texts of the string table, in the interface's
// language.
constexpr UINT kIdsNoNumber = 64353;            // %s element path
constexpr UINT kIdsNumberTooLarge = 64354;      // %s element path, %s number
constexpr UINT kIdsUnexpectedElement = 64355;   // %s element name, %s element path
constexpr UINT kIdsOtherRoot = 64356;           // %s element name, %s root name
constexpr UINT kIdsNoRoot = 64357;              // %s root name
constexpr UINT kIdsKeyText = 64358;             // %u class, sub-class, protocol, vendor, product, release
constexpr UINT kIdsNoSelection = 64359;
constexpr UINT kIdsNoKey = 64360;
constexpr UINT kIdsNoEndpointList = 64361;
constexpr UINT kIdsElementNotMade = 64362;
constexpr UINT kIdsElementNotWritten = 64363;
constexpr UINT kIdsNoTempFile = 64364;
constexpr UINT kIdsNotWritten = 64365;
constexpr UINT kIdsNoDocument = 64366;
constexpr UINT kIdsNoDeviceSetting = 64367;
constexpr UINT kIdsNoInterfaceList = 64368;
constexpr UINT kIdsNoInterfaceSetting = 64369;
constexpr UINT kIdsNoDevice = 64370;
constexpr UINT kIdsTooLarge = 64371;
constexpr UINT kIdsNotXml = 64372;              // %s the parser's reason, %s offset
constexpr UINT kIdsNotClassSetting = 64373;
constexpr UINT kIdsOutOfMemory = 64374;
constexpr UINT kIdsNoDeviceEntry = 64375;       // %s codes
constexpr UINT kIdsNoInterfaceEntry = 64376;    // %u interface number, %s codes
constexpr UINT kIdsNotClassDevice = 64377;
constexpr UINT kIdsNotOpened = 64378;
constexpr UINT kIdsNotRead = 64379;

// The text of a string of the table, formatted with the arguments.
std::string Reason(UINT id, ...) {
  // The arguments are matched to the format by position and nothing checks them, so a call must
  // pass what the note beside the id lists, and strings as char pointers. A translated text has to
  // keep the same placeholders in the same order.
  const std::string format = pelmor::ui::LoadResourceString(id);
  va_list args;
  va_start(args, id);
  std::string text = pelmor::ui::FormatTextV(format.c_str(), args);
  va_end(args);
  return text;
}

// The six code leaves, in the order of a definition key.
enum CodeLeaf : std::size_t { kClassCode, kSubclassCode, kProtocolCode, kVendorId, kProductId, kReleaseNumber };
// ReadKey and WriteKey address these leaves by their CodeLeaf index, so the table and the enum
// must stay in step; swapping two entries here would exchange their values in the file.
constexpr LeafSchema kCodeLeaves[] = {
    UIntLeaf("ClassCode", 0), UIntLeaf("SubclassCode", 0), UIntLeaf("ProtocolCode", 0),
    UIntLeaf("VendorID", 0),  UIntLeaf("ProductID", 0),    UIntLeaf("ReleaseNumber", 0)};
// The one leaf of an endpoint element, hence index 0 in the SetString and GetString calls of
// WriteEndpoints and ReadEndpoints.
constexpr LeafSchema kEndpointNameLeaf[] = {StringLeaf("EndpointName", "")};

// A list of keyed children stored by key, a later element replacing an earlier one of the same
// key. An element without the key attribute fails the bind.
template <class T>
class KeyedChildren : public NodeCreatorRoot {
 public:
  using Map = std::map<std::uint32_t, ComPtr<T>>;
  bool Setup(Map* map) {
    // Keeps the address of the map, not a copy. The map is a member of the node that registers
    // this controller, so it must not be used after that node is gone.
    map_ = map;
    return true;
  }
  bool Complete() override { return true; }
  bool CreateFromElement(const xml::Node& element) override {
    // The test applies when there is an element to bind. CheckElement refuses an element without a
    // number earlier and with a reason; this bare false guards the binding itself.
    if (element && !element.Attribute(kKeyName)) return false;
    XmlCreateParam p{element, true};
    T* made = nullptr;
    if (!CreateXmlNode<T>(&made, parent_, &p)) return false;
    // Takes over the reference the creation handed out, so the node is released on the failure
    // path below. On success the map holds its own reference and this one goes on return.
    ComPtr<T> keep = ComPtr<T>::Attach(made);
    try {
      (*map_)[keep->Key()] = keep;
    } catch (const std::bad_alloc&) {
      // Running out of memory is turned into the false that the callers of the node code test for.
      return false;
    }
    return true;
  }

 protected:
  // Protected, so that an object is ended through its reference count and cannot be a local
  // variable or be deleted from outside. The node classes below do the same.
  ~KeyedChildren() = default;

 private:
  Map* map_ = nullptr;
};

template <class T>
bool RegisterKeyed(typename KeyedChildren<T>::Map* map, INodeController** out) {
  // The caller gets one reference to the controller and has to release it after registering.
  return RCObject2<KeyedChildren<T>, typename KeyedChildren<T>::Map*>::Create(out, map);
}

// The map's node of the key; with `create`, a new node on a new element appended to the
// owner's element when the key is absent.
template <class T>
bool FindOrCreateKeyed(std::map<std::uint32_t, ComPtr<T>>& map, const xml::Node& owner, std::uint32_t key, bool create,
                       T** out) {
  // The lookup comes first, so asking twice for one key gives the same node and does not append a
  // second element. The caller gets a reference of its own beside the map's.
  auto it = map.find(key);
  if (it != map.end()) {
    *out = ComPtr<T>(it->second).Detach();
    return true;
  }
  if (!create) return false;
  // An empty element in the parameter stands for a node still to be given one; the key goes along
  // so that the new element carries its number.
  XmlCreateParam p{xml::Node(), true};
  T* made = nullptr;
  if (!CreateXmlNode<T>(&made, owner, &p, key)) return false;
  ComPtr<T> keep = ComPtr<T>::Attach(made);
  try {
    // The map gets its own reference here, and the one from the creation is then detached to the
    // caller. If the insertion throws, the local pointer drops the node.
    map[key] = keep;
  } catch (const std::bad_alloc&) {
    return false;
  }
  *out = keep.Detach();
  return true;
}

// "EndpointNumber": an endpoint address (the key) and the name of its endpoint type.
class EndpointNumberBase : public XmlValuedNodeBase {
 public:
  const char* GetTagName() const override { return "EndpointNumber"; }
  const char* GetKeyAttributeName() const override { return kKeyName; }

 protected:
  ~EndpointNumberBase() = default;
  bool RegisterChildren() override { return RegisterLeaves(kEndpointNameLeaf); }
};

// The node classes, one per element and place in the tree.
class ClassSetting : public XmlClassBase {
 public:
  class Device;
  const char* GetTagName() const override { return kRootName; }
  // Borrowed, without a new reference: valid as long as the root lives. The getters of the other
  // single children work the same way.
  Device* GetDevice() const { return device_.Get(); }

 protected:
  ~ClassSetting() = default;
  bool RegisterChildren() override;

 private:
  ComPtr<Device> device_;
};

// Holds the codes of the device's definition and both forms of its content. Both children are
// registered whatever the class code is; the code decides which of them export fills and import
// reads.
class ClassSetting::Device : public XmlNodeBase {
 public:
  class SimpleDevice;
  class CompositeDevice;
  const char* GetTagName() const override { return "Device"; }
  SimpleDevice* GetSimpleDevice() const { return simple_.Get(); }
  CompositeDevice* GetCompositeDevice() const { return composite_.Get(); }

 protected:
  ~Device() = default;
  bool RegisterChildren() override;

 private:
  ComPtr<SimpleDevice> simple_;
  ComPtr<CompositeDevice> composite_;
};

class ClassSetting::Device::SimpleDevice : public XmlNodeBase {
 public:
  class EndpointNumber : public EndpointNumberBase {
   protected:
    ~EndpointNumber() = default;
  };
  using EndpointMap = std::map<std::uint32_t, ComPtr<EndpointNumber>>;
  const char* GetTagName() const override { return "SimpleDevice"; }
  EndpointMap& Endpoints() { return endpoints_; }

 protected:
  ~SimpleDevice() = default;
  bool RegisterChildren() override;

 private:
  EndpointMap endpoints_;
};

class ClassSetting::Device::CompositeDevice : public XmlNodeBase {
 public:
  class InterfaceNumber;
  using InterfaceMap = std::map<std::uint32_t, ComPtr<InterfaceNumber>>;
  const char* GetTagName() const override { return "CompositeDevice"; }
  InterfaceMap& Interfaces() { return interfaces_; }

 protected:
  ~CompositeDevice() = default;
  bool RegisterChildren() override;

 private:
  InterfaceMap interfaces_;
};

// "InterfaceNumber": the codes of an interface's definition and its endpoints.
class ClassSetting::Device::CompositeDevice::InterfaceNumber : public XmlValuedNodeBase {
 public:
  class EndpointNumber : public EndpointNumberBase {
   protected:
    ~EndpointNumber() = default;
  };
  using EndpointMap = std::map<std::uint32_t, ComPtr<EndpointNumber>>;
  const char* GetTagName() const override { return "InterfaceNumber"; }
  const char* GetKeyAttributeName() const override { return kKeyName; }
  EndpointMap& Endpoints() { return endpoints_; }

 protected:
  ~InterfaceNumber() = default;
  bool RegisterChildren() override;

 private:
  EndpointMap endpoints_;
};

using DeviceNode = ClassSetting::Device;
using SimpleDeviceNode = ClassSetting::Device::SimpleDevice;
using CompositeDeviceNode = ClassSetting::Device::CompositeDevice;
using InterfaceNumberNode = ClassSetting::Device::CompositeDevice::InterfaceNumber;

// std::addressof is needed because & on a ComPtr yields the raw interface pointer's address, as
// the creation calls in this code use it, and not the address of the ComPtr itself.
bool ClassSetting::RegisterChildren() { return RegisterSingle("Device", std::addressof(device_)); }

bool ClassSetting::Device::RegisterChildren() {
  // The code leaves are registered first and by the same table as in InterfaceNumber, which lets
  // ReadKey and WriteKey serve both node classes.
  return RegisterLeaves(kCodeLeaves) && RegisterSingle("SimpleDevice", std::addressof(simple_)) &&
         RegisterSingle("CompositeDevice", std::addressof(composite_));
}

bool ClassSetting::Device::SimpleDevice::RegisterChildren() {
  INodeController* c = nullptr;
  if (!RegisterKeyed<EndpointNumber>(&endpoints_, &c)) return false;
  RegisterChild("EndpointNumber", c);
  // Drops the reference from the creation; from here on the controller lives by the one the
  // registration keeps. The other keyed lists follow the same steps.
  c->Release();
  return true;
}

bool ClassSetting::Device::CompositeDevice::RegisterChildren() {
  INodeController* c = nullptr;
  if (!RegisterKeyed<InterfaceNumber>(&interfaces_, &c)) return false;
  RegisterChild("InterfaceNumber", c);
  c->Release();
  return true;
}

bool ClassSetting::Device::CompositeDevice::InterfaceNumber::RegisterChildren() {
  if (!RegisterLeaves(kCodeLeaves)) return false;
  INodeController* c = nullptr;
  if (!RegisterKeyed<EndpointNumber>(&endpoints_, &c)) return false;
  RegisterChild("EndpointNumber", c);
  c->Release();
  return true;
}

// Makes the root over the document: binds an existing tree, completing what is missing, or
// builds a new one with every single child at its default.
bool CreateClassSetting(ClassSetting** out, const xml::Document& document) {
  ClassSetting* made = nullptr;
  if (!CreateXmlRoot<ClassSetting>(&made, document)) return false;
  // Export and import use the device node without a null test, so a root that has none is refused
  // here and released.
  if (!made->GetDevice()) {
    made->Release();
    return false;
  }
  *out = made;
  return true;
}

// The endpoint, interface and interface-endpoint lists: the node of the key, made on a new
// element when asked and absent.
bool FindOrCreateEndpointNumber(SimpleDeviceNode& owner, std::uint32_t key, bool create,
                                SimpleDeviceNode::EndpointNumber** out) {
  // A plain function rather than the template, because WriteEndpoints takes it as an argument and
  // a template name alone would give it no type to deduce.
  return FindOrCreateKeyed(owner.Endpoints(), owner.Element(), key, create, out);
}
bool FindOrCreateInterfaceNumber(CompositeDeviceNode& owner, std::uint32_t key, bool create,
                                 InterfaceNumberNode** out) {
  return FindOrCreateKeyed(owner.Interfaces(), owner.Element(), key, create, out);
}
bool FindOrCreateInterfaceEndpointNumber(InterfaceNumberNode& owner, std::uint32_t key, bool create,
                                         InterfaceNumberNode::EndpointNumber** out) {
  return FindOrCreateKeyed(owner.Endpoints(), owner.Element(), key, create, out);
}

// ---------------------------------------------------------------------------------------------
// Checking a document before it is bound

enum class Kind { Device, Code, Simple, Composite, Interface, Endpoint, Name };

// Leading white space, an optional sign, digits: false when the digits exceed 32 bits.
bool NumberFits(std::string_view text) {
  // Tests the leading number and nothing after it: "12abc" passes, and so does a text without
  // digits.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The running value is at most 0xFFFFFFFF before each step, so the 64-bit product cannot
    // overflow. For "4294967296" it goes from 429496729 to 4294967296, which is over the limit,
    // and the text is refused; "4294967295" passes.
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  return true;
}

bool KindOfChild(Kind parent, const std::string& name, Kind* child) {
  // Compares with the table used for registering, so a code leaf added there is known to the check
  // as well.
  auto isCode = [&] {
    for (const auto& leaf : kCodeLeaves)
      if (name == leaf.name) return true;
    return false;
  };
  switch (parent) {
    case Kind::Device:
      // The comma operator stores the kind first and then makes true the returned value. On a
      // false return the child kind stays unset, and CheckElement does not read it.
      if (isCode()) return *child = Kind::Code, true;
      if (name == "SimpleDevice") return *child = Kind::Simple, true;
      if (name == "CompositeDevice") return *child = Kind::Composite, true;
      return false;
    case Kind::Simple:
      if (name == "EndpointNumber") return *child = Kind::Endpoint, true;
      return false;
    case Kind::Composite:
      if (name == "InterfaceNumber") return *child = Kind::Interface, true;
      return false;
    case Kind::Interface:
      if (isCode()) return *child = Kind::Code, true;
      if (name == "EndpointNumber") return *child = Kind::Endpoint, true;
      return false;
    case Kind::Endpoint:
      if (name == "EndpointName") return *child = Kind::Name, true;
      return false;
    // Values have no child elements, so whatever name is found below them is unknown, which
    // CheckElement reports instead of passing over.
    case Kind::Code:
    case Kind::Name:
      return false;
  }
  return false;
}

// Walks the tree under `element` (of the kind) against the format. The format is six levels
// deep and the walk does not enter an element the format does not have, so nesting cannot
// matter.
bool CheckElement(const xml::Node& element, Kind kind, const std::string& path, std::string* error) {
  // The two keyed kinds need a number that fits the 32-bit map key. It is checked before the
  // children, so the outermost problem is the one reported.
  if (kind == Kind::Endpoint || kind == Kind::Interface) {
    auto key = element.Attribute(kKeyName);
    if (!key) {
      *error = Reason(kIdsNoNumber, path.c_str());
      return false;
    }
    if (!NumberFits(*key)) {
      *error = Reason(kIdsNumberTooLarge, path.c_str(), key->c_str());
      return false;
    }
  }
  for (const xml::Node& child : element.Children()) {
    // Comments, white space and other text between elements have no bearing on the format.
    if (child.Type() != xml::NodeType::Element) continue;
    const std::string name = child.Name();
    Kind childKind;
    if (!KindOfChild(kind, name, &childKind)) {
      // A value holds text only; elsewhere an element the format does not have (a later
      // version's) is passed over with what it holds.
      if (kind != Kind::Code && kind != Kind::Name) continue;
      *error = Reason(kIdsUnexpectedElement, name.c_str(), path.c_str());
      return false;
    }
    // The path grows with the walk and ends up in the message, for example
    // "QRX-ClassSetting/Device/CompositeDevice/InterfaceNumber". The first problem found ends the
    // whole walk, so one reason is reported.
    if (!CheckElement(child, childKind, path + "/" + name, error)) return false;
  }
  // Code values are numbers and get the same 32-bit test as the keys; an endpoint name may be any
  // text.
  if (kind == Kind::Code && !NumberFits(element.Text())) {
    *error = Reason(kIdsNumberTooLarge, path.c_str(), element.Text().c_str());
    return false;
  }
  return true;
}

bool CheckDocument(const xml::Document& document, std::string* error) {
  xml::Node root;
  // Looks for the first element under the document, passing over comments and the like before it.
  // That element has to be the root; a different name is refused at once.
  for (const xml::Node& child : document.Root().Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    if (child.Name() != kRootName) {
      *error = Reason(kIdsOtherRoot, child.Name().c_str(), kRootName);
      return false;
    }
    root = child;
    break;
  }
  if (!root) {
    *error = Reason(kIdsNoRoot, kRootName);
    return false;
  }
  // A root without a "Device" passes: binding completes the tree with one at its defaults. If
  // there are several, each is checked.
  for (const xml::Node& child : root.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    if (child.Name() != "Device") continue;  // an element the format does not have
    if (!CheckElement(child, Kind::Device, std::string(kRootName) + "/Device", error)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

SpecKey ReadKey(const XmlNodeBase& node) {
  SpecKey key;
  // The check let values of up to 32 bits through, and the casts keep the low 8 bits here and the
  // low 16 bits of the three vendor fields. A class code of 256 is thus read as 0.
  key.classCode = static_cast<uint8_t>(node.GetUInt(kClassCode));
  key.subClass = static_cast<uint8_t>(node.GetUInt(kSubclassCode));
  key.protocol = static_cast<uint8_t>(node.GetUInt(kProtocolCode));
  key.vendorId = static_cast<uint16_t>(node.GetUInt(kVendorId));
  key.productId = static_cast<uint16_t>(node.GetUInt(kProductId));
  key.deviceRelease = static_cast<uint16_t>(node.GetUInt(kReleaseNumber));
  return key;
}

bool WriteKey(const XmlNodeBase& node, const SpecKey& key) {
  // Stops at the first leaf that cannot be set; the ones before it stay written, which does no
  // harm as the export then gives up the document.
  return node.SetUInt(kClassCode, key.classCode) && node.SetUInt(kSubclassCode, key.subClass) &&
         node.SetUInt(kProtocolCode, key.protocol) && node.SetUInt(kVendorId, key.vendorId) &&
         node.SetUInt(kProductId, key.productId) && node.SetUInt(kReleaseNumber, key.deviceRelease);
}

std::string KeyText(const SpecKey& key) {
  // The small fields are widened to unsigned because the text takes them as %u through variable
  // arguments.
  return Reason(kIdsKeyText, unsigned{key.classCode}, unsigned{key.subClass}, unsigned{key.protocol},
                unsigned{key.vendorId}, unsigned{key.productId}, unsigned{key.deviceRelease});
}

bool Fail(std::string* error, std::string text) {
  // The error place is optional, so callers can pass null through to here without testing it.
  if (error) *error = std::move(text);
  return false;
}

// The selected variation of a conjunction and its key; false when none can be had. `none` is
// set when the conjunction has neither candidates nor a selection.
bool SelectedWithKey(IClassInfo_Conjunction* conjunction, ComPtr<IClassInfo_Variation>* variation, SpecKey* key,
                     std::string* error) {
  // Here & applies to the ComPtr the caller passed and so gives the raw pointer's address. Callers
  // pass the ComPtr's own address with std::addressof for the same reason.
  if (!conjunction->GetSelectedVariation(&*variation))
    return Fail(error, Reason(kIdsNoSelection));
  // True with an empty variation means there are no candidates. The key is not set in that case,
  // so callers test the variation before using the key.
  if (!*variation) return true;
  ComPtr<IClassVendorSpecific> specific;
  if (!(*variation)->GetSpecific(&specific) || !specific->GetSpecKey(key))
    return Fail(error, Reason(kIdsNoKey));
  return true;
}

// Writes one "EndpointNumber" per endpoint address of the conjunction, named by the variation.
template <class Owner, class Finder>
bool WriteEndpoints(IClassInfo_Conjunction* conjunction, IClassInfo_Variation* variation, Owner& owner,
                    Finder findOrCreate, std::string* error) {
  ComPtr<IEnumEndpointAddresses> e;
  if (!conjunction->EnumEndpointAddresses(&e)) return Fail(error, Reason(kIdsNoEndpointList));
  for (;;) {
    EndpointAddress address = 0;
    // Any result other than S_OK ends the list, so a failing enumeration looks the same as its
    // end.
    if (e->Next(1, &address, nullptr) != S_OK) break;
    ComPtr<typename Owner::EndpointNumber> node;
    // The address itself is the key: IN endpoint 1, address 0x81, is stored under 129. An address
    // listed twice ends up in one element.
    if (!findOrCreate(owner, address, true, &node)) return Fail(error, Reason(kIdsElementNotMade));
    ComPtr<::IEndpointType> type;
    // An address without a type still gets its element, which then keeps the default name.
    if (variation && variation->GetEndpointType(address, &type)) {
      const char* name = type->GetDisplayName();
      if (name && !node->SetString(0, name)) return Fail(error, Reason(kIdsElementNotWritten));
    }
  }
  return true;
}

// Gives the variation the endpoint types named in the map: OUT endpoints 0 to 15, then IN
// endpoints 0 to 15; unknown names are skipped.
template <class Map>
void ReadEndpoints(Map& map, IClassVendorSpecific* specific, IClassInfo_Variation* variation) {
  for (unsigned direction = 0; direction < 2; ++direction) {
    for (unsigned number = 0; number < 16; ++number) {
      // For IN endpoint 1 this is 1 * 128 + 1 = 129, or 0x81, the key the export used. Keys that
      // are no endpoint address, such as 16 to 127 or those above 143, are not looked up and so
      // have no effect.
      const auto address = static_cast<EndpointAddress>(direction * 128 + number);
      auto it = map.find(address);
      if (it == map.end()) continue;
      std::string name;
      it->second->GetString(0, &name);
      ComPtr<::IEndpointType> type;
      // An unknown name leaves the address without a type and does not fail the import, so a
      // definition that lacks one type can still be used with the rest of the file.
      if (FindEndpointTypeByName(specific, name, &type)) variation->SetEndpointType(address, type.Get());
    }
  }
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text, std::string* error) {
  // A file for the user to keep and pass on: the mode of the file it replaces, or of a new file.
  pelmor::win::ReplacingFile file;
  // Open and Commit report success as 0, unlike the functions here that return true.
  if (file.Open(path.string(), "ucs", pelmor::win::SavedFileMode(path.c_str())) != 0)
    return Fail(error, Reason(kIdsNoTempFile));
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(file.Fd(), text.data() + done, text.size() - done);
    // A signal interrupted the write before any byte was taken; the same part is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write may take fewer bytes than offered, so the loop goes on from the count done. A result
    // of 0 counts as failure, since repeating it might not end.
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // Commit is called only if the whole text was written; otherwise the test stops before it, and
  // the half-written text is not put in place.
  if (!ok || file.Commit() != 0) return Fail(error, Reason(kIdsNotWritten));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool FindListedSpecific(SpecificList list, const SpecKey& key, IClassVendorSpecific** out) {
  // The first match in list order wins, and entries that are null or have no key are passed over.
  // Vendor, product and release matter for class 0xFF alone; other classes are matched by
  // sub-class and protocol. The definition is handed out with a reference for the caller.
  for (const auto& specific : list) {
    SpecKey k;
    if (specific && specific->GetSpecKey(&k) && SpecKeyEquals(k, key)) {
      *out = ComPtr<IClassVendorSpecific>(specific).Detach();
      return true;
    }
  }
  return false;
}

bool FindEndpointTypeByName(IClassVendorSpecific* specific, std::string_view name, ::IEndpointType** out) {
  std::vector<ComPtr<::IEndpointType>> types;
  // A null definition is allowed and simply has no types.
  if (!specific || !specific->EnumEndpointTypes(&types)) return false;
  for (const auto& type : types) {
    const char* display = type ? type->GetDisplayName() : nullptr;
    // The comparison is exact, upper and lower case included. Among types with the same display
    // name the first one is taken, so import cannot tell such types apart.
    if (display && name == display) {
      *out = ComPtr<::IEndpointType>(type).Detach();
      return true;
    }
  }
  return false;
}

bool ExportClassSettingText(IClassInfo_Device* device, std::string* text, std::string* error) {
  xml::Document document;
  ComPtr<ClassSetting> root;
  // The document is empty at this point, so this makes the root and its single children with
  // default values; the node pointers used below rely on that.
  if (!CreateClassSetting(&root, document)) return Fail(error, Reason(kIdsNoDocument));
  DeviceNode* node = root->GetDevice();

  ComPtr<IClassInfo_Conjunction> conjunction;
  if (!device || !device->GetConjunction(&conjunction)) return Fail(error, Reason(kIdsNoDeviceSetting));
  ComPtr<IClassInfo_Variation> variation;
  SpecKey key;
  if (!SelectedWithKey(conjunction.Get(), std::addressof(variation), &key, error)) return false;
  // Without any candidate the export still succeeds and gives a document holding the default
  // values.
  if (variation) {
    if (!WriteKey(*node, key)) return Fail(error, Reason(kIdsElementNotWritten));
    // Class code 0 at device level means that the interfaces define their own classes, so
    // endpoints are then written under the interfaces and not under the device.
    if (key.classCode != 0) {
      if (!WriteEndpoints(conjunction.Get(), variation.Get(), *node->GetSimpleDevice(), FindOrCreateEndpointNumber,
                          error))
        return false;
    } else {
      CompositeDeviceNode* composite = node->GetCompositeDevice();
      ComPtr<IEnumClassInfoInterfaces> e;
      if (!device->EnumInterfaces(&e)) return Fail(error, Reason(kIdsNoInterfaceList));
      for (;;) {
        IClassInfo_Interface* raw = nullptr;
        if (e->Next(1, &raw, nullptr) != S_OK) break;
        // The enumeration hands out a reference with each item; attaching it releases the item at
        // the end of the round and on each early return.
        ComPtr<IClassInfo_Interface> item = ComPtr<IClassInfo_Interface>::Attach(raw);
        ComPtr<InterfaceNumberNode> inode;
        if (!FindOrCreateInterfaceNumber(*composite, item->GetInterfaceNumber(), true, &inode))
          return Fail(error, Reason(kIdsElementNotMade));
        ComPtr<IClassInfo_Conjunction> ic;
        if (!item->GetConjunction(&ic)) return Fail(error, Reason(kIdsNoInterfaceSetting));
        ComPtr<IClassInfo_Variation> iv;
        SpecKey ikey;
        if (!SelectedWithKey(ic.Get(), std::addressof(iv), &ikey, error)) return false;
        if (!iv) continue;
        if (!WriteKey(*inode, ikey)) return Fail(error, Reason(kIdsElementNotWritten));
        if (!WriteEndpoints(ic.Get(), iv.Get(), *inode.Get(), FindOrCreateInterfaceEndpointNumber, error)) return false;
      }
    }
  }
  *text = document.SaveToString();
  return true;
}

bool ExportClassSetting(IClassInfo_Device* device, const std::filesystem::path& path, std::string* error) {
  std::string text;
  // The text is complete before the file is touched, so a setting that cannot be exported leaves
  // an existing file alone.
  if (!ExportClassSettingText(device, &text, error)) return false;
  return WriteFileAtomically(path, text, error);
}

bool ImportClassSettingText(IClassInfo_Device* device, std::string_view text, SpecificList deviceList,
                            SpecificList interfaceList, std::string* error) {
  if (!device) return Fail(error, Reason(kIdsNoDevice));
  // Repeats the limit of the file reader because this function can also be called directly with a
  // text.
  if (text.size() > kMaxClassSettingFileSize) return Fail(error, Reason(kIdsTooLarge));
  xml::ParseResult parsed;
  xml::Document document = xml::Document::FromString(text, &parsed);
  if (!parsed.ok)
    return Fail(error, Reason(kIdsNotXml, parsed.error.c_str(), std::to_string(parsed.offset).c_str()));
  // CheckDocument writes its reason without testing for null, while this function's error argument
  // may be null; hence the local string.
  std::string checkError;
  if (!CheckDocument(document, &checkError)) return Fail(error, checkError);
  ComPtr<ClassSetting> root;
  if (!CreateClassSetting(&root, document)) return Fail(error, Reason(kIdsNotClassSetting));
  DeviceNode* node = root->GetDevice();

  // The device is built afresh and takes the model's place only once everything was read.
  ComPtr<IClassInfo_Device> fresh;
  ComPtr<IClassInfo_Conjunction> conjunction;
  // Starts from the address of the target and no definition. The conjunction belongs to the new
  // device, so what is selected in it below moves with the device in the swap.
  if (!CreateClassInfoDevice(device->GetAddress(), nullptr, &fresh) || !fresh->GetConjunction(&conjunction))
    return Fail(error, Reason(kIdsOutOfMemory));

  const SpecKey key = ReadKey(*node);
  ComPtr<IClassVendorSpecific> specific;
  // Both lists come from the caller. A definition that is not listed fails the import, with the
  // codes named in the message, as endpoint types can be found only through their definition.
  if (!FindListedSpecific(deviceList, key, &specific))
    return Fail(error, Reason(kIdsNoDeviceEntry, KeyText(key).c_str()));
  ComPtr<IClassInfo_Variation> variation;
  if (!FindOrAddVariation(conjunction.Get(), specific.Get(), &variation) || !conjunction->SelectVariation(variation.Get()))
    return Fail(error, Reason(kIdsOutOfMemory));

  if (key.classCode != 0) {
    ReadEndpoints(node->GetSimpleDevice()->Endpoints(), specific.Get(), variation.Get());
  } else {
    CompositeDeviceNode::InterfaceMap& interfaces = node->GetCompositeDevice()->Interfaces();
    // Takes the interfaces in ascending number. An interface number is one byte, so a larger key
    // in the file, 300 for example, is not reached.
    for (unsigned number = 0; number < 256; ++number) {
      auto it = interfaces.find(number);
      if (it == interfaces.end()) continue;
      InterfaceNumberNode* inode = it->second.Get();
      const SpecKey ikey = ReadKey(*inode);
      ComPtr<IClassVendorSpecific> ispec;
      // One interface without a listed definition refuses the whole file; the interfaces already
      // read go away with the unfinished device.
      if (!FindListedSpecific(interfaceList, ikey, &ispec))
        return Fail(error, Reason(kIdsNoInterfaceEntry, number, KeyText(ikey).c_str()));
      ComPtr<IClassInfo_Interface> item;
      ComPtr<IClassInfo_Conjunction> ic;
      ComPtr<IClassInfo_Variation> iv;
      if (!CreateClassInfoInterface(static_cast<BYTE>(number), ispec.Get(), &item) ||
          !fresh->SetInterface(static_cast<BYTE>(number), item.Get()) || !item->GetConjunction(&ic) ||
          !CreateClassInfoVariation(ispec.Get(), &iv) || !ic->AddVariation(iv.Get()) || !ic->SelectVariation(iv.Get()))
        return Fail(error, Reason(kIdsOutOfMemory));
      ReadEndpoints(inode->Endpoints(), ispec.Get(), iv.Get());
    }
  }
  // The last step and the first that changes the caller's device, which is marked modified by it.
  // The former content moves into the local device and is released on return.
  if (!SwapClassInfoDeviceContent(device, fresh.Get())) return Fail(error, Reason(kIdsNotClassDevice));
  return true;
}

bool ImportClassSetting(IClassInfo_Device* device, const std::filesystem::path& path, SpecificList deviceList,
                        SpecificList interfaceList, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return Fail(error, Reason(kIdsNotOpened));
  std::string text;
  char buffer[65536];
  while (in) {
    // The last read usually comes up short and sets the stream's end and fail flags, yet gcount
    // still tells how many bytes arrived. A file of 100000 bytes gives 65536 and then 34464, both
    // appended before the loop condition is tested.
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested per block, so an oversized file is given up at most one buffer past the limit and is
    // not read whole into memory.
    if (text.size() > kMaxClassSettingFileSize) return Fail(error, Reason(kIdsTooLarge));
  }
  // Reaching the end also stops the loop; the bad flag is what tells a real read error from it.
  if (in.bad()) return Fail(error, Reason(kIdsNotRead));
  return ImportClassSettingText(device, text, deviceList, interfaceList, error);
}

}  // namespace UsbDB
