#include "application/winapp/usbdb/packets/UsbAtomList.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/packets/UsbAtomCache.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/win/report.h"
#include "platform/win/tick.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "UsbAtomList.cpp";
constexpr char kAssertSource[] = "UsbAtomList";
constexpr char kTag[6] = "ATLSS";
constexpr ULONG kReadPiece = 0x40000;         // 256 KiB read per refill
constexpr ULONG kMaxAtomsPerStep = 36864;     // nine blocks
constexpr ULONG kClockCheckInterval = 256;    // atoms between looks at the clock
constexpr ULONG kCacheBlocks = 20;
const OLECHAR kIndexName[] = u"Index";

void PutU32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutU64(BYTE* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
ULONG GetU32(const BYTE* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }
std::uint64_t GetU64(const BYTE* p) { return std::uint64_t(GetU32(p)) | std::uint64_t(GetU32(p + 4)) << 32; }
}  // namespace

void UsbAtomList::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

UsbAtomList::Lock::Lock(UsbAtomList* list) : list_(list) {
  list_->lock_.Enter();
  while (list_->detached_ && list_->detachedBy_ != std::this_thread::get_id()) list_->attached_.wait(list_->lock_);
}

// ---- notices ----------------------------------------------------------------------------

void UsbAtomList::OnListEvent(DWORD code, DWORD value) {
  switch (code) {
    case kUsbEventNewData:
      break;
    case kUsbEventLimitReached:
      stoppedAtLimit_ = true;
      state_ = kStopped;
      break;
    case kUsbEventInputStopped:
      state_ = kStopped;
      break;
    default:
      ReportInternalError(kSource, __LINE__);
  }
  sink_.ForEach([&](IUsbEventSink* s) { s->OnEvent(code, value); });
}

void UsbAtomList::OnListFailure(HRESULT code) {
  if (code == kUsbFailureMediumFull || code == kUsbFailure || code == kUsbFailureMismatch)
    state_ = kFailed;
  else
    ReportInternalError(kSource, __LINE__);
  sink_.ForEach([&](IUsbEventSink* s) { s->OnFailure(code); });
}

// ---- open, close, snapshots -------------------------------------------------------------

