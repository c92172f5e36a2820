#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/usbdb/DbTestSupport.h"

using namespace usbdbtest;
using namespace UsbDB;

namespace {

Bytes BusTraffic(std::uint64_t seed, std::size_t transactions) {
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, seed, transactions);
  return w.Bytes();
}

// The offset of the first record boundary at or after the middle of the capture.
std::size_t MiddleBoundary(const Bytes& bytes) {
  std::size_t at = 0;
  while (at < bytes.size() / 2) {
    const std::uint8_t b = bytes[at];
    at += (b & 0x70) == 0x70 ? 2 + ((std::size_t(b & 0x0F) << 8) | bytes[at + 1]) : 1 + (b & 0x7F);
  }
  return at;
}

// ---- reference model ----

TEST_F(DbFixture, PushedChunksGiveWhatTheReferenceModelComputes) {
  OpenNew(db.Get(), root.Get());
  const Bytes bytes = BusTraffic(1, 30000);
  const ModelResult m = RunReferenceModel(bytes);
  ASSERT_GT(m.transactions.size(), 25000u);
  ASSERT_GT(m.sofRuns.size(), 1000u);
  PutInChunks(db.Get(), bytes, 2, 64 * 1024);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), m);
  EXPECT_GT(sink.Count(kUsbEventNewData), 0);
  EXPECT_TRUE(sink.Failures().empty());
  EXPECT_TRUE(db->HasReceivedData());

  ComPtr<IVBusList> vbus;
  ASSERT_EQ(GetUsbDataBaseVBusList(db.Get(), &vbus), S_OK);
  ASSERT_TRUE(vbus);
  EXPECT_EQ(vbus->GetCount(), m.vbusSamples);
  EXPECT_GT(m.vbusSamples, 0u);
}

TEST_F(DbFixture, RandomRecordsGiveWhatTheReferenceModelComputes) {
  OpenNew(db.Get(), root.Get());
  capturegen::CaptureWriter w;
  capturegen::GenerateRandomMix(w, 3, 150000);
  const ModelResult m = RunReferenceModel(w.Bytes());
  PutInChunks(db.Get(), w.Bytes(), 4, 200000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), m, 3);
}

TEST_F(DbFixture, QueuedChunksGiveWhatTheReferenceModelComputes) {
  OpenNew(db.Get(), root.Get());
  const Bytes bytes = BusTraffic(5, 20000);
  const ModelResult m = RunReferenceModel(bytes);
  capturegen::TestPacketStreamQueue* raw = nullptr;
  ASSERT_TRUE(capturegen::CreateTestPacketStreamQueue(&raw));
  auto queue = ComPtr<capturegen::TestPacketStreamQueue>::Attach(raw);
  ASSERT_EQ(db->SetStreamQueue(queue.Get()), S_OK);
  ComPtr<INotifyQueueUpdate> notice;
  ASSERT_EQ(db->QueryInterface(INotifyQueueUpdate::iid, notice.PutVoid()), S_OK);
  std::size_t at = 0;
  for (std::size_t n : capturegen::RandomChunkSizes(6, bytes.size(), 100000)) {
    // The test queue is not itself safe across threads: the job is held while a chunk is queued.
    ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
    ASSERT_TRUE(queue->PushBytes({bytes.data() + at, n}));
    ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
    at += n;
    EXPECT_TRUE(notice->QueueUpdated());
  }
  ASSERT_TRUE(WaitIdle(db.Get(), queue.Get()));
  ExpectMatchesModel(db.Get(), m);
  EXPECT_GT(queue->PopCount(), 0);
  EXPECT_EQ(db->SetStreamQueue(nullptr), S_OK);
}

