/*
 * Tests how the segments of a chained stream are merged into one writable front segment, first by
 * single DefragStep calls and then by the manager's worker thread. A step answers 1 when it wants
 * to be called again and 0 when there is nothing to do for now, and the tests take a negative
 * answer as a failure. Front segments come from a process-wide source, which the fixture points at
 * its own temporary stream manager and takes back afterwards. Merging must not be visible to
 * readers, so the tests keep reading the content back and comparing it.
 */
#include "application/winapp/foundation/streams/Defragmenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/foundation/ui/ErrorReportQueue.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

constexpr std::size_t kMiB = 0x100000;

// A plain pointer without a reference: it is valid only between SetUp and TearDown, while the
// fixture holds the manager.
ITemporaryStreamManager* g_temps = nullptr;
// Answers false when there is no manager, so a step gets no front segment instead of using a null
// pointer.
bool FrontFromTemps(IStream** out) { return g_temps && g_temps->CreateTempStream(out); }

// A manager over a scratch folder; the steps of this suite take their front segments from it.
struct DefragFixture : ::testing::Test {
  ScratchFolder dir;
  ComPtr<ITemporaryStreamManager> temps;
  void SetUp() override {
    ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, dir.Path().c_str(), 0, 0, &temps));
    g_temps = temps.Get();
    SetChainedStreamFrontSource(&FrontFromTemps);
  }
  // The worker is stopped first, because its steps ask the front source for streams. Then the
  // source and the pointer behind it are cleared, and only after that do the members temps and dir
  // go away.
  void TearDown() override {
    StopDefragManager();
    SetChainedStreamFrontSource(nullptr);
    g_temps = nullptr;
  }

  // A chained stream of read-only segments holding `content`, cut at the given sizes.
  ComPtr<IChainedStream> ChainOf(const Bytes& content, const std::vector<std::size_t>& sizes) {
    IChainedStream* raw = nullptr;
    EXPECT_TRUE(CreateChainedStream(&raw));
    auto chain = ComPtr<IChainedStream>::Attach(raw);
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      auto part = MemoryStreamOn(content.data() + at, n);
      EXPECT_EQ(chain->Append(kChainedSegmentReadOnly, part.Get()), S_OK);
      at += n;
    }
    // The sizes must add up to the whole content; otherwise later comparisons of the full stream
    // would be meaningless.
    EXPECT_EQ(at, content.size());
    return chain;
  }
};

// Follows a merge of 3 MiB + 1000 bytes step by step. The first step only inserts the empty front,
// the second moves the full 2 MiB allowed per step, the third the 1 MiB left of the first chunk,
// and the fourth the 1000 bytes of the last.
TEST_F(DefragFixture, StepsInsertAFrontSegmentMoveTwoMiBAtATimeAndDropEmptiedSegments) {
  const Bytes content = PatternBytes(3 * kMiB + 1000, 5);
  auto chain = ChainOf(content, {3 * kMiB, 1000});
  ChainedStreamImpl2* list = ChainedStreamListOf(chain.Get());
  ASSERT_NE(list, nullptr);

  struct Expect {
    LONG result;
    std::vector<std::uint64_t> lengths;  // recorded lengths after the step (last: unset)
  };
  const std::uint64_t unset = ChainedSegment::kUnsetLength;
  const Expect steps[] = {
      {1, {0, 3 * kMiB, unset}},                       // empty writable front segment
      {1, {2 * kMiB, 1 * kMiB, unset}},                // 2 MiB moved
      {1, {3 * kMiB, unset}},                          // 1 MiB moved, the chunk removed
      {0, {3 * kMiB + 1000}},                          // the last chunk moved: one segment left
  };
  for (const Expect& e : steps) {
    EXPECT_EQ(list->DefragStep(), e.result);
    const auto segments = list->SegmentsForTest();
    ASSERT_EQ(segments.size(), e.lengths.size());
    // The last segment's length is left out of this comparison; the total size is checked after
    // the loop.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) EXPECT_EQ(segments[i].length, e.lengths[i]) << i;
    EXPECT_EQ(segments[0].flags & kChainedSegmentReadOnly, 0u);  // the front segment takes writes
    ASSERT_EQ(ReadAt(chain.Get(), 0, content.size()), content);
    // Reads 7 bytes before and 13 bytes after the 2 MiB mark, which is where the second step puts
    // the border between front segment and remaining chunk.
    ASSERT_EQ(ReadAt(chain.Get(), 2 * kMiB - 7, 20), Bytes(content.begin() + 2 * kMiB - 7, content.begin() + 2 * kMiB + 13));
  }
  EXPECT_EQ(list->DefragStep(), 0);  // one segment: nothing to do
  EXPECT_EQ(SizeOf(chain.Get()), content.size());
  // All steps fill the same front segment, so no more than one temporary file appears.
  EXPECT_EQ(dir.Files().size(), 1u);  // the front segment's file

  // The stream still grows at its end.
  const Bytes more = PatternBytes(100, 6);
  // After the merge the writable front is also the last segment, so writing at the end extends it.
  ASSERT_EQ(SeekStream(chain.Get(), content.size()), S_OK);
  ASSERT_EQ(chain->Write(more.data(), 100, nullptr), S_OK);
  EXPECT_EQ(ReadAt(chain.Get(), content.size(), 100), more);
}

