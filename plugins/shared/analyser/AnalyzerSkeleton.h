// The skeleton every analyser plug-in shares: its table of analysers (GUID and creator), the
// builder the core's analyser registry asks, the base of the analyser objects and the small
// readers the analysers use on captured transactions.
//
// A plug-in links the `plugin_analyser` target and defines AnalyzerTable(); its DllGetClassObject
// then answers the analyser family with a new builder over that table. A plug-in that answers
// more families links `plugin_analyser_builder` instead and writes its own DllGetClassObject,
// which calls CreateBuilderObject for the analyser family.
#pragma once

#include <cstdint>
#include <span>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/CmdStructAnalyzer.h"
#include "plugins/shared/sdk/DecoderFamilies.h"

namespace pelmor::analyser {

// Makes the analyser of one table row for a command entry's endpoint entries [first, last);
// false when the row's creation rule refuses them or the object cannot be made.
using AnalyzerCreator = bool (*)(UsbDB::IUsbDbService* service, IEndpointType* const* first,
                                 IEndpointType* const* last, ICmdStructAnalyzer** out);

struct AnalyzerTableEntry {
  GUID id;
  AnalyzerCreator create;
};

// Defined by each plug-in: its analysers in table order.
std::span<const AnalyzerTableEntry> AnalyzerTable();

// The builder of the analyser family: lists the table's GUIDs and makes analysers by GUID.
class AnalyzerBuilder : public RCObjectRootEx<RCObjectMultiThreadModel>, public sdk::ICmdStructAnalyzerBuilder {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<AnalyzerBuilder, sdk::ICmdStructAnalyzerBuilder, IUnknown>::Find(this, iid);
  }
  bool GetAnalyzerGuid(std::uint32_t index, GUID* out) override;
  bool CreateAnalyzer(UsbDB::IUsbDbService* service, const GUID* id, IEndpointType* const* first,
                      IEndpointType* const* last, ICmdStructAnalyzer** out) override;

 protected:
  AnalyzerBuilder() = default;
  ~AnalyzerBuilder() = default;
};

// A new builder asked for iid (its answer is returned); E_OUTOFMEMORY when it cannot be made.
HRESULT CreateBuilderObject(REFIID iid, void** out);

// The base of every analyser: its reference count and the database service it was made with.
// Analysers answer no interface identifier (E_NOINTERFACE even for IUnknown) and change nothing
// after creation, so concurrent analyses on one analyser do not interfere.
class AnalyzerBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public ICmdStructAnalyzer {
 public:
  struct Param {
    UsbDB::IUsbDbService* service;
    IEndpointType* const* first;
    IEndpointType* const* last;
  };

 protected:
  AnalyzerBase() = default;
  ~AnalyzerBase() = default;
  bool SetupBase(const Param& p) {
    service_ = p.service;
    return service_ != nullptr;
  }
  static std::size_t EntryCount(const Param& p) { return p.first && p.last > p.first ? p.last - p.first : 0; }

  ComPtr<UsbDB::IUsbDbService> service_;
};

// The creator of an analyser class A (an AnalyzerBase whose Setup(Param) applies its creation
// rule): the object is made, then refused when the rule refuses the endpoint entries.
template <class A>
bool CreateAnalyzerOf(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                      ICmdStructAnalyzer** out) {
  if (!out || !service) return false;
  return RCObject2<A, AnalyzerBase::Param>::Create(out, AnalyzerBase::Param{service, first, last});
}

// A counted reference to the walker's transaction list. Plug-ins see the list only as an opaque
// interface (they hand it back to the service), so its reference is released through IUnknown,
// the list's one base.
class TransactionListRef {
 public:
  TransactionListRef() = default;
  TransactionListRef(const TransactionListRef&) = delete;
  TransactionListRef& operator=(const TransactionListRef&) = delete;
  ~TransactionListRef() {
    if (list_) reinterpret_cast<IUnknown*>(list_)->Release();
  }
  bool Take(UsbDB::ITransactionWalker* walker) { return walker && SUCCEEDED(walker->GetTransactionList(&list_)) && list_; }
  // Shares a list another holder keeps (one more reference).
  bool Share(UsbDB::ITransactionList* list) {
    if (!list || list_) return false;
    list_ = list;
    reinterpret_cast<IUnknown*>(list_)->AddRef();
    return true;
  }
  UsbDB::ITransactionList* Get() const { return list_; }

 private:
  UsbDB::ITransactionList* list_ = nullptr;
};

