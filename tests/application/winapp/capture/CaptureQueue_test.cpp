#include "application/winapp/capture/CaptureQueue.h"

#include <gtest/gtest.h>

#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "tests/application/winapp/capture/CaptureTestSupport.h"
#include "tests/support/simlogdevice/FakeCaptureClock.h"
#include "tests/support/testutil.h"

namespace {

using capturetest::Bytes;
using capturetest::EventLog;
using capturetest::FakeTemps;
using capturetest::ReadAll;
using simlogdevice::FakeCaptureClock;

struct QueueFixture {
  explicit QueueFixture(CaptureQueue::RunKind kind = CaptureQueue::RunKind::Normal) {
    temps = capturetest::MakeFakeTemps();
    CaptureQueue* q = nullptr;
    EXPECT_TRUE(CreateCaptureQueue(kind, temps.Get(), &events, &clock, &q));
    queue = ComPtr<CaptureQueue>::Attach(q);
  }
  ~QueueFixture() { queue->SetEventSink(nullptr); }

  void PushBytes(const Bytes& b) { ASSERT_TRUE(queue->PushStream(testutil::MemoryStreamOn(b.data(), b.size()).Get())); }
  // Pops and answers the bytes (checking the count against the stream's content).
  Bytes Pop(ULONG max, ULONG flags = 0) {
    ULONG got = 7;
    IStream* s = reinterpret_cast<IStream*>(1);
    EXPECT_TRUE(queue->Pop(max, flags, &got, &s));
    auto stream = ComPtr<IStream>::Attach(s);
    EXPECT_EQ(got == 0, stream == nullptr);
    Bytes bytes = ReadAll(stream.Get());
    EXPECT_EQ(bytes.size(), got);
    return bytes;
  }
  std::uint32_t Write(std::size_t n, std::uint8_t fill = 0x5A) {
    const Bytes b(n, fill);
    return queue->OnDeviceData(b.data(), static_cast<std::uint32_t>(n));
  }

  FakeCaptureClock clock;
  EventLog events;
  ComPtr<FakeTemps> temps;
  ComPtr<CaptureQueue> queue;
};

Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

TEST(CaptureQueue, PopsTakeTheHeadAcrossChunksWithoutLosingOrRepeatingBytes) {
  // Chunks of 10, 20 and 5 bytes; each row pops `max` and expects the next `expect` bytes.
  const Bytes all = testutil::PatternBytes(35, 3);
  struct Row {
    ULONG max;
    std::size_t expect;
    std::uint64_t queuedAfter;
  };
  const Row rows[] = {
      {4, 4, 31},     // a window [0, 4) of the first chunk
      {6, 6, 25},     // the rest of the first chunk
      {15, 15, 10},   // a window inside the second chunk
      {100, 10, 0},   // more than queued: the rest of the second chunk and the third, chained
      {100, 0, 0},    // empty: true, nothing, no stream
  };
  QueueFixture f;
  f.PushBytes(Slice(all, 0, 10));
  f.PushBytes(Slice(all, 10, 20));
  f.PushBytes(Slice(all, 30, 5));
  EXPECT_EQ(f.queue->QueuedBytes(), 35u);
  std::size_t at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "pop " << r.max << " at " << at);
    EXPECT_EQ(f.Pop(r.max), Slice(all, at, r.expect));
    at += r.expect;
    EXPECT_EQ(f.queue->QueuedBytes(), r.queuedAfter);
  }
}

TEST(CaptureQueue, PopAcrossChunksGivesOneChainOfReadOnlySegments) {
  QueueFixture f;
  const Bytes a(8, 1), b(8, 2);
  f.PushBytes(a);
  f.PushBytes(b);
  ULONG got = 0;
  IStream* s = nullptr;
  ASSERT_TRUE(f.queue->Pop(100, 0, &got, &s));
  auto stream = ComPtr<IStream>::Attach(s);
  EXPECT_EQ(got, 16u);
  EXPECT_TRUE(stream.As<IChainedStream>());
  const std::uint8_t x = 9;
  ULONG written = 0;
  testutil::SeekStream(stream.Get(), 0);
  EXPECT_TRUE(FAILED(stream->Write(&x, 1, &written)));
  testutil::SeekStream(stream.Get(), 12);
  EXPECT_TRUE(FAILED(stream->Write(&x, 1, &written)));
  Bytes expect = a;
  expect.insert(expect.end(), b.begin(), b.end());
  EXPECT_EQ(ReadAll(stream.Get()), expect);
}

