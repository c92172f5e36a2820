/*
 * Finds where the blocks of a still-image operation or event lie among the transactions and hands
 * them to the context as structure data. For an operation, Analyze checks only the command header
 * and installs a DevwalkDataBytes; its Next has Determine find each missing block, reading the
 * header where the previous block ended and making two readers, one for the consumer and one to
 * reach the next block. Blocks can therefore only be found in order, with source_ leading to the
 * next search position. An event is walked at once and becomes a single chunk.
 */
#include "plugins/stilldec/Stilldec.h"

#include <vector>

#include "plugins/stilldec/TransactionBytes.h"

namespace stilldec {

using namespace pelmor::analyser;
using UsbDB::IDevwalkDataByte;
using UsbDB::ITransactionWalker;

// On failure out stays unwritten. The bytes 0C 00 00 00 01 00 02 10 give length 12, type 1 and
// code 0x1002.
bool ReadContainerHeader(UsbDB::IUsbDbService* service, ITransactionWalker* walker, ContainerHeader* out) {
  TransactionListRef list;
  if (!walker || !list.Take(walker)) return false;
  ComPtr<IDevwalkDataByte> bytes = PayloadBytes(service, list.Get(), walker->GetIndex(), 0, 8);
  if (!bytes) return false;
  std::uint8_t h[8];
  if (PeekValues(bytes.Get(), 8, h) != 8) return false;
  *out = ContainerHeader{LittleEndian32(h), LittleEndian16(h + 4), LittleEndian16(h + 6)};
  return true;
}

namespace {

enum PhaseKind : std::int32_t { kUndetermined = -1, kCommand = 0, kData = 1, kResponse = 2 };

// The structure data of one operation: up to three blocks, each found when the enumeration first
// reaches it. A block is found behind the previous one by reading that block to its end on a
// reader of its own, so the chunks already handed out keep their positions.
class DevwalkDataBytes : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IEnum_DevwalkDataByte {
 public:
  struct Phase {
    // Stays kUndetermined until both readers of the block exist; another value means that start
    // and bytes are set.
    std::int32_t kind = kUndetermined;
    ComPtr<ITransactionWalker> start;  // at the block's first transaction
    ComPtr<IDevwalkDataByte> bytes;    // handed out as the chunk
  };
  struct Param {
    UsbDB::IUsbDbService* service;
    ISyncronizeTransactionWalker* source;
    BYTE outAddress;
    BYTE inAddress;
    EndpointMasks masks;
    const DevwalkDataBytes* copyOf;
  };

  bool Setup(const Param& p) {
    service_ = p.service;
    source_ = p.source;
    outAddress_ = p.outAddress;
    inAddress_ = p.inAddress;
    masks_ = p.masks;
    // A copy gets its own clones of the blocks found so far, so reading its chunks does not move
    // those of the original. source_ can be shared, because the walker it gives out is a fresh
    // clone each time.
    if (const DevwalkDataBytes* o = p.copyOf) {
      next_ = o->next_;
      for (int i = 0; i < 3; ++i) {
        phases_[i].kind = o->phases_[i].kind;
        if (o->phases_[i].start && (FAILED(o->phases_[i].start->Clone(&phases_[i].start)) || !phases_[i].start))
          return false;
        if (o->phases_[i].bytes && (FAILED(o->phases_[i].bytes->Clone(&phases_[i].bytes)) || !phases_[i].bytes))
          return false;
      }
    }
    return service_ && source_;
  }