HRESULT UsbAtomList::Open(IStorage* storage, IStream* data, IUsbDBSnapshot* snapshot) {
  Lock lock(this);
  if (records_) return E_FAIL;
  if (!storage) return E_POINTER;
  RegisterUsbDbClasses();
  UsbAtomListSnapshot* snap = nullptr;
  if (snapshot) {
    snap = dynamic_cast<UsbAtomListSnapshot*>(snapshot);
    if (!snap) return STG_E_INVALIDHEADER;
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = CreateRentalFactory(CLSID_UsbAtomCache, nullptr, 0, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IVarLenRecordSet> records;
  hr = CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, records.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> index;
  hr = CreateOrOpenStream(storage, kIndexName, &index, snapshot == nullptr);
  if (FAILED(hr)) return hr;
  ComPtr<IChainedStream> stream;
  if (!CreateChainedStream(&stream)) return E_FAIL;
  if (data && FAILED(hr = stream->Append(kChainedSegmentReadOnly, data))) return hr;
  hr = records->Open(stream.Get(), index.Get(), factory.Get(), snap ? snap->records.Get() : nullptr);
  if (FAILED(hr)) return snap ? STG_E_INVALIDHEADER : hr;
  records->SetCacheLimit(kCacheBlocks);
  records->SetSink(&sinkPart_, TRUE);
  std::uint64_t size = 0;
  hr = StreamSize(stream.Get(), &size);
  if (FAILED(hr)) {
    records->Close();
    return hr;
  }
  if (snap) {
    if (size < snap->streamLength || FAILED(SetStreamSize(stream.Get(), snap->streamLength))) {
      records->Close();
      return STG_E_INVALIDHEADER;
    }
    count_ = snap->atomCount;
    length_ = snap->streamLength;
    indexed_ = snap->indexedPosition;
    snapshot_ = snapshot;
  } else {
    count_ = 0;
    length_ = size;
    indexed_ = 0;
    snapshot_.Reset();
  }
  storage_ = storage;
  stream_ = stream;
  records_ = records;
  state_ = kRunning;
  stoppedAtLimit_ = false;
  inputEnded_ = true;
  fullAt_ = 0;
  cuts_.clear();
  return S_OK;
}

HRESULT UsbAtomList::Flush() {
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (!records_) return E_FAIL;
  return records_->Flush();
}

HRESULT UsbAtomList::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (!records_) return E_FAIL;
  ComPtr<IUsbDBSnapshot> nested;
  HRESULT hr = records_->CreateSnapshot(&nested);
  if (FAILED(hr)) return hr;
  UsbAtomListSnapshot* s = nullptr;
  if (!RCObject2<UsbAtomListSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  s->atomCount = count_;
  s->streamLength = length_;
  s->indexedPosition = indexed_;
  s->records = nested;
  s->cutsBefore = cuts_.size();
  *out = s;
  return S_OK;
}

HRESULT UsbAtomList::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  auto* s = dynamic_cast<UsbAtomListSnapshot*>(snapshot);
  if (!s || !records_) return E_INVALIDARG;
  std::uint64_t size = 0;
  HRESULT hr = StreamSize(stream_.Get(), &size);
  if (FAILED(hr)) return hr;
  // An atom cut since the snapshot took the bytes behind it: the stream comes back up to there.
  ULONGLONG keep = s->streamLength;
  for (std::size_t i = s->cutsBefore; i < cuts_.size(); ++i) keep = std::min(keep, cuts_[i]);
  if (count_ < s->atomCount || length_ < keep || indexed_ < s->indexedPosition || size < keep ||
      keep < s->indexedPosition)
    return E_INVALIDARG;
  ComPtr<IUsbDBSnapshot> records = s->records;
  if (keep < s->streamLength) {
    // The index's snapshot knew the atom stream at its old length: it gets the length the stream
    // comes back to.
    auto* nested = dynamic_cast<VarLenRecordSetSnapshot*>(s->records.Get());
    VarLenRecordSetSnapshot* shorter = nullptr;
    if (!nested) return E_INVALIDARG;
    if (!RCObject2<VarLenRecordSetSnapshot>::Create(&shorter)) return E_OUTOFMEMORY;
    records = ComPtr<IUsbDBSnapshot>::Attach(shorter);
    shorter->dataSize = std::min<std::uint64_t>(nested->dataSize, keep);
    shorter->indexSize = nested->indexSize;
    shorter->recordCount = nested->recordCount;
    shorter->writtenCount = nested->writtenCount;
    shorter->headerSize = nested->headerSize;
    shorter->reserved = nested->reserved;
    shorter->lastEntry = nested->lastEntry;
    shorter->lastRecord = nested->lastRecord;
  }
  // Cached blocks may hold atoms behind the snapshot: write them out first, so that the blocks
  // read after the restore come from the restored streams.
  records_->Flush();
  hr = records_->RestoreSnapshot(records.Get());
  if (FAILED(hr)) return hr;
  hr = SetStreamSize(stream_.Get(), keep);
  if (FAILED(hr)) return hr;
  count_ = s->atomCount;
  length_ = keep;
  indexed_ = s->indexedPosition;
  // A snapshot taken before the index reached the end of the stream (records pasted into a log
  // still being read) leaves atoms to index from its position on.
  caughtUp_ = indexed_ == length_;
  snapshot_ = snapshot;
  state_ = kRunning;
  fullAt_ = 0;
  return S_OK;
}

HRESULT UsbAtomList::Close() {
  Lock lock(this);
  if (records_) {
    records_->Flush();
    records_->Close();
    // Blocks still held elsewhere keep the record set alive: it must not call this list.
    records_->SetSink(nullptr, FALSE);
  }
  snapshot_.Reset();
  stream_.Reset();
  records_.Reset();
  storage_.Reset();
  return S_OK;
}

HRESULT UsbAtomList::Clear() {
  // Taken here too, so that a running step never sees the list half emptied.
  Lock lock(this);
  count_ = 0;
  caughtUp_ = true;
  stoppedAtLimit_ = false;
  inputEnded_ = false;
  fullAt_ = 0;
  cuts_.clear();
  length_ = indexed_ = 0;
  HRESULT a = records_ ? records_->Clear() : S_OK;
  HRESULT b = stream_ ? SetStreamSize(stream_.Get(), 0) : S_OK;
  snapshot_.Reset();
  if (FAILED(a) || FAILED(b)) {
    state_ = kFailed;
    return E_FAIL;
  }
  state_ = kRunning;
  return S_OK;
}

HRESULT UsbAtomList::SetEventSink(IUsbEventSink* sink, BOOL attach) {
  sink_.Set(attach ? sink : nullptr);
  return S_OK;
}

HRESULT UsbAtomList::GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) {
  Lock lock(this);  // the job moves both counts
  if (indexed) *indexed = indexed_;
  if (length) *length = length_;
  if (state_ == kFailed) return E_FAIL;
  return indexed_ >= length_ ? S_FALSE : S_OK;
}