TEST(CaptureQueue, CutsByAgeOnlyWhileAtMostTwoChunksWait) {
  QueueFixture f;
  // Fresh run: a write right away is not cut, one after more than 250 ms is.
  EXPECT_EQ(f.Write(10), 10u);
  EXPECT_EQ(f.queue->QueuedChunks(), 0u);
  f.clock.Advance(250);
  f.Write(10);
  EXPECT_EQ(f.queue->QueuedChunks(), 0u) << "250 ms is not more than 250 ms";
  f.clock.Advance(1);
  f.Write(10);
  EXPECT_EQ(f.queue->QueuedChunks(), 1u);
  EXPECT_EQ(f.queue->QueuedBytes(), 30u);
  for (int i = 0; i < 2; ++i) {
    f.clock.Advance(300);
    f.Write(5);
  }
  EXPECT_EQ(f.queue->QueuedChunks(), 3u);
  // Three wait: old data keep growing the current stream.
  f.clock.Advance(1000);
  f.Write(7);
  f.clock.Advance(1000);
  f.Write(7);
  EXPECT_EQ(f.queue->QueuedChunks(), 3u);
  // The idle flush pushes it whatever waits.
  f.queue->OnIdle();
  EXPECT_EQ(f.queue->QueuedChunks(), 4u);
  EXPECT_EQ(f.queue->QueuedBytes(), 54u);
  // Idle with nothing written pushes nothing.
  f.queue->OnIdle();
  EXPECT_EQ(f.queue->QueuedChunks(), 4u);
  EXPECT_TRUE(f.events.Codes().empty());
}

TEST(CaptureQueue, CutsAtOneHundredMebibytes) {
  QueueFixture f;
  const Bytes big(CaptureQueue::kChunkCutBytes - 1, 0x11);
  EXPECT_EQ(f.queue->OnDeviceData(big.data(), static_cast<std::uint32_t>(big.size())), big.size());
  EXPECT_EQ(f.queue->QueuedChunks(), 0u);
  f.Write(1);
  EXPECT_EQ(f.queue->QueuedChunks(), 1u);
  EXPECT_EQ(f.queue->QueuedBytes(), CaptureQueue::kChunkCutBytes);
}

TEST(CaptureQueue, LimitStopsCutsAndIdleFlushButNotTheFinalFlush) {
  QueueFixture f;
  f.queue->SetLimitReached(true);
  f.Write(10);
  f.clock.Advance(1000);
  f.Write(10);
  f.queue->OnIdle();
  EXPECT_EQ(f.queue->QueuedChunks(), 0u);
  f.queue->OnEnd();
  EXPECT_EQ(f.queue->QueuedBytes(), 20u);
}

TEST(CaptureQueue, NoTempStreamRaisesOneAndRefusesFurtherData) {
  QueueFixture f;
  f.temps->refuse = true;
  EXPECT_EQ(f.Write(10), 0u);
  EXPECT_TRUE(f.queue->IsRefused());
  EXPECT_EQ(f.Write(10), 0u);
  EXPECT_EQ(f.events.Codes(), std::vector<int>{CaptureEvent::kNoTempStream});
}

TEST(CaptureQueue, WriteFailureRaisesFiveAndKeepsWhatWasWritten) {
  QueueFixture f;
  f.temps->budget = 25;
  EXPECT_EQ(f.Write(10, 1), 10u);
  f.clock.Advance(300);
  EXPECT_EQ(f.Write(10, 2), 10u);  // cut: the first chunk holds 20 bytes
  EXPECT_EQ(f.Write(10, 3), 5u);   // the disk fills after 5 of these
  EXPECT_TRUE(f.queue->IsRefused());
  EXPECT_EQ(f.Write(10, 4), 0u);
  f.queue->OnEnd();
  EXPECT_EQ(f.events.Codes(), std::vector<int>{CaptureEvent::kWriteFailed});
  Bytes expect(10, 1);
  expect.insert(expect.end(), 10, 2);
  expect.insert(expect.end(), 5, 3);
  EXPECT_EQ(f.Pop(1000), expect);
}