// A partly moved chunk is replaced by a window on its remaining bytes. If each window were laid
// over the previous one, a long chunk would build up a chain of streams that every read has to
// pass through.
TEST_F(DefragFixture, LaterWindowsAreCutFromTheOriginalStream) {
  const Bytes content = PatternBytes(7 * kMiB + 3, 8);
  auto chain = ChainOf(content, {10, 7 * kMiB - 7});
  ChainedStreamImpl2* list = ChainedStreamListOf(chain.Get());
  while (list->DefragStep() == 1) {
    const auto segments = list->SegmentsForTest();
    // Only a segment that has already been cut has a base, so steps that leave the second segment
    // whole are passed over.
    if (segments.size() >= 2 && segments[1].base) {
      // Never a window over a window: the base is the chunk as appended.
      EXPECT_EQ(SizeOf(segments[1].base.Get()), 7 * kMiB - 7);
      // What was moved and what remains always add up to the chunk: with 2 MiB taken from it, the
      // window starts at 2 MiB and holds 5 MiB - 7 bytes, again 7 MiB - 7 in sum.
      EXPECT_EQ(segments[1].baseOffset + SizeOf(segments[1].stream.Get()), 7 * kMiB - 7);
    }
    ASSERT_EQ(ReadAt(chain.Get(), 0, content.size()), content);
  }
  EXPECT_EQ(list->SegmentsForTest().size(), 1u);
}

// A missing front stream is not an error. The step answers 1 and leaves both segments as they are,
// and the same list can be finished once a source is there.
TEST_F(DefragFixture, WithoutATemporaryStreamTheStepIsTriedAgainLater) {
  SetChainedStreamFrontSource(nullptr);
  const Bytes content = PatternBytes(300, 9);
  auto chain = ChainOf(content, {100, 200});
  ChainedStreamImpl2* list = ChainedStreamListOf(chain.Get());
  EXPECT_EQ(list->DefragStep(), 1);
  EXPECT_EQ(list->SegmentsForTest().size(), 2u);
  SetChainedStreamFrontSource(&FrontFromTemps);
  while (list->DefragStep() == 1) {
  }
  EXPECT_EQ(ReadAt(chain.Get(), 0, 300), content);
}

// An empty first segment is simply dropped. That leaves a single segment, so the merge is done
// without asking for a temporary stream, as the empty folder shows.
TEST_F(DefragFixture, AnEmptyReadOnlyFrontSegmentIsRemoved) {
  const Bytes content = PatternBytes(50, 10);
  auto empty = MemoryStreamOn(content.data(), 0);
  IChainedStream* raw = nullptr;
  ASSERT_TRUE(CreateChainedStream(&raw));
  auto chain = ComPtr<IChainedStream>::Attach(raw);
  ASSERT_EQ(chain->Append(kChainedSegmentReadOnly, empty.Get()), S_OK);
  auto part = MemoryStreamOn(content.data(), 50);
  ASSERT_EQ(chain->Append(kChainedSegmentReadOnly, part.Get()), S_OK);
  ChainedStreamImpl2* list = ChainedStreamListOf(chain.Get());
  EXPECT_EQ(list->DefragStep(), 1);
  EXPECT_EQ(list->SegmentsForTest().size(), 1u);
  EXPECT_EQ(list->DefragStep(), 0);
  EXPECT_EQ(dir.Files().size(), 0u);
}

