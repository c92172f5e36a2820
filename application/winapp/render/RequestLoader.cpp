#include "application/winapp/render/RequestLoader.h"

#include <new>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"

using namespace UsbDB;

namespace {

enum class Match { Other, Data, End };

struct Matcher {
  BYTE address;
  BYTE endpoint;
  BYTE dataToken;
  BYTE statusToken;
  bool split;

  static bool Acknowledged(const TransactionRecord& t) {
    return (t.flags & TRF_HANDSHAKE) && (t.handshakePid == 0xD2 || t.handshakePid == 0x96);
  }

  Match Classify(IUsbDataBase* db, const TransactionRecord& t) const {
    if (!split) {
      if (!(t.flags & TRF_TOKEN) || t.address != address || t.endpoint != endpoint) return Match::Other;
      if (t.tokenPid == 0x2D || t.tokenPid == statusToken) return Match::End;
      if (t.tokenPid == dataToken && (t.flags & TRF_DATA) && Acknowledged(t)) return Match::Data;
      return Match::Other;
    }
    constexpr BYTE needed = TRF_PREFIX | TRF_TOKEN | TRF_DATA;
    if ((t.flags & needed) != needed || t.address != address || t.endpoint != endpoint) return Match::Other;
    ComPtr<IUsbPacket2> prefix;
    BYTE pid = 0;
    WORD hub = 0, port = 0;
    BYTE sc = 0, se = 0, type = 0, crc = 0;
    if (FAILED(db->GetPacket(t.firstPacket, &prefix)) || FAILED(prefix->GetPid(&pid)) || pid != 0x78 ||
        FAILED(prefix->GetSplitFields(&hub, &sc, &port, &se, &type, &crc)))
      return Match::Other;
    if (t.tokenPid == 0x2D) return sc == 0 ? Match::End : Match::Other;
    if (t.tokenPid == dataToken) {
      if (dataToken == 0x69) return sc == 1 ? Match::Data : Match::Other;
      return sc == 0 && Acknowledged(t) ? Match::Data : Match::Other;
    }
    if (t.tokenPid == statusToken) return Match::End;
    return Match::Other;
  }
};

}  // namespace

// The loaded stages and their two chunks. Counted, never deleted by its count.
class RequestLoader::Body : public RCObjectRootEx<RCObjectSingleThreadModel>, public IRequestLoader {
 public:
  void* FindInterface(REFIID iid) { return iid == IUnknown::iid ? static_cast<IRequestLoader*>(this) : nullptr; }

  void Init(IUsbDataBase* database, ULONG index) {
    database_ = database;
    next_ = index;
  }

  bool GetStage(int stage, IDataChunk** out) override {
    if (!out) return false;
    if (stage == 0) {
      if (!LoadSetup()) return false;
      *out = &setup_;
    } else if (stage == 1) {
      if (!LoadData()) return false;
      *out = &data_;
    } else {
      return false;
    }
    (*out)->AddRef();
    return true;
  }

  // Stage 0 (setup) or 1 (data).
  template <int Stage>
  class Chunk : public DataChunkBase {
   public:
    explicit Chunk(Body* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    ULONG GetContiguous(const BYTE** out) override;
    bool Locate(ULONG index, DataChunkPiece* out) override;
    ULONG GetSize() override;

   private:
    Body* owner_;
  };

 private:
  bool LoadSetup();
  bool LoadData();

  IUsbDataBase* database_ = nullptr;
  ULONG next_ = 0;
  int setupState_ = 0;
  int dataState_ = 0;
  ULONG setupIndex_ = 0;
  TransactionRecord setupRecord_{};
  BYTE setupBytes_[8] = {};
  bool split_ = false;
  std::vector<BYTE> dataBytes_;
  std::vector<std::pair<ULONG, ULONG>> pieces_;  // {transaction index, byte count}
  Chunk<0> setup_{this};
  Chunk<1> data_{this};