TEST(CaptureQueue, FreeSpaceIsAskedEvery500MsAndAFallRaisesFour) {
  QueueFixture f;
  {
    std::lock_guard lock(f.temps->m);
    f.temps->spaceAnswers = {1, 0, 1, E_FAIL};
  }
  // (ms before the write, checks so far, events so far)
  const struct {
    std::uint32_t advance;
    int checks;
    std::size_t events;
  } rows[] = {{100, 0, 0}, {400, 0, 0}, {1, 1, 1}, {200, 1, 1}, {301, 2, 1}, {501, 3, 2}, {501, 4, 2}};
  f.queue->SetLimitReached(true);  // keep everything in one stream; cuts are not the subject
  for (const auto& r : rows) {
    f.clock.Advance(r.advance);
    f.Write(1);
    std::lock_guard lock(f.temps->m);
    EXPECT_EQ(f.temps->spaceChecks, r.checks);
    EXPECT_EQ(f.events.Codes().size(), r.events);
  }
  EXPECT_EQ(f.events.Codes(), (std::vector<int>{CaptureEvent::kLowSpace, CaptureEvent::kLowSpace}));
  EXPECT_FALSE(f.queue->IsRefused());
}

TEST(CaptureQueue, FailedPopKeepsTheQueueAndRaisesOne) {
  // Chunks that cannot be cloned: a window over them (a pop ending inside), or the clone a
  // repeat run keeps of what it hands out, cannot be made.
  const struct {
    CaptureQueue::RunKind kind;
    ULONG max;
  } rows[] = {{CaptureQueue::RunKind::Normal, 5}, {CaptureQueue::RunKind::Repeat, 100}};
  for (const auto& r : rows) {
    testutil::CapturedReports reports;
    testutil::VectorStream chunk;
    chunk.bytes = testutil::PatternBytes(10, 9);
    QueueFixture f(r.kind);
    ASSERT_TRUE(f.queue->PushStream(&chunk));
    ULONG got = 1;
    IStream* s = nullptr;
    EXPECT_FALSE(f.queue->Pop(r.max, 0, &got, &s));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(f.queue->QueuedBytes(), 10u);
    EXPECT_EQ(f.queue->QueuedChunks(), 1u);
    EXPECT_EQ(f.events.Codes(), std::vector<int>{CaptureEvent::kNoTempStream});
    EXPECT_TRUE(f.queue->IsRefused());
    EXPECT_FALSE(reports.Texts().empty());
  }
}

TEST(CaptureQueue, LowSpaceComesOncePerFallWithTheManagersHysteresis) {
  // The process's temp-stream manager with a threshold of 100 MiB and a scripted free space;
  // one write every 501 ms, so every write asks.
  constexpr std::uint64_t kMiB = 0x100000;
  const std::uint64_t freeSpace[] = {200 * kMiB, 90 * kMiB, 80 * kMiB, 104 * kMiB, 90 * kMiB,
                                     106 * kMiB, 99 * kMiB, 300 * kMiB};
  const std::size_t eventsAfter[] = {0, 1, 1, 1, 1, 1, 2, 2};
  std::atomic<std::size_t> step{0};
  UsbDB::SetFreeSpaceProbeForTest([&](const std::string&, std::uint64_t* bytes) {
    *bytes = freeSpace[std::min<std::size_t>(step.load(), std::size(freeSpace) - 1)];
    return true;
  });
  testutil::ScratchFolder folder("capture-space");
  ITemporaryStreamManager* raw = nullptr;
  ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, folder.Path().c_str(), static_cast<ULONG>(100 * kMiB), 0, &raw));
  auto temps = ComPtr<ITemporaryStreamManager>::Attach(raw);
  FakeCaptureClock clock;
  EventLog events;
  CaptureQueue* q = nullptr;
  ASSERT_TRUE(CreateCaptureQueue(CaptureQueue::RunKind::Normal, temps.Get(), &events, &clock, &q));
  auto queue = ComPtr<CaptureQueue>::Attach(q);
  const std::uint8_t byte = 0x5A;
  for (std::size_t i = 0; i < std::size(freeSpace); ++i) {
    step = i;
    clock.Advance(501);
    EXPECT_EQ(queue->OnDeviceData(&byte, 1), 1u);
    EXPECT_EQ(events.Codes().size(), eventsAfter[i]) << "free space " << freeSpace[i] / kMiB << " MiB";
  }
  queue->SetEventSink(nullptr);
  UsbDB::SetFreeSpaceProbeForTest({});
}

