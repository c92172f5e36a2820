#include "application/winapp/usbdb/packets/UsbAtomList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"
#include "platform/win/report.h"
#include "tests/support/testutil.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"

using namespace UsbDB;
using capturegen::AtomInfo;
using capturegen::CaptureWriter;

namespace {
using testutil::CapturedReports;
using testutil::RecordingSink;
using Bytes = std::vector<BYTE>;

ComPtr<IStream> StreamOn(const BYTE* bytes, std::size_t n) {
  ComPtr<IMemoryStream> s;
  EXPECT_TRUE(CreateMemoryStreamOnBytes(bytes, static_cast<ULONG>(n), &s));
  return ComPtr<IStream>(s.Get());
}

ComPtr<IStream> NewMemoryStream() {
  ComPtr<IMemoryStream> s;
  EXPECT_TRUE(CreateMemoryStream(&s));
  s->Reserve(1024);
  return ComPtr<IStream>(s.Get());
}

Bytes ReadWhole(IStream* s) {
  std::uint64_t size = 0;
  EXPECT_EQ(StreamSize(s, &size), S_OK);
  Bytes b(size);
  EXPECT_EQ(SeekTo(s, 0), S_OK);
  if (size) {
    ULONG got = 0;
    EXPECT_EQ(s->Read(b.data(), static_cast<ULONG>(size), &got), S_OK);
    b.resize(got);
  }
  return b;
}

// Chunk boundaries: random sizes plus cuts inside headers and payloads of chosen atoms.
std::vector<std::size_t> ChunkEnds(const CaptureWriter& w, std::uint64_t seed, std::size_t maxChunk) {
  std::set<std::size_t> ends;
  std::size_t at = 0;
  for (std::size_t n : capturegen::RandomChunkSizes(seed, w.Bytes().size(), maxChunk)) ends.insert(at += n);
  std::mt19937_64 rng(seed + 1);
  const auto& atoms = w.Atoms();
  int insideHeader = 0, insidePayload = 0;
  while (insideHeader < 300 || insidePayload < 300) {
    const AtomInfo& a = atoms[rng() % atoms.size()];
    if (a.headerLength == 2 && insideHeader < 300) {
      ends.insert(a.offset + 1);
      ++insideHeader;
    } else if (a.length > a.headerLength + 1u && insidePayload < 300) {
      ends.insert(a.offset + a.headerLength + 1 + rng() % (a.length - a.headerLength - 1));
      ++insidePayload;
    }
  }
  return {ends.begin(), ends.end()};
}

// An atom list over a scratch compound file.
struct ListFixture : ::testing::Test {
  RecordingSink sink;  // outlives the lists that hold it
  ComPtr<IStorage> root, storage;
  ComPtr<IUsbAtomList> list;