// The log is complete while nothing feeds it and every byte it holds is made into transactions:
// not while a capture's queue is attached (even with nothing queued), nor while bytes wait to be
// indexed (the rest taken from a detached queue, records put in).
TEST_F(DbFixture, TheInputIsCompleteOnceNoCaptureFeedsItAndEverythingIsIndexed) {
  OpenNew(db.Get(), root.Get());
  ComPtr<IUsbInputState> state;
  ASSERT_EQ(db->QueryInterface(IUsbInputState::iid, state.PutVoid()), S_OK);
  ASSERT_TRUE(WaitIdle(db.Get()));
  EXPECT_EQ(state->IsInputComplete(), S_OK);  // an empty new log

  const Bytes bytes = BusTraffic(7, 4000);
  const std::size_t half = MiddleBoundary(bytes);
  capturegen::TestPacketStreamQueue* raw = nullptr;
  ASSERT_TRUE(capturegen::CreateTestPacketStreamQueue(&raw));
  auto queue = ComPtr<capturegen::TestPacketStreamQueue>::Attach(raw);
  ASSERT_EQ(db->SetStreamQueue(queue.Get()), S_OK);
  EXPECT_EQ(state->IsInputComplete(), S_FALSE);
  ComPtr<INotifyQueueUpdate> notice;
  ASSERT_EQ(db->QueryInterface(INotifyQueueUpdate::iid, notice.PutVoid()), S_OK);
  ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
  ASSERT_TRUE(queue->PushBytes({bytes.data(), half}));
  ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
  notice->QueueUpdated();
  ASSERT_TRUE(WaitIdle(db.Get(), queue.Get()));
  EXPECT_EQ(state->IsInputComplete(), S_FALSE);  // the capture runs on

  // The capture stops with bytes still queued: they are taken, then indexed.
  ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
  ASSERT_TRUE(queue->PushBytes({bytes.data() + half, bytes.size() - half}));
  ASSERT_EQ(db->SetStreamQueue(nullptr), S_OK);
  EXPECT_EQ(state->IsInputComplete(), S_FALSE);
  ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
  db->PostJob(TRUE);
  ASSERT_TRUE(WaitIdle(db.Get()));
  EXPECT_EQ(state->IsInputComplete(), S_OK);
  ULONG transactions = 0;
  ASSERT_EQ(db->GetTransactionCount(&transactions), S_OK);
  EXPECT_EQ(transactions, RunReferenceModel(bytes).transactions.size());

  // Records put in later.
  ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
  PutInChunks(db.Get(), BusTraffic(8, 100), 1, 100000);
  EXPECT_EQ(state->IsInputComplete(), S_FALSE);
  ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
  ASSERT_TRUE(WaitIdle(db.Get()));
  EXPECT_EQ(state->IsInputComplete(), S_OK);
}

// ---- chunks put from memory ----

// Files of the database's own copies of chunks in the scratch folder.
int CopyFilesIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    n += e.path().filename().string().rfind("kva", 0) == 0;
  return n;
}