class RingCounter : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::INotifyQueueUpdate {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<RingCounter, UsbDB::INotifyQueueUpdate, IUnknown>::Find(this, iid); }
  bool QueueUpdated() override {
    ++rings;
    return true;
  }
  std::atomic<int> rings{0};
};

TEST(CaptureQueue, DocumentReadyRegistersTheConsumerAndRingsItOnEveryPush) {
  QueueFixture f;
  RingCounter* raw = nullptr;
  ASSERT_TRUE(RCObject2<RingCounter>::Create(&raw));
  auto consumer = ComPtr<RingCounter>::Attach(raw);
  EXPECT_TRUE(f.queue->DocumentReady(consumer.Get()));
  EXPECT_EQ(consumer->rings, 1);
  f.PushBytes(Bytes(3, 1));
  f.Write(4);
  f.queue->OnIdle();
  EXPECT_EQ(consumer->rings, 3);
  f.queue->DropConsumer();
  f.PushBytes(Bytes(3, 1));
  EXPECT_EQ(consumer->rings, 3);
  // A document that connects to a stopping run is rung once and not kept: the run has dropped
  // its consumer already, and nothing would drop this one before the document's database goes.
  f.queue->SetStopping(true);
  EXPECT_FALSE(f.queue->DocumentReady(consumer.Get()));
  EXPECT_EQ(consumer->rings, 4);
  f.PushBytes(Bytes(3, 1));
  EXPECT_EQ(consumer->rings, 4);
}

// ---- synchronising pop ----

// Records for crafted streams: header byte(s), then PID or event code, then the rest.
Bytes In() { return {0x83, 0x69, 0x01, 0x02}; }
Bytes Sof() { return {0x83, 0xA5, 0x10, 0x20}; }
Bytes Nak() { return {0x81, 0x5A}; }
Bytes Ack() { return {0x81, 0xD2}; }
Bytes Data0(std::size_t payload) {
  Bytes r{static_cast<std::uint8_t>(0x80 | (payload + 3)), 0xC3};
  r.insert(r.end(), payload + 2, 0xEE);  // payload and CRC
  return r;
}
// A data packet with the two-byte header of long records.
Bytes LongData0(std::size_t payload) {
  const std::size_t rest = payload + 3;  // PID, payload and CRC
  Bytes r{static_cast<std::uint8_t>(0xF0 | (rest >> 8)), static_cast<std::uint8_t>(rest & 0xFF), 0xC3};
  r.insert(r.end(), payload + 2, 0xEE);
  return r;
}
Bytes Event() { return {0x01, 0xC0}; }
Bytes Cat(std::initializer_list<Bytes> parts, int times = 1) {
  Bytes out;
  for (int i = 0; i < times; ++i)
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Record starts of a well-formed stream.
std::vector<std::size_t> RecordStarts(const Bytes& s) {
  std::vector<std::size_t> starts;
  for (std::size_t p = 0; p < s.size();) {
    starts.push_back(p);
    const std::uint8_t b = s[p];
    p += (b & 0x70) == 0x70 ? ((b & 0x0F) << 8 | s[p + 1]) + 2 : (b & 0x7F) + 1;
  }
  return starts;
}

TEST(CaptureQueue, SynchronisingPopMovesTheCutToARecordBoundary) {
  // A stream of transactions; the previous document's last pop ended at `cut`, anywhere.
  const Bytes stream = Cat({In(), Nak(), Sof(), In(), Data0(5), Ack(), Event()}, 60);
  const auto starts = RecordStarts(stream);
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{100}, std::size_t{101}, std::size_t{1000},
                          std::size_t{1003}}) {
    SCOPED_TRACE(testing::Message() << "cut " << cut);
    QueueFixture f(CaptureQueue::RunKind::Repeat);
    f.PushBytes(stream);
    EXPECT_EQ(f.Pop(static_cast<ULONG>(cut)), Slice(stream, 0, cut));
    const Bytes tail = f.Pop(0, kPopToRecordBoundary);
    // The first record starting at or after the cut, then past the first record scoring +1.
    std::size_t q = *std::lower_bound(starts.begin(), starts.end(), cut);
    std::size_t i = std::find(starts.begin(), starts.end(), q) - starts.begin();
    while (stream[starts[i] + 1] == 0xC3 || stream[starts[i]] == 0x01) ++i;  // data and events score 0
    const std::size_t boundary = starts[i + 1];
    EXPECT_EQ(tail, Slice(stream, cut, boundary - cut));
    // The next document starts exactly there.
    EXPECT_EQ(f.Pop(64), Slice(stream, boundary, 64));
  }
}

