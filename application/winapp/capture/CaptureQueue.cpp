#include "application/winapp/capture/CaptureQueue.h"

#include <algorithm>

#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "platform/win/instance_files.h"
#include "platform/win/report.h"

namespace {

#define QUEUE_ASSERT() ShowDebugAssertion(__FILE__, __LINE__)

struct RecordScore {
  bool scored;  // false: the header or the byte after it lies beyond the window
  int score;
  std::size_t length;
};

// Score of the record at p for the boundary search (see the table of the synchronising pop).
RecordScore ScoreRecord(const std::uint8_t* w, std::size_t end, std::size_t p) {
  const std::uint8_t b = w[p];
  std::size_t header = 1;
  std::size_t length;
  if ((b & 0x70) == 0x70) {
    header = 2;
    if (p + 1 >= end) return {false, 0, 0};
    length = ((static_cast<std::size_t>(b & 0x0F) << 8) | w[p + 1]) + 2;
  } else {
    length = static_cast<std::size_t>(b & 0x7F) + 1;
  }
  if (p + header >= end) return {false, 0, 0};
  const std::uint8_t c = w[p + header];
  int score = -99;
  if (b & 0x80) {
    if (((c ^ (c >> 4)) & 0x0F) != 0x0F) {
      score = -99;
    } else {
      switch (c) {
        case 0xC3: case 0x4B: case 0x87: case 0x0F:  // DATA0, DATA1, DATA2, MDATA
          score = length >= 4 ? 0 : -99;
          break;
        case 0xD2: case 0x5A: case 0x1E: case 0x96: case 0x3C:  // ACK, NAK, STALL, NYET, PRE/ERR
          score = length == 2 ? 1 : -99;
          break;
        case 0xE1: case 0x69: case 0xA5: case 0x2D: case 0xB4:  // OUT, IN, SOF, SETUP, PING
          score = length == 4 ? 1 : -99;
          break;
        case 0x78:  // SPLIT
          score = length == 5 ? 1 : -99;
          break;
        default:
          score = -99;
      }
    }
  } else {
    switch (c) {
      case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6:
      case 0xC9: case 0xD0: case 0xD1: case 0xD8: case 0xD9:
        score = 0;
        break;
      default:
        score = -99;
    }
  }
  return {true, score, length};
}

// How the search from one start offset ended.
enum class Search {
  Found,
  Failed,
  Short,  // the window ended before the framing from this start was decided
};

// The boundary search from start p. A window that is not complete (more bytes may still come
// behind it) answers Short wherever running out of window would decide the outcome.
Search SearchFrom(const std::uint8_t* w, std::size_t end, std::size_t p, std::size_t target, bool complete,
                  std::size_t* boundary) {
  const Search outOfWindow = complete ? Search::Failed : Search::Short;
  int s1 = 0;
  while (p < target) {
    const RecordScore r = ScoreRecord(w, end, p);
    if (!r.scored) return outOfWindow;
    s1 += r.score;
    if (s1 < -10) return Search::Failed;
    p += r.length;
  }
  const std::size_t q = p;
  int s2 = 0;
  bool decided = false;
  while (p < end) {
    const RecordScore r = ScoreRecord(w, end, p);
    if (!r.scored) break;
    s2 += r.score;
    if (s2 < -10) return Search::Failed;
    p += r.length;
    if (s2 >= 10 && s1 + s2 >= 20) {
      decided = true;
      break;
    }
  }
  if (!decided && !complete) return Search::Short;
  if (s1 + s2 < 10) return Search::Failed;
  if (q > end) return Search::Failed;
  p = q;
  while (p < end) {
    const RecordScore r = ScoreRecord(w, end, p);
    if (!r.scored || p + r.length > end) break;
    if (r.score > 0) {
      *boundary = p + r.length;
      return Search::Found;
    }
    p += r.length;
  }
  if (!complete) return Search::Short;
  *boundary = q;
  return Search::Found;
}

}  // namespace

