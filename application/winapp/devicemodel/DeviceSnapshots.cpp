// The device, configuration, interface-set, interface and endpoint snapshots with their routing
// of requests and endpoint data, endpoint lookups, learning operations and information trees.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "application/winapp/devicemodel/RequestDecoding.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace UsbDB {

namespace {

using DescParse::IClassVendorSpecific;
using SpecPtr = ComPtr<IClassVendorSpecific>;

// Label passed with a number to each ReportInternalError call below, where a request reaches an
// object that does not serve its recipient.
constexpr const char* kSource = "UsbDeviceClassSS.cpp";

// The low five bits of the first setup byte (bmRequestType) name the recipient: 0 device, 1
// interface, 2 endpoint, 3 other. Direction and request type are dropped, so 0x21 and 0xA1 both
// give 1.
BYTE Recipient(const RequestRecord& r) { return r.setup[0] & 0x1F; }
// Packs the first two setup bytes with bRequest on top. A standard GET_DESCRIPTOR, bytes 80 06,
// becomes 0x0680.
uint16_t RequestKeyOf(const RequestRecord& r) { return static_cast<uint16_t>(r.setup[0] | (r.setup[1] << 8)); }

// Information-tree helpers.
bool TitledNode(IUsbSetupTreeNode** slot, const char* title) {
  // An existing node is kept and only renamed; one is created when the slot is empty. False
  // therefore means that the creation failed, which callers report as E_OUTOFMEMORY.
  if (!*slot && !CreateUsbSetupTreeNode(0, slot)) return false;
  (*slot)->SetName(pelmor::Utf8ToUtf16(title).c_str());
  return true;
}
void AddRow(IUsbSetupTreeNode* node, const char* label, const std::string& value) {
  node->AddValue(pelmor::Utf8ToUtf16(label).c_str(), pelmor::Utf8ToUtf16(value).c_str(), nullptr, nullptr);
}
std::string Word1(const char* word, uint32_t value) {
  std::string out;
  DescParse::EvaluateExpressionWithArg(&out, word, value);
  return out;
}
// The expression's arguments go in as (value, class), because the same subclass or protocol number
// means different things in different classes; see AddClassRows.
std::string Word2(const char* word, uint32_t first, uint32_t second) {
  std::string out;
  DescParse::EvaluateExpressionWithArgs(&out, word, first, second);
  return out;
}
std::string Number(unsigned value) { return std::to_string(value); }
void AddClassRows(IUsbSetupTreeNode* node, BYTE cls, BYTE sub, BYTE protocol) {
  AddRow(node, "Class", Word1("@class_string", cls));
  AddRow(node, "Sub class", Word2("@subclass_string", sub, cls));
  AddRow(node, "Protocol", Word2("@protocol_string", protocol, cls));
}
// An endpoint filter counts only when its number bits are set. 0x81 selects one endpoint, while
// 0x00 and 0x80 both mean no filter, so endpoint 0 cannot be filtered for.
bool FilterOn(BYTE filter) { return (filter & 0x0F) != 0; }
// Compares direction (bit 7) and endpoint number (bits 0 to 3) and ignores bits 4 to 6: 0x91 and
// 0x81 are the same endpoint here, 0x01 and 0x81 are not. EndpointList::Find is stricter and wants
// the whole byte equal.
bool SameEndpoint(BYTE a, BYTE b) { return (a & 0x8F) == (b & 0x8F); }

// ---------------------------------------------------------------------------------------------
// Endpoint

class UsbEndpointSS : public RCObjectRootEx<RCObjectMultiThreadModel>,
                      public IUsbEndpoint,
                      public IEndpointDesc,
                      public IUsbEndpointInfo {
 public:
  struct Param {
    BYTE address;
    int32_t type;
    uint16_t perMicroframe;
  };
  bool Setup(const Param& p) {
    address_ = p.address;
    type_ = p.type;
    perMicroframe_ = p.perMicroframe;
    return true;
  }
  // Accepts recipients 2 and 3 only. Device and interface requests should have been handled
  // further up, so their arrival is reported as an internal error; reserved recipients (4 and up)
  // are refused silently.
  bool RouteRequest(IClassVendorSpecific* parentSpec, RequestRecord& record) override {
    const BYTE recipient = Recipient(record);
    if (recipient == 2 || recipient == 3) return RunRequestParser(parentSpec, record);
    if (recipient <= 1) ReportInternalError(kSource, 2284);
    return false;
  }
  // Returns 0 when the parser produced a result and 1 when there is no parser or nothing was
  // decoded. Text and tree are written only on success, so after a 1 the caller's slots are as
  // they were.
  int32_t RouteEndpointData(IClassVendorSpecific* parentSpec, EndpointDataRecord& record) override {
    if (!parentSpec) return 1;
    CmdStructAnalyzeContext context{record.walker, record.address, record.owner, nullptr, nullptr};
    StringListSource strings(record.strings);
    DescParse::ContentsNodePtr root;
    ComPtr<DescParse::IParseResult> result;
    const bool ok = parentSpec->AnalyzeCommand(&context, &strings, record.tree ? &root : nullptr, &result);
    // AnalyzeCommand may leave objects in the context. They are released before the success test
    // so that the failure return does not leak them.
    if (context.data) context.data->Release();
    if (context.second) context.second->Release();
    if (!ok || !result) return 1;
    if (record.text) {
      BSTR text = pelmor::AllocBstr(result->GetText() ? result->GetText() : "");
      // The slot's previous string is freed before it is replaced, so *record.text must hold null
      // or a valid BSTR on entry.
      if (*record.text) SysFreeString(*record.text);
      *record.text = text;
    }
    if (record.tree && root) {
      ComPtr<IUsbSetupTreeNode> node;
      // The old tree is released only after the new node exists; if the conversion fails, the slot
      // keeps its earlier content and the call still returns 0.
      if (DescParse::MakeSetupTreeNode(*root, &node)) {
        if (*record.tree) (*record.tree)->Release();
        *record.tree = node.Detach();
      }
    }
    return 0;
  }
  BYTE* GetAddress(BYTE* out) override {
    *out = address_;
    return out;
  }
  int32_t GetAttributes() override { return type_.load(); }
  bool GetEndpointInfo(IUsbEndpointInfo** out) override {
    // Hands out another interface of this same object, so the count is raised first and the caller
    // owns one reference.
    static_cast<IUsbEndpoint*>(this)->AddRef();
    *out = static_cast<IUsbEndpointInfo*>(this);
    return true;
  }
  HRESULT BuildInfoTree(std::uintptr_t, IUsbSetupTreeNode** tree) override {
    if (!TitledNode(tree, "Endpoint information")) return E_OUTOFMEMORY;
    AddRow(*tree, "Endpoint No.", Number(address_ & 0x0F));
    AddRow(*tree, "Direction", (address_ & 0x80) ? "IN" : "OUT");
    std::string type;
    DescParse::EvaluateExpressionWithArg(&type, "@list(USB_TRANSFER_TYPE_LIST)", static_cast<uint32_t>(type_.load()));
    AddRow(*tree, "Transfer type", type);
    return S_OK;
  }
  bool GetEndpointDesc(IEndpointDesc** out) override {
    static_cast<IUsbEndpoint*>(this)->AddRef();
    *out = static_cast<IEndpointDesc*>(this);
    return true;
  }
  // Changes the transfer type in place, so callers already holding this endpoint see the new type
  // on their next GetAttributes.
  bool SetValue(int32_t type) override {
    type_.store(type);
    return true;
  }
  std::uint16_t GetTransactionsPerMicroframe() override { return perMicroframe_; }

 private:
  BYTE address_ = 0;
  std::atomic<int32_t> type_{kTransferUnknown};
  uint16_t perMicroframe_ = 1;
};


bool MakeEndpoint(BYTE address, int32_t type, uint16_t perMicroframe, IUsbEndpoint** out) {
  return RCObject2<UsbEndpointSS, UsbEndpointSS::Param>::Create(out, UsbEndpointSS::Param{address, type, perMicroframe});
}

// The default control endpoint of every device: one object for the process.
IEndpointDesc* DefaultControlEndpointDesc() {
  // The function-local static is initialised once, even with concurrent first callers, and its
  // reference is kept for the life of the process. Each call then adds a reference of its own
  // through GetEndpointDesc, which the caller must release.
  static IUsbEndpoint* endpoint = [] {
    IUsbEndpoint* e = nullptr;
    MakeEndpoint(0, kTransferControl, 1, &e);
    return e;
  }();
  IEndpointDesc* desc = nullptr;
  if (endpoint) endpoint->GetEndpointDesc(&desc);
  return desc;
}

// ---------------------------------------------------------------------------------------------
// Endpoint lists: appended to while others read them. Readers take counted copies under the lock.

class EndpointList {
 public:
  // Swaps, so the caller's vector loses its content. It takes no lock and is meant for Setup,
  // before the owning object is handed to anyone else.
  void Assign(std::vector<ComPtr<IUsbEndpoint>>& from) { list_.swap(from); }
  // The copy lets callers walk the endpoints and call into them without holding the lock. An
  // endpoint appended meanwhile is missed, but those in the copy stay alive through their counted
  // pointers.
  std::vector<ComPtr<IUsbEndpoint>> Snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    return list_;
  }
  // The first endpoint whose address byte equals `address` exactly.
  ComPtr<IUsbEndpoint> Find(BYTE address) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& e : list_) {
      BYTE a = 0;
      if (*e->GetAddress(&a) == address) return e;
    }
    return nullptr;
  }
  // Search and append happen under one lock, so two threads that learn the same new address cannot
  // both add it. An endpoint made here gets one transaction per microframe. Without `create`, an
  // unknown address changes nothing and returns false.
  bool SetType(BYTE address, int32_t type, bool create) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& e : list_) {
      BYTE a = 0;
      if (*e->GetAddress(&a) == address) return e->SetValue(type);
    }
    if (!create) return false;
    ComPtr<IUsbEndpoint> made;
    if (!MakeEndpoint(address, type, 1, &made)) return false;
    try {
      list_.push_back(made);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Finds the first endpoint, in list order, with the wanted direction and transfer type. Any
  // nonzero `in` means IN: address 0x82 gives (0x82 >> 7) & 1 = 1 and matches, 0x02 gives 0 and
  // does not.
  bool FindEndpoint(int32_t in, int32_t type, IUsbEndpointInfo** out) {
    for (const auto& e : Snapshot()) {
      BYTE a = 0;
      if (((*e->GetAddress(&a) >> 7) & 1) == (in ? 1 : 0) && e->GetAttributes() == type) return e->GetEndpointInfo(out);
    }
    return false;
  }
  // Uses the masked comparison, so stray bits 4 to 6 in the address do not matter. An address that
  // is not listed gives kTransferUnknown, the same answer as an endpoint whose type has not been
  // learned.
  int32_t Attributes(BYTE address) {
    for (const auto& e : Snapshot()) {
      BYTE a = 0;
      if (SameEndpoint(*e->GetAddress(&a), address)) return e->GetAttributes();
    }
    return kTransferUnknown;
  }

 private:
  std::mutex lock_;
  std::vector<ComPtr<IUsbEndpoint>> list_;
};

