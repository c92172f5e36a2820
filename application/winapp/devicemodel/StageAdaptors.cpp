// The stages of a captured request (as the rows hand them over) presented as data-byte
// enumerators, so that the decoding reads them like the database's chunks.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "application/winapp/foundation/RCObject.h"

namespace UsbDB {

namespace {

// Bytes copied out of one stage's contiguous run. Only one byte object can be held at a time: it
// is embedded in the collection and handed out again for the next index once released.
class Collection : public RCObjectRootEx<RCObjectSingleThreadModel>, public IUsbDataBytes {
 public:
  // The bytes pointer is borrowed: Setup copies the run, so the caller's buffer need not outlive
  // the call.
  struct Param {
    ULONG transaction;
    ULONG firstOffset;
    const BYTE* bytes;
    ULONG count;
  };
  bool Setup(const Param& p) {
    transaction_ = p.transaction;
    firstOffset_ = p.firstOffset;
    // Running out of memory becomes a false result here, so no exception leaves the object through
    // its interfaces.
    try {
      bytes_.assign(p.bytes, p.bytes + p.count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  HRESULT Add(IUsbDataByte*) override { return E_FAIL; }
  ULONG GetCount() override { return static_cast<ULONG>(bytes_.size()); }
  // Hands out the embedded byte, filled for this index. With firstOffset 8, index 3 yields a byte
  // whose offset is 11. On failure *out is left as it was.
  HRESULT GetAt(ULONG index, IUsbDataByte** out) override {
    if (!out) return E_POINTER;
    if (index >= bytes_.size()) return E_INVALIDARG;
    // Filling the byte again while somebody holds it would change the value under that holder, so
    // a second request is refused until the first is released.
    if (byte_.holds > 0) return E_NOTIMPL;
    byte_.Set(bytes_[index], transaction_, firstOffset_ + index);
    byte_.AddRef();
    *out = &byte_;
    return S_OK;
  }
  HRESULT GetRange(ULONG, ULONG, IUsbDataBytes**) override { return E_FAIL; }
  HRESULT GetFrom(ULONG, IUsbDataBytes**) override { return E_FAIL; }
  HRESULT Enumerate(IDevwalkDataByte** out) override;
  HRESULT WriteTo(ISequentialStream*, ULONG, ULONG) override { return E_FAIL; }

  // Copies [first, first + count) into new byte objects of a new container; S_FALSE when fewer
  // were there.
  HRESULT CopyOut(ULONG first, ULONG count, IUsbDataBytes** out) {
    ComPtr<IUsbDataBytes> made;
    if (!CreateUsbDataBytes(&made)) return E_OUTOFMEMORY;
    // Copied bytes are separate objects, so the limit of one held byte in GetAt does not apply to
    // them.
    ULONG i = first;
    // The test compares the distance i - first with count, because first + count could wrap around
    // for a very large count.
    for (; i < bytes_.size() && i - first < count; ++i) {
      ComPtr<IUsbDataByte> b;
      if (!CreateUsbDataByte(bytes_[i], transaction_, firstOffset_ + i, &b) || FAILED(made->Add(b.Get())))
        return E_OUTOFMEMORY;
    }
    *out = made.Detach();
    // With 10 bytes, first 8 and count 4, the loop stops at i = 10; two bytes were copied, 2
    // differs from 4, and the result is S_FALSE with a container of two.
    return i - first == count ? S_OK : S_FALSE;
  }

 private:
  // The embedded byte: its count goes to the collection.
  struct Byte : IUsbDataByte {
    // A plain pointer, not a counted one: the byte is a member of its owner, and a counted
    // reference back would keep the collection alive for good.
    Collection* owner = nullptr;
    BYTE value = 0;
    ULONG transaction = 0;
    ULONG offset = 0;
    int holds = 0;  // counts handed out through this byte
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    // Counts twice: holds tells GetAt that the byte is in use, and the owner's count keeps the
    // whole collection alive while a caller has the byte.
    ULONG AddRef() override {
      ++holds;
      return owner->AddRef();
    }
    ULONG Release() override {
      // The hold is dropped first, because the owner's Release may destroy the collection and this
      // byte with it. No member may be touched after that call.
      --holds;
      return owner->Release();
    }
    void Set(BYTE v, ULONG t, ULONG o) override {
      value = v;
      transaction = t;
      offset = o;
    }
    BYTE GetValue() override { return value; }
    ULONG GetTransactionIndex() override { return transaction; }
    ULONG GetOffset() override { return offset; }
  };

 protected:
  // The owner must be set before GetAt can hand the byte out, since AddRef and Release go through
  // it without a null check.
  Collection() { byte_.owner = this; }

 private:
  ULONG transaction_ = 0;
  ULONG firstOffset_ = 0;
  std::vector<BYTE> bytes_;
  Byte byte_;
};

// The enumerator of a collection: counts and taking bytes only.
class CollectionEnum : public RCObjectRootEx<RCObjectSingleThreadModel>, public IDevwalkDataByte {
 public:
  bool Setup(Collection* c) {
    collection_ = ComPtr<Collection>(c);
    return true;
  }
  HRESULT Next(ULONG, IUsbDataByte**, ULONG*) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Clone(IDevwalkDataByte**) override { return E_NOTIMPL; }
  ULONG GetCount(bool whole) override {
    const ULONG n = collection_->GetCount();
    // The subtraction cannot go below zero: NextBytes stops position_ at the count, and the
    // collection's bytes do not change after its Setup.
    return whole ? n : n - position_;
  }
  HRESULT NextBytes(ULONG count, IUsbDataBytes** out) override {
    if (!out) return E_POINTER;
    if (position_ >= collection_->GetCount()) return S_FALSE;
    const HRESULT hr = collection_->CopyOut(position_, count, out);
    // S_FALSE also counts as success, so a short read moves the position too. With 10 bytes,
    // position 8 and count 4, the minimum adds 2 and the position ends at 10, not 12.
    if (SUCCEEDED(hr)) position_ += std::min(count, collection_->GetCount() - position_);
    return hr;
  }

 private:
  ComPtr<Collection> collection_;
  ULONG position_ = 0;
};

// Defined after CollectionEnum because creating one needs the complete class. Each call gives an
// enumerator with its own position, starting at 0, which holds this collection.
HRESULT Collection::Enumerate(IDevwalkDataByte** out) {
  if (!out) return E_POINTER;
  return RCObject2<CollectionEnum, Collection*>::Create(out, this) ? S_OK : E_OUTOFMEMORY;
}

// One stage as a byte enumerator.
class DataChunk2DevwalkAdaptor : public RCObjectRootEx<RCObjectSingleThreadModel>, public IDevwalkDataByte {
 public:
  struct Param {
    IDataChunk* stage;
    // Where reading starts: 0 for a fresh enumerator, the current position when Clone makes a
    // copy.
    ULONG position;
  };
  bool Setup(const Param& p) {
    stage_ = ComPtr<IDataChunk>(p.stage);
    position_ = p.position;
    // A null stage makes creation fail, which is why the other methods use stage_ without checking
    // it.
    return stage_ != nullptr;
  }
  // Gives up to count bytes, each as a new object. It returns S_OK as soon as one byte was given,
  // even if fewer than count, so a caller that asks for several must look at fetched. Entries of
  // out beyond that number are not written.
  HRESULT Next(ULONG count, IUsbDataByte** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG given = 0;
    while (given < count && position_ < stage_->GetSize()) {
      DataChunkPiece at{};
      // The position is located anew for each byte, because the next one may lie in another piece
      // with another transaction index.
      if (!stage_->Locate(position_, &at) || !at.byte || at.remaining == 0) break;
      if (!CreateUsbDataByte(at.byte[0], at.transactionIndex, at.position, &out[given])) break;
      ++given;
      ++position_;
    }
    if (fetched) *fetched = given;
    return given ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  // Skip and Clone let the descriptor cutting and the table runs peek ahead.
  HRESULT Skip(ULONG n) override {
    // The inner minimum keeps a huge n from wrapping the sum, and the outer one stops at the end.
    // With size 18, position 9 and n = 0xFFFFFFFF, the sum is 9 + 18 = 27 and the new position 18.
    position_ = std::min<ULONG>(stage_->GetSize(), position_ + std::min<ULONG>(n, stage_->GetSize()));
    return S_OK;
  }
  HRESULT Clone(IDevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    // The copy shares the stage but has its own position, so reading ahead on it does not move
    // this enumerator.
    return RCObject2<DataChunk2DevwalkAdaptor, Param>::Create(out, Param{stage_.Get(), position_}) ? S_OK
                                                                                                   : E_OUTOFMEMORY;
  }
  ULONG GetCount(bool whole) override {
    const ULONG size = stage_->GetSize();
    // Taking the smaller of size and position gives 0 at or past the end instead of a wrapped
    // number.
    return whole ? size : size - std::min(size, position_);
  }
  // Takes count bytes in one of two ways: one copied block when the current piece holds them all,
  // otherwise byte by byte across pieces. At the end of the stage it returns S_FALSE and leaves
  // *out alone.
  HRESULT NextBytes(ULONG count, IUsbDataBytes** out) override {
    if (!out) return E_POINTER;
    DataChunkPiece at{};
    if (position_ >= stage_->GetSize() || !stage_->Locate(position_, &at) || !at.byte) return S_FALSE;
    // One Collection carries a single transaction index and consecutive offsets, so this way is
    // open only when the request lies within one piece, such as 18 bytes with 64 remaining.
    if (at.remaining >= count) {
      if (!CreateStageByteCollection(at.transactionIndex, at.position, at.byte, count, out)) return E_OUTOFMEMORY;
      position_ += count;
      return S_OK;
    }
    ComPtr<IUsbDataBytes> made;
    if (!CreateUsbDataBytes(&made)) return E_OUTOFMEMORY;
    ULONG taken = 0;
    // Crosses piece borders: 18 bytes over pieces of 8 are taken as 8, 8 and 2. Each byte object
    // gets the transaction index and offset of its own piece, which one Collection could not
    // express.
    while (taken < count) {
      if (!stage_->Locate(position_, &at) || !at.byte || at.remaining == 0) break;
      for (ULONG i = 0; i < at.remaining && taken < count; ++i) {
        ComPtr<IUsbDataByte> b;
        if (!CreateUsbDataByte(at.byte[i], at.transactionIndex, at.position + i, &b) || FAILED(made->Add(b.Get())))
          return E_OUTOFMEMORY;
        ++taken;
        ++position_;
      }
    }
    *out = made.Detach();
    // Unlike the S_FALSE at the end of the stage, this one comes with a container holding the
    // bytes that were left.
    return taken == count ? S_OK : S_FALSE;
  }

 private:
  ComPtr<IDataChunk> stage_;
  ULONG position_ = 0;
};

// Every call starts at the first byte of the stage, whatever other enumerators over the same stage
// have read.
bool StageBytes(IDataChunk* stage, IDevwalkDataByte** out) {
  return RCObject2<DataChunk2DevwalkAdaptor, DataChunk2DevwalkAdaptor::Param>::Create(
      out, DataChunk2DevwalkAdaptor::Param{stage, 0});
}

// Shared by the transfer data and its clones. It moves the given stage enumerator and wraps each
// stage; a missing stage or a failed creation ends the loop. One stage is enough for S_OK, so
// fetched tells how many entries of out are set.
HRESULT NextStages(IDataChunkEnumerator* stages, ULONG count, IDevwalkDataByte** out, ULONG* fetched) {
  if (!out) return E_POINTER;
  ULONG given = 0;
  while (given < count) {
    ComPtr<IDataChunk> stage;
    if (!stages->Next(&stage) || !stage) break;
    if (!StageBytes(stage.Get(), &out[given])) break;
    ++given;
  }
  if (fetched) *fetched = given;
  return given ? S_OK : S_FALSE;
}

// A clone of the transfer data: reads from its own clone of the stages, made on first use.
class CloneClass : public RCObjectRootEx<RCObjectSingleThreadModel>, public IEnum_DevwalkDataByte {
 public:
  bool Setup(IDataChunkEnumerator* stages) {
    stages_ = ComPtr<IDataChunkEnumerator>(stages);
    return true;
  }
  HRESULT Next(ULONG count, IDevwalkDataByte** out, ULONG* fetched) override {
    // Once own_ exists, the calls move only that copy, and the enumerator shared with the adaptor
    // stays where it is.
    if (!own_ && (!stages_->Clone(&own_) || !own_)) return E_FAIL;
    return NextStages(own_.Get(), count, out, fetched);
  }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Clone(IEnum_DevwalkDataByte**) override { return E_NOTIMPL; }

 private:
  ComPtr<IDataChunkEnumerator> stages_;
  ComPtr<IDataChunkEnumerator> own_;
};

class DataChunk2EEUsbDataByteAdaptor : public RCObjectRootEx<RCObjectSingleThreadModel>,
                                       public IEnum_DevwalkDataByte {
 public:
  // Accepts the stages only if the first one is a contiguous run of exactly 8 bytes, the size of a
  // USB setup packet. Otherwise creation fails and there is no transfer data.
  bool Setup(IDataChunkEnumerator* stages) {
    stages_ = ComPtr<IDataChunkEnumerator>(stages);
    if (!stages_) return false;
    // The caller may have moved the enumerator already, and the setup packet has to come from the
    // first stage.
    stages_->Reset();
    ComPtr<IDataChunk> first;
    const bool got = stages_->Next(&first) && first;
    // Rewound again so that the first Next hands out the setup stage as well. This is done before
    // the result is checked, so a failed attempt leaves the enumerator rewound too.
    stages_->Reset();
    if (!got) return false;
    const BYTE* bytes = nullptr;
    if (first->GetContiguous(&bytes) != 8 || !bytes) return false;
    // Copied because the pointer leads into a stage that this method holds only until it returns.
    std::memcpy(setup_, bytes, 8);
    return true;
  }
  HRESULT Next(ULONG count, IDevwalkDataByte** out, ULONG* fetched) override {
    return NextStages(stages_.Get(), count, out, fetched);
  }
  HRESULT Reset() override {
    stages_->Reset();
    return S_OK;
  }
  // Counts whole stages, not bytes.
  HRESULT Skip(ULONG n) override { return stages_->Skip(n) ? S_OK : S_FALSE; }
  HRESULT Clone(IEnum_DevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    return RCObject2<CloneClass, IDataChunkEnumerator*>::Create(out, stages_.Get()) ? S_OK : E_OUTOFMEMORY;
  }
  const BYTE* setup() const { return setup_; }

 private:
  ComPtr<IDataChunkEnumerator> stages_;
  BYTE setup_[8] = {};
};

}  // namespace

// The setup array must have room for 8 bytes and is not checked for null. When the result is
// false, neither setup nor *out has been written.
bool CreateStageTransferData(IDataChunkEnumerator* stages, IEnum_DevwalkDataByte** out, BYTE setup[8]) {
  if (!stages || !out) return false;
  DataChunk2EEUsbDataByteAdaptor* made = nullptr;
  // Created through the concrete class, because setup() is not part of the interface. The
  // reference obtained here passes to the caller with *out.
  if (!RCObject2<DataChunk2EEUsbDataByteAdaptor, IDataChunkEnumerator*>::Create(&made, stages)) return false;
  std::memcpy(setup, made->setup(), 8);
  *out = made;
  return true;
}

bool CreateStageByteEnumerator(IDataChunk* stage, IDevwalkDataByte** out) { return stage && out && StageBytes(stage, out); }

bool CreateStageByteCollection(ULONG transaction, ULONG firstOffset, const BYTE* bytes, ULONG count,
                               IUsbDataBytes** out) {
  // A null pointer is accepted for an empty run, but not together with a nonzero count.
  if (!out || (!bytes && count)) return false;
  return RCObject2<Collection, Collection::Param>::Create(out, Collection::Param{transaction, firstOffset, bytes, count});
}

}  // namespace UsbDB