  void SetUp() override {
    RegisterUsbDbClasses();
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                               &root),
              S_OK);
    ASSERT_EQ(CreateOrOpenSubStorage(root.Get(), u"Atom", &storage, true), S_OK);
    list = NewList();
  }
  void TearDown() override {
    if (list) list->Close();
  }

  ComPtr<IUsbAtomList> NewList(IStream* data = nullptr, IUsbDBSnapshot* snapshot = nullptr,
                               HRESULT expected = S_OK) {
    ComPtr<IUsbAtomList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(storage.Get(), data, snapshot), expected);
    l->SetEventSink(&sink, TRUE);
    return l;
  }

  void IndexAll(IUsbAtomList* l) {
    for (int i = 0; i < 100000; ++i) {
      const HRESULT hr = l->IndexStep(50);
      ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
      if (hr == S_OK) return;
    }
    FAIL() << "indexing never caught up";
  }

  // Every atom read back by index, by batches across block boundaries and as raw bytes.
  void ExpectIdentical(IUsbAtomList* l, const CaptureWriter& w, std::size_t sampleStride) {
    const auto& atoms = w.Atoms();
    const auto& bytes = w.Bytes();
    UsbAtomListStatus status{};
    ASSERT_EQ(l->GetStatus(&status), S_OK);
    ASSERT_EQ(status.atomCount, atoms.size());

    // By index, a sample in random order (blocks evicted and reloaded between reads).
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < atoms.size(); i += sampleStride) {
      const ULONG index = static_cast<ULONG>((i + rng() % sampleStride) % atoms.size());
      ComPtr<IUsbAtom> atom;
      ASSERT_EQ(l->GetAtom(index, &atom), S_OK) << index;
      const BYTE* record = nullptr;
      ULONG length = 0;
      atom->GetRecord(&record, &length);
      ASSERT_EQ(length, atoms[index].length) << index;
      ASSERT_EQ(std::memcmp(record, bytes.data() + atoms[index].offset, length), 0) << index;
      BYTE kind = 9;
      atom->GetKind(&kind);
      ASSERT_EQ(kind, atoms[index].kind) << index;
      const BYTE* payload = nullptr;
      ULONG payloadLength = 0;
      atom->GetPayload(&payload, &payloadLength);
      ASSERT_EQ(payload, record + atoms[index].headerLength);
      ASSERT_EQ(payloadLength, length - atoms[index].headerLength);
    }

    // All of them in batches of 1000 (crossing every block boundary).
    std::vector<IUsbAtom*> batch(1000);
    for (ULONG first = 0; first < atoms.size(); first += 1000) {
      ULONG n = 1000;
      ASSERT_EQ(l->GetAtoms(first, &n, batch.data()), S_OK) << first;
      ASSERT_EQ(n, std::min<std::size_t>(1000, atoms.size() - first));
      for (ULONG k = 0; k < n; ++k) {
        const BYTE* record = nullptr;
        ULONG length = 0;
        batch[k]->GetRecord(&record, &length);
        const AtomInfo& a = atoms[first + k];
        ASSERT_EQ(length, a.length) << first + k;
        ASSERT_EQ(std::memcmp(record, bytes.data() + a.offset, length), 0) << first + k;
        batch[k]->Release();
      }
    }

    // Their payloads alone, in batches of 999 (no atom objects; blocks cross at other places).
    std::vector<AtomPayload> payloads(999);
    for (ULONG first = 0; first < atoms.size(); first += 999) {
      ULONG n = 999;
      ASSERT_EQ(l->GetPayloads(first, &n, payloads.data()), S_OK) << first;
      ASSERT_EQ(n, std::min<std::size_t>(999, atoms.size() - first));
      for (ULONG k = 0; k < n; ++k) {
        const AtomInfo& a = atoms[first + k];
        ASSERT_TRUE(payloads[k].buffer) << first + k;
        ASSERT_EQ(payloads[k].length, a.length - a.headerLength) << first + k;
        ASSERT_EQ(std::memcmp(payloads[k].payload, bytes.data() + a.offset + a.headerLength, payloads[k].length), 0)
            << first + k;
      }
    }

    // Raw bytes: the whole stream, and ranges around block boundaries.
    ComPtr<IStream> range;
    ASSERT_EQ(l->GetAtomRangeStream(0, static_cast<ULONG>(atoms.size()), &range), S_OK);
    ASSERT_TRUE(ReadWhole(range.Get()) == bytes);
    for (ULONG first : {4094u, 4096u, 8191u, 12288u - 1, 40000u}) {
      if (first + 5 > atoms.size()) continue;
      ASSERT_EQ(l->GetAtomRangeStream(first, 5, &range), S_OK);
      const Bytes got = ReadWhole(range.Get());
      const std::uint64_t start = atoms[first].offset;
      const std::uint64_t end = atoms[first + 4].offset + atoms[first + 4].length;
      ASSERT_EQ(got, Bytes(bytes.begin() + start, bytes.begin() + end)) << first;
    }
    const ULONG tail = static_cast<ULONG>(atoms.size()) - 3;
    ASSERT_EQ(l->GetAtomRangeStream(tail, 3, &range), S_OK);
    ASSERT_EQ(ReadWhole(range.Get()), Bytes(bytes.begin() + atoms[tail].offset, bytes.end()));
  }
};
}  // namespace

TEST_F(ListFixture, MillionAtomsInRandomChunksReadBackIdentically) {
  CaptureWriter w;
  w.Reserve(40 << 20, 1 << 20);
  capturegen::GenerateRandomMix(w, 2024, 1'000'000);
  const auto ends = ChunkEnds(w, 5, 1 << 20);
  std::size_t at = 0;
  int step = 0;
  for (std::size_t end : ends) {
    auto chunk = StreamOn(w.Bytes().data() + at, end - at);
    ASSERT_EQ(list->AppendChunk(chunk.Get()), S_OK);
    at = end;
    if (++step % 3 == 0) {
      const HRESULT hr = list->IndexStep(5);
      ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    }
  }
  IndexAll(list.Get());
  ULONGLONG indexed = 0, length = 0;
  EXPECT_EQ(list->GetIndexProgress(&indexed, &length), S_FALSE);
  EXPECT_EQ(indexed, w.Bytes().size());
  EXPECT_EQ(length, w.Bytes().size());
  ExpectIdentical(list.Get(), w, 97);

  // Every block written out and dropped: everything is read from the stored records again.
  ASSERT_EQ(list->Flush(), S_OK);
  ExpectIdentical(list.Get(), w, 997);
  EXPECT_TRUE(sink.Failures().empty());
}