// ---------------------------------------------------------------------------------------------
// Interface

class UsbInterfaceSS : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbInterface, public IUsbInterfaceInfo {
 public:
  struct Param {
    BYTE number;
    BYTE alternate;
    ClassCodes codes;
    IClassVendorSpecific* specific;
    IExternalRequstDecoder* decoder;
    int32_t key;
    std::vector<ComPtr<IUsbEndpoint>>* endpoints;
  };
  bool Setup(const Param& p) {
    number_ = p.number;
    alternate_ = p.alternate;
    codes_ = p.codes;
    spec_ = SpecPtr(p.specific);
    decoder_ = ComPtr<IExternalRequstDecoder>(p.decoder);
    key_ = p.key;
    // Takes the vector's content by swap, so the list that the creator passed in is empty
    // afterwards.
    endpoints_.Assign(*p.endpoints);
    return true;
  }
  bool RouteRequest(IClassVendorSpecific*, RequestRecord& outer) override {
    RequestRecord record = outer;  // the joined data serves this interface's runs only
    // Holds the joined data until Route has finished, because record.data is only a plain pointer
    // into it. Extended data is read only when there is a walker to find further transactions
    // with.
    ComPtr<IEnum_DevwalkDataByte> joined;
    if (record.walker &&
        ReadExtendedRequestData(record.data, spec_.Get(), record.setup, record.walker, record.endpoints, &joined))
      record.data = joined.Get();
    const bool decoded = Route(record);
    // The text is the one field copied back, whether or not decoding succeeded. Tree output needs
    // no such step, since both records point at the same tree slot.
    outer.text = std::move(record.text);
    return decoded;
  }
  int32_t RouteEndpointData(IClassVendorSpecific*, EndpointDataRecord& record) override {
    ComPtr<IUsbEndpoint> e = endpoints_.Find(record.address);
    // An endpoint this interface does not have gives 1, which tells the parent to try its next
    // child.
    if (!e) return 1;
    // The endpoint hands the owner on to the parser's context, so it must be set before the call
    // below.
    record.owner = this;
    return e->RouteEndpointData(spec_.Get(), record);
  }
  BYTE GetInterfaceNumber() override { return number_; }
  // Answers from the parser's key, not from codes_, and fails when there is no parser or it has no
  // key. The information tree shows codes_, so the two can differ.
  bool GetClassCodes(ClassCodes* out) override {
    DescParse::SpecKey key;
    if (!spec_ || !spec_->GetSpecKey(&key)) return false;
    *out = ClassCodes{key.classCode, key.subClass, key.protocol};
    return true;
  }
  // Returns 0 when a filter is on and an endpoint matched, 1 when none matched or no filter is on,
  // and a negative code on failure. The tree is filled even for 1, so the parent decides whether
  // to keep it; see AddChildInfo.
  int32_t BuildInfoTree(BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode** tree) override {
    if (!TitledNode(tree, "Interface information")) return E_OUTOFMEMORY;
    AddRow(*tree, "Interface No.", Number(number_));
    AddRow(*tree, "Alternate No.", Number(alternate_));
    AddClassRows(*tree, codes_.classCode, codes_.subClass, codes_.protocol);
    for (const auto& e : endpoints_.Snapshot()) {
      BYTE a = 0;
      const bool match = SameEndpoint(*e->GetAddress(&a), filter);
      if (FilterOn(filter) && !match) continue;
      ComPtr<IUsbSetupTreeNode> child;
      if (e->BuildInfoTree(pass, &child) == S_OK && child) (*tree)->AppendNode(child.Get());
      // With a filter on, only the first matching endpoint is shown, and 0 reports the match even
      // if its child node could not be built.
      if (FilterOn(filter)) return 0;
    }
    return FilterOn(filter) ? 1 : 0;
  }
  bool GetEndpointDesc(BYTE address, IEndpointDesc** out) override {
    ComPtr<IUsbEndpoint> e = endpoints_.Find(address);
    return e && e->GetEndpointDesc(out);
  }
  bool SetEndpointType(BYTE address, int32_t type, bool create) override {
    return endpoints_.SetType(address, type, create);
  }
  bool FindEndpoint(std::int32_t in, std::int32_t type, IUsbEndpointInfo** out) override {
    return out && endpoints_.FindEndpoint(in, type, out);
  }
  std::int32_t GetEndpointAttributes(std::uint8_t address) override { return endpoints_.Attributes(address); }

