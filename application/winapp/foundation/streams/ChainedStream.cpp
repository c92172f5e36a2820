/*
 * Joins several IStreams end to end into one stream and lets a background worker gather their
 * bytes into a front segment. A view keeps its own position and hands reads, writes and size
 * changes to the shared list, which finds the segment by binary search, seeks that segment's
 * stream and moves the bytes. Positions map to segments through recorded starts and lengths, so an
 * inner segment ends where the next one starts. The list's lock covers each whole operation,
 * because views and the defragmenter share the segment streams. A list needs an append before
 * bytes can be read or written.
 */
#include "application/winapp/foundation/streams/ChainedStream.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "application/winapp/foundation/streams/PartialStream.h"

namespace {
constexpr const char* kSource = "ChainedStream";

// Atomic because the hook and the source can be installed or removed while other threads use
// lists. Their users load the pointer once into a local, so the null check and the call see the
// same value.
std::atomic<ChainedStreamDefragHook> g_defragHook{nullptr};
std::atomic<ChainedStreamFrontSource> g_frontSource{nullptr};

// Bytes moved by one defragmentation step, and the one transfer buffer all steps share.
constexpr std::uint64_t kDefragMove = 0x200000;
std::mutex g_transferLock;
std::uint8_t* TransferBuffer() {
  // Allocated at the first move and kept for the life of the process. The contents hold only while
  // g_transferLock is held, as steps of different lists use the same bytes.
  static std::uint8_t* buffer = new std::uint8_t[kDefragMove];
  return buffer;
}
}  // namespace

// ---- defragmentation entry ----

LONG DefragListEntryPart::DefragStep() {
  PELMOR_REPORT_INTERNAL_ERROR();
  return 0;
}

DWORD DefragListEntryPart::DefragMeasure() {
  PELMOR_REPORT_INTERNAL_ERROR();
  return 0;
}

void SetChainedStreamDefragHook(ChainedStreamDefragHook hook) { g_defragHook.store(hook); }
void SetChainedStreamFrontSource(ChainedStreamFrontSource source) { g_frontSource.store(source); }

// ---- segment list ----
//
// A segment other than the last holds exactly its recorded length of the stream: reads and
// writes inside it stop there and go on in the next segment, so bytes never land beyond the
// segment's share, where they would be hidden behind the next segment. The last segment is the
// stream's growing end: its writes extend its stream, and its recorded length is taken from the
// stream's size when the next segment is appended.

std::ptrdiff_t ChainedStreamImpl2::Lookup(std::uint64_t position) const {
  if (segments_.empty()) return -1;
  // The answer stays within [first, last). With starts 0, 100 and 250 and lengths 100, 150 and
  // unset, position 120 is settled at mid 1, as 20 < 150; position 300 fails there, moves first to
  // 1 and ends at index 2.
  std::size_t first = 0, last = segments_.size();
  for (;;) {
    const std::size_t mid = first + (last - first) / 2;
    // One candidate is left and is returned without a look at its length. A position past the end
    // therefore yields the last segment.
    if (mid == first) return static_cast<std::ptrdiff_t>(mid);
    const ChainedSegment& s = segments_[mid];
    if (s.start > position) {
      last = mid;
      continue;
    }
    if (!s.HasLength() || position - s.start < s.length) return static_cast<std::ptrdiff_t>(mid);
    // An inner segment of zero length is passed over here too, because offset 0 is not below
    // length 0.
    first = mid;
  }
}

HRESULT ChainedStreamImpl2::SegmentSize(const ChainedSegment& s, std::uint64_t* size) const {
  const HRESULT hr = GetStreamSize(s.stream.Get(), size);
  if (FAILED(hr)) return hr;
  // The last segment is recognised by its address, so s must be an element of segments_ and not a
  // copy. For an inner segment of length 100, a stream grown to 130 counts as 100 and one holding
  // 80 counts as 80.
  if (&s != &segments_.back() && s.HasLength()) *size = std::min(*size, s.length);
  return S_OK;
}

