// Builders of one configuration, its interface sets, their alternate settings and endpoints,
// made from the descriptor set of GET_DESCRIPTOR(configuration). The descriptor values come from
// the description's standard descriptor tables.
#include <atomic>
#include <map>
#include <new>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {

using DescParse::IClassVendorSpecific;
using DescParse::IParseResult;
using pelmor::sdk::IUsbExternalClassDecoder;

// Atomic because it may be set while scanning threads read it. Null means that interfaces get no
// external decoder.
std::atomic<ExternalClassDecoderFinder> g_decoderFinder{nullptr};

constexpr BYTE kTypeInterface = 4;
constexpr BYTE kTypeEndpoint = 5;

// Each scanning thread keeps its own table cache.
DescParse::CachedTable* TableCache(int which) {
  // The returned pointer belongs to the calling thread and must not be passed to another one.
  thread_local DescParse::CachedTable caches[3];
  return &caches[which];
}
// These numbers index both the table names below and the thread's caches, so the two have to stay
// in the same order.
constexpr int kConfigTable = 0, kInterfaceTable = 1, kEndpointTable = 2;
constexpr const char* kTableNames[3] = {"StdDesc_ConfigDescriptor", "StdDesc_InterfaceDescriptor",
                                        "StdDesc_EndpointDescriptor"};

// Takes the next descriptor and runs the named table over its bytes.
bool ReadDescriptor(IEnumDescriptorChunk* descriptors, int table, IStringDescList* strings,
                    ComPtr<IParseResult>& result) {
  ComPtr<IDescriptorChunk> chunk;
  ULONG fetched = 0;
  // From here on the descriptor is consumed, even if its table fails below. That is what lets the
  // walk in ParseInterfaces go on after an interface that cannot be read.
  if (!descriptors || descriptors->Next(1, &chunk, &fetched) != S_OK || !chunk) return false;
  ComPtr<IDevwalkDataByte> bytes;
  if (!chunk->GetBytes(&bytes) || !bytes) return false;
  DescParse::DataSegments segments;
  segments.Add(DescParse::AdaptDataCursor(bytes.Get()));
  StringListSource source(strings);
  // Success needs both a true return and a result object, so callers can read fields without
  // checking for null.
  return DescParse::RunTableByCachedName(kTableNames[table], TableCache(table), segments, &source, nullptr,
                                         &result) &&
         result;
}

// The next descriptor without moving the enumerator; null when there is none.
ComPtr<IDescriptorChunk> PeekDescriptor(IEnumDescriptorChunk* descriptors) {
  // The clone takes the step instead of the caller's enumerator, so the same descriptor can still
  // be read or skipped afterwards.
  ComPtr<IEnumDescriptorChunk> clone;
  if (FAILED(descriptors->Clone(&clone)) || !clone) return nullptr;
  ComPtr<IDescriptorChunk> chunk;
  ULONG fetched = 0;
  if (clone->Next(1, &chunk, &fetched) != S_OK) return nullptr;
  return chunk;
}

// Moves on by taking the descriptor and releasing it. False tells the walks that they cannot
// advance and have to stop.
bool SkipDescriptor(IEnumDescriptorChunk* descriptors) {
  ComPtr<IDescriptorChunk> chunk;
  ULONG fetched = 0;
  return descriptors->Next(1, &chunk, &fetched) == S_OK && chunk;
}

// Bytes 5, 6 and 7 of an interface descriptor (0 where missing).
ClassCodes InterfaceCodes(IDescriptorChunk* chunk) {
  // Read directly from the bytes because the class codes are needed to choose the definition
  // before the interface is created and its table run. For 09 04 00 00 02 FF 42 01 the codes are
  // FF, 42 and 01.
  ClassCodes codes;
  ComPtr<IDevwalkDataByte> bytes;
  if (!chunk->GetBytes(&bytes) || !bytes) return codes;
  BYTE values[8] = {};
  for (int i = 0; i < 8; ++i) {
    ComPtr<IUsbDataByte> b;
    ULONG fetched = 0;
    if (bytes->Next(1, &b, &fetched) != S_OK || !b) break;
    values[i] = b->GetValue();
  }
  codes.classCode = values[5];
  codes.subClass = values[6];
  codes.protocol = values[7];
  return codes;
}