 private:
  bool Route(RequestRecord& record) {
    if (decoder_) {
      // An external decoder goes first: if it names a table for this interface key and setup
      // packet and that table decodes the request, the class parser is not asked. Otherwise normal
      // routing follows.
      const char* table = decoder_->GetRequestTableName(static_cast<uint32_t>(key_), record.setup);
      if (table && RunNamedTable(table, record)) return true;
    }
    switch (Recipient(record)) {
      case 0:
        ReportInternalError(kSource, 1828);
        return false;
      case 1:
        return RunRequestParser(spec_.Get(), record);
      case 3:
        // For recipient 3 the class parser gets the first try; if it fails, the request is treated
        // like an endpoint request.
        if (RunRequestParser(spec_.Get(), record)) return true;
        [[fallthrough]];
      case 2: {
        // The low byte of wIndex carries the endpoint address, direction bit included. A request
        // with 0x81 there finds the IN endpoint 1 and not the OUT endpoint 0x01.
        ComPtr<IUsbEndpoint> e = endpoints_.Find(record.setup[4]);
        return e && e->RouteRequest(spec_.Get(), record);
      }
      default:
        return false;
    }
  }

  BYTE number_ = 0;
  BYTE alternate_ = 0;
  ClassCodes codes_;
  SpecPtr spec_;
  ComPtr<IExternalRequstDecoder> decoder_;
  int32_t key_ = 0;
  EndpointList endpoints_;
};

// ---------------------------------------------------------------------------------------------
// Interface set