// Takes one segment per turn. With a border at 100, 50 bytes from position 80 become 20 from the
// first segment and 30 from offset 0 of the next. Running out of data only makes the count
// smaller, while an empty list fails unless count is 0.
HRESULT ChainedStreamImpl2::ReadAt(std::uint64_t position, void* buffer, ULONG count, ULONG* read) {
  pelmor::win::CriticalSectionLock lock(lock_);
  auto* out = static_cast<std::uint8_t*>(buffer);
  ULONG total = 0;
  HRESULT hr = S_OK;
  while (total < count) {
    const std::ptrdiff_t i = Lookup(position);
    if (i < 0) {
      hr = STG_E_READFAULT;
      break;
    }
    const ChainedSegment& s = segments_[i];
    const std::uint64_t rel = position - s.start;
    ULONG ask = count - total;
    if (s.HasLength() && static_cast<std::size_t>(i) + 1 < segments_.size()) {
      if (rel >= s.length) break;
      ask = static_cast<ULONG>(std::min<std::uint64_t>(ask, s.length - rel));
    }
    // Seeks on every turn, because other views and the defragmenter move this stream's position
    // too. The lock keeps the seek and the read together.
    hr = s.stream->Seek(StreamOffset(rel), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) break;
    ULONG got = 0;
    hr = s.stream->Read(out + total, ask, &got);
    if (FAILED(hr) || got == 0) break;
    // Clamped so that total cannot pass count, whatever the segment's stream reports.
    got = std::min(got, ask);
    total += got;
    position += got;
  }
  if (read) *read = total;
  return hr;
}

// Unlike a read, a write that cannot place all its bytes fails, and the count still tells how many
// landed before that. Bytes that cross a border overwrite the start of the next segment.
HRESULT ChainedStreamImpl2::WriteAt(std::uint64_t position, const void* buffer, ULONG count, ULONG* written) {
  pelmor::win::CriticalSectionLock lock(lock_);
  auto* in = static_cast<const std::uint8_t*>(buffer);
  ULONG total = 0;
  HRESULT hr = S_OK;
  while (total < count) {
    const std::ptrdiff_t i = Lookup(position);
    // Tested on each turn: a write that starts in a writable segment and reaches a read-only one
    // keeps its first part and then fails.
    if (i < 0 || (segments_[i].flags & kChainedSegmentReadOnly)) {
      hr = STG_E_WRITEFAULT;
      break;
    }
    const ChainedSegment& s = segments_[i];
    const std::uint64_t rel = position - s.start;
    ULONG ask = count - total;
    if (s.HasLength() && static_cast<std::size_t>(i) + 1 < segments_.size()) {
      if (rel >= s.length) {
        hr = STG_E_WRITEFAULT;
        break;
      }
      ask = static_cast<ULONG>(std::min<std::uint64_t>(ask, s.length - rel));
    }
    hr = s.stream->Seek(StreamOffset(rel), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
      ShowDebugAssertion(kSource, __LINE__);
      break;
    }
    ULONG put = 0;
    hr = s.stream->Write(in + total, ask, &put);
    if (FAILED(hr)) break;
    if (put == 0) {
      hr = STG_E_WRITEFAULT;  // the segment takes nothing more and nothing follows it
      break;
    }
    put = std::min(put, ask);
    total += put;
    position += put;
  }
  if (written) *written = total;
  return hr;
}