// ---------------------------------------------------------------------------------------------

class UsbEndpoint : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbEndpointBuilder, public IEndpointType {
 public:
  // These pointers are borrowed for the creation call; Setup keeps its own reference to the string
  // list.
  struct Param {
    IStringDescList* strings;
    IEnumDescriptorChunk* descriptors;
  };
  bool Setup(const Param& p) {
    strings_ = ComPtr<IStringDescList>(p.strings);
    ComPtr<IParseResult> result;
    if (!ReadDescriptor(p.descriptors, kEndpointTable, p.strings, result)) return false;
    // Direction and number are separate fields in the table and are joined again here: direction 1
    // and number 1 give 0x81. A missing direction reads as OUT, and a missing number as 255 & 0x0F
    // = 15.
    const BYTE direction = DescParse::GetResultByte(result.Get(), "m_EndpointDir", 0) != 0 ? 0x80 : 0;
    address_ = static_cast<BYTE>(direction | (DescParse::GetResultByte(result.Get(), "m_EndpointAddress", 255) & 0x0F));
    attributes_ = DescParse::GetResultByte(result.Get(), "m_Attributes", 0);
    highBandwidth_ = DescParse::GetResultWord(result.Get(), "HighBandWidthBits", 0);
    // The low two bits are the USB transfer type: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
    // Attributes 0x0D therefore give 1.
    transferType_ = attributes_ & 3;
    return true;
  }
  bool GetAddress(BYTE* out) override {
    if (!out) return false;
    *out = address_;
    return true;
  }
  bool Build(IUsbEndpoint** out) override {
    // The field counts from zero, so a stored 0 is passed on as 1 and a stored 2 as 3.
    return CreateUsbEndpointSS(address_, transferType_, static_cast<uint16_t>(highBandwidth_ + 1), out);
  }
  bool GetEndpointType(IEndpointType** out) override {
    if (!out) return false;
    *out = ComPtr<IEndpointType>(static_cast<IEndpointType*>(this)).Detach();
    return true;
  }
  bool Unsupported(void*) override {
    ShowDebugAssertion("UsbDeviceClass", __LINE__);
    return false;
  }
  const char* GetDisplayName() override { return nullptr; }
  // Gives the two transfer type bits, not the full attribute byte kept in attributes_.
  uint8_t GetAttributes() override { return transferType_; }
  bool IsOut() override { return (address_ & 0x80) == 0; }

 private:
  ComPtr<IStringDescList> strings_;
  BYTE address_ = 0;
  BYTE attributes_ = 0;
  uint16_t highBandwidth_ = 0;
  BYTE transferType_ = 0;
};