class UsbInterfaceSetSS : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbInterfaceSet {
 public:
  struct Param {
    int32_t number;
    IUsbInterface* current;
  };
  bool Setup(const Param& p) {
    number_ = p.number;
    current_ = ComPtr<IUsbInterface>(p.current);
    return true;
  }
  bool RouteRequest(IClassVendorSpecific* specific, RequestRecord& record) override {
    const BYTE recipient = Recipient(record);
    if (recipient == 0) {
      ReportInternalError(kSource, 1739);
      return false;
    }
    // Only interface and endpoint requests go down to the current setting; recipient 3 and the
    // reserved values return false here.
    if ((recipient == 1 || recipient == 2) && current_) return current_->RouteRequest(specific, record);
    return false;
  }
  int32_t RouteEndpointData(IClassVendorSpecific* specific, EndpointDataRecord& record) override {
    return current_ ? current_->RouteEndpointData(specific, record) : 1;
  }
  int32_t GetInterfaceNumber() override { return number_; }
  bool GetClassCodes(ClassCodes* out) override { return current_ && current_->GetClassCodes(out); }
  int32_t BuildInfoTree(BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode** tree) override {
    return current_ ? current_->BuildInfoTree(filter, pass, tree) : 1;
  }
  bool GetEndpointDesc(BYTE address, IEndpointDesc** out) override {
    return current_ && current_->GetEndpointDesc(address, out);
  }
  bool SetEndpointType(BYTE address, int32_t type, bool create) override {
    return current_ && current_->SetEndpointType(address, type, create);
  }

 private:
  int32_t number_ = 0;
  ComPtr<IUsbInterface> current_;
};

// Children in ascending number: first 0 wins, a negative answer is remembered, else 1.
template <class Map>
int32_t RouteDataToChildren(const Map& children, IClassVendorSpecific* specific, EndpointDataRecord& record) {
  int32_t remembered = 1;
  for (const auto& [number, child] : children) {
    const int32_t r = child->RouteEndpointData(specific, record);
    if (r == 0) return 0;
    if (r < 0) remembered = r;
  }
  return remembered;
}

// A configuration's or simple device's children under the filter rule.
template <class Map>
void AddChildInfo(const Map& children, BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode* node) {
  for (const auto& [number, child] : children) {
    ComPtr<IUsbSetupTreeNode> sub;
    const int32_t r = child->BuildInfoTree(filter, pass, &sub);
    // A result of 1 means "no matching endpoint", which excludes a child only while a filter is
    // on. With filter 0x81, an interface holding only 0x02 returns 1 and is dropped; with filter 0
    // it also returns 1 but is kept. Negative results are dropped either way.
    if (sub && (r == 0 || (r == 1 && !FilterOn(filter)))) node->AppendNode(sub.Get());
  }
}

// ---------------------------------------------------------------------------------------------
// Configuration