// A chunk from memory is copied into the database's own file, so its giver can reuse the memory
// at once; a chunk already in temporary files, or one the
// database cannot copy, is linked itself. The atoms are the same bytes either way.
TEST_F(DbFixture, PutChunksAreCopiedOutOfMemoryOrLinkedAsTheyAre) {
  enum Kind { kMemory, kMemoryNoFolder, kTempFile, kWindow };
  const struct {
    Kind kind;
    bool copied;
  } cases[] = {{kMemory, true}, {kMemoryNoFolder, false}, {kTempFile, false}, {kWindow, false}};
  const Bytes bytes = BusTraffic(9, 3000);
  const ModelResult m = RunReferenceModel(bytes);
  const std::size_t cut = MiddleBoundary(bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ComPtr<ITemporaryStreamManager> temps;
    ASSERT_TRUE(CreateTempStreamManager(0, 0, dir.Path().c_str(), 0, 0, &temps));
    root = NewStorage("put.cf");
    db = NewDataBase();
    OpenNew(db.Get(), root.Get());
    // The database's own files can no longer be made.
    if (c.kind == kMemoryNoFolder) SetCaptureTempSettings(false, dir.Path() + "/missing/");
    ComPtr<IPacketStreamRecipient> recipient;
    ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
    for (const auto& [from, to] : {std::pair{std::size_t{0}, cut}, std::pair{cut, bytes.size()}}) {
      ComPtr<IStream> chunk;
      if (c.kind == kTempFile) {
        ASSERT_TRUE(temps->CreateTempStream(&chunk));
      } else {
        ComPtr<IMemoryStream> memory;
        ASSERT_TRUE(CreateMemoryStream(&memory));
        chunk = ComPtr<IStream>(memory.Get());
      }
      ASSERT_EQ(chunk->Write(bytes.data() + from, static_cast<ULONG>(to - from), nullptr), S_OK);
      if (c.kind == kWindow) {
        IPartialStream* window = nullptr;
        ASSERT_TRUE(CreatePartialStream(chunk.Get(), 0, to - from, &window));
        chunk = ComPtr<IStream>::Attach(window);
      }
      ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
      // The giver reuses its memory: a copied chunk's atoms stay what they were.
      if (c.copied) {
        ASSERT_EQ(c.kind, kMemory);
        const Bytes junk(to - from, 0xEE);
        ASSERT_EQ(SeekStream(chunk.Get(), 0), S_OK);
        ASSERT_EQ(chunk->Write(junk.data(), static_cast<ULONG>(junk.size()), nullptr), S_OK);
      }
    }
    ASSERT_TRUE(WaitIdle(db.Get()));
    ExpectMatchesModel(db.Get(), m);
    ComPtr<IStream> all;
    ASSERT_EQ(db->GetAtomRangeStream(0, m.atoms, &all), S_OK);
    EXPECT_EQ(ReadAt(all.Get(), 0, bytes.size()), bytes);
    all.Reset();
    EXPECT_EQ(CopyFilesIn(dir.Path()), c.copied ? 1 : 0);
    EXPECT_EQ(db->Close(), S_OK);
    db.Reset();
    root.Reset();
    EXPECT_EQ(CopyFilesIn(dir.Path()), 0) << "the copy is deleted with the database";
    SetCaptureTempSettings(false, dir.Path() + "/");
  }
}

// ---- reopening ----

TEST_F(DbFixture, ASavedDatabaseReopensWithItsKeyWithoutRescanning) {
  OpenNew(db.Get(), root.Get());
  const Bytes bytes = BusTraffic(7, 15000);
  const ModelResult m = RunReferenceModel(bytes);
  PutInChunks(db.Get(), bytes, 8, 50000);
  ASSERT_TRUE(WaitIdle(db.Get()));

  // The document's save sequence.
  const GUID key = MakeGuid("0C7A1F3E-5B2D-4E89-A6C4-D91E8B27F05A");
  ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
  ASSERT_EQ(db->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> snapshot;
  ASSERT_EQ(db->CreateSnapshot(&snapshot), S_OK);
  ASSERT_EQ(db->SetKey(&key), S_OK);
  ASSERT_EQ(db->RestoreSnapshot(snapshot.Get()), S_OK);
  ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
  ASSERT_EQ(db->Close(), S_OK);
  db.Reset();
  root.Reset();

  // Another key, and no key at all, are refused; the right one restores every list.
  root = OpenStorage("db.cf");
  auto records = MemoryStreamOn(bytes.data(), bytes.size());
  db = NewDataBase();
  const GUID other = MakeGuid("11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(db->Open(records.Get(), root.Get(), &other), STG_E_INVALIDHEADER);
  EXPECT_EQ(db->Open(nullptr, root.Get(), &key), E_INVALIDARG);
  ASSERT_EQ(db->Open(records.Get(), root.Get(), &key), S_OK);
  EXPECT_EQ(db->Open(records.Get(), root.Get(), &key), STG_E_INUSE);
  // Restored from the snapshot: everything is indexed before any job step ran.
  ULONGLONG indexed = 0, length = 0;
  EXPECT_EQ(db->GetIndexProgress(&indexed, &length), S_FALSE);
  EXPECT_EQ(indexed, bytes.size());
  ASSERT_EQ(db->AdviseSink(50, &sink), S_OK);
  ExpectMatchesModel(db.Get(), m, 5, true);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), m, 5, true);

  // Closed unchanged, it writes its key and snapshot back and opens again.
  ASSERT_EQ(db->Close(), S_OK);
  ASSERT_EQ(db->Open(records.Get(), root.Get(), &key), S_OK);
  ExpectMatchesModel(db.Get(), m, 11, true);

  // A storage left by a database that was never closed (a crash) still answers to the key
  // while its lists are unchanged...
  ASSERT_TRUE(WaitIdle(db.Get()));
  db->SuspendJob(TRUE);
  ComPtr<IStorage> crashed = NewStorage("crashed.cf");
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, crashed.Get()), S_OK);
  db->SuspendJob(FALSE);
  auto second = NewDataBase();
  auto secondRecords = MemoryStreamOn(bytes.data(), bytes.size());
  ASSERT_EQ(second->Open(secondRecords.Get(), crashed.Get(), &key), S_OK);
  ExpectMatchesModel(second.Get(), m, 13, true);
  ASSERT_EQ(second->Close(), S_OK);

  // ...and to no key once they changed.
  PutInChunks(db.Get(), BusTraffic(8, 200), 9, 5000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  db->SuspendJob(TRUE);
  ComPtr<IStorage> changed = NewStorage("changed.cf");
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, changed.Get()), S_OK);
  db->SuspendJob(FALSE);
  auto third = NewDataBase();
  auto thirdRecords = MemoryStreamOn(bytes.data(), bytes.size());
  EXPECT_EQ(third->Open(thirdRecords.Get(), changed.Get(), &key), STG_E_INVALIDHEADER);
}