// Cuts or grows at the segment Lookup gives for size. With segments covering 0 to 100 and 100 to
// 250, size 130 shortens the second to 30 bytes, size 100 drops it whole, and size 300 sets its
// stream to 200 bytes if it is writable.
HRESULT ChainedStreamImpl2::SetSize(std::uint64_t size) {
  pelmor::win::CriticalSectionLock lock(lock_);
  const std::ptrdiff_t i = Lookup(size);
  // An empty list has no stream that could grow, so 0 is the only size it accepts.
  if (i < 0) return size == 0 ? S_OK : E_FAIL;
  ChainedSegment& s = segments_[i];
  std::uint64_t segSize = 0;
  HRESULT hr = SegmentSize(s, &segSize);
  if (FAILED(hr)) return hr;
  const std::uint64_t end = s.start + segSize;
  const auto dropAfter = [this](std::size_t keep) { segments_.erase(segments_.begin() + keep, segments_.end()); };

  if (size == s.start) {
    dropAfter(static_cast<std::size_t>(i));
    return S_OK;
  }
  if (size >= end) {
    if (size > end) {
      // Growing: only the last, writable segment's stream can take it.
      if (static_cast<std::size_t>(i) + 1 != segments_.size() || (s.flags & kChainedSegmentReadOnly)) return E_FAIL;
      ULARGE_INTEGER n;
      n.QuadPart = size - s.start;
      hr = s.stream->SetSize(n);
      if (FAILED(hr)) return hr;
      s.length = ChainedSegment::kUnsetLength;
    }
    dropAfter(static_cast<std::size_t>(i) + 1);
    return S_OK;
  }
  const std::uint64_t rel = size - s.start;
  if (s.flags & kChainedSegmentReadOnly) {
    // A read-only stream must keep its bytes, so a window over its first rel bytes takes its place
    // instead of a truncation.
    IPartialStream* head = nullptr;
    if (!CreatePartialStream(s.stream.Get(), 0, rel, &head)) return E_FAIL;
    s.stream = ComPtr<IStream>::Attach(head);
  } else {
    ULARGE_INTEGER n;
    n.QuadPart = rel;
    hr = s.stream->SetSize(n);
    if (FAILED(hr)) return hr;
  }
  // The old length no longer holds, and as the new last segment this one is measured by its
  // stream.
  s.length = ChainedSegment::kUnsetLength;
  dropAfter(static_cast<std::size_t>(i) + 1);
  return S_OK;
}

void ChainedStreamImpl2::ReportUnsupported() { PELMOR_REPORT_INTERNAL_ERROR(); }

HRESULT ChainedStreamImpl2::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  // Zeroing also leaves the name pointer null whatever flags are passed, so the caller has no
  // string to free.
  std::memset(stat, 0, sizeof *stat);
  stat->type = STGTY_STREAM;
  std::uint64_t size = 0;
  const HRESULT hr = GetSize(&size);
  if (FAILED(hr)) return hr;
  stat->cbSize.QuadPart = size;
  return S_OK;
}

HRESULT ChainedStreamImpl2::GetSize(std::uint64_t* size) {
  if (!size) return STG_E_INVALIDPOINTER;
  pelmor::win::CriticalSectionLock lock(lock_);
  *size = 0;
  if (segments_.empty()) return S_OK;
  // A start already sums up the lengths before it, so the last segment alone gives the size: start
  // 250 with 40 bytes makes 290.
  const ChainedSegment& last = segments_.back();
  std::uint64_t lastSize = 0;
  const HRESULT hr = SegmentSize(last, &lastSize);
  if (FAILED(hr)) return hr;
  *size = last.start + lastSize;
  return S_OK;
}

// Clones before taking the lock, which gives the segment a seek position apart from the caller's
// and leaves the list unchanged when cloning fails.
HRESULT ChainedStreamImpl2::Append(DWORD flags, IStream* stream) {
  if (!stream) return E_POINTER;
  IStream* raw = nullptr;
  HRESULT hr = stream->Clone(&raw);
  if (hr != S_OK || !raw) {
    if (raw) raw->Release();
    ShowDebugAssertion(kSource, __LINE__);
    return FAILED(hr) ? hr : E_FAIL;
  }
  ChainedSegment seg;
  seg.flags = flags;
  seg.stream = ComPtr<IStream>::Attach(raw);
  {
    pelmor::win::CriticalSectionLock lock(lock_);
    if (!segments_.empty()) {
      ChainedSegment& last = segments_.back();
      std::uint64_t size = 0;
      hr = GetStreamSize(last.stream.Get(), &size);
      if (FAILED(hr)) return hr;
      // The old last segment becomes an inner one, so its share is fixed now: start 100 with 150
      // bytes puts the new segment at 250. This must come before push_back, which may move the
      // elements and leave the reference dangling.
      last.length = size;
      seg.start = last.start + size;
    }
    segments_.push_back(std::move(seg));
  }
  // Outside the list's lock: the defragmenter takes its own.
  if (ChainedStreamDefragHook hook = g_defragHook.load(); hook && !finished.load())
    hook(static_cast<DefragListEntry2*>(this));
  return S_OK;
}

void ChainedStreamImpl2::OnFinalRelease(InterfaceImplBase*) { finished.store(true); }