// ---- input ------------------------------------------------------------------------------

HRESULT UsbAtomList::SetByteLimit(ULONGLONG limit, INotifyLimitation* notifier) {
  Lock lock(this);
  // A list stopped at the last limit takes input again when a new capture gives its limit (with
  // the notice to tell): it goes on up to the new limit, or, when the log is there already, is
  // told at once that it has reached it. The limit lifted when a capture ends (no notice) leaves
  // the list stopped, so the data still queued behind the cut stays out of the log; it stays
  // known as stopped at the limit, for the next capture's limit to take it running again.
  if (notifier && state_ == kStopped && stoppedAtLimit_) state_ = kRunning;
  if (state_ != kStopped) stoppedAtLimit_ = false;
  if (limit) limit_ = limit;
  notifier_ = notifier;
  return S_OK;
}

bool UsbAtomList::IsStoppedAtLimit() { return state_ == kStopped && stoppedAtLimit_; }

bool UsbAtomList::SetStreamQueue(IPacketStreamQueue* queue) {
  if (!queue && queue_) {
    for (int i = 0; i < 3; ++i) PullFromQueue();
  }
  Lock lock(this);
  // Another queue is another capture: the one before it has ended.
  if (queue != queue_.Get()) inputEnded_ = true;
  queue_ = queue;
  return true;
}

bool UsbAtomList::PullFromQueue() {
  Lock lock(this);
  if (state_ == kFailed || state_ == kStopped) return false;
  if (!queue_ || !stream_) return true;
  StartNewInput();
  const bool atLimit = length_ >= limit_ || fullAt_ >= limit_;
  const ULONG max = atLimit ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(limit_ - length_, 0xFFFFFFFFu));
  ULONG n = 0;
  ComPtr<IStream> piece;
  if (!queue_->Pop(max, atLimit ? kPopToRecordBoundary : 0, &n, &piece)) {
    sinkPart_.OnFailure(kUsbFailure);
    return false;
  }
  if (piece) {
    if (FAILED(stream_->Append(kChainedSegmentReadOnly, piece.Get()))) {
      sinkPart_.OnEvent(kUsbEventInputStopped, 0);
      ShowDebugAssertion(kAssertSource, __LINE__);
      return true;
    }
    length_ += n;
    caughtUp_ = false;
  }
  if (atLimit) {
    // The cut waits for the bytes that place it at a record boundary: the list takes them then.
    if (!piece && queue_->BoundaryPending()) return true;
    stoppedAtLimit_ = true;
    state_ = kStopped;
    // The log ends with the last atom that fits: the one the limit fell inside is not kept.
    fullAt_ = std::max(fullAt_, limit_);
    CutOpenAtom();
    if (notifier_) notifier_->LimitReached();
  }
  return true;
}

HRESULT UsbAtomList::AppendChunk(IStream* chunk) {
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (state_ == kStopped) return S_OK;
  if (!stream_) return E_FAIL;
  if (length_ >= limit_) {
    stoppedAtLimit_ = true;
    return S_FALSE;
  }
  // The size first: a chunk whose size cannot be read is not linked in at all.
  std::uint64_t size = 0;
  HRESULT hr = StreamSize(chunk, &size);
  if (FAILED(hr)) {
    ShowDebugAssertion(kAssertSource, __LINE__);
    return hr;
  }
  if (FAILED(stream_->Append(kChainedSegmentReadOnly, chunk))) {
    sinkPart_.OnEvent(kUsbEventInputStopped, 0);
    return S_OK;
  }
  length_ += size;
  caughtUp_ = false;
  return S_OK;
}

HRESULT UsbAtomList::StartInput() {
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (!stream_) return E_FAIL;
  // A capture stopped at its size limit held back only its own data: once it no longer feeds
  // the list, a new input (records pasted) is taken.
  if (state_ == kStopped && !queue_) state_ = kRunning;
  // Whatever fed the stream before has ended, in the middle of an atom or not.
  return CutOpenAtom() ? S_OK : S_FALSE;
}