// A stream whose reads fail.
class BrokenStream final : public RCObject<IStream> {
 public:
  // The count is set to 0 before failing, so that a caller does not see bytes that were never
  // delivered.
  HRESULT Read(void*, ULONG, ULONG* r) override {
    if (r) *r = 0;
    return STG_E_READFAULT;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_WRITEFAULT; }
  // Seeking succeeds, so the error that a step meets is the read fault and not one from
  // positioning.
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* p) override {
    if (p) p->QuadPart = 0;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_FAIL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  // Claims 1000 bytes, which gives the defragmenter something to move and so leads it to the
  // failing read. The same number comes back as the measure in the failure report.
  HRESULT Stat(STATSTG* s, DWORD) override {
    *s = STATSTG{};
    s->cbSize.QuadPart = 1000;
    return S_OK;
  }
  // Hands out the same object with one more reference. That is enough here, since the stream keeps
  // no position that two users could disturb for each other.
  HRESULT Clone(IStream** out) override {
    AddRef();
    *out = this;
    return S_OK;
  }
};

// Written by the reporter on the worker's thread and read by the test, hence atomic. The counter
// is raised last, so whoever sees the new count also sees the values that belong to it.
std::atomic<int> g_failures{0};
std::atomic<HRESULT> g_lastFailure{0};
std::atomic<UINT> g_lastString{0};
std::atomic<DWORD> g_lastMeasure{0};
void RecordFailure(HRESULT hr, UINT id, DWORD measure) {
  g_lastFailure = hr;
  g_lastString = id;
  g_lastMeasure = measure;
  ++g_failures;
}

TEST_F(DefragFixture, AGrowingLastSegmentStillEmptyIsNothingToMoveYet) {
  // The newest chunk of a capture is a temporary stream whose first write has not landed (a
  // full medium took nothing): what lies before it is consolidated, then the steps rest without
  // a read fault, and they go on once the chunk holds bytes.
  const Bytes content = PatternBytes(3 * kMiB, 12);
  auto chain = ChainOf(content, {3 * kMiB});
  IStream* raw = nullptr;
  ASSERT_TRUE(temps->CreateTempStream(&raw));
  auto newest = ComPtr<IStream>::Attach(raw);
  ASSERT_EQ(chain->Append(0, newest.Get()), S_OK);
  ChainedStreamImpl2* list = ChainedStreamListOf(chain.Get());
  LONG result;
  // The loop ends on any answer but 1, a failure included, so the check after it is what tells
  // rest from error.
  while ((result = list->DefragStep()) == 1) {
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadAt(chain.Get(), 0, content.size()), content);

  const Bytes more = PatternBytes(100, 13);
  // Written to the segment's own stream and not through the chain, as a capture that is still
  // running would do. The chain has to notice the new bytes by itself.
  ASSERT_EQ(newest->Write(more.data(), 100, nullptr), S_OK);
  while ((result = list->DefragStep()) == 1) {
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list->SegmentsForTest().size(), 1u);
  Bytes all = content;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAt(chain.Get(), 0, all.size()), all);
}

// The second chunk cannot be read, so the worker fails on it. One report must follow and no
// endless retry, and the bytes in front of the broken chunk must stay readable.
TEST_F(DefragFixture, AFailedStepIsReportedOnceAndNotQueuedAgain) {
  SetDefragFailureReporter(&RecordFailure);
  // Cleared before the manager starts, as the worker may act as soon as the second chunk is
  // appended.
  g_failures = 0;
  ASSERT_TRUE(StartDefragManager(temps.Get()));
  const Bytes content = PatternBytes(100, 11);
  IChainedStream* raw = nullptr;
  ASSERT_TRUE(CreateChainedStream(&raw));
  auto chain = ComPtr<IChainedStream>::Attach(raw);
  auto part = MemoryStreamOn(content.data(), 100);
  ASSERT_EQ(chain->Append(kChainedSegmentReadOnly, part.Get()), S_OK);
  auto* broken = new BrokenStream();
  // The test holds its own reference during Append and drops it afterwards; from then on the chain
  // keeps the stream alive.
  broken->AddRef();
  ASSERT_EQ(chain->Append(kChainedSegmentReadOnly, broken), S_OK);
  broken->Release();
  ASSERT_TRUE(WaitDefragIdle(5000));
  EXPECT_EQ(g_failures.load(), 1);
  EXPECT_EQ(g_lastFailure.load(), STG_E_READFAULT);
  EXPECT_EQ(g_lastString.load(), kDefragFailureStringId);
  // The size that the broken stream gave in Stat.
  EXPECT_EQ(g_lastMeasure.load(), 1000u);
  EXPECT_EQ(ReadAt(chain.Get(), 0, 100), content);  // what was moved still reads the same
  SetDefragFailureReporter(nullptr);
}

