#include "application/winapp/usbdb/records/VarLenRecordSet.h"

// The digest state is kept on the stack: its layout is needed.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "VarLenRecordSet.cpp";
constexpr char kTag[6] = "VLRSS";
constexpr ULONG kEntrySize = 20;          // offset, size and digest, before the header
constexpr ULONG kFixedSnapshotBytes = 32;  // after the tag
constexpr ULONG kMaxSnapshotRecord = 0x1000000;

void PutU32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutU64(BYTE* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
ULONG GetU32(const BYTE* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }
std::uint64_t GetU64(const BYTE* p) { return std::uint64_t(GetU32(p)) | std::uint64_t(GetU32(p + 4)) << 32; }

// Whether a record of `size` bytes at `offset` lies inside a data stream of `dataSize` bytes.
// Index entries come from files: an entry outside the stream is corrupt, and the stream seeks
// would clamp its offset to an end of the stream and so read or write other records' bytes.
bool InsideData(std::uint64_t offset, ULONG size, std::uint64_t dataSize) {
  return offset <= dataSize && dataSize - offset >= size;
}

// The stream a block loads from or saves to, seen through the digest of the bytes that pass:
// every byte a block reads of its record, or writes of it, goes into the record's digest.
class DigestingStream final : public IStream {
 public:
  explicit DigestingStream(IStream* inner) : inner_(inner) { XXH3_64bits_reset(&state_); }
  HRESULT QueryInterface(REFIID iid, void** out) override { return inner_->QueryInterface(iid, out); }
  ULONG AddRef() override { return 1; }  // lives on the stack of one load or save
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG n, ULONG* read) override {
    ULONG got = 0;
    const HRESULT hr = inner_->Read(buffer, n, &got);
    Pass(buffer, got);
    if (read) *read = got;
    return hr;
  }
  HRESULT Write(const void* buffer, ULONG n, ULONG* written) override {
    ULONG done = 0;
    const HRESULT hr = inner_->Write(buffer, n, &done);
    Pass(buffer, done);
    if (written) *written = done;
    return hr;
  }
  // Another position breaks the run of bytes: the digest is then not the record's.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) broken_ = true;
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    broken_ = true;
    return inner_->SetSize(size);
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    broken_ = true;
    return inner_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->LockRegion(offset, count, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->UnlockRegion(offset, count, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
  HRESULT Clone(IStream** out) override { return inner_->Clone(out); }

  // The digest of the `size` bytes that passed, when exactly they passed in one run.
  bool DigestOf(ULONG size, std::uint64_t* digest) const {
    if (broken_ || passed_ != size) return false;
    *digest = XXH3_64bits_digest(&state_);
    return true;
  }

 private:
  void Pass(const void* bytes, ULONG n) {
    if (n == 0) return;
    XXH3_64bits_update(&state_, bytes, n);
    passed_ += n;
  }
  IStream* inner_;
  XXH3_state_t state_;
  std::uint64_t passed_ = 0;
  bool broken_ = false;
};

// The digest an index entry keeps: the record's bytes, then the block's header.
std::uint64_t EntryDigest(std::uint64_t recordDigest, const BYTE* header, ULONG headerSize) {
  BYTE bytes[8 + kMaxRecordHeader];
  PutU64(bytes, recordDigest);
  if (headerSize) std::memcpy(bytes + 8, header, headerSize);
  return XXH3_64bits(bytes, 8 + headerSize);
}

}  // namespace

namespace UsbDB {

HRESULT WriteAll(IStream* stream, const void* bytes, ULONG n) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, n, &written);
  if (FAILED(hr) || written != n) return STG_E_WRITEFAULT;
  return S_OK;
}

HRESULT ReadAll(IStream* stream, void* bytes, ULONG n) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(bytes, n, &read);
  if (FAILED(hr) || read != n) return STG_E_READFAULT;
  return S_OK;
}