HRESULT UsbAtomList::GetStatus(UsbAtomListStatus* status) {
  if (!status) return E_POINTER;
  Lock lock(this);
  status->atomCount = count_;
  status->caughtUp = caughtUp_;
  status->unaccountedBytes = 0;
  if (!stream_) return E_FAIL;
  std::uint64_t size = 0;
  const HRESULT hr = StreamSize(stream_.Get(), &size);
  if (SUCCEEDED(hr)) status->unaccountedBytes = size - length_;
  return hr;
}

HRESULT UsbAtomList::MarkNewData() {
  Lock lock(this);
  caughtUp_ = false;
  return S_OK;
}

// ---- indexing ---------------------------------------------------------------------------

HRESULT UsbAtomList::IndexStep(ULONG budgetMs) {
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (caughtUp_) return S_OK;
  if (!records_ || !stream_) return E_FAIL;
  ULONGLONG pos = indexed_;
  const ULONGLONG end = length_;
  // The read buffer holds what this step may read, at most one piece: a short list does not
  // pay for a whole piece, a growing one doubles it.
  const ULONGLONG need = std::min<ULONGLONG>(end - std::min(pos, end), kReadPiece);
  if (readBuffer_.size() < need) {
    const ULONGLONG doubled = std::min<ULONGLONG>(2 * readBuffer_.size(), kReadPiece);
    readBuffer_.resize(static_cast<std::size_t>(std::max(need, doubled)));
  }
  ULONG block = count_ >> 12;
  ULONG slot = count_ & 0xFFF;
  const std::uint32_t start = pelmor::win::GetTickCount();
  ComPtr<IUsbAtomCache> current;
  const BYTE* buf = readBuffer_.data();
  ULONG bufPos = 0, bufLen = 0;
  bool endsInsideAtom = false;
  ULONG taken = 0;

  while (pos < end) {
    if (!current) {
      if (block < records_->GetCount()) {
        if (FAILED(records_->GetRecord(block, IUsbAtomCache::iid, current.PutVoid()))) break;
      } else {
        ULONG key = 0;
        if (FAILED(records_->AppendRecord(&key, IUsbAtomCache::iid, current.PutVoid()))) break;
        if (FAILED(current->InitNew())) {
          sinkPart_.OnFailure(kUsbFailure);
          break;
        }
        SetAtomBlockStreamPosition(current.Get(), pos);
      }
    }
    // The complete atoms in the buffer, up to the end of the block, of the step, or the next
    // look at the clock, in one run.
    const ULONG run = std::min({kAtomsPerBlock - slot, kMaxAtomsPerStep - taken,
                                kClockCheckInterval - taken % kClockCheckInterval});
    ULONG atoms = 0, length = 0;
    HRESULT hr = current->AppendRawRun(buf + bufPos, bufLen - bufPos, run, &atoms, &length, FALSE);
    if (hr == S_FALSE) {
      const auto want = static_cast<ULONG>(std::min<ULONGLONG>(end - pos, readBuffer_.size()));
      ULONG got = 0;
      if (FAILED(SeekTo(stream_.Get(), pos)) || FAILED(stream_->Read(readBuffer_.data(), want, &got))) {
        sinkPart_.OnFailure(kUsbFailure);
        break;
      }
      bufPos = 0;
      bufLen = got;
      hr = current->AppendRawRun(buf, bufLen, run, &atoms, &length, FALSE);
      if (hr == S_FALSE) {
        endsInsideAtom = true;
        break;
      }
    }
    if (hr != S_OK) {
      if (FAILED(hr)) sinkPart_.OnFailure(kUsbFailure);
      break;
    }
    bufPos += length;
    pos += length;
    count_ += atoms;
    slot += atoms;
    if (slot == kAtomsPerBlock) {
      slot = 0;
      ++block;
      current.Reset();
    }
    taken += atoms;
    if (taken >= kMaxAtomsPerStep) break;
    if (taken % kClockCheckInterval == 0 &&
        pelmor::win::TicksElapsed(start, pelmor::win::GetTickCount()) >= budgetMs)
      break;
  }
  indexed_ = pos;
  caughtUp_ = pos == end || endsInsideAtom;
  current.Reset();
  if (state_ == kFailed) return E_ACCESSDENIED;
  return caughtUp_ ? S_OK : S_FALSE;
}