TEST(CaptureQueue, SynchronisingPopSkipsStartsThatMeetABadLength) {
  // The previous data start with bytes that read as an IN token of the wrong length (-99): the
  // search from there fails and moves on until the framing holds.
  const Bytes good = Cat({In(), Nak()}, 40);
  Bytes previous = {0x85, 0x69, 0x00};
  previous.insert(previous.end(), good.begin(), good.end());
  QueueFixture f(CaptureQueue::RunKind::Repeat);
  f.PushBytes(previous);
  f.PushBytes(good);
  EXPECT_EQ(f.Pop(static_cast<ULONG>(previous.size())).size(), previous.size());
  // Junction on a record start: q is the IN there, which scores +1; the cut lands after it.
  EXPECT_EQ(f.Pop(0, kPopToRecordBoundary), In());
}

TEST(CaptureQueue, SynchronisingPopTakesNothingWhereItDoesNotApply) {
  const Bytes stream = Cat({In(), Nak()}, 100);
  for (auto kind : {CaptureQueue::RunKind::Normal, CaptureQueue::RunKind::Vbus, CaptureQueue::RunKind::Repeat}) {
    QueueFixture f(kind);
    f.PushBytes(stream);
    // No ordinary pop yet (or not a repeat run): nothing moves.
    EXPECT_TRUE(f.Pop(0, kPopToRecordBoundary).empty());
    EXPECT_EQ(f.queue->QueuedBytes(), stream.size());
  }
  // Nothing plausible in a whole window: the cut stays where it is, and nothing waits.
  QueueFixture f(CaptureQueue::RunKind::Repeat);
  const Bytes junk(CaptureQueue::kSyncReach, 0xFF);
  f.PushBytes(junk);
  f.PushBytes(junk);
  EXPECT_EQ(f.Pop(CaptureQueue::kSyncReach).size(), CaptureQueue::kSyncReach);
  EXPECT_TRUE(f.Pop(0, kPopToRecordBoundary).empty());
  EXPECT_FALSE(f.queue->BoundaryPending());
  EXPECT_EQ(f.queue->QueuedBytes(), CaptureQueue::kSyncReach);
}