// Reads n bytes into `out` a piece at a time, growing it as the bytes arrive: a size taken from
// a file costs no more memory than the stream really holds (and one piece), however large it
// claims to be. `out` is empty when the bytes cannot all be read.
HRESULT ReadGrowing(IStream* stream, std::vector<BYTE>& out, ULONG n) {
  constexpr ULONG kPiece = 1u << 16;
  out.clear();
  HRESULT hr = S_OK;
  try {
    while (SUCCEEDED(hr) && out.size() < n) {
      const ULONG at = static_cast<ULONG>(out.size());
      const ULONG piece = std::min(kPiece, n - at);
      out.resize(std::size_t(at) + piece);
      hr = ReadAll(stream, out.data() + at, piece);
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) out.clear();
  return hr;
}

HRESULT SeekTo(IStream* stream, std::uint64_t position) {
  LARGE_INTEGER move;
  move.QuadPart = static_cast<LONGLONG>(position);
  return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

HRESULT SeekInside(IStream* stream, std::uint64_t position) {
  LARGE_INTEGER move;
  move.QuadPart = static_cast<LONGLONG>(position);
  ULARGE_INTEGER at{};
  const HRESULT hr = stream->Seek(move, STREAM_SEEK_SET, &at);
  if (FAILED(hr)) return hr;
  return at.QuadPart == position ? S_OK : STG_E_READFAULT;
}

HRESULT StreamSize(IStream* stream, std::uint64_t* size) { return GetStreamSize(stream, size); }

HRESULT SetStreamSize(IStream* stream, std::uint64_t size) {
  ULARGE_INTEGER n;
  n.QuadPart = size;
  return stream->SetSize(n);
}

HRESULT ReadSnapshotTag(IStream* stream, const char (&tag)[6]) {
  char got[6] = {};
  ULONG read = 0;
  const HRESULT hr = stream->Read(got, 6, &read);
  if (FAILED(hr)) return hr;
  if (read != 6 || std::memcmp(got, tag, 6) != 0) return STG_E_INVALIDHEADER;
  return S_OK;
}

}  // namespace UsbDB

using namespace UsbDB;

void VarLenRecordSet::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT VarLenRecordSet::X_Sink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IVarLenRecordSetSink::iid || iid == IID_IUnknown) {
    *out = static_cast<IVarLenRecordSetSink*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG VarLenRecordSet::X_Sink::AddRef() { return static_cast<IVarLenRecordSet*>(owner_)->AddRef(); }
ULONG VarLenRecordSet::X_Sink::Release() { return static_cast<IVarLenRecordSet*>(owner_)->Release(); }

VarLenRecordSet::~VarLenRecordSet() {
  // Blocks hold the set through its sink part, so none is in the cache or pending any more
  // unless the owner never closed the set.
  pending_.clear();
  released_.clear();
  loose_.clear();
  if (cache_) {
    cache_->SetSink(nullptr);
    cache_->Clear();
  }
}

HRESULT VarLenRecordSet::X_CacheNotices::Evicted(ICacheItem* item) {
  // Called under the set's lock (the set makes every call of its cache manager). The cache's own
  // reference still holds the block: when it was the last use, the release that follows this
  // notice hands the block to the write-behind, which takes it out of loose_ again.
  ComPtr<IVarLenRecord> record;
  if (FAILED(item->QueryInterface(IVarLenRecord::iid, record.PutVoid()))) return S_OK;
  const ULONG key = record->GetKey();
  try {
    owner_->loose_.insert_or_assign(key, std::move(record));
  } catch (const std::bad_alloc&) {
    // Forgotten by the set: the block is still written behind when its last user lets it go.
  }
  return S_OK;
}

// Failure notices raised during a call reach the sink after the outermost call has let the lock
// go, so a sink that takes its list's lock cannot deadlock with a thread that holds that lock
// and waits for this set.
class VarLenRecordSet::CallGuard {
 public:
  explicit CallGuard(VarLenRecordSet* set) : set_(set) {
    set_->cs_.Enter();
    ++set_->callDepth_;
  }
  ~CallGuard() {
    // Blocks let go during this call are written behind as the outermost call leaves, still
    // under the lock.
    if (set_->callDepth_ == 1) set_->WriteReleased();
    std::vector<HRESULT> notices;
    if (--set_->callDepth_ == 0) notices.swap(set_->failureNotices_);
    set_->cs_.Leave();
    if (!notices.empty())
      set_->sink_.ForEach([&](IUsbEventSink* sink) {
        for (HRESULT code : notices) sink->OnFailure(code);
      });
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  VarLenRecordSet* set_;
};

void VarLenRecordSet::Fail(HRESULT code) {
  if (flushing_ && code == kUsbFailureMediumFull) {
    // The flush answers it; the blocks that could not be written stay parked.
    flushFoundFull_ = true;
    return;
  }
  ++failures_;
  if (sink_.Empty()) return;
  try {
    failureNotices_.push_back(code);
  } catch (const std::bad_alloc&) {
    // The failure count above still fails the next flush.
  }
}

void VarLenRecordSet::DropPending() {
  auto pending = std::move(pending_);
  pending_.clear();
}

HRESULT VarLenRecordSet::Open(IStream* data, IStream* index, IClassFactory* factory, IUsbDBSnapshot* snapshot) {
  CallGuard guard(this);
  if (data_) return E_FAIL;
  if (!data || !index || !factory) return E_POINTER;
  ComPtr<IVarLenRecord> probe;
  HRESULT hr = factory->CreateInstance(nullptr, IVarLenRecord::iid, probe.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<ICacheManager> cache;
  hr = CreateComponentInstance(CLSID_CacheManager, nullptr, 0, ICacheManager::iid, cache.PutVoid());
  if (FAILED(hr)) return hr;
  cache->SetCapacity(5);
  cache->SetSink(&noticePart_);
  const ULONG h = probe->GetHeaderSize();
  probe.Reset();
  if (h > kMaxRecordHeader) return E_INVALIDARG;
  try {
    header_.assign(h, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  headerSize_ = h;
  data_ = data;
  index_ = index;
  factory_ = factory;
  cache_ = cache;
  recordCount_ = writtenCount_ = 0;
  snapshot_.Reset();
  if (snapshot) {
    auto* s = dynamic_cast<VarLenRecordSetSnapshot*>(snapshot);
    hr = s ? ApplySnapshot(s) : E_INVALIDARG;
    if (FAILED(hr)) {
      cache_.Reset();
      data_.Reset();
      index_.Reset();
      factory_.Reset();
      return hr;
    }
  }
  return S_OK;
}

HRESULT VarLenRecordSet::Close() {
  CallGuard guard(this);
  if (!data_) return S_FALSE;
  // Blocks that cannot be written in order are lost: the sink hears of it and so does the
  // caller.
  const HRESULT flushed = Flush();
  if (FAILED(flushed)) {
    Fail(kUsbFailure);
    DropPending();
  }
  // Blocks still in use are let go unwritten when their users drop them (the set is closed).
  loose_.clear();
  released_.clear();
  snapshot_.Reset();
  ComPtr<ICacheManager> cache = std::move(cache_);
  cache_.Reset();
  cache.Reset();
  data_.Reset();
  index_.Reset();
  factory_.Reset();
  header_.clear();
  return FAILED(flushed) ? flushed : S_OK;
}

HRESULT VarLenRecordSet::Clear() {
  CallGuard guard(this);
  clearing_ = true;
  if (cache_) cache_->Clear();
  WriteReleased();
  loose_.clear();
  released_.clear();
  recordCount_ = writtenCount_ = 0;
  HRESULT a = data_ ? SetStreamSize(data_.Get(), 0) : S_OK;
  HRESULT b = index_ ? SetStreamSize(index_.Get(), 0) : S_OK;
  DropPending();
  clearing_ = false;
  snapshot_.Reset();
  return FAILED(a) || FAILED(b) ? E_FAIL : S_OK;
}

// Not under the set's lock: the sink it replaces may be in a notice, which runs without it.
HRESULT VarLenRecordSet::SetSink(IUsbEventSink* sink, BOOL enable) {
  sink_.Set(enable ? sink : nullptr);
  return S_OK;
}

HRESULT VarLenRecordSet::SetCacheLimit(ULONG blocks) {
  CallGuard guard(this);
  if (!cache_) return E_FAIL;
  return cache_->SetCapacity(static_cast<int>(std::min<ULONG>(blocks, 0x7FFFFFFF)));
}

HRESULT VarLenRecordSet::Flush() {
  CallGuard guard(this);
  // A block that could not be written is a failed flush, also when nothing is left pending.
  // A full medium fails only this flush (STG_E_MEDIUMFULL): the blocks stay parked, readable,
  // and the next flush writes them.
  const unsigned long before = failures_;
  flushing_ = true;
  flushFoundFull_ = false;
  if (cache_) cache_->Clear();
  WriteReleased();
  if (data_) WritePendingInOrder();  // blocks an earlier flush could not write
  flushing_ = false;
  if (flushFoundFull_) return STG_E_MEDIUMFULL;
  return pending_.empty() && failures_ == before ? S_OK : E_FAIL;
}

HRESULT VarLenRecordSet::Reserved(void*) {
  ReportInternalError(kSource, __LINE__);
  return E_FAIL;
}

HRESULT VarLenRecordSet::ReadEntry(ULONG key, std::uint64_t* offset, ULONG* size, std::uint64_t* digest) {
  const std::uint64_t e = kEntrySize + headerSize_;
  HRESULT hr = SeekTo(index_.Get(), key * e);
  if (FAILED(hr)) return hr;
  BYTE entry[kEntrySize];
  hr = ReadAll(index_.Get(), entry, kEntrySize);
  if (FAILED(hr)) return hr;
  *offset = GetU64(entry);
  *size = GetU32(entry + 8);
  if (digest) *digest = GetU64(entry + 12);
  return S_OK;
}

HRESULT VarLenRecordSet::GetRecord(ULONG key, REFIID iid, void** out) {
  CallGuard guard(this);
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!cache_) return E_FAIL;
  ComPtr<ICacheItem> item;
  if (cache_->Find(static_cast<int>(key), &item) == S_OK) return item->QueryInterface(iid, out);

  // A block out of the cache comes back as the instance its users hold or that waits to be
  // written: a second one loaded from the streams would miss its changes (or, for the open last
  // block, its bytes altogether).
  if (auto l = loose_.find(key); l != loose_.end()) {
    ComPtr<IVarLenRecord> block = std::move(l->second);
    loose_.erase(l);
    // Its last use may have ended during this call: taken up again, it is no longer released.
    released_.erase(std::remove(released_.begin(), released_.end(), block), released_.end());
    const HRESULT hr = TakeUp(block.Get(), iid, out);
    if (FAILED(hr)) {
      try {
        loose_.emplace(key, block);
      } catch (const std::bad_alloc&) {
        // Forgotten by the set, as a block the cache drops without room to note it.
      }
    }
    return hr;
  }
  if (auto it = pending_.find(key); it != pending_.end()) {
    // Out of the parked blocks before the cache takes it: the cache may drop another block,
    // whose write-behind changes pending_.
    auto node = pending_.extract(it);
    const HRESULT hr = TakeUp(node.mapped().Get(), iid, out);
    if (FAILED(hr)) pending_.insert(pending_.lower_bound(key), std::move(node));
    return hr;
  }

  if (key >= recordCount_) {
    Fail(kUsbFailure);
    return E_INVALIDARG;
  }
  if (!data_) return E_FAIL;  // detached: nothing can be read until a stream is set again

  ComPtr<IVarLenRecord> block;
  HRESULT hr = factory_->CreateInstance(nullptr, IVarLenRecord::iid, block.PutVoid());
  if (SUCCEEDED(hr)) hr = block->SetRecordInfo(key, &sinkPart_);
  std::uint64_t offset = 0, kept = 0;
  ULONG size = 0;
  if (SUCCEEDED(hr)) hr = ReadEntry(key, &offset, &size, &kept);
  if (SUCCEEDED(hr) && headerSize_) hr = ReadAll(index_.Get(), header_.data(), headerSize_);
  if (SUCCEEDED(hr)) hr = SeekInside(data_.Get(), offset);
  // The block is taken only when the bytes it read and the header are the ones its entry was
  // written for: no block of an index that does not match its data is ever handed out.
  // A block that cannot make sense of its bytes is told apart the same way: bytes that are not
  // the ones written are a mismatch, not a fault of the block.
  if (SUCCEEDED(hr)) {
    DigestingStream through(data_.Get());
    const HRESULT loaded = block->Load(&through, size, header_.data(), headerSize_);
    std::uint64_t read = 0, dataSize = 0;
    bool known = through.DigestOf(size, &read);
    if (!known && FAILED(loaded) && size < kMaxSnapshotRecord && SUCCEEDED(StreamSize(data_.Get(), &dataSize)) &&
        InsideData(offset, size, dataSize))
      known = SUCCEEDED(DigestOfData(offset, size, &read));
    if (known ? EntryDigest(read, header_.data(), headerSize_) != kept : SUCCEEDED(loaded))
      hr = kUsbFailureMismatch;
    else
      hr = loaded;
  }
  if (FAILED(hr)) {
    Fail(hr == kUsbFailureMismatch ? kUsbFailureMismatch : kUsbFailure);
    return hr;
  }
  ComPtr<ICacheEntry> entry;
  hr = block->QueryInterface(ICacheEntry::iid, entry.PutVoid());
  if (SUCCEEDED(hr)) hr = cache_->Add(entry.Get());
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  return block->QueryInterface(iid, out);
}

HRESULT VarLenRecordSet::TakeUp(IVarLenRecord* block, REFIID iid, void** out) {
  ComPtr<ICacheEntry> entry;
  HRESULT hr = block->QueryInterface(ICacheEntry::iid, entry.PutVoid());
  if (SUCCEEDED(hr)) hr = cache_->Add(entry.Get());
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  return block->QueryInterface(iid, out);
}

ComPtr<IVarLenRecord> VarLenRecordSet::HeldBlock(ULONG key) {
  ComPtr<IVarLenRecord> record;
  ComPtr<ICacheItem> item;
  if (cache_ && cache_->Peek(static_cast<int>(key), &item) == S_OK) {
    if (FAILED(item->QueryInterface(IVarLenRecord::iid, record.PutVoid()))) ReportInternalError(kSource, __LINE__);
    return record;
  }
  if (auto l = loose_.find(key); l != loose_.end()) record = l->second;
  return record;
}

HRESULT VarLenRecordSet::AppendRecord(ULONG* key, REFIID iid, void** out) {
  CallGuard guard(this);
  if (!out || !key) return E_POINTER;
  *out = nullptr;
  if (!cache_) return E_FAIL;
  ComPtr<IVarLenRecord> block;
  HRESULT hr = factory_->CreateInstance(nullptr, IVarLenRecord::iid, block.PutVoid());
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  block->SetRecordInfo(recordCount_, &sinkPart_);
  ComPtr<IUnknown> client;
  hr = block->QueryInterface(iid, client.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<ICacheEntry> entry;
  hr = block->QueryInterface(ICacheEntry::iid, entry.PutVoid());
  if (SUCCEEDED(hr)) hr = cache_->Add(entry.Get());
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  *out = client.Detach();
  *key = recordCount_++;
  return S_OK;
}

HRESULT VarLenRecordSet::OnRecordReleased(IVarLenRecord* record) {
  CallGuard guard(this);
  if (callDepth_ > 1) {
    // Inside another call of this set (its cache dropped the block): written behind when the
    // outermost call leaves.
    try {
      released_.emplace_back(record);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  return WriteBehind(record);
}

void VarLenRecordSet::WriteReleased() {
  while (!released_.empty()) {
    ComPtr<IVarLenRecord> block = std::move(released_.front());
    released_.pop_front();
    WriteBehind(block.Get());
  }
}

HRESULT VarLenRecordSet::WriteBehind(IVarLenRecord* record) {
  const ULONG k = record->GetKey();
  auto l = loose_.find(k);
  if (l != loose_.end() && l->second.Get() == record) {
    loose_.erase(l);
  } else {
    // A release that lost the race against a request for the same block (its last user let go
    // outside the lock): the block is in the cache or parked again and goes its way from there.
    if (HeldBlock(k).Get() == record) return S_OK;
    auto [first, last] = pending_.equal_range(k);
    for (auto p = first; p != last; ++p)
      if (p->second.Get() == record) return S_OK;
  }
  if (!cache_) return S_OK;  // closed: the block is only let go
  HRESULT hr;
  if (!data_) {
    // The data stream is away (detached): the block waits until one is set again.
    try {
      pending_.emplace(k, ComPtr<IVarLenRecord>(record));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  if (k > writtenCount_) {
    try {
      pending_.emplace(k, ComPtr<IVarLenRecord>(record));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (pending_.size() < kMaxPendingBlocks) return S_OK;
    // Too many out-of-order releases: force the next block in key order out of the set's hands.
    ComPtr<IVarLenRecord> next = HeldBlock(writtenCount_);
    if (!next) return S_FALSE;
    hr = WriteBlock(next.Get());
    if (FAILED(hr)) return hr;
  } else {
    hr = WriteBlock(record);
    if (FAILED(hr)) {
      // Parked, not lost: it is read from here and written by a later flush.
      try {
        pending_.emplace(k, ComPtr<IVarLenRecord>(record));
      } catch (const std::bad_alloc&) {
      }
      return hr;
    }
  }
  return WritePendingInOrder();
}

HRESULT VarLenRecordSet::WritePendingInOrder() {
  for (auto it = pending_.find(writtenCount_); it != pending_.end(); it = pending_.find(writtenCount_)) {
    // Taken out before it is written: nothing keeps a position in pending_ across a block call.
    auto node = pending_.extract(it);
    const ULONG before = writtenCount_;
    const HRESULT hr = WriteBlock(node.mapped().Get());
    if (FAILED(hr)) {
      pending_.insert(pending_.lower_bound(node.key()), std::move(node));
      return hr;
    }
    if (writtenCount_ == before) break;  // an open block: the written count stays
  }
  return S_OK;
}

HRESULT VarLenRecordSet::DigestOfData(std::uint64_t offset, ULONG size, std::uint64_t* digest) {
  HRESULT hr = SeekTo(data_.Get(), offset);
  if (FAILED(hr)) return hr;
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  BYTE buffer[0x10000];
  for (ULONG left = size; left;) {
    const ULONG n = std::min<ULONG>(left, sizeof buffer);
    if (FAILED(hr = ReadAll(data_.Get(), buffer, n))) return hr;
    XXH3_64bits_update(&state, buffer, n);
    left -= n;
  }
  *digest = XXH3_64bits_digest(&state);
  return S_OK;
}

HRESULT VarLenRecordSet::WriteBlock(IVarLenRecord* block) {
  if (clearing_) return S_OK;
  const ULONG k = block->GetKey();
  const std::uint64_t e = kEntrySize + headerSize_;
  std::uint64_t indexSize = 0;
  HRESULT hr = StreamSize(index_.Get(), &indexSize);
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  const std::uint64_t n = indexSize / e;
  std::uint64_t offset = 0;
  ULONG maxSize = 0xFFFFFFFF;
  if (k < n) {
    // A block already in the index is rewritten in place; only the last one may grow (a block
    // still open while a later one exists must not run into that one's bytes).
    ULONG size = 0;
    hr = ReadEntry(k, &offset, &size);
    if (FAILED(hr)) {
      Fail(kUsbFailure);
      return hr;
    }
    if (std::uint64_t(k) + 1 != n) maxSize = size;
  } else if (k != 0) {
    ULONG size = 0;
    hr = ReadEntry(k - 1, &offset, &size);
    if (SUCCEEDED(hr) && offset + size < offset) hr = STG_E_READFAULT;
    if (FAILED(hr)) {
      Fail(kUsbFailure);
      return hr;
    }
    offset += size;
  }
  // The block goes where the index says, which must be inside the data: a stream seek would
  // not stand at a corrupt entry's offset but at one of the stream's ends.
  std::uint64_t dataSize = 0;
  hr = StreamSize(data_.Get(), &dataSize);
  if (SUCCEEDED(hr) && !InsideData(offset, 0, dataSize)) hr = STG_E_READFAULT;
  if (SUCCEEDED(hr)) hr = SeekTo(data_.Get(), offset);
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  BYTE header[kMaxRecordHeader];
  std::memset(header, 0, headerSize_);
  ULONG written = 0;
  std::uint64_t digest = 0;
  {
    DigestingStream through(data_.Get());
    hr = block->Save(header, headerSize_, &through, maxSize, &written);
    if (FAILED(hr)) {
      Fail(hr == STG_E_MEDIUMFULL ? kUsbFailureMediumFull : kUsbFailure);
      return hr;
    }
    if (hr == S_FALSE) return S_OK;
    // A block whose bytes already lie in the data (the atoms of a log) wrote none of them: they
    // are read back for the digest.
    if (!through.DigestOf(written, &digest)) hr = DigestOfData(offset, written, &digest);
  }
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  hr = SeekTo(index_.Get(), k * e);
  if (FAILED(hr)) {
    Fail(kUsbFailure);
    return hr;
  }
  BYTE entry[kEntrySize];
  PutU64(entry, offset);
  PutU32(entry + 8, written);
  PutU64(entry + 12, EntryDigest(digest, header, headerSize_));
  ULONG done = 0;
  hr = index_->Write(entry, kEntrySize, &done);
  if (SUCCEEDED(hr) && done != kEntrySize) hr = STG_E_WRITEFAULT;
  if (SUCCEEDED(hr) && headerSize_) {
    hr = index_->Write(header, headerSize_, &done);
    if (SUCCEEDED(hr) && done != headerSize_) hr = STG_E_WRITEFAULT;
  }
  if (FAILED(hr)) {
    Fail(hr == STG_E_MEDIUMFULL ? kUsbFailureMediumFull : kUsbFailure);
    return hr;
  }
  if (!block->IsOpen()) writtenCount_ = std::max(writtenCount_, k + 1);
  return S_OK;
}

HRESULT VarLenRecordSet::CreateSnapshot(IUsbDBSnapshot** out) {
  CallGuard guard(this);
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!data_) return E_FAIL;
  VarLenRecordSetSnapshot* s = nullptr;
  if (!RCObject2<VarLenRecordSetSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  ComPtr<IUsbDBSnapshot> holder = ComPtr<IUsbDBSnapshot>::Attach(s);
  HRESULT hr = StreamSize(data_.Get(), &s->dataSize);
  if (SUCCEEDED(hr)) hr = StreamSize(index_.Get(), &s->indexSize);
  if (FAILED(hr)) return hr;
  s->recordCount = recordCount_;
  s->writtenCount = writtenCount_;
  s->headerSize = headerSize_;
  if (recordCount_ != 0) {
    const ULONG e = kEntrySize + headerSize_;
    hr = SeekTo(index_.Get(), std::uint64_t(recordCount_ - 1) * e);
    if (FAILED(hr)) return hr;
    try {
      s->lastEntry.resize(e);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = ReadAll(index_.Get(), s->lastEntry.data(), e);
    if (FAILED(hr)) return hr;
    const std::uint64_t offset = GetU64(s->lastEntry.data());
    const ULONG size = GetU32(s->lastEntry.data() + 8);
    if (size >= kMaxSnapshotRecord || !InsideData(offset, size, s->dataSize)) return STG_E_READFAULT;
    hr = SeekTo(data_.Get(), offset);
    if (FAILED(hr)) return hr;
    try {
      s->lastRecord.resize(size);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = ReadAll(data_.Get(), s->lastRecord.data(), size);
    if (FAILED(hr)) return hr;
  }
  *out = holder.Detach();
  return S_OK;
}

HRESULT VarLenRecordSet::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  CallGuard guard(this);
  auto* s = dynamic_cast<VarLenRecordSetSnapshot*>(snapshot);
  if (!s || !data_) return E_INVALIDARG;
  std::uint64_t dataSize = 0, indexSize = 0;
  HRESULT hr = StreamSize(data_.Get(), &dataSize);
  if (SUCCEEDED(hr)) hr = StreamSize(index_.Get(), &indexSize);
  if (FAILED(hr)) return hr;
  if (dataSize < s->dataSize || indexSize < s->indexSize || recordCount_ < s->recordCount ||
      writtenCount_ < s->writtenCount || headerSize_ != s->headerSize)
    return E_INVALIDARG;
  return ApplySnapshot(s);
}

HRESULT VarLenRecordSet::ApplySnapshot(VarLenRecordSetSnapshot* s) {
  if (s->headerSize != headerSize_) return E_INVALIDARG;
  std::uint64_t dataSize = 0, indexSize = 0;
  HRESULT hr = StreamSize(data_.Get(), &dataSize);
  if (SUCCEEDED(hr)) hr = StreamSize(index_.Get(), &indexSize);
  if (FAILED(hr)) return hr;
  // A snapshot of longer streams does not describe these: its last entry and record would be
  // written far behind their ends.
  if (dataSize < s->dataSize || indexSize < s->indexSize) return E_INVALIDARG;
  if (dataSize > s->dataSize && FAILED(hr = SetStreamSize(data_.Get(), s->dataSize))) return hr;
  if (indexSize > s->indexSize && FAILED(hr = SetStreamSize(index_.Get(), s->indexSize))) return hr;
  recordCount_ = s->recordCount;
  writtenCount_ = s->writtenCount;
  if (recordCount_ != 0) {
    const ULONG e = kEntrySize + headerSize_;
    if (s->lastEntry.size() != e) return E_INVALIDARG;
    hr = SeekTo(index_.Get(), std::uint64_t(recordCount_ - 1) * e);
    if (SUCCEEDED(hr)) hr = WriteAll(index_.Get(), s->lastEntry.data(), e);
    if (FAILED(hr)) return STG_E_WRITEFAULT;
    const std::uint64_t offset = GetU64(s->lastEntry.data());
    const auto n = static_cast<ULONG>(s->lastRecord.size());
    hr = SeekTo(data_.Get(), offset);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = data_->Write(s->lastRecord.data(), n, &written);
    if (FAILED(hr) || written != n) {
      // The data stream may hold read-only segments: equal bytes there are as good as written.
      std::vector<BYTE> there;
      try {
        there.resize(n);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      if (FAILED(SeekTo(data_.Get(), offset)) || FAILED(ReadAll(data_.Get(), there.data(), n)) ||
          there != s->lastRecord)
        return STG_E_WRITEFAULT;
    }
  }
  snapshot_ = static_cast<IUsbDBSnapshot*>(s);
  return S_OK;
}

HRESULT VarLenRecordSet::GetStreams(IStream** data, IStream** index) {
  CallGuard guard(this);
  if (!data_) return E_NOINTERFACE;
  if (data) data_.CopyTo(data);
  if (index) index_.CopyTo(index);
  return S_OK;
}

HRESULT VarLenRecordSet::BeginBackup(IStream* newData, IStream* newIndex, IBackupStorages** out) {
  CallGuard guard(this);
  if (!out) return E_POINTER;
  if (!CreateBackupStorages(nullptr, data_.Get(), index_.Get(), out)) return E_OUTOFMEMORY;
  if (newData) data_ = newData;
  if (newIndex) index_ = newIndex;
  return S_OK;
}

HRESULT VarLenRecordSet::EndBackup(IBackupStorages* backup) {
  CallGuard guard(this);
  if (!backup) return E_POINTER;
  ComPtr<IStorage> storage;
  ComPtr<IStream> data, index;
  backup->GetAll(&storage, &data, &index);
  data_ = data;
  index_ = index;
  return S_OK;
}

HRESULT VarLenRecordSet::DetachDataStream(IStream** out) {
  CallGuard guard(this);
  if (!out) return E_POINTER;
  *out = data_.Detach();
  return S_OK;
}

HRESULT VarLenRecordSet::SetDataStream(IStream* data) {
  CallGuard guard(this);
  data_ = data;
  if (!data_ || !cache_) return S_OK;
  // Blocks let go while the stream was away are written (or parked) now, in key order.
  auto waiting = std::move(pending_);
  pending_.clear();
  HRESULT result = S_OK;
  for (auto& [key, block] : waiting) {
    const HRESULT hr = WriteBehind(block.Get());
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

void VarLenRecordSetSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT VarLenRecordSetSnapshot::Save(IStream* stream) {
  BYTE fixed[6 + kFixedSnapshotBytes];
  std::memcpy(fixed, kTag, 6);
  PutU64(fixed + 6, dataSize);
  PutU64(fixed + 14, indexSize);
  PutU32(fixed + 22, recordCount);
  PutU32(fixed + 26, writtenCount);
  PutU32(fixed + 30, headerSize);
  PutU32(fixed + 34, 0);
  HRESULT hr = WriteAll(stream, fixed, sizeof fixed);
  if (SUCCEEDED(hr) && recordCount != 0) {
    hr = WriteAll(stream, lastEntry.data(), static_cast<ULONG>(lastEntry.size()));
    if (SUCCEEDED(hr)) hr = WriteAll(stream, lastRecord.data(), static_cast<ULONG>(lastRecord.size()));
  }
  return hr;
}

HRESULT VarLenRecordSetSnapshot::Load(IStream* stream) {
  HRESULT hr = ReadSnapshotTag(stream, kTag);
  if (FAILED(hr)) return hr;
  BYTE fixed[kFixedSnapshotBytes];
  hr = ReadAll(stream, fixed, sizeof fixed);
  if (FAILED(hr)) return hr;
  lastEntry.clear();
  lastRecord.clear();
  dataSize = GetU64(fixed);
  indexSize = GetU64(fixed + 8);
  recordCount = GetU32(fixed + 16);
  writtenCount = GetU32(fixed + 20);
  headerSize = GetU32(fixed + 24);
  reserved = GetU32(fixed + 28);
  // The fields come from a file: they must describe a state a record set can have been in.
  const std::uint64_t e = kEntrySize + std::uint64_t(headerSize);
  if (headerSize > kMaxRecordHeader || writtenCount > recordCount || indexSize / e < recordCount)
    return STG_E_INVALIDHEADER;
  if (recordCount == 0) return S_OK;
  try {
    lastEntry.resize(static_cast<std::size_t>(e));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  hr = ReadAll(stream, lastEntry.data(), static_cast<ULONG>(e));
  if (FAILED(hr)) return hr;
  const std::uint64_t offset = GetU64(lastEntry.data());
  const ULONG size = GetU32(lastEntry.data() + 8);
  if (size >= kMaxSnapshotRecord || !InsideData(offset, size, dataSize)) return STG_E_INVALIDHEADER;
  return ReadGrowing(stream, lastRecord, size);
}

HRESULT BackupStorages::QueryInterface(REFIID, void** out) {
  ReportInternalError("BackupStorages.cpp", __LINE__);
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT BackupStorages::GetAll(IStorage** s, IStream** a, IStream** b) {
  if (s) storage.CopyTo(s);
  if (a) first.CopyTo(a);
  if (b) second.CopyTo(b);
  return S_OK;
}

bool CreateBackupStorages(IStorage* storage, IStream* first, IStream* second, IBackupStorages** out) {
  BackupStorages* b = nullptr;
  if (!RCObject2<BackupStorages>::Create(&b)) return false;
  b->storage = storage;
  b->first = first;
  b->second = second;
  *out = b;
  return true;
}