HRESULT UsbAtomList::TrimIncompleteTail() {
  Lock lock(this);
  // A capture still feeding the list may yet bring the rest of the atom; so may chunks still to
  // come while the index has not reached the atom the stream ends inside.
  if (!stream_ || indexed_ >= length_ || !caughtUp_ || (queue_ && state_ == kRunning)) return S_FALSE;
  return CutOpenAtom() ? S_OK : S_FALSE;
}

bool UsbAtomList::CutOpenAtom() {
  if (!stream_ || indexed_ >= length_) return false;
  const std::uint64_t at = FindCutAtom(stream_.Get(), indexed_, length_);
  if (at == kNoCutAtom || FAILED(SetStreamSize(stream_.Get(), at))) return false;
  length_ = at;
  cuts_.push_back(at);
  if (indexed_ == length_) caughtUp_ = true;
  return true;
}

void UsbAtomList::StartNewInput() {
  if (!inputEnded_) return;
  inputEnded_ = false;
  CutOpenAtom();
}

// ---- reading ----------------------------------------------------------------------------

HRESULT UsbAtomList::GetBlock(ULONG block, IUsbAtomCache** out) {
  return records_->GetRecord(block, IUsbAtomCache::iid, reinterpret_cast<void**>(out));
}

HRESULT UsbAtomList::GetAtom(ULONG index, IUsbAtom** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (index >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  ComPtr<IUsbAtomCache> block;
  HRESULT hr = GetBlock(index >> 12, &block);
  if (FAILED(hr)) return hr;
  hr = block->GetAtom(index & 0xFFF, out);
  if (FAILED(hr)) sinkPart_.OnFailure(kUsbFailure);
  return hr;
}

template <class Read>
HRESULT UsbAtomList::ReadRun(ULONG first, ULONG* n, Read read) {
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (first >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  const ULONG want = std::min(*n, count_ - first);
  ULONG done = 0;
  while (done < want) {
    const ULONG index = first + done;
    ComPtr<IUsbAtomCache> block;
    HRESULT hr = GetBlock(index >> 12, &block);
    if (FAILED(hr)) return hr;
    ULONG m = want - done;
    hr = read(block.Get(), index & 0xFFF, &m, done);
    if (FAILED(hr)) {
      sinkPart_.OnFailure(kUsbFailure);
      return hr;
    }
    done += m;
  }
  *n = done;
  return S_OK;
}

HRESULT UsbAtomList::GetAtoms(ULONG first, ULONG* n, IUsbAtom** out) {
  if (!n || !out) return E_POINTER;
  return ReadRun(first, n, [out](IUsbAtomCache* block, ULONG slot, ULONG* m, ULONG done) {
    return block->GetAtoms(slot, m, out + done);
  });
}

HRESULT UsbAtomList::GetPayloads(ULONG first, ULONG* n, AtomPayload* out) {
  if (!n || !out) return E_POINTER;
  return ReadRun(first, n, [out](IUsbAtomCache* block, ULONG slot, ULONG* m, ULONG done) {
    return block->GetPayloads(slot, m, out + done);
  });
}

HRESULT UsbAtomList::PositionOf(ULONG index, ULONGLONG* position) {
  // The end of a block is asked of that block: index 4096k (k > 0) lies behind block k - 1.
  const ULONG block = (index & 0xFFF) == 0 && index != 0 ? (index >> 12) - 1 : index >> 12;
  const ULONG slot = index - block * kAtomsPerBlock;
  ComPtr<IUsbAtomCache> cache;
  HRESULT hr = GetBlock(block, &cache);
  if (FAILED(hr)) return hr;
  hr = cache->GetStreamPosition(slot, position);
  if (FAILED(hr)) sinkPart_.OnFailure(kUsbFailure);
  return hr;
}

HRESULT UsbAtomList::GetAtomRangeStream(ULONG first, ULONG n, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Lock lock(this);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (first >= count_ || std::uint64_t(first) + n > count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  ULONGLONG start = 0, end = 0;
  HRESULT hr = PositionOf(first, &start);
  if (SUCCEEDED(hr)) hr = PositionOf(first + n, &end);
  if (FAILED(hr)) return hr;
  IPartialStream* window = nullptr;
  if (!CreatePartialStream(stream_.Get(), start, end - start, &window)) return E_FAIL;
  *out = window;
  return S_OK;
}

// ---- streams and storage ----------------------------------------------------------------

HRESULT UsbAtomList::GetStreams(IStream** data, IStream** index) {
  Lock lock(this);
  if (!records_) return E_FAIL;
  return records_->GetStreams(data, index);
}

HRESULT UsbAtomList::DetachDataStream(IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Lock lock(this);
  if (!records_ || detached_) return E_FAIL;
  ComPtr<IStream> data;
  HRESULT hr = records_->DetachDataStream(&data);
  if (FAILED(hr)) return hr;
  // Readers on other threads wait until a stream is attached again; the list keeps the old
  // stream so that it can go back to it when attaching fails.
  detached_ = true;
  detachedBy_ = std::this_thread::get_id();
  detachedStream_ = stream_;
  stream_.Reset();
  *out = data.Detach();
  return S_OK;
}

HRESULT UsbAtomList::AttachDataStream(IStream* stream) {
  // Does not wait for the detached state: any thread may hand the stream back.
  pelmor::win::CriticalSectionLock lock(lock_);
  if (!records_) return E_FAIL;
  ComPtr<IChainedStream> chained;
  HRESULT hr = stream ? stream->QueryInterface(IChainedStream::iid, chained.PutVoid()) : E_POINTER;
  if (SUCCEEDED(hr)) hr = records_->SetDataStream(chained.Get());
  if (FAILED(hr)) {
    chained = detached_ ? detachedStream_ : stream_;
    records_->SetDataStream(chained.Get());
  }
  stream_ = chained;
  detachedStream_.Reset();
  if (detached_) {
    detached_ = false;
    attached_.notify_all();
  }
  return hr;
}

HRESULT UsbAtomList::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  if (!backup) return E_POINTER;
  *backup = nullptr;
  if (!records_) return E_FAIL;
  ComPtr<IStream> index;
  HRESULT hr = CreateOrOpenStream(storage, kIndexName, &index, false);
  if (FAILED(hr)) return hr;
  ComPtr<IBackupStorages> previous;
  hr = records_->BeginBackup(nullptr, index.Get(), &previous);
  if (FAILED(hr)) return hr;
  ComPtr<IStream> data, oldIndex;
  previous->GetAll(nullptr, &data, &oldIndex);
  if (!CreateBackupStorages(storage_.Get(), data.Get(), oldIndex.Get(), backup)) {
    records_->EndBackup(previous.Get());
    return E_OUTOFMEMORY;
  }
  storage_ = storage;
  return S_OK;
}

HRESULT UsbAtomList::RestoreStorage(IBackupStorages* backup) {
  if (!backup) return E_POINTER;
  if (records_) records_->EndBackup(backup);
  ComPtr<IStorage> storage;
  backup->GetAll(&storage, nullptr, nullptr);
  storage_ = storage;
  return S_OK;
}

// ---- snapshot ---------------------------------------------------------------------------

void UsbAtomListSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbAtomListSnapshot::Save(IStream* stream) {
  BYTE fixed[30] = {};
  std::memcpy(fixed, kTag, 6);
  PutU32(fixed + 6, atomCount);
  PutU64(fixed + 14, streamLength);
  PutU64(fixed + 22, indexedPosition);
  const HRESULT hr = WriteAll(stream, fixed, sizeof fixed);
  if (FAILED(hr)) return hr;
  if (!records) return E_FAIL;
  return records->Save(stream);
}

HRESULT UsbAtomListSnapshot::Load(IStream* stream) {
  HRESULT hr = ReadSnapshotTag(stream, kTag);
  if (FAILED(hr)) return hr;
  BYTE fixed[24];
  hr = ReadAll(stream, fixed, sizeof fixed);
  if (FAILED(hr)) return hr;
  const ULONG count = GetU32(fixed);
  const std::uint64_t length = GetU64(fixed + 8);
  const std::uint64_t indexed = GetU64(fixed + 16);
  // Every atom takes at least one byte, and nothing is indexed past the stream's end.
  if (indexed > length || count > indexed) return STG_E_INVALIDHEADER;
  RegisterUsbDbClasses();
  ComPtr<IUsbDBSnapshot> nested;
  hr = CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, nested.PutVoid());
  if (FAILED(hr)) {
    ReportInternalError(kSource, __LINE__);
    return hr;
  }
  hr = nested->Load(stream);
  if (FAILED(hr)) return hr;
  atomCount = count;
  streamLength = length;
  indexedPosition = indexed;
  records = nested;
  return S_OK;
}

}  // namespace UsbDB
