// The database as a capture uses it: chunks in temporary streams, the defragmenter consolidating
// the atom stream in the background, readers on other threads and document saves in between.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "application/winapp/foundation/streams/Defragmenter.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/usbdb/DbTestSupport.h"

using namespace usbdbtest;
using namespace UsbDB;

namespace {

// Adds a temporary stream manager to the database fixture, working in the same scratch folder, so
// that chunks reach the database in file-backed streams as well as being written and handed over
// one by one.
struct CaptureFixture : DbFixture {
  ComPtr<ITemporaryStreamManager> temps;
  void SetUp() override {
    DbFixture::SetUp();
    ASSERT_TRUE(CreateTempStreamManager(0, 0, dir.Path().c_str(), 0, 0, &temps));
  }
  void TearDown() override {
    // The defragmenter is stopped before the base fixture takes the database down. This runs after
    // each test, also after one that never started it.
    StopDefragManager();
    DbFixture::TearDown();
  }
  // Writes the bytes into a new temporary stream and hands it to the database.
  void PutChunk(IPacketStreamRecipient* recipient, const std::uint8_t* bytes, std::size_t n) {
    ComPtr<IStream> chunk;
    ASSERT_TRUE(temps->CreateTempStream(&chunk));
    // The write leaves the stream position at the end and the chunk is handed over like that, so
    // the receiver cannot count on finding it at 0.
    ASSERT_EQ(chunk->Write(bytes, static_cast<ULONG>(n), nullptr), S_OK);
    ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
  }
};

TEST_F(CaptureFixture, SavesAndReadersDuringDefragmentationLeaveEveryByteIntact) {
  ASSERT_TRUE(StartDefragManager(temps.Get()));
  OpenNew(db.Get(), root.Get());
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, 31, 40000);
  const Bytes& bytes = w.Bytes();
  const auto& atoms = w.Atoms();
  // The expected result is derived from the whole capture at once, so it does not depend on chunk
  // sizes, saves or timing.
  const ModelResult m = RunReferenceModel(bytes);
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);

  // A reader compares raw atom ranges of what is indexed so far while the job indexes more and
  // the defragmenter moves them. Saves and reads both come from the UI thread in the program,
  // so the reader keeps the saves out.
  std::mutex readOrSave;
  std::atomic<bool> stop{false};
  // The reader only counts mismatches and failed calls; the test thread checks the counts after
  // the join.
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    std::mt19937 rng(32);
    while (!stop.load()) {
      ULONG count = 0;
      // With fewer than two atoms there is no valid start to draw: at a count of 1 the modulus
      // below would be zero.
      if (db->GetAtomCount(&count) != S_OK || count < 2) {
        std::this_thread::yield();
        continue;
      }
      // The start lies in 0 to count - 2 and the length is clipped to what is indexed. With 10
      // atoms and a start of 8, at most 2 atoms are asked for.
      const ULONG first = rng() % (count - 1);
      const ULONG n = std::min<ULONG>(1 + rng() % 3000, count - first);
      std::lock_guard g(readOrSave);
      {
        ComPtr<IStream> range;
        if (db->GetAtomRangeStream(first, n, &range) != S_OK) {
          ++bad;
        } else {
          // The generator's atom list gives the byte range: from the offset of the first atom to
          // the end of the last one. The range stream must hold exactly these bytes, wherever the
          // defragmenter has moved them.
          const std::size_t from = atoms[first].offset;
          const std::size_t to = atoms[first + n - 1].offset + atoms[first + n - 1].length;
          if (ReadAt(range.Get(), 0, to - from) != Bytes(bytes.begin() + from, bytes.begin() + to)) ++bad;
        }
      }
      ++reads;
    }
  });

  const GUID key = MakeGuid("5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D");
  // A fixed seed makes chunk sizes and save points the same in each run; only the thread timing
  // varies.
  std::mt19937 rng(33);
  std::size_t at = 0;
  int saves = 0;
  while (at < bytes.size()) {
    // Chunks are 1 to 150000 bytes long with no regard to atom borders, so an atom may be split
    // over two chunks.
    const std::size_t n = std::min<std::size_t>(1 + rng() % 150000, bytes.size() - at);
    PutChunk(recipient.Get(), bytes.data() + at, n);
    at += n;
    if (rng() % 4 == 0) {  // the document saves
      std::lock_guard g(readOrSave);
      // The job stays suspended from the flush to the restore, so nothing is indexed between the
      // snapshot and its return to the database. It is resumed before the next chunk is put in.
      ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
      ASSERT_EQ(db->Flush(), S_OK);
      ComPtr<IUsbDBSnapshot> s;
      ASSERT_EQ(db->CreateSnapshot(&s), S_OK);
      ASSERT_EQ(db->SetKey(&key), S_OK);
      ASSERT_EQ(db->RestoreSnapshot(s.Get()), S_OK);
      ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
      ++saves;
    }
  }
  // Indexing is waited for first and the defragmenter second, so the checks below see the finished
  // lists.
  ASSERT_TRUE(WaitIdle(db.Get()));
  ASSERT_TRUE(WaitDefragIdle(30000));
  while (reads.load() < 20) std::this_thread::yield();
  // Set only after at least 20 comparisons, so a fast run cannot pass without having read
  // anything. The join comes before the counts are checked.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // Guards against a run without a save, which would leave the saving path untested and the key
  // used for reopening below never set.
  EXPECT_GT(saves, 0);
  EXPECT_TRUE(sink.Failures().empty());
  ExpectMatchesModel(db.Get(), m, 3, true);
  ComPtr<IStream> all;
  ASSERT_EQ(db->GetAtomRangeStream(0, static_cast<ULONG>(atoms.size()), &all), S_OK);
  EXPECT_EQ(ReadAt(all.Get(), 0, bytes.size()), bytes);

  // Saved once more and reopened over the consolidated stream.
  ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
  ComPtr<IUsbDBSnapshot> s;
  ASSERT_EQ(db->CreateSnapshot(&s), S_OK);
  ASSERT_EQ(db->RestoreSnapshot(s.Get()), S_OK);
  ComPtr<IStream> data;
  // The detached stream is attached again so that the database is whole when it closes, while the
  // local pointer keeps the stream alive for the Open that follows.
  ASSERT_EQ(db->DetachDataStream(&data), S_OK);
  ASSERT_EQ(db->AttachDataStream(data.Get()), S_OK);
  ASSERT_EQ(db->Close(), S_OK);
  // The key must be the one the saves gave to SetKey, as the storage is opened again under it.
  ASSERT_EQ(db->Open(data.Get(), root.Get(), &key), S_OK);
  ExpectMatchesModel(db.Get(), m, 7, true);
}