RecordBoundary FindRecordBoundary(const std::uint8_t* window, std::size_t size, std::size_t target, bool complete,
                                  std::size_t* boundary) {
  if (!window || target > size) return complete ? RecordBoundary::None : RecordBoundary::NeedsMore;
  for (std::size_t p = 0; p < size; ++p) {
    switch (SearchFrom(window, size, p, target, complete, boundary)) {
      case Search::Found:
        return RecordBoundary::Found;
      case Search::Short:
        // An earlier start comes first: what it finds decides, once the bytes are there.
        return RecordBoundary::NeedsMore;
      case Search::Failed:
        break;
    }
  }
  return complete ? RecordBoundary::None : RecordBoundary::NeedsMore;
}

CaptureQueue::CaptureQueue() = default;
CaptureQueue::~CaptureQueue() = default;

void CaptureQueue::Init(RunKind kind, ITemporaryStreamManager* temps, ICaptureEventSink* events, ICaptureClock* clock) {
  kind_ = kind;
  temps_ = temps;
  clock_ = clock ? clock : &SystemCaptureClock();
  {
    std::lock_guard lock(eventLock_);
    events_ = events;
  }
  lastFlush_ = clock_->NowMs();
  lastSpaceCheck_ = lastFlush_;
  work_.assign(kWorkBufferBytes, 0);
}

void CaptureQueue::SetEventSink(ICaptureEventSink* events) {
  std::lock_guard lock(eventLock_);
  events_ = events;
}

void CaptureQueue::Raise(int code) {
  if (code == CaptureEvent::kNoTempStream || code == CaptureEvent::kWriteFailed) refused_.store(true);
  std::lock_guard lock(eventLock_);
  if (events_) events_->OnCaptureEvent(code);
}

std::uint32_t CaptureQueue::OnDeviceData(const void* data, std::uint32_t length) {
  if (refused_.load()) return 0;
  if (!current_) {
    IStream* fresh = nullptr;
    if (!temps_ || !temps_->CreateTempStream(&fresh) || !fresh) {
      Raise(CaptureEvent::kNoTempStream);
      return 0;
    }
    current_ = ComPtr<IStream>::Attach(fresh);
  }
  ULONG written = 0;
  if (FAILED(current_->Write(data, length, &written))) {
    Raise(CaptureEvent::kWriteFailed);
    refused_.store(true);
    return std::min<std::uint32_t>(written, length);
  }
  if (written < length) refused_.store(true);
  // The temp folder's medium filled up and the space reserve took this write or another one of
  // the program's: what came so far is kept whole, and no more is taken.
  if (pelmor::win::SpaceReserveSpent()) {
    Raise(CaptureEvent::kWriteFailed);
    return written;
  }

  const std::uint32_t now = clock_->NowMs();
  if (QueuedChunks() <= kMaxWaitingForCut && !limit_.load()) {
    STATSTG stat{};
    if (SUCCEEDED(current_->Stat(&stat, STATFLAG_NONAME))) {
      const std::uint64_t size = stat.cbSize.QuadPart;
      if (size >= kChunkCutBytes || (size > 0 && TicksSince(now, lastFlush_) > kChunkAgeMs)) {
        if (!Flush()) {
          refused_.store(true);
          return 0;
        }
        lastFlush_ = now;
      }
    }
  }
  if (TicksSince(now, lastSpaceCheck_) > kSpaceCheckMs) {
    if (temps_ && temps_->CheckFreeSpace() == 1) Raise(CaptureEvent::kLowSpace);
    lastSpaceCheck_ = now;
  }
  return written;
}

void CaptureQueue::OnIdle() {
  if (refused_.load() || limit_.load()) return;
  if (!Flush()) refused_.store(true);
}

void CaptureQueue::OnEnd() {
  if (!Flush()) refused_.store(true);
}

bool CaptureQueue::Flush() {
  if (!current_) return true;
  ComPtr<IStream> chunk = std::move(current_);
  return PushStream(chunk.Get());
}