TEST_F(ListFixture, MillionAtomsPulledThroughTheQueueReadBackIdentically) {
  CaptureWriter w;
  w.Reserve(40 << 20, 1 << 20);
  capturegen::GenerateRandomMix(w, 77, 1'000'000);
  ComPtr<capturegen::TestPacketStreamQueue> queue;
  ASSERT_TRUE(capturegen::CreateTestPacketStreamQueue(&queue));
  ASSERT_TRUE(list->SetStreamQueue(queue.Get()));
  const auto ends = ChunkEnds(w, 9, 256 << 10);
  std::size_t at = 0;
  int step = 0;
  std::mt19937_64 rng(4);
  for (std::size_t end : ends) {
    ASSERT_TRUE(queue->PushBytes({w.Bytes().data() + at, end - at}));
    at = end;
    if (++step % 7 == 0) {
      // A limit a little ahead of what the list holds makes the pull split a queued chunk.
      ULONGLONG indexed = 0, length = 0;
      list->GetIndexProgress(&indexed, &length);
      list->SetByteLimit(length + 1 + rng() % 300000, nullptr);
      ASSERT_TRUE(list->PullFromQueue());
      list->IndexStep(5);
    }
  }
  list->SetByteLimit(~0ull, nullptr);
  ASSERT_TRUE(list->SetStreamQueue(nullptr));  // pulls what is left
  EXPECT_EQ(queue->QueuedBytes(), 0u);
  EXPECT_GT(queue->SplitCount(), 50);
  IndexAll(list.Get());
  ExpectIdentical(list.Get(), w, 101);
  ASSERT_EQ(list->Flush(), S_OK);
  ExpectIdentical(list.Get(), w, 1009);
}

TEST_F(ListFixture, ByteLimitTakesWholeChunksAndRefusesTheNext) {
  ASSERT_EQ(list->SetByteLimit(1000, nullptr), S_OK);
  CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 60);
  for (int i = 0; i < 2; ++i) {
    auto chunk = StreamOn(w.Bytes().data() + 600 * i, 600);
    EXPECT_EQ(list->AppendChunk(chunk.Get()), S_OK);
  }
  auto third = StreamOn(w.Bytes().data() + 1200, 600);
  EXPECT_EQ(list->AppendChunk(third.Get()), S_FALSE);
  ULONGLONG indexed = 0, length = 0;
  list->GetIndexProgress(&indexed, &length);
  EXPECT_EQ(length, 1200u);
  EXPECT_FALSE(list->IsStoppedAtLimit());  // the flag alone does not stop the list
}