// Same failure as before, but with the reporter that the application installs, which puts it into
// the error report queue.
TEST_F(DefragFixture, FailedStepsReachTheErrorReportQueue) {
  InstallDefragFailureReports();
  // Empties the queue first, so that reports from earlier tests are not taken for the one expected
  // here.
  while (PopErrorReport(nullptr)) {
  }
  ASSERT_TRUE(StartDefragManager(temps.Get()));
  const Bytes content = PatternBytes(10, 16);
  IChainedStream* raw = nullptr;
  ASSERT_TRUE(CreateChainedStream(&raw));
  auto chain = ComPtr<IChainedStream>::Attach(raw);
  auto part = MemoryStreamOn(content.data(), 10);
  ASSERT_EQ(chain->Append(kChainedSegmentReadOnly, part.Get()), S_OK);
  auto* broken = new BrokenStream();
  broken->AddRef();
  ASSERT_EQ(chain->Append(kChainedSegmentReadOnly, broken), S_OK);
  broken->Release();
  ASSERT_TRUE(WaitDefragIdle(5000));
  ErrorReport report;
  ASSERT_TRUE(PopErrorReport(&report));
  EXPECT_EQ(report.code, STG_E_READFAULT);
  // A second report would mean that the failed list had been queued again.
  EXPECT_FALSE(PopErrorReport(&report));
  SetDefragFailureReporter(nullptr);
}

// Merging goes on in the worker while chunks are still being appended and while a second thread
// reads at random places. Any moment in which bytes are missing or doubled would show up as a
// wrong read.
TEST_F(DefragFixture, TheWorkerConsolidatesWhileAnotherThreadReads) {
  ASSERT_TRUE(StartDefragManager(temps.Get()));
  std::mt19937 rng(12);
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  while (total < 9 * kMiB) {
    // Sizes run from 1 byte to 600 KiB, so at least 16 chunks are needed to reach 9 MiB. The fixed
    // seed gives the same cuts on each run.
    sizes.push_back(1 + rng() % (600 * 1024));
    total += sizes.back();
  }
  const Bytes content = PatternBytes(total, 13);
  // A read-only first segment (the records a log starts from), then the chunks.
  auto chain = ChainOf(content, sizes);

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0};
  ComPtr<IStream> view;
  // The reader gets a clone with a position of its own, so that its seeks do not interfere with
  // those of the main thread.
  ASSERT_EQ(chain->Clone(&view), S_OK);
  std::thread reader([&] {
    std::mt19937 r(14);
    while (!stop.load()) {
      const std::size_t at = r() % total;
      // Cut to what is left after the start: at is below total, so n is at least 1 and the read
      // never passes the end.
      const std::size_t n = std::min<std::size_t>(1 + r() % 300000, total - at);
      if (ReadAt(view.Get(), at, n) != Bytes(content.begin() + at, content.begin() + at + n)) ++bad;
      ++reads;
    }
  });
  ASSERT_TRUE(WaitDefragIdle(30000));
  while (reads.load() < 50) std::this_thread::yield();
  // By now at least 50 reads are done, so the reader did run even if the worker finished quickly.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(ChainedStreamListOf(chain.Get())->SegmentsForTest().size(), 1u);
  EXPECT_EQ(ReadAt(chain.Get(), 0, total), content);
}

// Lets the last outside reference to a chain go while the list may still be queued. A list that
// keeps answering 1 must not keep the worker busy once nobody uses it.
TEST_F(DefragFixture, AListWhoseLastViewWentStillGetsItsQueuedStepAndIsFreed) {
  SetChainedStreamFrontSource(nullptr);  // steps answer 1 forever without a front source
  ASSERT_TRUE(StartDefragManager(temps.Get()));
  // Clearing it once more after the start makes sure that no front source is in place when the
  // chain below is queued.
  SetChainedStreamFrontSource(nullptr);
  const Bytes content = PatternBytes(10, 15);
  {
    auto chain = ChainOf(content, {5, 5});
    // chain (and its list's last outside user) goes here; the queue's reference is dropped
    // after the step it already had.
  }
  // Idle is reachable only if the list left the queue, because without a front source its steps
  // would never answer 0.
  EXPECT_TRUE(WaitDefragIdle(5000));
}