// The payload bytes [offset, offset + length) of a transaction (length 0xFFFF: to the end of the
// payload) as an enumerator that reads the payload only when it is first asked, and makes byte
// objects only for the bytes handed out. Null when it cannot be made.
inline ComPtr<UsbDB::IDevwalkDataByte> PayloadBytes(UsbDB::IUsbDbService* service, UsbDB::ITransactionList* list,
                                                     std::uint32_t index, std::uint16_t offset = 0,
                                                     std::uint16_t length = 0xFFFF) {
  ComPtr<UsbDB::IDevwalkDataByte> bytes;
  const UsbDB::DataChunkInfo piece{index, offset, length};
  if (!service || !list || !service->CreateTransactionDataBytes(list, &piece, &piece + 1, &bytes)) bytes.Reset();
  return bytes;
}

// Endpoint masks of the walker: [0] bit n wants IN endpoint n, [1] bit n wants OUT endpoint n.
struct EndpointMasks {
  WORD in = 0;
  WORD out = 0;
  const WORD* Get() const { return &in; }
};
static_assert(sizeof(EndpointMasks) == 2 * sizeof(WORD));

inline WORD MaskOf(BYTE address) { return static_cast<WORD>(1u << (address & 0x0F)); }
inline bool IsIn(BYTE address) { return (address & 0x80) != 0; }

// The endpoint pair of a bulk-only class: the context's bulk OUT endpoint and the device's first
// bulk IN endpoint, whose address goes to *inAddress, and the walker's masks of both. False when
// the context is incomplete, its endpoint is not bulk OUT or there is no bulk IN endpoint.
inline bool BulkPair(CmdStructAnalyzeContext* context, BYTE* inAddress, EndpointMasks* masks) {
  if (!context || !context->walker || !context->owner) return false;
  const BYTE address = context->address;
  if (IsIn(address) || context->owner->GetEndpointAttributes(address) != 2) return false;
  ComPtr<IUsbEndpointInfo> inEndpoint;
  if (!context->owner->FindEndpoint(1, 2, &inEndpoint) || !inEndpoint) return false;
  *inAddress = 0;
  inEndpoint->GetAddress(inAddress);
  *masks = EndpointMasks{MaskOf(*inAddress), MaskOf(address)};
  return true;
}

inline std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint16_t LittleEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// ReadValues: up to n byte values from the enumerator's position into out (the enumerator moves);
// answers how many were read, stopping at the end or at a failure. PeekValues: the same on a clone
// reset to the start, so the enumerator itself does not move (0 when the clone cannot be made).
// MakeStructureData: the chunks [first, last) as the context's structure data.
inline std::uint32_t ReadValues(UsbDB::IDevwalkDataByte* bytes, std::uint32_t n, std::uint8_t* out) {
  if (!bytes) return 0;
  constexpr std::uint32_t kBatch = 32;
  UsbDB::IUsbDataByte* got[kBatch];
  std::uint32_t done = 0;
  while (done < n) {
    const ULONG want = n - done < kBatch ? n - done : kBatch;
    ULONG fetched = 0;
    const HRESULT hr = bytes->Next(want, got, &fetched);
    if (fetched > want) fetched = want;
    for (ULONG i = 0; i < fetched; ++i) {
      out[done + i] = got[i] ? got[i]->GetValue() : 0;
      if (got[i]) got[i]->Release();
    }
    done += fetched;
    if (hr != S_OK || fetched == 0) break;
  }
  return done;
}

inline std::uint32_t PeekValues(UsbDB::IDevwalkDataByte* bytes, std::uint32_t n, std::uint8_t* out) {
  if (!bytes) return 0;
  ComPtr<UsbDB::IDevwalkDataByte> clone;
  if (FAILED(bytes->Clone(&clone)) || !clone || FAILED(clone->Reset())) return 0;
  return ReadValues(clone.Get(), n, out);
}

inline bool MakeStructureData(UsbDB::IUsbDbService* service, UsbDB::IDevwalkDataByte** first, UsbDB::IDevwalkDataByte** last,
                       CmdStructAnalyzeContext* context) {
  UsbDB::IEnum_DevwalkDataByte* chunks = nullptr;
  if (!service || !context || !service->CreateChunkEnumerator(first, last, &chunks) || !chunks) return false;
  if (context->data) context->data->Release();
  context->data = chunks;
  return true;
}

}  // namespace pelmor::analyser