TEST_F(ListFixture, PullAtTheLimitCutsAtARecordBoundaryAndNotifiesOnce) {
  CaptureWriter w;
  capturegen::GenerateRandomMix(w, 3, 3000);
  ComPtr<capturegen::TestPacketStreamQueue> queue;
  ASSERT_TRUE(capturegen::CreateTestPacketStreamQueue(&queue));
  ComPtr<capturegen::CountingLimitNotifier> notifier;
  ASSERT_TRUE(capturegen::CreateCountingLimitNotifier(&notifier));
  // Chunks of 700 bytes; the limit falls inside a long atom's payload.
  for (std::size_t at = 0; at < w.Bytes().size(); at += 700)
    queue->PushBytes({w.Bytes().data() + at, std::min<std::size_t>(700, w.Bytes().size() - at)});
  const AtomInfo* cutAtom = nullptr;
  for (const auto& a : w.Atoms())
    if (a.offset > 20000 && a.length > 50) {
      cutAtom = &a;
      break;
    }
  ASSERT_TRUE(cutAtom);
  const ULONGLONG limit = cutAtom->offset + 7;
  list->SetByteLimit(limit, notifier.Get());
  list->SetStreamQueue(queue.Get());

  ASSERT_TRUE(list->PullFromQueue());  // takes exactly up to the limit, splitting a chunk
  EXPECT_EQ(queue->LastFlags(), 0u);
  EXPECT_EQ(queue->LastMax(), limit);
  EXPECT_EQ(notifier->count, 0);
  ASSERT_TRUE(list->PullFromQueue());  // at the limit: 0 bytes, flag 1, the cut moves on
  EXPECT_EQ(queue->LastFlags(), 1u);
  EXPECT_EQ(queue->LastMax(), 0u);
  EXPECT_EQ(notifier->count, 1);
  EXPECT_TRUE(list->IsStoppedAtLimit());
  EXPECT_FALSE(list->PullFromQueue());
  EXPECT_FALSE(list->PullFromQueue());
  EXPECT_EQ(notifier->count, 1);
  auto chunk = StreamOn(w.Bytes().data(), 10);
  EXPECT_EQ(list->AppendChunk(chunk.Get()), S_OK);  // stopped: nothing taken

  ULONGLONG indexed = 0, length = 0;
  list->GetIndexProgress(&indexed, &length);
  EXPECT_EQ(length, cutAtom->offset + cutAtom->length);
  list->MarkNewData();
  IndexAll(list.Get());
  UsbAtomListStatus status{};
  list->GetStatus(&status);
  EXPECT_EQ(status.atomCount, static_cast<ULONG>(cutAtom - w.Atoms().data()) + 1);
  EXPECT_EQ(status.unaccountedBytes, 0u);
  ComPtr<IStream> range;
  ASSERT_EQ(list->GetAtomRangeStream(0, status.atomCount, &range), S_OK);
  EXPECT_EQ(ReadWhole(range.Get()), Bytes(w.Bytes().begin(), w.Bytes().begin() + length));
}

// A capture started again into a log that stopped at the size limit: with the same limit it is
// told at once that the limit is reached (its data is not taken without a word), with a higher
// one it goes on where the log ended.
TEST_F(ListFixture, ANewLimitAfterAStopAtTheLimitTakesInputAgain) {
  CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 400);
  const std::size_t half = w.Bytes().size() / 2;
  ComPtr<capturegen::CountingLimitNotifier> notifier;
  ASSERT_TRUE(capturegen::CreateCountingLimitNotifier(&notifier));
  const auto run = [&](std::size_t from, std::size_t to, ULONGLONG limit) {
    ComPtr<capturegen::TestPacketStreamQueue> queue;
    EXPECT_TRUE(capturegen::CreateTestPacketStreamQueue(&queue));
    queue->PushBytes({w.Bytes().data() + from, to - from});
    list->SetByteLimit(limit, notifier.Get());
    list->SetStreamQueue(queue.Get());
    for (int i = 0; i < 4 && list->PullFromQueue();) ++i;
    // The run ends as the document disconnects it: the limit lifted (no notice), then the queue.
    list->SetByteLimit(~0ull, nullptr);
    list->SetStreamQueue(nullptr);
    ULONGLONG indexed = 0, length = 0;
    list->GetIndexProgress(&indexed, &length);
    return length;
  };
  const ULONGLONG first = run(0, half, half / 2);  // stops at the limit
  EXPECT_EQ(notifier->count, 1);
  EXPECT_TRUE(list->IsStoppedAtLimit());
  EXPECT_EQ(run(half, w.Bytes().size(), half / 2), first);  // the same limit: told again
  EXPECT_EQ(notifier->count, 2);
  EXPECT_EQ(run(first, w.Bytes().size(), ~0ull), w.Bytes().size());  // a higher one: goes on
  EXPECT_EQ(notifier->count, 2);
  EXPECT_FALSE(list->IsStoppedAtLimit());
  list->MarkNewData();
  IndexAll(list.Get());
  ComPtr<IStream> range;
  UsbAtomListStatus status{};
  list->GetStatus(&status);
  ASSERT_EQ(list->GetAtomRangeStream(0, status.atomCount, &range), S_OK);
  EXPECT_EQ(ReadWhole(range.Get()), Bytes(w.Bytes().begin(), w.Bytes().end()));
}