// The same with the process killed: a child opens the saved database with its key (and, when
// asked, adds data), says so in a file and is killed with SIGKILL. What the file on disk holds
// answers to the key only when the child changed nothing.
constexpr const char* kKillChildFolder = "PELMOR_DB_KILL_CHILD";
constexpr const char* kKillChildAdds = "PELMOR_DB_KILL_ADDS";
const GUID kKillKey = MakeGuid("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

TEST_F(DbFixture, KillChild) {
  const char* folder = std::getenv(kKillChildFolder);
  if (!folder) GTEST_SKIP() << "run by AKilledProcessLeavesAnUnchangedDatabaseAnsweringToItsKey";
  const Bytes bytes = BusTraffic(21, 8000);
  ComPtr<IStorage> saved;
  ASSERT_EQ(pelmor::storage::OpenDocfile((std::string(folder) + "/db.cf").c_str(),
                                         STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &saved),
            S_OK);
  auto records = MemoryStreamOn(bytes.data(), bytes.size());
  ASSERT_EQ(db->Open(records.Get(), saved.Get(), &kKillKey), S_OK);
  ASSERT_TRUE(WaitIdle(db.Get()));
  if (std::getenv(kKillChildAdds)) {
    PutInChunks(db.Get(), BusTraffic(22, 500), 23, 5000);
    ASSERT_TRUE(WaitIdle(db.Get()));
    ASSERT_EQ(db->Flush(), S_OK);
  }
  // The parent removes this process's own scratch folder: nothing here runs after the kill.
  { std::ofstream((std::string(folder) + "/ready")) << dir.Path(); }
  std::this_thread::sleep_for(std::chrono::seconds(120));  // killed long before
}

TEST_F(DbFixture, AKilledProcessLeavesAnUnchangedDatabaseAnsweringToItsKey) {
  const Bytes bytes = BusTraffic(21, 8000);
  const ModelResult m = RunReferenceModel(bytes);
  for (const bool adds : {false, true}) {
    SCOPED_TRACE(adds ? "the child added data" : "the child changed nothing");
    // Saved as the document saves: a snapshot under the log's key.
    db.Reset();
    root.Reset();  // the fixture's storage of the same name
    root = NewStorage("db.cf");
    db = NewDataBase();
    OpenNew(db.Get(), root.Get());
    PutInChunks(db.Get(), bytes, 24, 40000);
    ASSERT_TRUE(WaitIdle(db.Get()));
    db->SuspendJob(TRUE);
    ComPtr<IUsbDBSnapshot> snapshot;
    ASSERT_EQ(db->CreateSnapshot(&snapshot), S_OK);
    ASSERT_EQ(db->SetKey(&kKillKey), S_OK);
    ASSERT_EQ(db->RestoreSnapshot(snapshot.Get()), S_OK);
    db->SuspendJob(FALSE);
    ASSERT_EQ(db->Close(), S_OK);
    snapshot.Reset();
    db.Reset();
    root.Reset();

    std::filesystem::remove(PathOf("ready"));
    // The child's environment is made before the fork: after it only exec runs.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kKillChildFolder) + "=" + dir.Path());
    if (adds) env.push_back(std::string(kKillChildAdds) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execle("/proc/self/exe", "child", "--gtest_filter=DbFixture.KillChild", static_cast<char*>(nullptr),
               envp.data());
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(PathOf("ready")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ready = std::filesystem::exists(PathOf("ready"));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ready) << "the child never said it had the database open";
    {
      std::string childFolder;
      std::getline(std::ifstream(PathOf("ready")), childFolder);
      if (!childFolder.empty()) std::filesystem::remove_all(childFolder);
    }

    root = OpenStorage("db.cf");
    db = NewDataBase();
    auto records = MemoryStreamOn(bytes.data(), bytes.size());
    if (adds) {
      EXPECT_EQ(db->Open(records.Get(), root.Get(), &kKillKey), STG_E_INVALIDHEADER);
    } else {
      ASSERT_EQ(db->Open(records.Get(), root.Get(), &kKillKey), S_OK);
      ExpectMatchesModel(db.Get(), m, 7, true);
      ASSERT_EQ(db->Close(), S_OK);
    }
    db.Reset();
    root.Reset();
  }
}

TEST_F(DbFixture, ACaptureClosedWithoutASnapshotOpensWithNoKey) {
  OpenNew(db.Get(), root.Get());
  const Bytes bytes = BusTraffic(9, 2000);
  PutInChunks(db.Get(), bytes, 10, 30000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ASSERT_EQ(db->Close(), S_OK);
  auto records = MemoryStreamOn(bytes.data(), bytes.size());
  const GUID zero{};
  EXPECT_EQ(db->Open(records.Get(), root.Get(), &zero), STG_E_INVALIDHEADER);
}

TEST_F(DbFixture, SnapshotsWithAPartialRestoreFailTheDatabaseUntilClear) {
  OpenNew(db.Get(), root.Get());
  const Bytes first = BusTraffic(11, 3000);
  PutInChunks(db.Get(), first, 12, 30000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  db->SuspendJob(TRUE);
  ComPtr<IUsbDBSnapshot> early;
  ASSERT_EQ(db->CreateSnapshot(&early), S_OK);
  db->SuspendJob(FALSE);
  ASSERT_EQ(db->Clear(), S_OK);
  // After Clear the lists are shorter than the snapshot: the first list refuses it.
  EXPECT_NE(db->RestoreSnapshot(early.Get()), S_OK);
  ComPtr<IUsbItem> item;
  EXPECT_EQ(db->GetItem(0, &item), E_ACCESSDENIED);
  EXPECT_EQ(db->Flush(), E_ACCESSDENIED);
  ComPtr<IUsbDBSnapshot> none;
  EXPECT_EQ(db->CreateSnapshot(&none), E_ACCESSDENIED);
  ASSERT_EQ(db->Clear(), S_OK);
  const Bytes again = BusTraffic(13, 3000);
  PutInChunks(db.Get(), again, 14, 30000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), RunReferenceModel(again), 3);
}

// ---- storage switch ----

ULONGLONG AtomIndexSize(IStorage* root) {
  ComPtr<IStorage> atom;
  EXPECT_EQ(root->OpenStorage(u"Atom", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &atom), S_OK);
  if (!atom) return 0;
  ComPtr<IStream> index;
  EXPECT_EQ(atom->OpenStream(u"Index", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &index), S_OK);
  if (!index) return 0;
  return SizeOf(index.Get());
}

TEST_F(DbFixture, SwitchStorageContinuesOnTheCopy) {
  OpenNew(db.Get(), root.Get());
  const Bytes bytes = BusTraffic(15, 12000);
  const ModelResult m = RunReferenceModel(bytes);
  const std::size_t half = MiddleBoundary(bytes);
  PutInChunks(db.Get(), Bytes(bytes.begin(), bytes.begin() + half), 16, 40000);
  ASSERT_TRUE(WaitIdle(db.Get()));

  db->SuspendJob(TRUE);
  ASSERT_EQ(db->Flush(), S_OK);
  ComPtr<IStorage> copy = NewStorage("copy.cf");
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, copy.Get()), S_OK);
  ASSERT_EQ(db->SwitchStorage(copy.Get()), S_OK);
  ComPtr<IStorage> now;
  ASSERT_EQ(db->GetStorage(&now), S_OK);
  EXPECT_EQ(now.Get(), copy.Get());
  db->SuspendJob(FALSE);
  root.Reset();  // the old file is no longer used

  PutInChunks(db.Get(), Bytes(bytes.begin() + half, bytes.end()), 17, 40000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), m, 2, true);

  // The copy holds the whole database: saved and reopened from it.
  const GUID key = MakeGuid("9E3D2C1B-0A4F-4B5E-8D7C-6F1E2D3C4B5A");
  db->SuspendJob(TRUE);
  ComPtr<IUsbDBSnapshot> s;
  ASSERT_EQ(db->CreateSnapshot(&s), S_OK);
  ASSERT_EQ(db->SetKey(&key), S_OK);
  ASSERT_EQ(db->RestoreSnapshot(s.Get()), S_OK);
  ASSERT_EQ(db->Close(), S_OK);
  auto records = MemoryStreamOn(bytes.data(), bytes.size());
  ASSERT_EQ(db->Open(records.Get(), copy.Get(), &key), S_OK);
  ExpectMatchesModel(db.Get(), m, 7, true);
}