class UsbInterface : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbInterfaceBuilder {
 public:
  struct Param {
    IClassVendorSpecific* specific;
    IStringDescList* strings;
    IDescriptorParser* parser;
    IEnumDescriptorChunk* descriptors;
    IUsbExternalClassDecoder* decoder;
    int32_t scannerNumber;
  };
  // Consumes the interface descriptor and everything up to the next one. The parser and decoder
  // are stored first because ParseSubDescriptors uses them.
  bool Setup(const Param& p) {
    strings_ = ComPtr<IStringDescList>(p.strings);
    parser_ = ComPtr<IDescriptorParser>(p.parser);
    spec_ = ComPtr<IClassVendorSpecific>(p.specific);
    decoder_ = ComPtr<IUsbExternalClassDecoder>(p.decoder);
    scannerNumber_ = p.scannerNumber;
    ComPtr<IParseResult> result;
    if (!ReadDescriptor(p.descriptors, kInterfaceTable, p.strings, result)) return false;
    // 255 stands for a field the table did not deliver; the class codes and the endpoint count
    // fall back to 0.
    number_ = DescParse::GetResultByte(result.Get(), "m_InterfaceNumber", 255);
    alternate_ = DescParse::GetResultByte(result.Get(), "m_AlternateSetting", 255);
    endpointCount_ = DescParse::GetResultByte(result.Get(), "m_EndpointCount", 0);
    codes_.classCode = DescParse::GetResultByte(result.Get(), "m_InterfaceClass", 0);
    codes_.subClass = DescParse::GetResultByte(result.Get(), "m_InterfaceSubclass", 0);
    codes_.protocol = DescParse::GetResultByte(result.Get(), "m_InterfaceProtocol", 0);
    try {
      ParseSubDescriptors(p.descriptors);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  BYTE GetInterfaceNumber() override { return number_; }
  BYTE GetAlternateSetting() override { return alternate_; }
  bool Build(bool mtp, IUsbInterface** out) override {
    ComPtr<IExternalRequstDecoder> requestDecoder;
    // The request decoder is optional: if it cannot be made, the interface is built without one.
    if (decoder_ && !decoder_->CreateRequestDecoder(static_cast<uint32_t>(scannerNumber_), mtp ? 1 : 0,
                                                    &requestDecoder))
      requestDecoder = nullptr;
    std::vector<ComPtr<IUsbEndpoint>> endpoints;
    try {
      // The map is sorted by address, so OUT endpoints come before IN endpoints, for example 0x02
      // before 0x81.
      for (const auto& [address, builder] : endpoints_) {
        ComPtr<IUsbEndpoint> endpoint;
        // One endpoint that fails makes the whole interface fail; the interface set is then built
        // without it.
        if (!builder->Build(&endpoint)) return false;
        endpoints.push_back(endpoint);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    ComPtr<IClassVendorSpecific> specific = spec_;
    if (mtp) {
      // Only a definition the description gives for the MTP key replaces the interface's
      // own; the catch-all entry that answers every vendor key does not.
      const uint16_t key[3] = {MtpVendorKey.vendorId, MtpVendorKey.productId, MtpVendorKey.release};
      ComPtr<IClassVendorSpecific> vendor;
      DescParse::SpecKey found;
      // The key of the definition found is compared with the MTP key, since the lookup succeeding
      // does not show which entry answered.
      if (DescParse::FindVendorSpecific(key, &vendor) && vendor && vendor->GetSpecKey(&found) &&
          found.vendorId == MtpVendorKey.vendorId && found.productId == MtpVendorKey.productId)
        specific = vendor;
    }
    return CreateUsbInterfaceSS(number_, alternate_, codes_, specific.Get(), requestDecoder.Get(), scannerNumber_,
                                endpoints, out);
  }
  // Reports each endpoint to the activator in turn; one that is refused does not stop the others,
  // and the result stays true.
  bool ActivateEndpoints(IEndpointActivator* activator, bool on) override {
    if (!activator) return false;
    for (const auto& [address, builder] : endpoints_) activator->ActivateEndpoint(builder.Get(), on);
    return true;
  }
  bool NoOperation() override { return false; }
  bool CreateEndpoint(IEnumDescriptorChunk* descriptors, IUsbEndpointBuilder** out) override {
    return CreateUsbEndpoint(strings_.Get(), descriptors, out);
  }

 private:
  // Peeks at each descriptor before deciding who consumes it: an endpoint builder reads its own,
  // other types are shown to the decoder and skipped. Running out of memory is thrown to Setup.
  void ParseSubDescriptors(IEnumDescriptorChunk* descriptors) {
    for (;;) {
      ComPtr<IDescriptorChunk> next = PeekDescriptor(descriptors);
      if (!next) return;
      const BYTE type = next->GetDescriptorType();
      // The next interface descriptor, which may be another alternate setting of this interface,
      // stays unread so that ParseInterfaces finds it.
      if (type == kTypeInterface) return;
      if (type == kTypeEndpoint) {
        ComPtr<IUsbEndpointBuilder> endpoint;
        // The interface keeps the endpoints found so far. ParseInterfaces skips what is left up to
        // the next interface descriptor.
        if (!CreateEndpoint(descriptors, &endpoint)) return;
        BYTE address = 0;
        endpoint->GetAddress(&address);
        // A second endpoint descriptor with the same address replaces the first.
        endpoints_[address] = endpoint;
        continue;
      }
      // Done before the skip, on the peeked descriptor. The decoder can thus learn from class and
      // vendor descriptors that have no builder here.
      if (decoder_) decoder_->LearnDescriptor(static_cast<uint32_t>(scannerNumber_), next.Get(), parser_.Get());
      if (!SkipDescriptor(descriptors)) return;
    }
  }

  ComPtr<IStringDescList> strings_;
  BYTE number_ = 255;
  BYTE alternate_ = 255;
  BYTE endpointCount_ = 0;
  ClassCodes codes_;
  ComPtr<IDescriptorParser> parser_;
  ComPtr<IClassVendorSpecific> spec_;
  ComPtr<IUsbExternalClassDecoder> decoder_;
  int32_t scannerNumber_ = 0;
  std::map<BYTE, ComPtr<IUsbEndpointBuilder>> endpoints_;
};

class UsbInterfaceSet : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbInterfaceSetBuilder {
 public:
  bool Setup(BYTE number) {
    number_ = number;
    return true;
  }
  // Each set receives every forwarded request and picks what concerns it: SET_CONFIGURATION
  // concerns all sets, SET_INTERFACE just the one whose number is in wIndex.
  bool OnRequest(const SetupRecord& record, IUsbDataBytes*, IDevwalkDataByte*, ISnapshotCtrl* control,
                 IEndpointActivator* activator) override {
    const uint16_t request = record.RequestWord();
    if (request == kRequestSetConfiguration) {
      ComPtr<IUsbInterfaceBuilder> first;
      // Takes the lowest alternate setting present, normally 0; the vector may have null gaps
      // before it.
      for (const auto& alternate : alternates_)
        if (alternate) {
          first = alternate;
          break;
        }
      SelectAlternate(first, activator);
    } else if (request == kRequestSetInterface && record.Index() == number_) {
      const uint16_t value = record.Value();
      // A setting that was not read selects null, which switches the old endpoints off and leaves
      // the set without a current alternate.
      SelectAlternate(value < alternates_.size() ? alternates_[value] : nullptr, activator);
    } else {
      return true;
    }
    // Without a current alternate no snapshot is asked for, even if one was just deselected.
    if (current_ && control) control->MarkChanged(true);
    return true;
  }
  bool AddAlternate(IUsbInterfaceBuilder* alternate) override {
    if (!alternate) return false;
    const BYTE setting = alternate->GetAlternateSetting();
    try {
      // Settings are used as indexes, so the vector may have gaps. Setting 255 resizes to 256, and
      // a repeated setting replaces the earlier builder in its slot.
      if (setting >= alternates_.size()) alternates_.resize(setting + 1u);
    } catch (const std::bad_alloc&) {
      return false;
    }
    alternates_[setting] = ComPtr<IUsbInterfaceBuilder>(alternate);
    return true;
  }
  bool Build(bool mtp, IUsbInterfaceSet** out) override {
    ComPtr<IUsbInterface> interface;
    // An interface that fails to build is dropped, and the set is still built under its number.
    if (current_ && !current_->Build(mtp, &interface)) interface = nullptr;
    return CreateUsbInterfaceSetSS(number_, interface.Get(), out);
  }
  bool ActivateEndpoints(IEndpointActivator* activator, bool on) override {
    return current_ && current_->ActivateEndpoints(activator, on);
  }

 private:
  // The old alternate has to be switched off first. If settings 0 and 1 both use 0x81, the reverse
  // order would clear the slot that the new setting had just filled.
  void SelectAlternate(const ComPtr<IUsbInterfaceBuilder>& next, IEndpointActivator* activator) {
    if (next == current_) return;
    if (current_) current_->ActivateEndpoints(activator, false);
    current_ = next;
    if (current_) current_->ActivateEndpoints(activator, true);
  }

  BYTE number_ = 0;
  std::vector<ComPtr<IUsbInterfaceBuilder>> alternates_;
  ComPtr<IUsbInterfaceBuilder> current_;
};

class UsbConfiguration : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbConfigurationBuilder {
 public:
  struct Param {
    IStringDescList* strings;
    IEnumDescriptorChunk* descriptors;
    // Points to the caller's value, which may be a temporary; Setup copies it before the creation
    // call returns.
    const UsbVendorInfo* vendor;
    int32_t scannerNumber;
  };
  bool Setup(const Param& p) {
    strings_ = ComPtr<IStringDescList>(p.strings);
    vendor_ = *p.vendor;
    scannerNumber_ = p.scannerNumber;
    ComPtr<IParseResult> result;
    if (!ReadDescriptor(p.descriptors, kConfigTable, p.strings, result)) return false;
    // Descriptor type 2 is a configuration. A missing field reads as 0xFFFF and is refused as
    // well.
    if (DescParse::GetResultWord(result.Get(), "m_DescType", 0xFFFF) != 2) return false;
    descriptorType_ = 2;
    value_ = DescParse::GetResultByte(result.Get(), "m_ConfigNumber", 255);
    // The interfaces are read after the configuration's own fields, so a walk cut short still
    // leaves a usable configuration value.
    try {
      ParseInterfaces(p.descriptors);
    } catch (const std::bad_alloc&) {
      // What was read so far stays.
    }
    return true;
  }
  BYTE GetConfigurationValue() override { return value_; }
  bool OnRequest(const SetupRecord& record, IUsbDataBytes* setup, IDevwalkDataByte* data, ISnapshotCtrl* control,
                 IEndpointActivator* activator) override {
    // Goes to all sets without a filter here; the gaps in the vector are interface numbers that
    // were not described.
    for (const auto& set : sets_)
      if (set) set->OnRequest(record, setup, data, control, activator);
    return true;
  }
  bool Build(bool mtp, IUsbConfiguration** out) override {
    std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
    try {
      for (size_t n = 0; n < sets_.size(); ++n) {
        if (!sets_[n]) continue;
        ComPtr<IUsbInterfaceSet> set;
        // A set that fails makes the whole configuration fail, and UsbDevice::Build then goes on
        // without a configuration.
        if (!sets_[n]->Build(mtp, &set)) return false;
        // The vector has at most 256 slots, so the index fits a BYTE without loss.
        sets[static_cast<BYTE>(n)] = set;
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return CreateUsbConfigurationSS(descriptorType_, value_, sets, out);
  }
  bool ActivateEndpoints(IEndpointActivator* activator, bool on) override {
    for (const auto& set : sets_)
      if (set) set->ActivateEndpoints(activator, on);
    return true;
  }

 private:
  // Walks the rest of the descriptor set and creates a builder for each interface descriptor.
  // CreateUsbInterface consumes that descriptor and those belonging to it, so the next turn
  // normally starts at the following interface.
  void ParseInterfaces(IEnumDescriptorChunk* descriptors) {
    // A descriptor set is at most 65535 bytes of descriptors of at least 2 bytes: more turns
    // than that mean the walk no longer moves.
    for (int turn = 0; turn < 32768; ++turn) {
      ComPtr<IDescriptorChunk> next = PeekDescriptor(descriptors);
      if (!next) return;
      // Descriptors ahead of the first interface, or left over from one that stopped early, are
      // passed over.
      if (next->GetDescriptorType() != kTypeInterface) {
        if (!SkipDescriptor(descriptors)) return;
        continue;
      }
      const ClassCodes codes = InterfaceCodes(next.Get());
      ComPtr<IClassVendorSpecific> specific;
      // Vendor specific interfaces are looked up by the device's vendor key, the others by their
      // own class codes.
      if (codes.classCode == 0xFF) {
        const uint16_t key[3] = {vendor_.vendorId, vendor_.productId, vendor_.release};
        DescParse::FindVendorSpecific(key, &specific);
      } else {
        const uint8_t key[3] = {codes.classCode, codes.subClass, codes.protocol};
        DescParse::FindClassSpecific(key, &specific);
      }
      // Without a definition the walk ends here; the interfaces added before stay in the
      // configuration.
      if (!specific) return;
      ComPtr<IUsbExternalClassDecoder> decoder;
      // Loaded once into a local, so the pointer tested is the one called even if another thread
      // changes the finder in between.
      if (ExternalClassDecoderFinder finder = g_decoderFinder.load()) {
        if (!finder(pelmor::sdk::ClassTriple{codes.classCode, codes.subClass, codes.protocol}, &decoder))
          decoder = nullptr;
      }
      ComPtr<IDescriptorParser> parser;
      if (!CreateDescriptorParser(specific.Get(), strings_.Get(), &parser)) return;
      ComPtr<IUsbInterfaceBuilder> interface;
      // An interface that cannot be built is left out; the walk goes on with what follows it.
      if (CreateUsbInterface(specific.Get(), strings_.Get(), parser.Get(), descriptors, decoder.Get(), scannerNumber_,
                             &interface))
        AddInterface(interface.Get());
    }
  }
  // Alternate settings of one interface arrive as separate builders and meet in the set of their
  // number: interface 1 with settings 0 and 1 fills two slots of sets_[1].
  void AddInterface(IUsbInterfaceBuilder* interface) {
    const BYTE n = interface->GetInterfaceNumber();
    // Can throw when memory runs out; Setup catches that and keeps the interfaces added so far.
    if (n >= sets_.size()) sets_.resize(n + 1u);
    if (!sets_[n] && !CreateUsbInterfaceSet(n, &sets_[n])) return;
    sets_[n]->AddAlternate(interface);
  }

  ComPtr<IStringDescList> strings_;
  UsbVendorInfo vendor_;
  int32_t scannerNumber_ = 0;
  BYTE descriptorType_ = 0;
  BYTE value_ = 255;
  std::vector<ComPtr<IUsbInterfaceSetBuilder>> sets_;
};

}  // namespace

// Takes effect for interfaces parsed from now on; builders already made keep the decoder they were
// given.
void SetExternalClassDecoderFinder(ExternalClassDecoderFinder finder) { g_decoderFinder.store(finder); }

bool CreateUsbConfiguration(IStringDescList* strings, IEnumDescriptorChunk* descriptors, const UsbVendorInfo& vendor,
                            int32_t scannerNumber, IUsbConfigurationBuilder** out) {
  // A null enumerator is refused here because PeekDescriptor would use it unchecked.
  return out && descriptors &&
         RCObject2<UsbConfiguration, UsbConfiguration::Param>::Create(
             out, UsbConfiguration::Param{strings, descriptors, &vendor, scannerNumber});
}

bool CreateUsbInterfaceSet(BYTE number, IUsbInterfaceSetBuilder** out) {
  return out && RCObject2<UsbInterfaceSet, BYTE>::Create(out, number);
}

bool CreateUsbInterface(IClassVendorSpecific* specific, IStringDescList* strings, IDescriptorParser* parser,
                        IEnumDescriptorChunk* descriptors, IUsbExternalClassDecoder* decoder, int32_t scannerNumber,
                        IUsbInterfaceBuilder** out) {
  return out && descriptors &&
         RCObject2<UsbInterface, UsbInterface::Param>::Create(
             out, UsbInterface::Param{specific, strings, parser, descriptors, decoder, scannerNumber});
}

bool CreateUsbEndpoint(IStringDescList* strings, IEnumDescriptorChunk* descriptors, IUsbEndpointBuilder** out) {
  return out && descriptors &&
         RCObject2<UsbEndpoint, UsbEndpoint::Param>::Create(out, UsbEndpoint::Param{strings, descriptors});
}

}  // namespace UsbDB