TEST_F(ListFixture, QueueFailureFailsTheList) {
  ComPtr<capturegen::TestPacketStreamQueue> queue;
  ASSERT_TRUE(capturegen::CreateTestPacketStreamQueue(&queue));
  list->SetStreamQueue(queue.Get());
  queue->FailNextPop();
  EXPECT_FALSE(list->PullFromQueue());
  EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{kUsbFailure});
  ComPtr<IUsbAtom> atom;
  EXPECT_EQ(list->IndexStep(10), E_ACCESSDENIED);
  EXPECT_EQ(list->Clear(), S_OK);
  EXPECT_TRUE(list->PullFromQueue());
}

TEST_F(ListFixture, IncompleteTailIsIndexedLaterOrTrimmed) {
  CaptureWriter w;
  capturegen::GenerateRandomMix(w, 8, 200);
  const AtomInfo& last = w.Atoms().back();
  ASSERT_GT(last.length, 2u);
  const std::size_t cut = last.offset + 2;  // inside the last atom
  auto head = StreamOn(w.Bytes().data(), cut);
  ASSERT_EQ(list->AppendChunk(head.Get()), S_OK);
  EXPECT_EQ(list->IndexStep(50), S_OK);  // caught up: the stream ends inside an atom
  UsbAtomListStatus status{};
  list->GetStatus(&status);
  EXPECT_EQ(status.atomCount, 199u);
  EXPECT_TRUE(status.caughtUp);

  auto rest = StreamOn(w.Bytes().data() + cut, w.Bytes().size() - cut);
  ASSERT_EQ(list->AppendChunk(rest.Get()), S_OK);
  EXPECT_EQ(list->IndexStep(50), S_OK);
  list->GetStatus(&status);
  EXPECT_EQ(status.atomCount, 200u);
  EXPECT_EQ(list->TrimIncompleteTail(), S_FALSE);

  // Tails cut inside a payload and inside a two-byte header, trimmed before the rest arrives.
  const BYTE cutPayload[] = {0x85, 0x69, 0x01};
  const BYTE cutHeader[] = {0x00, 0xF3};
  for (auto [bytes, n] : {std::pair{cutPayload, sizeof cutPayload}, std::pair{cutHeader, sizeof cutHeader}}) {
    auto tail = StreamOn(bytes, n);
    ASSERT_EQ(list->AppendChunk(tail.Get()), S_OK);
    EXPECT_EQ(list->IndexStep(50), S_OK);
    EXPECT_EQ(list->TrimIncompleteTail(), S_OK);
    ULONGLONG indexed = 0, length = 0;
    list->GetIndexProgress(&indexed, &length);
    EXPECT_EQ(length, indexed);
    UsbAtomListStatus st{};
    list->GetStatus(&st);
    EXPECT_EQ(st.unaccountedBytes, 0u);
  }
  list->GetStatus(&status);
  EXPECT_EQ(status.atomCount, 201u);  // the empty atom before the cut header
  ComPtr<IStream> range;
  ASSERT_EQ(list->GetAtomRangeStream(0, 200, &range), S_OK);
  EXPECT_EQ(ReadWhole(range.Get()), w.Bytes());
}