TEST_F(DbFixture, AFailedSwitchChangesNothing) {
  OpenNew(db.Get(), root.Get());
  const Bytes bytes = BusTraffic(18, 6000);
  const ModelResult m = RunReferenceModel(bytes);
  const std::size_t half = MiddleBoundary(bytes);
  PutInChunks(db.Get(), Bytes(bytes.begin(), bytes.begin() + half), 19, 40000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  db->SuspendJob(TRUE);
  ASSERT_EQ(db->Flush(), S_OK);

  // A copy without "Sof": refused before anything moves.
  ComPtr<IStorage> noSof = NewStorage("nosof.cf");
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, noSof.Get()), S_OK);
  ASSERT_EQ(noSof->DestroyElement(u"Sof"), S_OK);
  EXPECT_NE(db->SwitchStorage(noSof.Get()), S_OK);

  // A copy whose item list cannot switch: the five lists moved before it go back.
  ComPtr<IStorage> noItems = NewStorage("noitems.cf");
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, noItems.Get()), S_OK);
  {
    ComPtr<IStorage> items;
    ASSERT_EQ(noItems->OpenStorage(u"ItemLst", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &items),
              S_OK);
    ASSERT_EQ(items->DestroyElement(u"Index"), S_OK);
  }
  const ULONGLONG copiedIndex = AtomIndexSize(noItems.Get());
  EXPECT_NE(db->SwitchStorage(noItems.Get()), S_OK);
  ComPtr<IStorage> now;
  ASSERT_EQ(db->GetStorage(&now), S_OK);
  EXPECT_EQ(now.Get(), root.Get());
  db->SuspendJob(FALSE);

  PutInChunks(db.Get(), Bytes(bytes.begin() + half, bytes.end()), 20, 40000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ExpectMatchesModel(db.Get(), m, 2, true);
  ASSERT_EQ(db->Flush(), S_OK);
  // The copy was left as it was made: the rest went to the original.
  EXPECT_EQ(AtomIndexSize(noItems.Get()), copiedIndex);
}

}  // namespace