bool CaptureQueue::PushStream(IStream* chunk) {
  STATSTG stat{};
  if (!chunk || FAILED(chunk->Stat(&stat, STATFLAG_NONAME))) {
    QUEUE_ASSERT();
    Raise(CaptureEvent::kNoTempStream);
    return false;
  }
  bool appended = true;
  {
    std::lock_guard lock(queueLock_);
    try {
      entries_.push_back(Entry{stat.cbSize.QuadPart, ComPtr<IStream>(chunk)});
      total_ += stat.cbSize.QuadPart;
    } catch (const std::bad_alloc&) {
      appended = false;
    }
  }
  if (!appended) {
    QUEUE_ASSERT();
    Raise(CaptureEvent::kNoTempStream);
    return false;
  }
  std::lock_guard lock(notifyLock_);
  if (consumer_) consumer_->QueueUpdated();
  return true;
}

bool CaptureQueue::DocumentReady(UsbDB::INotifyQueueUpdate* consumer) {
  std::lock_guard lock(notifyLock_);
  if (consumer) consumer->QueueUpdated();
  // A stopping run has dropped its consumer already: one kept now would outlive the document's
  // database (the reference does not hold the database), which polls the queue by itself.
  const bool stopping = stopping_.load();
  consumer_ = stopping ? nullptr : consumer;
  return !stopping;
}

void CaptureQueue::DropConsumer() {
  ComPtr<UsbDB::INotifyQueueUpdate> old;
  std::lock_guard lock(notifyLock_);
  old = std::move(consumer_);
}

std::uint64_t CaptureQueue::QueuedBytes() const {
  std::lock_guard lock(queueLock_);
  return total_;
}

std::size_t CaptureQueue::QueuedChunks() const {
  std::lock_guard lock(queueLock_);
  return entries_.size();
}

bool CaptureQueue::SyncCut(std::uint64_t* n, bool* pending) {
  // A window larger than the work buffer is not searched: the cut stays.
  if (*n > kSyncReach) return true;
  STATSTG stat{};
  if (FAILED(previous_->Stat(&stat, STATFLAG_NONAME))) return false;
  const std::uint64_t back = std::min<std::uint64_t>(kSyncReach - *n, stat.cbSize.QuadPart);
  const std::uint64_t fore = std::min<std::uint64_t>(*n + kSyncReach, total_);
  std::size_t filled = 0;
  if (back > 0) {
    LARGE_INTEGER move{};
    move.QuadPart = -static_cast<std::int64_t>(back);
    if (FAILED(previous_->Seek(move, STREAM_SEEK_END, nullptr))) return false;
    ULONG got = 0;
    if (FAILED(previous_->Read(work_.data(), static_cast<ULONG>(back), &got)) || got != back) return false;
    filled = back;
  }
  const std::size_t junction = filled;
  std::uint64_t left = fore;
  for (const Entry& e : entries_) {
    if (left == 0) break;
    ComPtr<IStream> clone;
    if (FAILED(e.stream->Clone(&clone)) || !clone) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<std::int64_t>(e.offset);
    if (FAILED(clone->Seek(at, STREAM_SEEK_SET, nullptr))) return false;
    const ULONG want = static_cast<ULONG>(std::min(left, e.size));
    ULONG got = 0;
    if (FAILED(clone->Read(work_.data() + filled, want, &got)) || got != want) return false;
    filled += want;
    left -= want;
  }
  // The window is complete once the queue holds its whole forward reach; before that the
  // boundary may lie in bytes still to come, and nothing is taken until they are there.
  const bool complete = fore == *n + kSyncReach;
  std::size_t boundary = 0;
  switch (FindRecordBoundary(work_.data(), filled, junction + static_cast<std::size_t>(*n), complete, &boundary)) {
    case RecordBoundary::Found:
      if (boundary >= junction) *n = boundary - junction;
      break;
    case RecordBoundary::NeedsMore:
      *pending = true;
      *n = 0;
      break;
    case RecordBoundary::None:
      break;
  }
  return true;
}