// An input started (records pasted) goes behind the last whole atom: the atom the stream ends
// inside is cut, wherever in it the stream ends, whether the list was opened on those bytes (not
// yet indexed) or a chunk brought them (indexed up to that atom); the input's own chunks go on
// where the one before ended, inside an atom or not. A stream that ends with a whole atom is not
// cut.
TEST_F(ListFixture, StartedInputGoesBehindTheLastWholeAtomAndItsChunksCarryOn) {
  CaptureWriter before;
  capturegen::GenerateRandomMix(before, 31, 300);
  before.Packet(capturegen::DataWire(capturegen::kPidData0, Bytes(400, 0x5A)));  // a two-byte header
  const AtomInfo& open = before.Atoms().back();
  ASSERT_EQ(open.headerLength, 2);
  const Bytes whole(before.Bytes().begin(), before.Bytes().begin() + static_cast<std::ptrdiff_t>(open.offset));
  CaptureWriter input;
  capturegen::GenerateRandomMix(input, 32, 300);
  const Bytes& added = input.Bytes();
  // The input's chunks end inside every seventh of its atoms.
  std::vector<std::size_t> ends;
  for (std::size_t i = 3; i < input.Atoms().size(); i += 7) ends.push_back(input.Atoms()[i].offset + 1);
  ends.push_back(added.size());
  Bytes expected = whole;
  expected.insert(expected.end(), added.begin(), added.end());

  for (const bool opened : {true, false}) {
    for (const std::size_t inside : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(200),
                                     std::size_t(open.length - 1)}) {
      SCOPED_TRACE(testing::Message() << (opened ? "opened on" : "brought by a chunk") << ", " << inside
                                      << " bytes of the atom");
      const Bytes held(before.Bytes().begin(),
                       before.Bytes().begin() + static_cast<std::ptrdiff_t>(open.offset + inside));
      auto data = StreamOn(held.data(), held.size());
      list->Close();
      list = NewList(opened ? data.Get() : nullptr);
      // The bytes a chunk brought are indexed up to the atom they end inside; those the list was
      // opened on are not indexed yet.
      if (!opened) {
        ASSERT_EQ(list->AppendChunk(data.Get()), S_OK);
        IndexAll(list.Get());
      }

      EXPECT_EQ(list->StartInput(), inside ? S_OK : S_FALSE);
      ULONGLONG indexed = 0, length = 0;
      list->GetIndexProgress(&indexed, &length);
      EXPECT_EQ(length, whole.size());
      std::size_t from = 0;
      for (const std::size_t end : ends) {
        auto chunk = StreamOn(added.data() + from, end - from);
        ASSERT_EQ(list->AppendChunk(chunk.Get()), S_OK);
        from = end;
      }
      IndexAll(list.Get());
      UsbAtomListStatus status{};
      list->GetStatus(&status);
      ASSERT_EQ(status.atomCount, before.Atoms().size() - 1 + input.Atoms().size());
      ComPtr<IStream> range;
      ASSERT_EQ(list->GetAtomRangeStream(0, status.atomCount, &range), S_OK);
      EXPECT_EQ(ReadWhole(range.Get()), expected);
    }
  }
}