  friend class Chunk<0>;
  friend class Chunk<1>;
};

bool RequestLoader::Body::LoadSetup() {
  if (setupState_ != 0) return setupState_ == 1;
  setupState_ = -1;
  setupIndex_ = next_++;
  ComPtr<IUsbTransaction> t;
  ComPtr<IUsbPacket2> packet;
  const BYTE* bytes = nullptr;
  WORD n = 0;
  if (!database_ || FAILED(database_->GetTransaction(setupIndex_, &t)) || FAILED(t->GetRecord(&setupRecord_)) ||
      t->GetPacket(TRF_DATA, &packet) != S_OK || !packet || FAILED(packet->GetData(&bytes, &n)) || n != 8 || !bytes)
    return false;
  std::copy(bytes, bytes + 8, setupBytes_);
  split_ = (setupRecord_.flags & TRF_PREFIX) && setupRecord_.prefixPid == 0x78;
  setupState_ = 1;
  return true;
}

bool RequestLoader::Body::LoadData() {
  if (setupState_ != 1) return false;
  if (dataState_ != 0) return dataState_ == 1;
  dataState_ = -1;
  const bool in = (setupBytes_[0] & 0x80) != 0;
  const Matcher matcher{setupRecord_.address, setupRecord_.endpoint, BYTE(in ? 0x69 : 0xE1), BYTE(in ? 0xE1 : 0x69),
                        split_};
  ULONG count = 0;
  if (FAILED(database_->GetTransactionCount(&count))) return false;
  const ULONG limit = std::min<ULONGLONG>(count, ULONGLONG{next_} + kDataStageTransactionLimit);
  // The records are read a run at a time where the database can (all but the newest one).
  ComPtr<IUsbRecordRanges> ranges;
  if (FAILED(database_->QueryInterface(IUsbRecordRanges::iid, ranges.PutVoid()))) ranges.Reset();
  constexpr ULONG kBatch = 64;
  TransactionRecord batch[kBatch];
  ULONG batchFirst = next_, batchCount = 0;
  for (ULONG i = next_; i < limit; ++i) {
    if (ranges && i - batchFirst >= batchCount) {
      batchFirst = i;
      if (FAILED(ranges->GetSettledTransactions(i, std::min(kBatch, limit - i), batch, &batchCount))) batchCount = 0;
    }
    TransactionRecord r{};
    if (i - batchFirst < batchCount) {
      r = batch[i - batchFirst];
    } else {
      ComPtr<IUsbTransaction> t;
      if (FAILED(database_->GetTransaction(i, &t)) || FAILED(t->GetRecord(&r))) return false;
    }
    const Match m = matcher.Classify(database_, r);
    if (m == Match::End) break;
    if (m != Match::Data) continue;
    ComPtr<IUsbPacket2> packet;
    const BYTE* bytes = nullptr;
    WORD n = 0;
    if (FAILED(database_->GetPacket(GetTransactionPacketIndex(r, TRF_DATA), &packet)) ||
        FAILED(packet->GetData(&bytes, &n)) || (n && !bytes))
      return false;
    try {
      dataBytes_.insert(dataBytes_.end(), bytes, bytes + n);
      pieces_.emplace_back(i, n);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  dataState_ = 1;
  return true;
}

template <>
ULONG RequestLoader::Body::Chunk<0>::GetContiguous(const BYTE** out) {
  if (out) *out = owner_->setupBytes_;
  return 8;
}
template <>
ULONG RequestLoader::Body::Chunk<0>::GetSize() {
  return 8;
}
template <>
bool RequestLoader::Body::Chunk<0>::Locate(ULONG index, DataChunkPiece* out) {
  if (index > 7 || !out) return false;
  *out = {owner_->setupIndex_, index, owner_->setupBytes_ + index, 8 - index};
  return true;
}
template <>
ULONG RequestLoader::Body::Chunk<1>::GetContiguous(const BYTE** out) {
  if (out) *out = nullptr;
  return 0;
}
template <>
ULONG RequestLoader::Body::Chunk<1>::GetSize() {
  return static_cast<ULONG>(owner_->dataBytes_.size());
}
template <>
bool RequestLoader::Body::Chunk<1>::Locate(ULONG index, DataChunkPiece* out) {
  if (index >= owner_->dataBytes_.size() || !out) return false;
  ULONG within = index;
  for (const auto& [transaction, n] : owner_->pieces_) {
    if (within < n) {
      *out = {transaction, within, owner_->dataBytes_.data() + index, n - within};
      return true;
    }
    within -= n;
  }
  return false;
}

class RequestLoader::Enum : public RCObjectRootEx<RCObjectSingleThreadModel>, public IDataChunkEnumerator {
 public:
  void* FindInterface(REFIID iid) {
    return iid == IUnknown::iid ? static_cast<IDataChunkEnumerator*>(this) : nullptr;
  }
  void Init(Body* body, int position) {
    body_ = body;
    position_ = position;
  }
  void Reset() override { position_ = 0; }
  bool Next(IDataChunk** out) override {
    if (position_ >= 2 || !body_->GetStage(position_, out)) return false;
    ++position_;
    return true;
  }
  bool Skip(ULONG count) override {
    for (ULONG i = 0; i < count && position_ < 2; ++i) ++position_;
    return false;
  }
  bool Clone(IDataChunkEnumerator** out) override;
  ~Enum() {
    if (holdsBody_) body_->Release();
  }
  void HoldBody() {
    body_->AddRef();
    holdsBody_ = true;
  }

 private:
  Body* body_ = nullptr;
  int position_ = 0;
  bool holdsBody_ = false;
};

bool RequestLoader::Enum::Clone(IDataChunkEnumerator** out) {
  if (!out) return false;
  RCObject2<Enum>* copy = new (std::nothrow) RCObject2<Enum>();
  if (!copy) return false;
  copy->AddRef();
  copy->Init(body_, position_);
  copy->HoldBody();
  *out = copy;
  return true;
}

RequestLoader::RequestLoader(IUsbDataBase* database, ULONG setupTransaction)
    : body_(new RCObject2WithoutDeleting<Body>()), enum_(new RCObject2WithoutDeleting<Enum>()) {
  body_->Init(database, setupTransaction);
  enum_->Init(body_, 0);
}

RequestLoader::~RequestLoader() {
  delete static_cast<RCObject2WithoutDeleting<Enum>*>(enum_);
  delete static_cast<RCObject2WithoutDeleting<Body>*>(body_);
}

IRequestLoader* RequestLoader::Loader() { return body_; }
IDataChunkEnumerator* RequestLoader::Enumerator() { return enum_; }

bool RequestLoader::MakeByteChunks(IEnum_DevwalkDataByte** out) {
  if (!out) return false;
  ComPtr<IDataChunkEnumerator> walk;
  if (!enum_->Clone(&walk)) return false;
  walk->Reset();
  std::vector<ComPtr<IDevwalkDataByte>> chunks;
  for (;;) {
    ComPtr<IDataChunk> chunk;
    if (!walk->Next(&chunk)) break;
    ComPtr<IUsbDataBytes> bytes;
    if (!CreateUsbDataBytes(&bytes)) return false;
    const ULONG n = chunk->GetSize();
    for (ULONG i = 0; i < n; ++i) {
      DataChunkPiece piece{};
      if (!chunk->Locate(i, &piece)) return false;
      ComPtr<IUsbDataByte> b;
      if (!CreateUsbDataByte(*piece.byte, piece.transactionIndex, piece.position, &b) || FAILED(bytes->Add(b.Get())))
        return false;
    }
    ComPtr<IDevwalkDataByte> e;
    if (FAILED(bytes->Enumerate(&e))) return false;
    chunks.push_back(e);
  }
  std::vector<IDevwalkDataByte*> raw;
  for (auto& c : chunks) raw.push_back(c.Get());
  return CreateChunkEnumerator(raw.data(), raw.data() + raw.size(), out);
}