// ---- defragmentation ----
//
// The front segment is a writable temporary stream that holds the first `length` bytes of the
// chained stream; each step appends the next bytes of the second segment to it, at its recorded
// length (never at its stream's end: a write through the chained stream may have grown the
// stream past its share), and moves the second segment's start up by as much.

LONG ChainedStreamImpl2::DefragStep() {
  // Taken before the list's lock, so that waiting for another list's step does not block this
  // list's readers and writers. No method here takes it while holding lock_, which rules out a
  // deadlock between the two.
  std::lock_guard transfer(g_transferLock);
  pelmor::win::CriticalSectionLock lock(lock_);
  if (segments_.size() < 2) return 0;
  ChainedSegment& first = segments_[0];
  // Nothing can be appended to a read-only front. An empty one is dropped; otherwise an empty
  // writable front is put before it, and the old front becomes the second segment for later steps
  // to drain.
  if (first.flags & kChainedSegmentReadOnly) {
    if (first.HasLength() && first.length == 0) {
      segments_.erase(segments_.begin());
      return 1;
    }
    const ChainedStreamFrontSource source = g_frontSource.load();
    IStream* raw = nullptr;
    if (!source || !source(&raw) || !raw) return 1;  // tried again on the next turn
    ChainedSegment front;
    // With start and length both 0 the new front covers no position, so the stream reads the same
    // after the insert.
    front.start = 0;
    front.length = 0;
    front.flags = 0;
    front.stream = ComPtr<IStream>::Attach(raw);
    segments_.insert(segments_.begin(), std::move(front));
    return 1;
  }
  ChainedSegment& second = segments_[1];
  const std::uint64_t n = std::min(second.length, kDefragMove);  // an unset length counts as larger
  // Answers 1 even if one segment remains; the next step then finds fewer than two and answers 0.
  if (n == 0) {
    segments_.erase(segments_.begin() + 1);
    return 1;
  }
  if (!second.HasLength()) {
    // The growing last segment may hold nothing yet (a temporary stream whose first write has
    // not landed, which has no block to read): nothing to move now. Its next append queues the
    // list again.
    std::uint64_t size = 0;
    const HRESULT sized = GetStreamSize(second.stream.Get(), &size);
    if (FAILED(sized)) return sized;
    if (size == 0) return 0;
  }
  std::uint8_t* buffer = TransferBuffer();
  HRESULT hr = second.stream->Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG got = 0;
  hr = second.stream->Read(buffer, static_cast<ULONG>(n), &got);
  if (FAILED(hr)) return hr;
  got = static_cast<ULONG>(std::min<std::uint64_t>(got, n));
  if (got == 0) return STG_E_READFAULT;  // the segment holds less than it says
  // Appends at the recorded length, since anything the front's stream holds beyond it is not part
  // of the chained stream.
  const std::uint64_t at = first.HasLength() ? first.length : 0;
  hr = first.stream->Seek(StreamOffset(at), STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = first.stream->Write(buffer, got, &written);
  if (FAILED(hr)) return hr;
  if (written == 0) return STG_E_WRITEFAULT;
  // Only bytes really written move the border, so a short write needs no undo. With a first
  // segment of 100 bytes and a second of 5 MiB, full steps move 2, 2 and 1 MiB, the second length
  // goes to 3 MiB, 1 MiB and 0, and first.length stays equal to second.start.
  first.length = at + written;
  second.start += written;
  second.length -= written;  // also from the unset value: the segment then reaches to its stream's end

  STATSTG st;
  if (FAILED(second.stream->Stat(&st, STATFLAG_NONAME))) return 0;
  const std::uint64_t secondSize = st.cbSize.QuadPart;
  // The segment is done when its stream is used up or when its recorded share has moved, even if
  // the stream itself runs on.
  if (secondSize <= written || second.length == 0) {
    segments_.erase(segments_.begin() + 1);
    return segments_.size() > 1 ? 1 : 0;
  }
  // The rest of the second segment as a window over its original stream.
  IStream* base = second.base ? second.base.Get() : second.stream.Get();
  // The written count starts at the current window, so adding baseOffset turns it into a place in
  // base: 2 MiB after one full move, 4 MiB after two.
  const std::uint64_t baseOffset = second.base ? second.baseOffset + written : written;
  IPartialStream* window = nullptr;
  if (!CreatePartialStream(base, baseOffset, secondSize - written, &window)) {
    ShowDebugAssertion(kSource, __LINE__);
    return E_FAIL;
  }
  // Saved before stream is replaced; afterwards stream is the window and no longer the original.
  if (!second.base) second.base = second.stream;
  second.baseOffset = baseOffset;
  second.stream = ComPtr<IStream>::Attach(window);
  return 1;
}

DWORD ChainedStreamImpl2::DefragMeasure() {
  pelmor::win::CriticalSectionLock lock(lock_);
  std::uint64_t rest = 0;
  for (std::size_t i = 1; i < segments_.size(); ++i) {
    std::uint64_t size = 0;
    // A segment whose size cannot be had is left out of the sum.
    if (SUCCEEDED(SegmentSize(segments_[i], &size))) rest += size;
  }
  return static_cast<DWORD>(rest);
}

std::vector<ChainedSegment> ChainedStreamImpl2::SegmentsForTest() {
  pelmor::win::CriticalSectionLock lock(lock_);
  return segments_;
}

HRESULT ChainedStreamImpl2::SplitAt(std::uint64_t position, IStream** rest) {
  if (!rest) return E_POINTER;
  *rest = nullptr;
  pelmor::win::CriticalSectionLock lock(lock_);
  const std::ptrdiff_t i = Lookup(position);
  if (i < 0) {
    ShowDebugAssertion(kSource, __LINE__);
    return E_FAIL;
  }
  ChainedSegment& s = segments_[i];
  std::uint64_t segSize = 0;
  HRESULT hr = SegmentSize(s, &segSize);
  if (FAILED(hr)) {
    ShowDebugAssertion(kSource, __LINE__);
    return hr;
  }
  ComPtr<IStream> tail;
  // Two windows over the same stream replace the cut segment, so no bytes are copied. A segment at
  // 100 holding 150 bytes, split at 130, gives a head of 30 and a tail of 120. At or past its end
  // there is no tail.
  if (position < s.start + segSize) {
    const std::uint64_t rel = position - s.start;
    IPartialStream* head = nullptr;
    IPartialStream* after = nullptr;
    if (!CreatePartialStream(s.stream.Get(), 0, rel, &head)) {
      ShowDebugAssertion(kSource, __LINE__);
      return E_FAIL;
    }
    // Owned at once, so it is released if the second window fails. The segment is not changed
    // until both windows exist.
    auto headPtr = ComPtr<IStream>::Attach(head);
    if (!CreatePartialStream(s.stream.Get(), rel, segSize - rel, &after)) {
      ShowDebugAssertion(kSource, __LINE__);
      return E_FAIL;
    }
    tail = ComPtr<IStream>::Attach(after);
    if (s.HasLength()) {
      ShowDebugAssertion(kSource, __LINE__);
      s.length = rel;
    }
    s.stream = std::move(headPtr);
    s.flags |= kChainedSegmentReadOnly;  // a window takes no writes
  }
  const std::size_t next = static_cast<std::size_t>(i) + 1;
  // With no segment behind the cut, the tail window itself is the rest, or null when there is no
  // tail.
  if (next == segments_.size()) {
    *rest = tail.Detach();
    return S_OK;
  }
  ShowDebugAssertion(kSource, __LINE__);
  IChainedStream* raw = nullptr;
  if (!CreateChainedStream(&raw)) {
    ShowDebugAssertion(kSource, __LINE__);
    return E_FAIL;
  }
  auto moved = ComPtr<IChainedStream>::Attach(raw);
  // The tail goes in first to keep the order. Append starts the new list at 0, so positions in the
  // rest count from the cut.
  if (tail && FAILED(hr = moved->Append(kChainedSegmentReadOnly, tail.Get()))) return hr;
  for (std::size_t j = next; j < segments_.size(); ++j)
    if (FAILED(hr = moved->Append(segments_[j].flags, segments_[j].stream.Get()))) return hr;
  segments_.erase(segments_.begin() + next, segments_.end());
  *rest = moved.Detach();
  return S_OK;
}

// ---- view ----

bool ChainedStream::Setup(const Param& p) {
  impl_ = p.impl;
  position_ = p.position;
  return impl_ != nullptr;
}

HRESULT ChainedStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (!impl_) return E_ACCESSDENIED;
  ULONG done = 0;
  const HRESULT hr = impl_->ReadAt(position_, buffer, count, &done);
  // A failed call leaves the position unchanged, though the count still tells how many bytes moved
  // before the failure.
  if (hr == S_OK) position_ += done;
  if (read) *read = done;
  return hr;
}