// A snapshot taken before the index reached the end of the stream (records pasted into a log
// still being read): restored, the list indexes the atoms from the snapshot's position on.
TEST_F(ListFixture, RestoredSnapshotIndexesWhatItHadNotIndexedYet) {
  CaptureWriter w;
  capturegen::GenerateRandomMix(w, 41, 3000);
  auto data = StreamOn(w.Bytes().data(), w.Bytes().size());
  list->Close();
  list = NewList(data.Get());
  ASSERT_EQ(list->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> unindexed;
  ASSERT_EQ(list->CreateSnapshot(&unindexed), S_OK);
  IndexAll(list.Get());
  CaptureWriter more;
  capturegen::GenerateRandomMix(more, 42, 500);
  auto pasted = StreamOn(more.Bytes().data(), more.Bytes().size());
  ASSERT_EQ(list->AppendChunk(pasted.Get()), S_OK);
  IndexAll(list.Get());

  ASSERT_EQ(list->RestoreSnapshot(unindexed.Get()), S_OK);
  IndexAll(list.Get());
  UsbAtomListStatus status{};
  list->GetStatus(&status);
  ASSERT_EQ(status.atomCount, 3000u);
  ComPtr<IStream> range;
  ASSERT_EQ(list->GetAtomRangeStream(0, 3000, &range), S_OK);
  EXPECT_EQ(ReadWhole(range.Get()), w.Bytes());
}

TEST_F(ListFixture, SnapshotsRoundTripAndRefuseForwardRestores) {
  CaptureWriter w;
  capturegen::GenerateRandomMix(w, 12, 20000);
  const std::size_t half = w.Atoms()[10000].offset;
  auto first = StreamOn(w.Bytes().data(), half);
  ASSERT_EQ(list->AppendChunk(first.Get()), S_OK);
  IndexAll(list.Get());
  ASSERT_EQ(list->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> early;
  ASSERT_EQ(list->CreateSnapshot(&early), S_OK);

  // The saved form: tag, count, padding, length, indexed position, then the record set's.
  auto saved = NewMemoryStream();
  ASSERT_EQ(early->Save(saved.Get()), S_OK);
  const Bytes form = ReadWhole(saved.Get());
  ASSERT_GE(form.size(), 30u + 38u);
  EXPECT_EQ(std::string(form.begin(), form.begin() + 6), std::string("ATLSS\0", 6));
  ULONG count = 0;
  ULONGLONG length = 0, indexed = 0;
  std::memcpy(&count, form.data() + 6, 4);
  std::memcpy(&length, form.data() + 14, 8);
  std::memcpy(&indexed, form.data() + 22, 8);
  EXPECT_EQ(count, 10000u);
  EXPECT_EQ(length, half);
  EXPECT_EQ(indexed, half);
  EXPECT_EQ(std::string(form.begin() + 30, form.begin() + 36), std::string("VLRSS\0", 6));

  ComPtr<IUsbDBSnapshot> loaded;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomListSnapshot, nullptr, 0, IUsbDBSnapshot::iid, loaded.PutVoid()),
            S_OK);
  SeekTo(saved.Get(), 0);
  ASSERT_EQ(loaded->Load(saved.Get()), S_OK);

  auto second = StreamOn(w.Bytes().data() + half, w.Bytes().size() - half);
  ASSERT_EQ(list->AppendChunk(second.Get()), S_OK);
  IndexAll(list.Get());
  ASSERT_EQ(list->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> late;
  ASSERT_EQ(list->CreateSnapshot(&late), S_OK);

  ASSERT_EQ(list->RestoreSnapshot(loaded.Get()), S_OK);
  UsbAtomListStatus status{};
  list->GetStatus(&status);
  EXPECT_EQ(status.atomCount, 10000u);
  EXPECT_EQ(status.unaccountedBytes, 0u);
  EXPECT_EQ(list->RestoreSnapshot(late.Get()), E_INVALIDARG);  // ahead of the list

  // Growing again from the restored state gives the same atoms.
  auto again = StreamOn(w.Bytes().data() + half, w.Bytes().size() - half);
  ASSERT_EQ(list->AppendChunk(again.Get()), S_OK);
  IndexAll(list.Get());
  ExpectIdentical(list.Get(), w, 13);

  // A new list opened over the same storage and stream with the saved snapshot.
  list->Flush();
  ComPtr<IStream> data;
  ASSERT_EQ(list->GetStreams(&data, nullptr), S_OK);
  list->Close();
  auto reopened = NewList(data.Get(), loaded.Get());
  reopened->GetStatus(&status);
  EXPECT_EQ(status.atomCount, 10000u);
  ComPtr<IStream> range;
  ASSERT_EQ(reopened->GetAtomRangeStream(0, 10000, &range), S_OK);
  EXPECT_EQ(ReadWhole(range.Get()), Bytes(w.Bytes().begin(), w.Bytes().begin() + half));
  reopened->Close();
}

TEST_F(ListFixture, CorruptSavedSnapshotsAreRefused) {
  CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 10);
  auto chunk = StreamOn(w.Bytes().data(), w.Bytes().size());
  list->AppendChunk(chunk.Get());
  IndexAll(list.Get());
  list->Flush();
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(list->CreateSnapshot(&snap), S_OK);
  auto saved = NewMemoryStream();
  ASSERT_EQ(snap->Save(saved.Get()), S_OK);
  const Bytes good = ReadWhole(saved.Get());
  struct Case {
    const char* name;
    std::size_t at;
    BYTE value;
    std::size_t keep;
    HRESULT expected;
  };
  const Case cases[] = {
      {"tag byte changed", 3, 'X', good.size(), STG_E_INVALIDHEADER},
      {"tag's zero changed", 5, 'S', good.size(), STG_E_INVALIDHEADER},
      {"ends in the fixed fields", 0, 'A', 20, STG_E_READFAULT},
      {"indexed position past the length", 29, 0x7F, good.size(), STG_E_INVALIDHEADER},
      {"nested tag changed", 31, 'X', good.size(), STG_E_INVALIDHEADER},
      {"padding is ignored", 11, 0xEE, good.size(), S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    b[c.at] = c.value;
    b.resize(c.keep);
    auto s = StreamOn(b.data(), b.size());
    ComPtr<IUsbDBSnapshot> loaded;
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomListSnapshot, nullptr, 0, IUsbDBSnapshot::iid, loaded.PutVoid()),
              S_OK);
    EXPECT_EQ(loaded->Load(s.Get()), c.expected);
  }
}