bool CaptureQueue::TakeHead(std::uint64_t n, ComPtr<IStream>& out) {
  std::uint64_t taken = 0;
  ComPtr<IStream> first;
  ComPtr<IChainedStream> chain;
  while (taken < n && !entries_.empty()) {
    Entry& e = entries_.front();
    const std::uint64_t rest = n - taken;
    ComPtr<IStream> piece;
    if (rest >= e.size) {
      if (e.offset == 0) {
        piece = e.stream;
      } else {
        IPartialStream* w = nullptr;
        if (!CreatePartialStream(e.stream.Get(), e.offset, e.size, &w)) return false;
        piece = ComPtr<IStream>::Attach(w);
      }
      taken += e.size;
      total_ -= e.size;
      entries_.pop_front();
    } else {
      IPartialStream* w = nullptr;
      if (!CreatePartialStream(e.stream.Get(), e.offset, rest, &w)) return false;
      piece = ComPtr<IStream>::Attach(w);
      e.offset += rest;
      e.size -= rest;
      total_ -= rest;
      taken += rest;
    }
    if (!first) {
      first = std::move(piece);
      continue;
    }
    if (!chain) {
      IChainedStream* c = nullptr;
      if (!CreateChainedStream(&c)) return false;
      chain = ComPtr<IChainedStream>::Attach(c);
      if (FAILED(chain->Append(kChainedSegmentReadOnly, first.Get()))) return false;
    }
    if (FAILED(chain->Append(kChainedSegmentReadOnly, piece.Get()))) return false;
  }
  if (chain) {
    out = ComPtr<IStream>(chain.Get());
  } else {
    out = std::move(first);
  }
  return true;
}

bool CaptureQueue::Pop(ULONG maxBytes, ULONG flags, ULONG* bytes, IStream** stream) {
  if (bytes) *bytes = 0;
  if (stream) *stream = nullptr;
  if (!bytes || !stream) return false;
  ComPtr<IStream> result;
  std::uint64_t n = 0;
  bool failed = false;
  {
    std::lock_guard lock(queueLock_);
    n = std::min<std::uint64_t>(maxBytes, total_);
    const bool synchronising = (flags & kPopToRecordBoundary) && kind_ == RunKind::Repeat && previous_;
    const std::uint64_t totalBefore = total_;
    const std::deque<Entry> entriesBefore = entries_;
    ComPtr<IStream> clone;
    bool pending = false;
    if (synchronising && !SyncCut(&n, &pending)) {
      failed = true;
    } else if (n > 0 && !TakeHead(n, result)) {
      failed = true;
    } else if (kind_ == RunKind::Repeat && !synchronising && result &&
               (FAILED(result->Clone(&clone)) || !clone)) {
      failed = true;
    }
    if (failed) {
      // Nothing leaves the queue on a failed pop.
      entries_ = entriesBefore;
      total_ = totalBefore;
    } else if (clone) {
      previous_ = std::move(clone);
    }
    boundaryPending_ = pending;
  }
  if (failed) {
    QUEUE_ASSERT();
    Raise(CaptureEvent::kNoTempStream);
    return false;
  }
  *bytes = static_cast<ULONG>(n);
  *stream = result.Detach();
  return true;
}

bool CaptureQueue::BoundaryPending() {
  std::lock_guard lock(queueLock_);
  return boundaryPending_;
}

bool CreateCaptureQueue(CaptureQueue::RunKind kind, ITemporaryStreamManager* temps, ICaptureEventSink* events,
                        ICaptureClock* clock, CaptureQueue** out) {
  if (!out) return false;
  CaptureQueue* q = nullptr;
  if (!RCObject2<CaptureQueue>::Create(&q)) return false;
  q->Init(kind, temps, events, clock);
  *out = q;
  return true;
}