HRESULT ChainedStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (!impl_) return E_ACCESSDENIED;
  ULONG done = 0;
  const HRESULT hr = impl_->WriteAt(position_, buffer, count, &done);
  if (hr == S_OK) position_ += done;
  if (written) *written = done;
  return hr;
}

HRESULT ChainedStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  std::uint64_t size = 0;
  // A size that cannot be had counts as 0 and the seek goes on.
  if (!impl_ || FAILED(impl_->GetSize(&size))) {
    ShowDebugAssertion(kSource, __LINE__);
    size = 0;
  }
  if (!StreamSeekTarget(move.QuadPart, origin, position_, size, &position_)) return E_INVALIDARG;
  if (newPosition) newPosition->QuadPart = position_;
  return S_OK;
}

HRESULT ChainedStream::SetSize(ULARGE_INTEGER newSize) {
  return impl_ ? impl_->SetSize(newSize.QuadPart) : E_ACCESSDENIED;
}

void ChainedStream::ReportUnsupported() { PELMOR_REPORT_INTERNAL_ERROR(); }

HRESULT ChainedStream::Stat(STATSTG* stat, DWORD flags) { return impl_ ? impl_->Stat(stat, flags) : E_ACCESSDENIED; }

HRESULT ChainedStream::GetSize(std::uint64_t* size) { return impl_ ? impl_->GetSize(size) : E_ACCESSDENIED; }