TEST_F(ListFixture, IndexErrorsAreReportedAndCorruptBlocksFailTheList) {
  CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 2000);  // 12000 atoms: three blocks
  auto chunk = StreamOn(w.Bytes().data(), w.Bytes().size());
  list->AppendChunk(chunk.Get());
  IndexAll(list.Get());
  {
    CapturedReports reports;
    ComPtr<IUsbAtom> atom;
    EXPECT_EQ(list->GetAtom(12000, &atom), E_INVALIDARG);
    ULONG n = 4;
    IUsbAtom* four[4] = {};
    EXPECT_EQ(list->GetAtoms(12000, &n, four), E_INVALIDARG);
    ComPtr<IStream> range;
    EXPECT_EQ(list->GetAtomRangeStream(11999, 2, &range), E_INVALIDARG);
    EXPECT_EQ(reports.texts.size(), 3u);
    EXPECT_NE(reports.texts[0].find("UsbAtomList.cpp"), std::string::npos);
    EXPECT_TRUE(sink.Failures().empty());
    n = 4;
    ASSERT_EQ(list->GetAtoms(4094, &n, four), S_OK);  // two of block 0, two of block 1
    EXPECT_EQ(n, 4u);
    for (auto* a : four) a->Release();
  }
  ASSERT_EQ(list->Flush(), S_OK);
  // Block 1's index entry claims more than a block can hold.
  ComPtr<IStream> index;
  ASSERT_EQ(list->GetStreams(nullptr, &index), S_OK);
  const ULONG huge = 0x7FFFFFFF;
  SeekTo(index.Get(), 20 + 8);  // entries of offset, size and digest (no block header)
  WriteAll(index.Get(), &huge, 4);
  ComPtr<IUsbAtom> atom;
  EXPECT_EQ(list->GetAtom(5000, &atom), STG_E_INVALIDHEADER);
  EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{kUsbFailure});
  EXPECT_EQ(list->GetAtom(1, &atom), E_ACCESSDENIED);
  EXPECT_EQ(list->Clear(), S_OK);
  UsbAtomListStatus status{};
  list->GetStatus(&status);
  EXPECT_EQ(status.atomCount, 0u);
}

TEST_F(ListFixture, DetachedStreamMakesOtherReadersWaitAndAFailedAttachRestoresIt) {
  CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 1000);
  auto chunk = StreamOn(w.Bytes().data(), w.Bytes().size());
  list->AppendChunk(chunk.Get());
  IndexAll(list.Get());
  list->Flush();

  ComPtr<IStream> detached;
  ASSERT_EQ(list->DetachDataStream(&detached), S_OK);
  std::atomic<bool> read{false};
  std::thread reader([&] {
    ComPtr<IStream> range;
    EXPECT_EQ(list->GetAtomRangeStream(0, 6000, &range), S_OK);
    EXPECT_EQ(ReadWhole(range.Get()), w.Bytes());
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read.load());
  // Not a chained stream: refused, and the list goes back to its own stream.
  auto plain = StreamOn(w.Bytes().data(), w.Bytes().size());
  {
    CapturedReports reports;  // the memory stream reports the unknown interface
    EXPECT_EQ(list->AttachDataStream(plain.Get()), E_NOINTERFACE);
  }
  reader.join();
  EXPECT_TRUE(read.load());

  // Detach again and attach the stream handed out.
  ASSERT_EQ(list->DetachDataStream(&detached), S_OK);
  EXPECT_EQ(list->AttachDataStream(detached.Get()), S_OK);
  ComPtr<IUsbAtom> atom;
  EXPECT_EQ(list->GetAtom(5999, &atom), S_OK);
}

TEST_F(ListFixture, StorageSwitchMovesTheIndexAndBack) {
  CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 1000);
  auto chunk = StreamOn(w.Bytes().data(), w.Bytes().size());
  list->AppendChunk(chunk.Get());
  IndexAll(list.Get());
  list->Flush();
  ComPtr<IStorage> other;
  ASSERT_EQ(CreateOrOpenSubStorage(root.Get(), u"Other", &other, true), S_OK);
  ComPtr<IBackupStorages> backup;
  EXPECT_EQ(list->SwitchStorage(other.Get(), &backup), STG_E_FILENOTFOUND);  // no "Index" there
  ComPtr<IStream> index;
  ASSERT_EQ(CreateOrOpenStream(other.Get(), u"Index", &index, true), S_OK);
  index.Reset();
  ASSERT_EQ(list->SwitchStorage(other.Get(), &backup), S_OK);
  ComPtr<IStream> now;
  list->GetStreams(nullptr, &now);
  std::uint64_t size = 1;
  StreamSize(now.Get(), &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(list->RestoreStorage(backup.Get()), S_OK);
  list->GetStreams(nullptr, &now);
  StreamSize(now.Get(), &size);
  EXPECT_EQ(size, 2u * 20);  // two entries of offset, size and digest
}