class UsbConfigurationSS : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbConfiguration {
 public:
  struct Param {
    BYTE type;
    BYTE value;
    const std::map<BYTE, ComPtr<IUsbInterfaceSet>>* sets;
  };
  bool Setup(const Param& p) {
    type_ = p.type;
    value_ = p.value;
    try {
      sets_ = *p.sets;
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Class 7 is printer and 0xFF is vendor specific, which counts for neither side; sets without
    // class codes are skipped. Classes {7, 0xFF} give a printer-only configuration, {7, 8} and
    // {0xFF} alone do not.
    int printers = 0, others = 0;
    for (const auto& [number, set] : sets_) {
      ClassCodes codes;
      if (!set->GetClassCodes(&codes)) continue;
      if (codes.classCode == 7)
        ++printers;
      else if (codes.classCode != 0xFF)
        ++others;
    }
    printerOnly_ = printers > 0 && others == 0;
    return true;
  }
  bool RouteRequest(IClassVendorSpecific* specific, RequestRecord& record) override {
    switch (Recipient(record)) {
      case 0:
        ReportInternalError(kSource, 1543);
        return false;
      case 1: {
        // Interface requests carry the interface number in the low byte of wIndex.
        BYTE key = record.setup[4];
        // The printer class request GET_DEVICE_ID (bytes A1 00) is the exception: it puts the
        // interface in the high byte of wIndex and the alternate setting in the low one. With
        // setup[4] = 0 and setup[5] = 1 the target is interface 1; reading the low byte would pick
        // interface 0.
        if (printerOnly_ && RequestKeyOf(record) == 0x00A1) key = record.setup[5];
        for (const auto& [number, set] : sets_) {
          if (set->GetInterfaceNumber() != key) continue;
          if (set->RouteRequest(specific, record)) return true;
          // Normally the set with the matching number decides alone. In a printer-only
          // configuration the search goes on to later sets with the same number.
          if (!printerOnly_) return false;
        }
        return false;
      }
      case 2:
      case 3:
        // An endpoint request does not name its interface, so each set is tried until one decodes
        // it.
        for (const auto& [number, set] : sets_)
          if (set->RouteRequest(specific, record)) return true;
        return false;
      default:
        return false;
    }
  }
  int32_t RouteEndpointData(IClassVendorSpecific* specific, EndpointDataRecord& record) override {
    return RouteDataToChildren(sets_, specific, record);
  }
  int32_t BuildInfoTree(BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode** tree) override {
    if (!TitledNode(tree, "Configuration information")) return E_OUTOFMEMORY;
    AddRow(*tree, "Config. No.", Number(value_));
    AddChildInfo(sets_, filter, pass, *tree);
    return 0;
  }
  bool GetEndpointDesc(BYTE address, IEndpointDesc** out) override {
    for (const auto& [number, set] : sets_)
      if (set->GetEndpointDesc(address, out)) return true;
    return false;
  }
  bool SetEndpointType(BYTE address, int32_t type) override {
    // Two passes: the first only updates an endpoint that some set already has, the second lets a
    // set create it. In a single creating pass, the first set would gain a duplicate of an
    // endpoint that belongs to a later one.
    for (bool create : {false, true})
      for (const auto& [number, set] : sets_)
        if (set->SetEndpointType(address, type, create)) return true;
    return false;
  }
  BYTE GetConfigurationValue() override { return value_; }
  bool printerOnly() const { return printerOnly_; }

 private:
  BYTE type_ = 2;
  BYTE value_ = 0;
  std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets_;
  bool printerOnly_ = false;
};

// ---------------------------------------------------------------------------------------------
// Devices

class UsbDeviceSS_Base : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDevice, public IEndpointCollection {
 public:
  HRESULT DecodeRequest(IEnum_DevwalkDataByte* data, ITransactionWalker* walker, BSTR* text,
                        IUsbSetupContentsTree** tree) override {
    if (text) *text = nullptr;
    if (tree) *tree = nullptr;
    BYTE setup[8];
    // Reading the setup bytes moves the enumerator on, so it is rewound below before the data is
    // decoded.
    if (!ReadSetupBytes(data, setup)) return E_FAIL;
    RewindTransferData(data);
    // Must live until Finish returns, because `data` may point into it without owning a reference.
    ComPtr<IEnum_DevwalkDataByte> joined;
    if (walker && ReadExtendedRequestData(data, spec_.Get(), setup, walker, this, &joined)) data = joined.Get();
    return Finish(setup, data, walker, text, tree);
  }
  HRESULT DecodeSetup(IDataChunkEnumerator* stages, BSTR* text, IUsbSetupContentsTree** tree) override {
    if (text) *text = nullptr;
    if (tree) *tree = nullptr;
    BYTE setup[8];
    ComPtr<IEnum_DevwalkDataByte> data;
    if (!CreateStageTransferData(stages, &data, setup)) return E_FAIL;
    // There is no walker here, only the given stages, so neither the device nor its interfaces
    // look for extended data.
    return Finish(setup, data.Get(), nullptr, text, tree);
  }
  // Unlike the two methods above, this does not clear *text, which the endpoint frees before
  // writing. The caller must pass a slot holding null or a valid BSTR.
  HRESULT DecodeEndpointData(ITransactionWalker* walker, BYTE address, BSTR* text,
                             IUsbSetupContentsTree** tree) override {
    if (tree) *tree = nullptr;
    ComPtr<IUsbSetupTreeNode> node;
    EndpointDataRecord record{walker, address, nullptr, strings_.Get(), tree ? &node : nullptr, text};
    const int32_t r = DecodeEndpoint(record);
    // The routing result doubles as the HRESULT: 1 is S_FALSE, meaning no child decoded the data,
    // and a negative value is an error. *tree is null in both cases.
    if (r != 0) return r;
    if (tree) {
      const std::u16string shown(text && *text ? pelmor::BstrView(*text) : std::u16string_view());
      // The parser may give text without a tree. An empty node is then made, so a successful call
      // still returns a tree, titled with the text.
      if (!node && !CreateUsbSetupTreeNode(0, &node)) return E_OUTOFMEMORY;
      node->SetName(shown.c_str());
      if (!CreateUsbSetupContentsTree(node.Get(), shown.c_str(), tree)) return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  bool GetEndpointDesc(ULONG, BYTE address, IEndpointDesc** out) override { return BaseEndpointDesc(address, out); }
  int32_t GetSpeed() override { return speed_.load(); }
  bool SetSpeedAndEndpointType(int32_t speed, BYTE, int32_t) override {
    speed_.store(speed);
    return true;
  }
  std::uint8_t FindEndpointNumber(std::int32_t, std::int32_t) override { return 0; }

  // Routing hooks for subclasses. The defaults suit a device without known children: requests go
  // straight to BaseDecode, and endpoint data is reported as not decoded (1).
  virtual bool DecodeForRecipient(RequestRecord& record) { return BaseDecode(record); }
  virtual int32_t DecodeEndpoint(EndpointDataRecord&) { return 1; }

 protected:
  // Last stage of request decoding, from specific to general: the device's own parser for
  // recipients 0 and 3, then the default class entry, then the generic decoder for unknown
  // requests. Recipients 1 and 2 skip the first step, since the device parser was already offered
  // to the children.
  bool BaseDecode(RequestRecord& record) {
    const BYTE recipient = Recipient(record);
    bool decoded = false;
    if (recipient == 0) {
      const uint16_t key = RequestKeyOf(record);
      // GET_DESCRIPTOR (bytes 80 06) and SET_DESCRIPTOR (00 07) to the device have decoders of
      // their own, whose answer is final: on failure none of the fallbacks below is tried.
      if (key == 0x0680) return DecodeDescriptorRequest(record, "StdReq_GetDescriptor");
      if (key == 0x0700) return DecodeDescriptorRequest(record, "StdReq_SetDescriptor");
      decoded = RunRequestParser(spec_.Get(), record);
    } else if (recipient == 3) {
      decoded = RunRequestParser(spec_.Get(), record);
    }
    if (!decoded) {
      SpecPtr fallback = DefaultClassEntry();
      decoded = RunRequestParser(fallback.Get(), record);
    }
    if (!decoded) decoded = DecodeUnknownRequest(record);
    return decoded;
  }
  static bool BaseEndpointDesc(BYTE address, IEndpointDesc** out) {
    // Matches 0x00 and 0x80, both directions of endpoint 0, and refuses all other endpoint
    // numbers.
    if ((address & 0x0F) != 0 || !out) return false;
    *out = DefaultControlEndpointDesc();
    return *out != nullptr;
  }
  void DeviceRows(IUsbSetupTreeNode* node, BYTE cls, BYTE sub, BYTE protocol) { AddClassRows(node, cls, sub, protocol); }

  // Holds -1 until a speed is set. It is atomic because SetSpeedAndEndpointType may run while
  // other threads ask for the speed.
  std::atomic<int32_t> speed_{-1};
  ComPtr<IStringDescList> strings_;
  SpecPtr spec_;

 private:
  HRESULT Finish(const BYTE* setup, IEnum_DevwalkDataByte* data, ITransactionWalker* walker, BSTR* text,
                 IUsbSetupContentsTree** tree) {
    ComPtr<IUsbSetupTreeNode> root;
    RequestRecord record;
    record.setup = setup;
    record.data = data;
    record.strings = strings_.Get();
    record.walker = walker;
    record.endpoints = this;
    record.tree = tree ? &root : nullptr;
    // The result is not used: an undecoded request still returns S_OK, with whatever text was
    // gathered and with *tree left null if no root node was made.
    DecodeForRecipient(record);
    if (tree && root) {
      root->SetName(pelmor::Utf8ToUtf16(pelmor::ui::LoadResourceString(kIdsRequestRoot)).c_str());
      if (!CreateUsbSetupContentsTree(root.Get(), pelmor::Utf8ToUtf16(record.text).c_str(), tree)) return E_OUTOFMEMORY;
    }
    if (text) {
      *text = pelmor::AllocBstr(record.text);
      if (!*text) {
        // On failure the caller must not be left with half a result, so the tree already handed
        // out is taken back.
        if (tree && *tree) (*tree)->Release(), *tree = nullptr;
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }
};

// A device whose descriptors are known. Requests for interfaces and endpoints go to the
// configuration first and come back to BaseDecode if it does not take them; endpoint data goes to
// the configuration only.
class UsbDeviceSS : public UsbDeviceSS_Base {
 public:
  struct Param {
    int32_t speed;
    const DeviceIdentity* identity;
    IStringDescList* strings;
    IUsbConfiguration* configuration;
    const ComPtr<IEndpointType> (*endpoints)[16];
  };
  bool Setup(const Param& p) {
    speed_.store(p.speed);
    identity_ = *p.identity;
    // Without a string list, the dummy one stands in.
    strings_ = ComPtr<IStringDescList>(p.strings ? p.strings : GetDummyStringDescList());
    configuration_ = ComPtr<IUsbConfiguration>(p.configuration);
    if (p.endpoints)
      for (int d = 0; d < 2; ++d)
        for (int n = 0; n < 16; ++n) endpoints_[d][n] = p.endpoints[d][n];
    const BYTE cls = identity_.classCode;
    // Class 0 (defined per interface) and 0xFF (vendor specific) say nothing about which parser
    // fits, so those devices are looked up by vendor, product and release. Any other class is
    // looked up by its class, subclass and protocol.
    if (cls != 0xFF && cls != 0) {
      const uint8_t key[3] = {cls, identity_.subClass, identity_.protocol};
      DescParse::FindClassSpecific(key, &spec_);
    } else {
      const uint16_t key[3] = {identity_.vendorId, identity_.productId, identity_.release};
      DescParse::FindVendorSpecific(key, &spec_);
    }
    // A lookup that finds nothing falls back to the default entry; Setup fails only if that is
    // missing too.
    if (!spec_) spec_ = DefaultClassEntry();
    return spec_ != nullptr;
  }
  bool DecodeForRecipient(RequestRecord& record) override {
    const BYTE recipient = Recipient(record);
    if ((recipient == 1 || recipient == 2) && configuration_ && configuration_->RouteRequest(spec_.Get(), record))
      return true;
    return BaseDecode(record);
  }
  int32_t DecodeEndpoint(EndpointDataRecord& record) override {
    return configuration_ ? configuration_->RouteEndpointData(spec_.Get(), record) : 1;
  }
  // The configuration is asked first, so the shared default endpoint serves address 0 only when no
  // interface lists it.
  bool GetEndpointDesc(ULONG, BYTE address, IEndpointDesc** out) override {
    if (configuration_ && configuration_->GetEndpointDesc(address, out)) return true;
    return BaseEndpointDesc(address, out);
  }
  bool SetSpeedAndEndpointType(int32_t speed, BYTE address, int32_t type) override {
    speed_.store(speed);
    if (configuration_) configuration_->SetEndpointType(address, type);
    return true;
  }
  std::uint8_t FindEndpointNumber(std::int32_t in, std::int32_t type) override {
    // Row 1 holds IN endpoints and row 0 OUT. Only exactly 1 selects IN, unlike
    // EndpointList::FindEndpoint, which takes any nonzero value.
    const int row = in == 1 ? 1 : 0;
    for (int n = 0; n < 16; ++n)
      if (endpoints_[row][n] && endpoints_[row][n]->GetAttributes() == type) return static_cast<uint8_t>(n);
    // 0 also stands for "not found", so callers cannot tell it from a match on endpoint 0.
    return 0;
  }
  HRESULT BuildInfoTree(ULONG, BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode** tree) override {
    if (!tree || !TitledNode(tree, "Device information")) return E_OUTOFMEMORY;
    char version[16];
    // bcdUSB is binary-coded decimal, so printing it as hex gives the version digits: 0x0210
    // becomes "2.10" and 0x0200 becomes "2.00".
    std::snprintf(version, sizeof version, "%X.%02X", identity_.bcdUSB >> 8, identity_.bcdUSB & 0xFFu);
    AddRow(*tree, "USB spec.", version);
    DeviceRows(*tree, identity_.classCode, identity_.subClass, identity_.protocol);
    AddRow(*tree, "Vendor ID", Word1("@vendor_string", identity_.vendorId));
    AddRow(*tree, "Product ID", Word1("@product_id_string", identity_.productId));
    if (configuration_) {
      ComPtr<IUsbSetupTreeNode> child;
      const int32_t r = configuration_->BuildInfoTree(filter, pass, &child);
      if (r < 0) return r;
      if (child) (*tree)->AppendNode(child.Get());
    }
    return S_OK;
  }

 private:
  DeviceIdentity identity_;
  ComPtr<IUsbConfiguration> configuration_;
  ComPtr<IEndpointType> endpoints_[2][16];
};

// A device of which only observed traffic is known. In place of endpoint objects it keeps a table
// of learned transfer types, and it decodes requests with the default class entry through the base
// class.
class UsbDeviceUnknownSS : public UsbDeviceSS_Base {
 public:
  bool Setup(int32_t speed) {
    speed_.store(speed);
    strings_ = ComPtr<IStringDescList>(GetDummyStringDescList());
    for (auto& row : types_)
      for (auto& t : row) t.store(kTransferUnknown);
    spec_ = DefaultClassEntry();
    return spec_ != nullptr;
  }
  bool GetEndpointDesc(ULONG, BYTE address, IEndpointDesc** out) override {
    // The direction bit gives row 0 or 1 and the low nibble column 0 to 15, so no address byte can
    // leave the table: 0x83 reads types_[1][3].
    const int32_t type = types_[address >> 7][address & 0x0F].load();
    if (type == kTransferUnknown) return BaseEndpointDesc(address, out);
    // Each lookup gets an endpoint object of its own.
    ComPtr<IUsbEndpoint> ephemeral;
    if (!out || !MakeEndpoint(0, type, 1, &ephemeral)) return false;
    return ephemeral->GetEndpointDesc(out);
  }
  bool SetSpeedAndEndpointType(int32_t speed, BYTE address, int32_t type) override {
    speed_.store(speed);
    types_[address >> 7][address & 0x0F].store(type);
    return true;
  }
  HRESULT BuildInfoTree(ULONG, BYTE, std::uintptr_t, IUsbSetupTreeNode**) override { return E_NOTIMPL; }

 private:
  std::atomic<int32_t> types_[2][16];
};

// A device described by a list of interfaces and a parser, without configuration or descriptors.
// It does the routing that UsbDeviceSS leaves to its configuration, keyed by interface number.
class SimpleDeviceSS : public UsbDeviceSS_Base {
 public:
  struct Param {
    int32_t speed;
    const std::vector<ComPtr<IUsbInterface>>* interfaces;
    IClassVendorSpecific* specific;
  };
  bool Setup(const Param& p) {
    speed_.store(p.speed);
    strings_ = ComPtr<IStringDescList>(GetDummyStringDescList());
    spec_ = SpecPtr(p.specific);
    try {
      // Null entries are skipped. If two interfaces share a number, the later one replaces the
      // earlier.
      for (const auto& i : *p.interfaces)
        if (i) interfaces_[i->GetInterfaceNumber()] = i;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  bool DecodeForRecipient(RequestRecord& record) override {
    const BYTE recipient = Recipient(record);
    if (recipient == 1) {
      auto it = interfaces_.find(record.setup[4]);
      if (it != interfaces_.end() && it->second->RouteRequest(spec_.Get(), record)) return true;
    } else if (recipient == 2 || recipient == 3) {
      // The owner of the endpoint is not known here, so the interfaces are asked in ascending
      // number until one decodes the request.
      for (const auto& [number, i] : interfaces_)
        if (i->RouteRequest(spec_.Get(), record)) return true;
    }
    return BaseDecode(record);
  }
  int32_t DecodeEndpoint(EndpointDataRecord& record) override {
    return RouteDataToChildren(interfaces_, spec_.Get(), record);
  }
  bool GetEndpointDesc(ULONG, BYTE address, IEndpointDesc** out) override {
    for (const auto& [number, i] : interfaces_)
      if (i->GetEndpointDesc(address, out)) return true;
    return false;
  }
  bool SetSpeedAndEndpointType(int32_t speed, BYTE address, int32_t type) override {
    speed_.store(speed);
    // Same two passes as in UsbConfigurationSS: update an existing endpoint in any interface
    // before letting the first one create it. The speed is stored even if no interface takes the
    // endpoint.
    for (bool create : {false, true})
      for (const auto& [number, i] : interfaces_)
        if (i->SetEndpointType(address, type, create)) return true;
    return false;
  }
  HRESULT BuildInfoTree(ULONG, BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode** tree) override {
    if (!tree || !TitledNode(tree, "Device information")) return E_OUTOFMEMORY;
    DescParse::SpecKey key;
    // There is no device descriptor to read the class from, so the rows come from the parser's key
    // and are left out when it has none.
    if (spec_ && spec_->GetSpecKey(&key)) DeviceRows(*tree, key.classCode, key.subClass, key.protocol);
    AddChildInfo(interfaces_, filter, pass, *tree);
    return S_OK;
  }

 private:
  std::map<BYTE, ComPtr<IUsbInterface>> interfaces_;
};

// A device that holds its endpoints directly and also plays the part of the interface: it offers
// IUsbInterfaceInfo and names itself as owner of the endpoint data. The endpoint list grows as new
// addresses are learned.
class SimpleDeviceSS_NoIf : public UsbDeviceSS_Base, public IUsbInterfaceInfo {
 public:
  struct Param {
    int32_t speed;
    std::vector<ComPtr<IUsbEndpoint>>* endpoints;
    IClassVendorSpecific* specific;
  };
  bool Setup(const Param& p) {
    speed_.store(p.speed);
    strings_ = ComPtr<IStringDescList>(GetDummyStringDescList());
    spec_ = SpecPtr(p.specific);
    endpoints_.Assign(*p.endpoints);
    return true;
  }
  bool DecodeForRecipient(RequestRecord& record) override {
    const BYTE recipient = Recipient(record);
    if ((recipient == 1 || recipient == 3) && RunRequestParser(spec_.Get(), record)) return true;
    if (recipient == 2 || recipient == 3) {
      ComPtr<IUsbEndpoint> e = endpoints_.Find(record.setup[4]);
      // Once an endpoint matches the address in wIndex, its answer is final; BaseDecode is reached
      // only when none matches.
      if (e) return e->RouteRequest(spec_.Get(), record);
    }
    return BaseDecode(record);
  }
  int32_t DecodeEndpoint(EndpointDataRecord& record) override {
    ComPtr<IUsbEndpoint> e = endpoints_.Find(record.address);
    if (!e) return 1;
    // The parser's context expects the owning interface, and here that is the device itself.
    record.owner = this;
    return e->RouteEndpointData(spec_.Get(), record);
  }
  bool GetEndpointDesc(ULONG, BYTE address, IEndpointDesc** out) override {
    ComPtr<IUsbEndpoint> e = endpoints_.Find(address);
    return e && e->GetEndpointDesc(out);
  }
  bool SetSpeedAndEndpointType(int32_t speed, BYTE address, int32_t type) override {
    speed_.store(speed);
    // There is a single list, so one call may both update and create, without the two passes the
    // other devices need.
    return endpoints_.SetType(address, type, true);
  }
  HRESULT BuildInfoTree(ULONG, BYTE filter, std::uintptr_t pass, IUsbSetupTreeNode** tree) override {
    if (!tree || !TitledNode(tree, "Device information")) return E_OUTOFMEMORY;
    DescParse::SpecKey key;
    if (spec_ && spec_->GetSpecKey(&key)) DeviceRows(*tree, key.classCode, key.subClass, key.protocol);
    for (const auto& e : endpoints_.Snapshot()) {
      BYTE a = 0;
      if (FilterOn(filter) && !SameEndpoint(*e->GetAddress(&a), filter)) continue;
      ComPtr<IUsbSetupTreeNode> child;
      if (e->BuildInfoTree(pass, &child) == S_OK && child) (*tree)->AppendNode(child.Get());
    }
    return S_OK;
  }
  bool FindEndpoint(std::int32_t in, std::int32_t type, IUsbEndpointInfo** out) override {
    return out && endpoints_.FindEndpoint(in, type, out);
  }
  std::int32_t GetEndpointAttributes(std::uint8_t address) override { return endpoints_.Attributes(address); }

 private:
  EndpointList endpoints_;
};

}  // namespace

bool CreateUsbDeviceSS(int32_t speed, const DeviceIdentity& identity, IStringDescList* strings,
                       IUsbConfiguration* configuration, const ComPtr<IEndpointType> (*endpoints)[16],
                       IUsbDevice** out) {
  return out && RCObject2<UsbDeviceSS, UsbDeviceSS::Param>::Create(
                    out, UsbDeviceSS::Param{speed, &identity, strings, configuration, endpoints});
}

bool CreateUsbDeviceUnknownSS(int32_t speed, IUsbDevice** out) {
  return out && RCObject2<UsbDeviceUnknownSS, int32_t>::Create(out, speed);
}

bool CreateSimpleDeviceSS(int32_t speed, const std::vector<ComPtr<IUsbInterface>>& interfaces,
                          IClassVendorSpecific* specific, IUsbDevice** out) {
  return out && RCObject2<SimpleDeviceSS, SimpleDeviceSS::Param>::Create(
                    out, SimpleDeviceSS::Param{speed, &interfaces, specific});
}

// Works on a copy because Setup swaps the vector away; the caller's const list stays intact.
// Running out of memory while copying returns false and does not throw.
bool CreateSimpleDeviceSS_NoIf(int32_t speed, const std::vector<ComPtr<IUsbEndpoint>>& endpoints,
                               IClassVendorSpecific* specific, IUsbDevice** out) {
  std::vector<ComPtr<IUsbEndpoint>> copy;
  try {
    copy = endpoints;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return out && RCObject2<SimpleDeviceSS_NoIf, SimpleDeviceSS_NoIf::Param>::Create(
                    out, SimpleDeviceSS_NoIf::Param{speed, &copy, specific});
}

bool CreateUsbConfigurationSS(BYTE descriptorType, BYTE value, const std::map<BYTE, ComPtr<IUsbInterfaceSet>>& sets,
                              IUsbConfiguration** out) {
  return out && RCObject2<UsbConfigurationSS, UsbConfigurationSS::Param>::Create(
                    out, UsbConfigurationSS::Param{descriptorType, value, &sets});
}

bool CreateUsbInterfaceSetSS(int32_t number, IUsbInterface* current, IUsbInterfaceSet** out) {
  return out && RCObject2<UsbInterfaceSetSS, UsbInterfaceSetSS::Param>::Create(
                    out, UsbInterfaceSetSS::Param{number, current});
}

// Not const on purpose of use: `endpoints` is emptied into the new interface, so a caller that
// still needs the list must copy it first.
bool CreateUsbInterfaceSS(BYTE number, BYTE alternate, const ClassCodes& codes, IClassVendorSpecific* specific,
                          IExternalRequstDecoder* decoder, int32_t interfaceKey,
                          std::vector<ComPtr<IUsbEndpoint>>& endpoints, IUsbInterface** out) {
  return out && RCObject2<UsbInterfaceSS, UsbInterfaceSS::Param>::Create(
                    out, UsbInterfaceSS::Param{number, alternate, codes, specific, decoder, interfaceKey, &endpoints});
}

bool CreateSimpleInterfaceSS(BYTE number, IClassVendorSpecific* specific, int32_t interfaceKey,
                             std::vector<ComPtr<IUsbEndpoint>>& endpoints, IUsbInterface** out) {
  // Alternate setting 0, default class codes and no external decoder. GetClassCodes still answers
  // from `specific`, because it does not read the stored codes.
  return CreateUsbInterfaceSS(number, 0, ClassCodes{}, specific, nullptr, interfaceKey, endpoints, out);
}

bool CreateUsbEndpointSS(BYTE address, int32_t type, uint16_t transactionsPerMicroframe, IUsbEndpoint** out) {
  return out && MakeEndpoint(address, type, transactionsPerMicroframe, out);
}

// Returns false for null and for any configuration object that is not a UsbConfigurationSS, since
// the cast then gives null.
bool IsPrinterOnlyConfiguration(IUsbConfiguration* configuration) {
  auto* c = dynamic_cast<UsbConfigurationSS*>(configuration);
  return c && c->printerOnly();
}

}  // namespace UsbDB
