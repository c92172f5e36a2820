/*
 * Queues pushed chunks as streams and pops them from the head as one stream, while a second copy
 * of the bytes in seen_ serves to find record boundaries. Offsets count from the first byte
 * pushed, so popped_ and walkFrom_ both index into seen_, which is not trimmed by pops. Pop picks
 * a length, gathers or splits chunks to fill it, then moves the counters on.
 */
#include "tests/support/capturegen/TestQueue.h"

#include <algorithm>

#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/usbdb/records/AtomFormat.h"

namespace capturegen {

bool TestPacketStreamQueue::PushStream(IStream* chunk) {
  STATSTG st{};
  if (!chunk || FAILED(chunk->Stat(&st, STATFLAG_NONAME))) return false;
  const std::uint64_t size = st.cbSize.QuadPart;
  // Keep a copy of the bytes for the record walk.
  ComPtr<IStream> reader;
  // A clone has its own seek position, so reading the bytes here does not move the chunk that gets
  // queued.
  if (FAILED(chunk->Clone(&reader))) return false;
  LARGE_INTEGER zero{};
  reader->Seek(zero, STREAM_SEEK_SET, nullptr);
  const std::size_t at = seen_.size();
  seen_.resize(at + size);
  ULONG got = 0;
  if (FAILED(reader->Read(seen_.data() + at, static_cast<ULONG>(size), &got)) || got != size) return false;
  entries_.push_back({size, chunk});
  total_ += size;
  return true;
}

bool TestPacketStreamQueue::PushBytes(std::span<const std::uint8_t> bytes) {
  ComPtr<IMemoryStream> s;
  if (!CreateMemoryStreamOnBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &s)) return false;
  return PushStream(s.Get());
}

// Walks record by record from walkFrom_. With records of 10 and 20 bytes, offset 15 gives 30,
// while offset 10 stays 10. The final clamp covers a last record whose body is not fully pushed
// yet.
std::uint64_t TestPacketStreamQueue::BoundaryAtOrAfter(std::uint64_t offset) {
  std::uint64_t pos = walkFrom_;
  while (pos < offset) {
    std::uint32_t atom = 0, header = 0;
    UsbDB::ParseAtomHeader(seen_.data() + pos, seen_.size() - pos, &atom, &header);
    if (atom == 0) return seen_.size();  // the header itself is not complete yet
    pos += atom;
  }
  return std::min<std::uint64_t>(pos, seen_.size());
}

bool TestPacketStreamQueue::Pop(ULONG maxBytes, ULONG flags, ULONG* bytes, IStream** stream) {
  ++pops_;
  lastFlags_ = flags;
  lastMax_ = maxBytes;
  *bytes = 0;
  *stream = nullptr;
  // An injected failure applies to one pop and leaves the queued bytes in place.
  if (failNext_) {
    failNext_ = false;
    return false;
  }
  std::uint64_t n = std::min<std::uint64_t>(maxBytes, total_);
  // The cut moves forward, so the pop may exceed maxBytes: asking for 15 with records of 10 and 20
  // bytes takes 30.
  if (flags & kPopToRecordBoundary) {
    const std::uint64_t cut = BoundaryAtOrAfter(popped_ + n);
    n = std::min<std::uint64_t>(cut - popped_, total_);
  }
  std::vector<ComPtr<IStream>> pieces;
  std::uint64_t taken = 0;
  while (taken < n && !entries_.empty()) {
    Entry& head = entries_.front();
    const std::uint64_t rest = n - taken;
    if (rest >= head.size) {
      pieces.push_back(head.stream);
      taken += head.size;
      entries_.pop_front();
    } else {
      // Both parts are windows on the same chunk: 30 wanted from a chunk of 100 gives out the
      // first 30 and keeps 70 at the head.
      ComPtr<IPartialStream> front, back;
      if (!CreatePartialStream(head.stream.Get(), 0, rest, &front) ||
          !CreatePartialStream(head.stream.Get(), rest, head.size - rest, &back))
        return false;
      pieces.push_back(ComPtr<IStream>(front.Get()));
      head.stream = ComPtr<IStream>(back.Get());
      head.size -= rest;
      taken += rest;
      ++splits_;
    }
  }
  // Stays null when nothing was taken; an empty queue still answers true, with 0 bytes.
  ComPtr<IStream> result;
  if (pieces.size() == 1) {
    result = pieces.front();
  } else if (pieces.size() > 1) {
    ComPtr<IChainedStream> chain;
    if (!CreateChainedStream(&chain)) return false;
    for (auto& p : pieces)
      if (FAILED(chain->Append(kChainedSegmentReadOnly, p.Get()))) return false;
    result = ComPtr<IStream>(chain.Get());
  }
  total_ -= taken;
  popped_ += taken;
  // Move the walk's starting point up to the last record start behind the popped bytes.
  for (;;) {
    std::uint32_t atom = 0, header = 0;
    if (walkFrom_ >= seen_.size()) break;
    UsbDB::ParseAtomHeader(seen_.data() + walkFrom_, seen_.size() - walkFrom_, &atom, &header);
    // A zero size must end the loop, as walkFrom_ would no longer advance.
    if (atom == 0 || walkFrom_ + atom > popped_) break;
    walkFrom_ += atom;
  }
  *bytes = static_cast<ULONG>(taken);
  *stream = result.Detach();
  return true;
}

bool CreateTestPacketStreamQueue(TestPacketStreamQueue** out) { return RCObject2<TestPacketStreamQueue>::Create(out); }

bool CreateCountingLimitNotifier(CountingLimitNotifier** out) { return RCObject2<CountingLimitNotifier>::Create(out); }

}  // namespace capturegen