// The document's save sequence (Flush, CreateSnapshot, RestoreSnapshot of the atom list, whose
// record set rewrites the last block's bytes into the atom stream) between steps of the
// defragmenter leaves every atom intact.
TEST_F(DefragFixture, SaveSequencesBetweenStepsLeaveEveryByteIntact) {
  using namespace UsbDB;
  RegisterUsbDbClasses();
  ComPtr<IStorage> root, storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                             &root),
            S_OK);
  ASSERT_EQ(CreateOrOpenSubStorage(root.Get(), u"Atom", &storage, true), S_OK);
  capturegen::CaptureWriter w;
  // The fixed seeds here and below make the capture, the chunk sizes and the number of steps the
  // same on each run.
  capturegen::GenerateRandomMix(w, 21, 120000);
  const Bytes& bytes = w.Bytes();
  // The records a log starts from: a read-only first segment of about 1 MiB.
  const std::size_t head = std::min<std::size_t>(bytes.size() / 3, 1 * kMiB + 77);
  auto records = MemoryStreamOn(bytes.data(), head);
  ComPtr<IUsbAtomList> list;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, list.PutVoid()), S_OK);
  ASSERT_EQ(list->Open(storage.Get(), records.Get(), nullptr), S_OK);

  ComPtr<IStream> data, index;
  ASSERT_EQ(list->GetStreams(&data, &index), S_OK);
  // Reaches the segment list behind the atom list's data stream, so that the test can run steps
  // itself between the saves.
  ChainedStreamImpl2* chain = ChainedStreamListOf(data.Get());
  ASSERT_NE(chain, nullptr);

  std::mt19937 rng(22);
  std::size_t at = head;
  int saves = 0;
  // Goes on after the last chunk was appended until one segment is left, so saves also meet the
  // late steps of the merge.
  while (at < bytes.size() || chain->SegmentsForTest().size() > 1) {
    if (at < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 200000, bytes.size() - at);
      auto chunk = MemoryStreamOn(bytes.data() + at, n);
      ASSERT_EQ(list->AppendChunk(chunk.Get()), S_OK);
      at += n;
    }
    // S_FALSE means that more is left to index. The loop stops at S_OK or at an error, so that all
    // appended bytes are indexed before the save.
    for (HRESULT hr = S_FALSE; hr == S_FALSE;) hr = list->IndexStep(50);
    // A step or two of the defragmenter, then a save.
    for (int k = rng() % 3; k >= 0; --k) ASSERT_GE(chain->DefragStep(), 0);
    ASSERT_EQ(list->Flush(), S_OK);
    ComPtr<IUsbDBSnapshot> snapshot;
    ASSERT_EQ(list->CreateSnapshot(&snapshot), S_OK);
    // This step falls between taking and restoring the snapshot. Bytes may now lie in another
    // segment than before, so the restore works only if the snapshot does not depend on the layout
    // of segments.
    ASSERT_GE(chain->DefragStep(), 0);
    ASSERT_EQ(list->RestoreSnapshot(snapshot.Get()), S_OK);
    ++saves;
  }
  EXPECT_GT(saves, 5);
  EXPECT_EQ(SizeOf(data.Get()), bytes.size());
  EXPECT_EQ(ReadAt(data.Get(), 0, bytes.size()), bytes);
  UsbAtomListStatus status{};
  ASSERT_EQ(list->GetStatus(&status), S_OK);
  // The writer's own list of atoms is the reference; equal counts also make its entries valid for
  // the indexes used below.
  ASSERT_EQ(status.atomCount, w.Atoms().size());
  ComPtr<IStream> range;
  // The stream over all atoms must be the capture itself, without gaps or doubled bytes between
  // atoms.
  ASSERT_EQ(list->GetAtomRangeStream(0, status.atomCount, &range), S_OK);
  EXPECT_EQ(ReadAt(range.Get(), 0, bytes.size()), bytes);
  // Looks at every 997th atom to keep the test short, comparing its length and bytes with what the
  // writer put at that offset.
  for (ULONG i = 0; i < status.atomCount; i += 997) {
    ComPtr<IUsbAtom> atom;
    ASSERT_EQ(list->GetAtom(i, &atom), S_OK);
    const BYTE* record = nullptr;
    ULONG length = 0;
    atom->GetRecord(&record, &length);
    ASSERT_EQ(length, w.Atoms()[i].length);
    ASSERT_EQ(std::memcmp(record, bytes.data() + w.Atoms()[i].offset, length), 0) << i;
  }
  list->Close();
}

}  // namespace