HRESULT ChainedStream::Clone(IStream** out) {
  if (!out) return E_POINTER;
  IChainedStream* view = nullptr;
  // The new view shares the segment list and starts at this view's position; from then on the two
  // positions move apart, while writes and appends through one are seen by the other.
  if (!RCObject2<ChainedStream, Param>::Create(&view, Param{impl_.Get(), position_})) return E_OUTOFMEMORY;
  *out = view;
  return S_OK;
}

HRESULT ChainedStream::Append(DWORD flags, IStream* stream) {
  return impl_ ? impl_->Append(flags, stream) : E_ACCESSDENIED;
}

HRESULT ChainedStream::SplitAt(std::uint64_t position, IStream** rest) {
  return impl_ ? impl_->SplitAt(position, rest) : E_ACCESSDENIED;
}

ChainedStreamImpl2* ChainedStreamListOf(IStream* view) {
  if (!view) return nullptr;
  IChainedStream* chained = nullptr;
  if (FAILED(view->QueryInterface(IChainedStream::iid, reinterpret_cast<void**>(&chained))) || !chained)
    return nullptr;
  // The casts rely on ChainedStream being the class behind this interface. The returned pointer
  // carries no reference, so it is good only while something else, such as the view, keeps the
  // list alive.
  IChainedStreamImpl* impl = static_cast<ChainedStream*>(chained)->Impl();
  chained->Release();
  return impl ? static_cast<ChainedStreamImpl2*>(impl) : nullptr;
}

bool CreateChainedStream(IChainedStream** out) {
  using Impl = RCObject2Ex<ChainedStreamImpl2>;
  Impl* obj = nullptr;
  if (!Impl::Create(&obj)) return false;
  // Trade the creator's reference for one through the part the views hold, so that the part
  // counts exactly its outside users.
  ComPtr<IChainedStreamImpl> impl(static_cast<IChainedStreamImpl*>(obj));
  // Must follow the line above: dropping the creator's reference first would destroy the list.
  obj->ObjectRelease();
  // The view takes its own reference, and the local one ends on return. If no view can be made,
  // the list goes with it.
  return RCObject2<ChainedStream, ChainedStream::Param>::Create(out, ChainedStream::Param{impl.Get(), 0});
}