  HRESULT Next(ULONG count, IDevwalkDataByte** out, ULONG* fetched) override {
    if (count > 0 && !out) return E_POINTER;
    ULONG n = 0;
    HRESULT failure = S_OK;
    while (n < count) {
      std::int32_t previous = kUndetermined;
      // The pass starts at the first block because Determine needs the kind of the one before.
      // After Skip(2) on a new enumeration, one Next determines blocks 0, 1 and 2 but hands out
      // only the last.
      for (std::uint32_t i = 0; i <= next_ && i < 3; ++i) {
        if (phases_[i].kind == kUndetermined) {
          failure = Determine(i, previous);
          if (FAILED(failure) || phases_[i].kind == kUndetermined) break;
        }
        previous = phases_[i].kind;
      }
      if (FAILED(failure) || next_ > 2 || phases_[next_].kind == kUndetermined) break;
      out[n] = phases_[next_].bytes.Get();
      out[n]->AddRef();
      ++n;
      ++next_;
    }
    if (fetched) *fetched = n;
    // A failure after some chunks is held back: the call returns S_OK with fewer chunks than
    // asked, so callers must look at fetched. The block is still undetermined, and the next call
    // tries it again.
    if (FAILED(failure) && n == 0) return failure;
    return n > 0 ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Skip(ULONG n) override {
    // Position 3 is the end. n is tested first because next_ + n could wrap for a value such as
    // 0xFFFFFFFF; from position 1, Skip(5) ends at 3.
    next_ = n > 3 ? 3 : std::min<std::uint32_t>(next_ + n, 3);
    return S_OK;
  }
  HRESULT Clone(UsbDB::IEnum_DevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    DevwalkDataBytes* c = nullptr;
    if (!RCObject2<DevwalkDataBytes, Param>::Create(
            &c, Param{service_.Get(), source_.Get(), outAddress_, inAddress_, masks_, this}))
      return E_FAIL;
    *out = c;
    return S_OK;
  }

 protected:
  DevwalkDataBytes() = default;
  ~DevwalkDataBytes() = default;

 private:
  // Finds block i behind the blocks before it. Leaves the phase undetermined (S_OK) when no block
  // follows or it does not fit; a failure only when a reader cannot be made.
  HRESULT Determine(std::uint32_t i, std::int32_t previous) {
    ComPtr<ITransactionWalker> walker;
    BYTE at = 0xFF;
    if (!source_->GetSyncedWalker(&walker, &at) || !walker) return S_OK;
    ContainerHeader header{};
    if (!ReadContainerHeader(service_.Get(), walker.Get(), &header)) return S_OK;
    std::int32_t kind = kUndetermined;
    // The accepted orders are command, data, response and command, response. Without a data block
    // the response becomes phase 1, and phase 2 stays undetermined because nothing may follow a
    // response.
    if (previous == kUndetermined && header.type == 1) kind = kCommand;
    if (previous == kCommand && header.type == 2) kind = kData;
    if ((previous == kCommand || previous == kData) && header.type == 3) kind = kResponse;
    if (kind == kUndetermined) return S_OK;
    BYTE endpoint = outAddress_;
    if (kind == kData && IsIn(at)) endpoint = inAddress_;
    if (kind == kResponse) {
      if (!IsIn(at)) return S_OK;  // a response comes from the device
      endpoint = inAddress_;
    }
    Phase& phase = phases_[i];
    ComPtr<ITransactionWalker> start, syncWalker;
    // A reader steps the walker it is given, so the clones are taken before either reader exists,
    // and the three walkers must stay separate.
    if (FAILED(walker->Clone(&start)) || !start || FAILED(walker->Clone(&syncWalker)) || !syncWalker) return E_FAIL;
    IncrementalUsbDataBytes* bytes = nullptr;
    IncrementalUsbDataBytes* sync = nullptr;
    using P = IncrementalUsbDataBytes::Param;
    if (!RCObject2<IncrementalUsbDataBytes, P>::Create(
            &bytes, P{service_.Get(), walker.Get(), endpoint, masks_, header.length, nullptr}))
      return E_FAIL;
    phase.bytes = ComPtr<IDevwalkDataByte>::Attach(static_cast<IDevwalkDataByte*>(bytes));
    if (!RCObject2<IncrementalUsbDataBytes, P>::Create(
            &sync, P{service_.Get(), syncWalker.Get(), endpoint, masks_, header.length, nullptr})) {
      phase.bytes.Reset();
      return E_FAIL;
    }
    // source_ and kind change only once both readers exist, so a failure above leaves the search
    // position as it was and the block can be determined again. From here on source_ leads to the
    // end of this block.
    source_ = ComPtr<ISyncronizeTransactionWalker>::Attach(static_cast<ISyncronizeTransactionWalker*>(sync));
    phase.start = start;
    phase.kind = kind;
    return S_OK;
  }

  ComPtr<UsbDB::IUsbDbService> service_;
  ComPtr<ISyncronizeTransactionWalker> source_;
  BYTE outAddress_ = 0;
  BYTE inAddress_ = 0;
  EndpointMasks masks_;
  std::uint32_t next_ = 0;
  Phase phases_[3];
};

}  // namespace

bool stilldec::Analyze(CmdStructAnalyzeContext* context, bool) try {
  BYTE inAddress = 0;
  EndpointMasks masks;
  if (!BulkPair(context, &inAddress, &masks)) return false;
  const BYTE address = context->address;
  ContainerHeader header{};
  if (!ReadContainerHeader(service_.Get(), context->walker, &header) || header.type != 1) return false;

  DefaultSyncWalker* start = nullptr;
  if (!RCObject2<DefaultSyncWalker, DefaultSyncWalker::Param>::Create(
          &start, DefaultSyncWalker::Param{context->walker, address}))
    return false;
  ComPtr<ISyncronizeTransactionWalker> source = ComPtr<ISyncronizeTransactionWalker>::Attach(start);
  DevwalkDataBytes* data = nullptr;
  if (!RCObject2<DevwalkDataBytes, DevwalkDataBytes::Param>::Create(
          &data, DevwalkDataBytes::Param{service_.Get(), source.Get(), address, inAddress, masks, nullptr}))
    return false;
  // The context holds one reference to its data: the old one is given up, and the one from Create
  // passes over without an AddRef.
  if (context->data) context->data->Release();
  context->data = data;
  return true;
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

bool stilldecEvent::Analyze(CmdStructAnalyzeContext* context, bool) try {
  if (!context || !context->walker || !context->owner) return false;
  const BYTE address = context->address;
  if (!IsIn(address) || context->owner->GetEndpointAttributes(address) != 3) return false;
  ComPtr<IUsbEndpointInfo> first;
  if (!context->owner->FindEndpoint(1, 3, &first) || !first) return false;
  BYTE firstAddress = 0;
  first->GetAddress(&firstAddress);
  if (firstAddress != address) return false;
  const EndpointMasks masks{MaskOf(address), 0};
  ContainerHeader header{};
  if (!ReadContainerHeader(service_.Get(), context->walker, &header) || header.type != 4 || header.length > kMaxLength) return false;

  ITransactionWalker* walker = context->walker;
  TransactionListRef list;
  if (!list.Take(walker)) return false;
  std::vector<UsbDB::DataChunkInfo> records;
  std::uint64_t collected = 0;
  for (;;) {
    // Transactions without data add nothing to collected, so the length test alone would not bound
    // the loop.
    if (records.size() >= kMaxTransactions) return false;
    records.push_back(UsbDB::DataChunkInfo{walker->GetIndex(), 0, 0xFFFF});
    ComPtr<IDevwalkDataByte> bytes = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
    if (!bytes) break;
    collected += bytes->GetCount(true);
    // This moves the context's own walker, and it does so before the length test: after a complete
    // block the walker stands on the endpoint's next transaction, if there is one.
    const HRESULT step = walker->FindNext(masks.Get(), true, true);
    if (FAILED(step) || static_cast<BYTE>(step) != address || collected >= header.length) break;
  }
  // Too few bytes still make a chunk, too many do not: with a length of 12, transactions of 8 and
  // 4 bytes fit, while two of 8 give 16 and fail.
  if (collected > header.length) return false;  // a block never ends inside a transaction
  ComPtr<IDevwalkDataByte> chunk;
  if (!service_->CreateTransactionDataBytes(list.Get(), records.data(), records.data() + records.size(), &chunk) ||
      !chunk)
    return false;
  IDevwalkDataByte* raw = chunk.Get();
  return MakeStructureData(service_.Get(), &raw, &raw + 1, context);
} catch (...) {
  return false;
}

bool CreateStilldec(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                    ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<stilldec>(service, first, last, out);
}
bool CreateStilldecEvent(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                         ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<stilldecEvent>(service, first, last, out);
}

}  // namespace stilldec