TEST(CaptureQueue, SynchronisingPopWaitsForTheBytesThatPlaceTheBoundary) {
  // Transactions with long data packets; the full document's last ordinary pop ends inside a
  // record whose rest, and the records that confirm the framing after it, have not all come
  // yet. The cut waits for them; every byte then lands in exactly one document, the next one
  // starting with a whole record.
  const Bytes stream = Cat({In(), LongData0(300), Ack(), Sof(), Event(), In(), Nak()}, 60);
  const auto starts = RecordStarts(stream);
  for (std::size_t cut : {std::size_t{20}, std::size_t{4}, std::size_t{326}, std::size_t{3000}}) {
    for (std::size_t queuedAfterCut : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{330}}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << ", then " << queuedAfterCut << " bytes");
      QueueFixture f(CaptureQueue::RunKind::Repeat);
      f.PushBytes(Slice(stream, 0, cut + queuedAfterCut));
      Bytes full = f.Pop(static_cast<ULONG>(cut));
      ASSERT_EQ(full.size(), cut);
      Bytes tail = f.Pop(0, kPopToRecordBoundary);
      // However little has come, a cut inside a record is never handed out as the boundary.
      const bool waited = f.queue->BoundaryPending();
      EXPECT_TRUE(waited || std::binary_search(starts.begin(), starts.end(), cut + tail.size()));
      if (waited) {
        EXPECT_TRUE(tail.empty());
        EXPECT_EQ(f.queue->QueuedBytes(), queuedAfterCut);  // nothing left the queue
        f.PushBytes(Slice(stream, cut + queuedAfterCut, stream.size() - cut - queuedAfterCut));
        tail = f.Pop(0, kPopToRecordBoundary);
        EXPECT_FALSE(f.queue->BoundaryPending());
      } else {
        f.PushBytes(Slice(stream, cut + queuedAfterCut, stream.size() - cut - queuedAfterCut));
      }
      full.insert(full.end(), tail.begin(), tail.end());
      EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), full.size()));
      EXPECT_GT(full.size(), cut);
      const Bytes next = f.Pop(0xFFFFFFFF);
      EXPECT_EQ(full.size() + next.size(), stream.size());
      EXPECT_EQ(Slice(stream, 0, full.size()), full);
      EXPECT_EQ(Slice(stream, full.size(), next.size()), next);
    }
  }
  // A cut inside a record with nothing queued behind it always waits.
  QueueFixture f(CaptureQueue::RunKind::Repeat);
  f.PushBytes(Slice(stream, 0, 20));
  EXPECT_EQ(f.Pop(20).size(), 20u);
  EXPECT_TRUE(f.Pop(0, kPopToRecordBoundary).empty());
  EXPECT_TRUE(f.queue->BoundaryPending());
}

TEST(CaptureQueue, BoundarySearchReadsNothingBeyondItsWindow) {
  // Windows cut inside a record header and inside the byte after it: the records there do not
  // score, and the search never touches memory past the end (checked by the address sanitizer
  // on the exactly sized heap copies).
  const Bytes stream = Cat({In(), Nak()}, 20);
  const Bytes twoByteHeader = {0x70, 0x02, 0xC0, 0x00};
  for (std::size_t size = 1; size <= stream.size(); ++size) {
    auto window = std::make_unique<std::uint8_t[]>(size);
    std::copy_n(stream.begin(), size, window.get());
    std::size_t boundary = 0;
    for (bool complete : {true, false}) {
      if (FindRecordBoundary(window.get(), size, 0, complete, &boundary) == RecordBoundary::Found) {
        EXPECT_LE(boundary, size);
      }
    }
  }
  for (std::size_t size = 1; size <= twoByteHeader.size(); ++size) {
    auto window = std::make_unique<std::uint8_t[]>(size);
    std::copy_n(twoByteHeader.begin(), size, window.get());
    std::size_t boundary = 0;
    EXPECT_EQ(FindRecordBoundary(window.get(), size, 0, true, &boundary), RecordBoundary::None);
    EXPECT_EQ(FindRecordBoundary(window.get(), size, 0, false, &boundary), RecordBoundary::NeedsMore);
  }
  // The whole well-formed stream from its start, target 0: q = 0 (IN scores +1) -> after it.
  std::size_t boundary = 0;
  ASSERT_EQ(FindRecordBoundary(stream.data(), stream.size(), 0, true, &boundary), RecordBoundary::Found);
  EXPECT_EQ(boundary, 4u);
}

}  // namespace