TEST_F(CaptureFixture, ClearDuringARunningCaptureLeavesConsistentLists) {
  OpenNew(db.Get(), root.Get());
  capturegen::CaptureWriter w;
  // Large enough that the job should still have work left when Clear comes.
  capturegen::GenerateInNakPollingWithSof(w, 200000, 50);
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
  const Bytes& bytes = w.Bytes();
  for (std::size_t at = 0; at < bytes.size(); at += 500000)
    PutChunk(recipient.Get(), bytes.data() + at, std::min<std::size_t>(500000, bytes.size() - at));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the job is busy now
  ASSERT_EQ(db->Clear(), S_OK);
  ULONG n = 0;
  // Calls each count through a member pointer, so that a list which Clear forgot, or which the
  // interrupted job filled again, shows up as a count above zero.
  for (auto get : {&IUsbDataBase::GetPacketCount, &IUsbDataBase::GetTransactionCount, &IUsbDataBase::GetSofCount,
                   &IUsbDataBase::GetEventCount, &IUsbDataBase::GetItemCount}) {
    ASSERT_EQ((db.Get()->*get)(&n), S_OK);
    EXPECT_EQ(n, 0u);
  }
  // A different capture goes into the cleared database. Anything left from the first one would
  // shift the indexes and break the comparison with the model.
  capturegen::CaptureWriter again;
  capturegen::GenerateBusTraffic(again, 34, 5000);
  PutInChunks(db.Get(), again.Bytes(), 35, 40000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), RunReferenceModel(again.Bytes()), 3);
}

}  // namespace
