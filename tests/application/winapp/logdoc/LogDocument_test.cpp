#include "application/winapp/logdoc/LogDocument.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/CacheSeal.h"
#include "application/winapp/logdoc/LogSave.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/storage/storage.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"
#include "tests/support/capturegen/CaptureTraffic.h"

using namespace logtest;

namespace {

class FakeUi : public DocUi {
 public:
  DocAnswer Ask(UINT id, const std::string& text, DocQuestion) override {
    asked.push_back(id);
    texts.push_back(text);
    if (id == kIdsDiskFull) return DocAnswer::Cancel;
    if (id == kIdsUndoAppended) return DocAnswer::Yes;
    return DocAnswer::Ok;
  }
  bool SaveProgress(std::uint64_t copied, std::uint64_t) override { return !(cancelAfterFirst && copied > 0); }
  void UpdateAllViews(int hint) override { hints.push_back(hint); }
  // Posted from any thread; the test hands them to the document as its UI thread would.
  void PostNotification(int code) override {
    std::lock_guard<std::mutex> hold(postedLock);
    posted.push_back(code);
  }
  std::vector<int> TakePosted() {
    std::lock_guard<std::mutex> hold(postedLock);
    return std::exchange(posted, {});
  }
  std::mutex postedLock;
  std::vector<int> posted;
  std::vector<UINT> asked;
  std::vector<std::string> texts;
  std::vector<int> hints;
  bool cancelAfterFirst = false;
};

struct Counts {
  ULONG atoms = 0, packets = 0, transactions = 0, items = 0;
  bool operator==(const Counts&) const = default;
};

Counts CountsOf(UsbDB::IUsbDataBase* db) {
  Counts c;
  db->GetAtomCount(&c.atoms);
  db->GetPacketCount(&c.packets);
  db->GetTransactionCount(&c.transactions);
  db->GetItemCount(&c.items);
  return c;
}


struct Rows {
  std::vector<ULONG> kinds, values;
  bool operator==(const Rows&) const = default;
};

Rows RowsOf(UsbDB::IUsbDataBase* db) {
  Rows r;
  ComPtr<UsbDB::IUsbRecordRanges> ranges;
  ULONG count = 0;
  if (db->QueryInterface(UsbDB::IUsbRecordRanges::iid, ranges.PutVoid()) != S_OK || db->GetItemCount(&count) != S_OK)
    return r;
  r.kinds.resize(count);
  r.values.resize(count);
  ULONG got = 0;
  if (count && ranges->GetItemInfos(0, count, r.kinds.data(), r.values.data(), &got) != S_OK) got = 0;
  r.kinds.resize(got);
  r.values.resize(got);
  return r;
}

// Waits until something was posted (the check of a log's records behind its open runs on a thread
// of its own); false when nothing came within two minutes.
bool WaitPosted(FakeUi& ui) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    std::lock_guard<std::mutex> hold(ui.postedLock);
    if (!ui.posted.empty()) return true;
  }
  return false;
}

// Hands the notifications posted so far to the document, as the UI thread does.
void DeliverPosted(CPelmorDocCore& doc, FakeUi& ui) {
  for (int code : ui.TakePosted()) doc.OnDocNotification(code);
}

// Reads every atom block of the database; false at the first that cannot be read.
bool ReadEveryAtomBlock(UsbDB::IUsbDataBase* db) {
  ULONG count = 0;
  if (db->GetAtomCount(&count) != S_OK) return false;
  for (ULONG i = 0; i < count; i += 4096) {
    ComPtr<UsbDB::IUsbAtom> atom;
    if (db->GetAtom(i, &atom) != S_OK) return false;
  }
  return true;
}

// Reads every atom, packet, transaction, SOF record and item; false at the first that cannot be
// read.
bool ReadEveryRecord(UsbDB::IUsbDataBase* db) {
  if (!ReadEveryAtomBlock(db)) return false;
  ULONG packets = 0, transactions = 0, sofs = 0, items = 0;
  db->GetPacketCount(&packets);
  db->GetTransactionCount(&transactions);
  db->GetSofCount(&sofs);
  db->GetItemCount(&items);
  for (ULONG i = 0; i < packets; ++i) {
    ComPtr<UsbDB::IUsbPacket2> packet;
    if (db->GetPacket(i, &packet) != S_OK) return false;
  }
  for (ULONG i = 0; i < transactions; ++i) {
    ComPtr<UsbDB::IUsbTransaction> transaction;
    if (db->GetTransaction(i, &transaction) != S_OK) return false;
  }
  for (ULONG i = 0; i < sofs; ++i) {
    UsbDB::SofFrameRecord sof{};
    if (db->GetSofRecord(i, &sof) != S_OK) return false;
  }
  for (ULONG i = 0; i < items; ++i) {
    ComPtr<UsbDB::IUsbItem> item;
    if (db->GetItem(i, &item) != S_OK) return false;
  }
  return true;
}

bool IndexedAtOnce(UsbDB::IUsbDataBase* db) {
  ULONGLONG indexed = 0, length = 0;
  return db->GetIndexProgress(&indexed, &length) == S_FALSE;
}

class LogDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    UsbDB::RegisterUsbDataBaseClass();
    capturegen::CaptureWriter w;
    capturegen::GenerateBusTraffic(w, 11, 3000);
    traffic_ = w.Bytes();
    logfile::LogMeta meta;
    meta.comment = "first comment";
    meta.deviceName = "Unit";
    log_ = Path("capture.plg");
    WriteFile(log_, BuildLog(meta, traffic_, logfile::NewKey()));
  }
  void TearDown() override { SetCaptureTempSettings(true, ""); }
  std::string Path(const char* name) const { return dir_.Path() + "/" + name; }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path() + "/tmp")) out.push_back(e.path().string());
    return out;
  }
  // Working databases ("kvd") left in the temp folder (pasted records have temp files of their own).
  long WorkingFilesLeft() const {
    const auto temp = TempFiles();
    return std::count_if(temp.begin(), temp.end(), [](const std::string& f) {
      return std::filesystem::path(f).filename().string().rfind("kvd", 0) == 0;
    });
  }
  // Opens, waits until everything is derived, gives the counts, closes. `fromCache`: the database
  // came from the cache whole (a rebuild works in a "kvd" file of the temp folder; how fast it
  // runs is no sign).
  Counts OpenAndCount(const std::string& path, bool* fromCache = nullptr) {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    if (!doc.OpenLog(path)) return {};
    if (fromCache) {
      const auto temp = TempFiles();
      const bool rebuilding = std::any_of(temp.begin(), temp.end(), [](const std::string& f) {
        return std::filesystem::path(f).filename().string().rfind("kvd", 0) == 0;
      });
      *fromCache = !rebuilding && IndexedAtOnce(doc.Database());
    }
    EXPECT_TRUE(WaitIndexed(doc.Database()));
    return CountsOf(doc.Database());
  }

  // The rows of the log at `path` (every item's kind and value), read once everything is derived.
  Rows OpenAndReadRows(const std::string& path, bool* fromCache = nullptr, FakeUi* askedUi = nullptr) {
    FakeUi own;
    FakeUi& ui = askedUi ? *askedUi : own;
    CPelmorDocCore doc(&ui);
    if (!doc.OpenLog(path)) return {};
    if (fromCache) *fromCache = WorkingFilesLeft() == 0 && IndexedAtOnce(doc.Database());
    EXPECT_TRUE(WaitIndexed(doc.Database()));
    return RowsOf(doc.Database());
  }

  // Rewrites the log with a record cut short after its traffic (a data packet of five bytes, cut
  // after three), as an unplug leaves it, and without its cache; answers the packets of the whole
  // records; `data` (when given) gets the log's record bytes.
  ULONG WriteLogEndingInACutRecord(Bytes* data = nullptr) {
    const ULONG whole = OpenAndCount(log_).packets;
    Bytes records = traffic_;
    records.insert(records.end(), {0x85, 0xC3, 0x01});
    WriteFile(log_, BuildLog(logfile::LogMeta{}, records, logfile::NewKey()));
    std::filesystem::remove(Path("capture.uvd"));
    if (data) *data = records;
    return whole;
  }

  testutil::ScratchFolder dir_;
  MessageStrings strings_;
  Bytes traffic_;
  std::string log_;
};

TEST_F(LogDocumentTest, OpeningBuildsTheCacheAndReopeningUsesIt) {
  bool fromCache = true;
  const Counts first = OpenAndCount(log_, &fromCache);
  EXPECT_FALSE(fromCache);  // rebuilt from the atoms
  EXPECT_GT(first.packets, 1000u);
  EXPECT_TRUE(std::filesystem::exists(Path("capture.uvd")));
  EXPECT_TRUE(TempFiles().empty());

  EXPECT_EQ(OpenAndCount(log_, &fromCache), first);
  EXPECT_TRUE(fromCache);  // restored from the cache, no rescan
}

// A cache that is cut short, overwritten, another log's or unreadable never stops the log from
// opening; it is rebuilt and replaced when the document closes.
TEST_F(LogDocumentTest, DamagedOrForeignCacheStillOpensTheLog) {
  const Counts expected = OpenAndCount(log_);
  const std::string cache = Path("capture.uvd");
  const Bytes good = ReadFile(cache);
  // Another log's cache: the same data under another key.
  const std::string other = Path("other.plg");
  WriteFile(other, BuildLog(logfile::LogMeta{}, traffic_, logfile::NewKey()));
  OpenAndCount(other);
  const Bytes foreign = ReadFile(Path("other.uvd"));

  struct Case {
    const char* name;
    Bytes bytes;
    mode_t mode;
  } cases[] = {
      {"truncated", Bytes(good.begin(), good.begin() + good.size() / 3), 0644},
      {"corrupted", Bytes(good.size(), 0x5A), 0644},
      {"foreign key", foreign, 0644},
      {"empty", Bytes{}, 0644},
      {"unreadable", good, 0000},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(cache);
    WriteFile(cache, c.bytes);
    ::chmod(cache.c_str(), c.mode);
    bool fromCache = true;
    EXPECT_EQ(OpenAndCount(log_, &fromCache), expected) << c.name;
    if (::geteuid() != 0 || c.mode != 0) {
      EXPECT_FALSE(fromCache) << c.name;
    }
    // Replaced by a good cache at close.
    EXPECT_EQ(OpenAndCount(log_, &fromCache), expected) << c.name;
    EXPECT_TRUE(fromCache) << c.name;
    EXPECT_TRUE(TempFiles().empty()) << c.name;
  }
}

// A cache whose bytes changed anywhere after it was written is set aside and the database rebuilt
// from the log, without a word: every open shows the rows of the log, never rows the cache made up.
TEST_F(LogDocumentTest, CacheWithAFlippedByteGivesTheSavedRows) {
  const Rows expected = OpenAndReadRows(log_);
  ASSERT_GT(expected.kinds.size(), 1000u);
  const std::string cache = Path("capture.uvd");
  const Bytes good = ReadFile(cache);
  ASSERT_GT(good.size(), 8u * 4096);
  int rebuilt = 0;
  // The header, the tables and directory, and stream data from the first sectors to the last.
  std::vector<std::size_t> offsets = {0x4C, 0x1D3, 4096 + 17, 2 * 4096 + 300};
  for (std::size_t at = 3 * 4096 + 123; at < good.size(); at += good.size() / 23) offsets.push_back(at);
  offsets.push_back(good.size() - 5);
  for (std::size_t at : offsets) {
    SCOPED_TRACE(at);
    Bytes damaged = good;
    damaged[at] ^= 0xFF;
    std::filesystem::remove(cache);
    WriteFile(cache, damaged);
    bool fromCache = true;
    {
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(log_));
      fromCache = WorkingFilesLeft() == 0 && IndexedAtOnce(doc.Database());
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      Rows rows = RowsOf(doc.Database());
      ReadEveryRecord(doc.Database());
      DeliverPosted(doc, ui);
      if (!ui.asked.empty()) {
        EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsIndexMismatch});
        EXPECT_TRUE(fromCache);
        fromCache = false;
        ASSERT_TRUE(WaitIndexed(doc.Database()));
        rows = RowsOf(doc.Database());
      }
      EXPECT_EQ(rows, expected);
    }
    rebuilt += fromCache ? 0 : 1;
    // The cache made again at the close is taken at the next open.
    EXPECT_EQ(OpenAndReadRows(log_, &fromCache), expected);
    EXPECT_TRUE(fromCache);
    EXPECT_EQ(WorkingFilesLeft(), 0);
  }
  // Bytes no element uses (free sectors, the slack after a stream's end) are no damage to what it
  // holds; most of the file is in use.
  EXPECT_GT(rebuilt, static_cast<int>(offsets.size()) / 2);

  // A cache as an older program left it (no check) is rebuilt once.
  {
    ComPtr<IStorage> storage;
    ASSERT_EQ(pelmor::storage::OpenDocfile(cache.c_str(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &storage), S_OK);
    ASSERT_EQ(storage->DestroyElement(cacheseal::kCheckStreamName), S_OK);
  }
  bool fromCache = true;
  EXPECT_EQ(OpenAndReadRows(log_, &fromCache), expected);
  EXPECT_FALSE(fromCache);
}

// One record header inverted in a log of several megabytes, far from the record bytes the check at
// the open samples, with the cache of the log as it was beside it: the open takes the cache, but
// the check of the atom blocks that follows it (or any read of the changed block) finds it, the
// cache is set aside with one message and the database made again from the log shows what the
// log holds; a new cache is written at the close.
TEST_F(LogDocumentTest, RecordChangedOutsideTheSampledBytesSetsTheCacheAsideWhenRead) {
  Bytes records;
  while (records.size() < 8u * 0x100000) records.insert(records.end(), traffic_.begin(), traffic_.end());
  const std::string log = Path("large.plg");
  const Bytes original = BuildLog(logfile::LogMeta{}, records, logfile::NewKey());
  WriteFile(log, original);
  OpenAndCount(log);
  const Rows undamaged = OpenAndReadRows(log);
  const std::string cache = Path("large.uvd");
  const Bytes kept = ReadFile(cache);
  // A record header halfway between two sampled windows.
  const std::uint64_t last = records.size() - cacheseal::kSampleBytes;
  const std::uint64_t window = last * 31 / (cacheseal::kSampleCount - 1);
  const std::uint64_t gapMiddle = (window + cacheseal::kSampleBytes + last * 32 / (cacheseal::kSampleCount - 1)) / 2;
  std::size_t at = 0;
  for (std::uint32_t atom = 0, header = 0; at < gapMiddle; at += atom)
    ASSERT_TRUE(UsbDB::ParseAtomHeader(records.data() + at, records.size() - at, &atom, &header));
  const std::size_t dataOffset = original.size() - records.size();
  Bytes changed = original;
  changed[dataOffset + at] ^= 0xFF;
  WriteFile(log, changed);
  std::filesystem::remove(cache);
  const Rows direct = OpenAndReadRows(log);
  ASSERT_NE(direct, undamaged);
  WriteFile(cache, kept);

  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log));
    EXPECT_EQ(WorkingFilesLeft(), 0);  // the samples agree: the cache is taken
    // The check of the atom blocks behind the open finds the block without any read of rows.
    EXPECT_TRUE(WaitPosted(ui));
    EXPECT_FALSE(ReadEveryAtomBlock(doc.Database()));
    EXPECT_EQ(ui.TakePosted(), std::vector<int>{kNotifyIndexMismatch});  // once, however many reads fail
    doc.OnDocNotification(kNotifyIndexMismatch);
    ASSERT_EQ(std::count(ui.asked.begin(), ui.asked.end(), kIdsIndexMismatch), 1);
    EXPECT_NE(std::find(ui.hints.begin(), ui.hints.end(), kHintNewDatabase), ui.hints.end());
    EXPECT_FALSE(std::filesystem::exists(cache));
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    EXPECT_EQ(RowsOf(doc.Database()), direct);
    EXPECT_TRUE(ReadEveryAtomBlock(doc.Database()));
    DeliverPosted(doc, ui);
    EXPECT_EQ(std::count(ui.asked.begin(), ui.asked.end(), kIdsIndexMismatch), 1);
  }
  bool fromCache = false;
  FakeUi ui;
  EXPECT_EQ(OpenAndReadRows(log, &fromCache, &ui), direct);
  EXPECT_TRUE(fromCache);
  EXPECT_EQ(std::count(ui.asked.begin(), ui.asked.end(), kIdsIndexMismatch), 0);
}

// The log's records changed under a cache that still carries its key (the head's digest covers
// only the first records): the log shows what it holds now. The open takes the cache (it reads no
// record bytes); the check of the records behind the open finds the change, in its sampled
// windows or in the block that holds it, and sets the cache aside with one message.
TEST_F(LogDocumentTest, RecordsChangedUnderAnOldCacheAreReadFromTheLog) {
  OpenAndCount(log_);
  const std::string cache = Path("capture.uvd");
  const Bytes cacheBytes = ReadFile(cache);
  const Bytes original = ReadFile(log_);
  for (std::size_t at : {std::size_t(32768 + 300), 32768 + traffic_.size() / 2}) {
    SCOPED_TRACE(at);
    Bytes changed = original;
    changed[at] ^= 0x01;
    WriteFile(log_, changed);
    std::filesystem::remove(cache);
    const Rows direct = OpenAndReadRows(log_);  // no cache: the log as it now is
    WriteFile(cache, cacheBytes);
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    EXPECT_EQ(WorkingFilesLeft(), 0);
    ASSERT_TRUE(WaitPosted(ui));
    DeliverPosted(doc, ui);
    EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsIndexMismatch});
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    EXPECT_EQ(RowsOf(doc.Database()), direct);
  }
}

// A cache beside the log that cannot be written does not stop a save: a read-only one is
// replaced; one that cannot be replaced (a folder under its name) is left out with a note that
// names it.
TEST_F(LogDocumentTest, UnwritableCacheDoesNotStopTheSave) {
  const std::string cache = Path("capture.uvd");
  struct Case {
    const char* name;
    std::function<void()> make;
    bool noted;
  } cases[] = {
      {"read-only file", [&] { OpenAndCount(log_); ::chmod(cache.c_str(), 0444); }, false},
      {"a folder", [&] { std::filesystem::create_directory(cache); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache);
    c.make();
    const std::string comment = std::string("saved beside ") + c.name;
    {
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(log_));
      doc.SetCommentText(comment);
      EXPECT_TRUE(doc.Save(log_));
      if (c.noted) {
        ASSERT_EQ(ui.asked, std::vector<UINT>{kIdsCacheNotWritten});
        EXPECT_NE(ui.texts[0].find(cache), std::string::npos) << ui.texts[0];
      } else {
        EXPECT_TRUE(ui.asked.empty());
      }
    }
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    EXPECT_EQ(doc.Comment(), comment);
    EXPECT_TRUE(WaitIndexed(doc.Database()));
    EXPECT_GT(CountsOf(doc.Database()).packets, 1000u);
    EXPECT_EQ(WorkingFilesLeft(), c.noted ? 1 : 0);
    std::filesystem::remove_all(cache);
  }
}

// Records damaged so that they cannot be read to their end (a header that claims more bytes than
// are left): the log opens with the packets before the damage and says so once, with or without
// the cache it had before; no capture message.
TEST_F(LogDocumentTest, LogDamagedPastTheHeadShowsWhatCanBeReadAndSaysSoOnce) {
  // A one-byte record header at least 1 KiB before the end that one flipped bit makes a two-byte
  // header claiming more bytes than are left.
  std::size_t damaged = 0;
  for (std::size_t at = 0; at + 1024 < traffic_.size();) {
    std::uint32_t atom = 0, header = 0;
    ASSERT_TRUE(UsbDB::ParseAtomHeader(traffic_.data() + at, traffic_.size() - at, &atom, &header));
    const std::size_t claimed = 2 + ((traffic_[at] & 0x0F) << 8 | traffic_[at + 1]);
    if ((traffic_[at] & 0x70) == 0 && claimed > traffic_.size() - at) damaged = at;
    at += atom;
  }
  ASSERT_GT(damaged, traffic_.size() / 2);
  Bytes data = traffic_;
  data[damaged] ^= 0x70;
  std::uint32_t atom = 0, header = 0;
  ASSERT_FALSE(UsbDB::ParseAtomHeader(data.data() + damaged, data.size() - damaged, &atom, &header));
  // The packets before the damaged record.
  ULONG before = 0;
  {
    const Bytes head(traffic_.begin(), traffic_.begin() + static_cast<std::ptrdiff_t>(damaged));
    WriteFile(log_, BuildLog(logfile::LogMeta{}, head, logfile::NewKey()));
    std::filesystem::remove(Path("capture.uvd"));
    before = OpenAndCount(log_).packets;
    ASSERT_GT(before, 1000u);
  }
  const GUID key = logfile::NewKey();
  WriteFile(log_, BuildLog(logfile::LogMeta{}, traffic_, key));
  std::filesystem::remove(Path("capture.uvd"));
  OpenAndCount(log_);  // the cache of the good log
  WriteFile(log_, BuildLog(logfile::LogMeta{}, data, key));
  for (const char* pass : {"with the old cache", "with the cache made at the last open"}) {
    SCOPED_TRACE(pass);
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    EXPECT_EQ(CountsOf(doc.Database()).packets, before);
    ASSERT_EQ(ui.asked, std::vector<UINT>{kIdsLogDamagedAfter});
    EXPECT_EQ(ui.texts[0], "Damaged after packet " + std::to_string(before));
  }
}

// Where the last record of `bytes` begins.
std::size_t LastRecordStart(const Bytes& bytes) {
  std::size_t at = 0, last = 0;
  std::uint32_t atom = 0, header = 0;
  while (at < bytes.size() && UsbDB::ParseAtomHeader(bytes.data() + at, bytes.size() - at, &atom, &header)) {
    last = at;
    at += atom;
  }
  return last;
}

// A log file cut short after it was written (inside its last record, or before it): the log
// opens with the packets before the cut and says once that it is damaged, with or without the
// cache it made at the last open.
TEST_F(LogDocumentTest, LogFileCutShortShowsWhatCanBeReadAndSaysSoOnce) {
  const std::size_t last = LastRecordStart(traffic_);
  ULONG before = 0;
  {
    const Bytes head(traffic_.begin(), traffic_.begin() + static_cast<std::ptrdiff_t>(last));
    WriteFile(log_, BuildLog(logfile::LogMeta{}, head, logfile::NewKey()));
    std::filesystem::remove(Path("capture.uvd"));
    before = OpenAndCount(log_).packets;
    ASSERT_GT(before, 1000u);
  }
  for (const std::size_t cut : {std::size_t(1), traffic_.size() - last}) {
    SCOPED_TRACE(cut);
    Bytes file = BuildLog(logfile::LogMeta{}, traffic_, logfile::NewKey());
    file.resize(file.size() - cut);
    WriteFile(log_, file);
    std::filesystem::remove(Path("capture.uvd"));
    for (const char* pass : {"rebuilt", "with the cache made at the last open"}) {
      SCOPED_TRACE(pass);
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(log_));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      EXPECT_EQ(CountsOf(doc.Database()).packets, before);
      ASSERT_EQ(ui.asked, std::vector<UINT>{kIdsLogDamagedAfter});
      EXPECT_EQ(ui.texts[0], "Damaged after packet " + std::to_string(before));
    }
  }
}

// A log saved while its records end inside the record the capture stopped in (the unit was
// unplugged) keeps those bytes, names that record as its end, and reopens without a damage
// message, also once saved again from there; the packets are those of the whole records.
TEST_F(LogDocumentTest, LogSavedWithTheRecordTheCaptureStoppedInReopensWithoutDamage) {
  Bytes data;
  const ULONG whole = WriteLogEndingInACutRecord(&data);
  std::string from = log_;
  for (const char* name : {"saved.plg", "saved-again.plg"}) {
    SCOPED_TRACE(name);
    const std::string saved = Path(name);
    {
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(from));
      ASSERT_TRUE(doc.Save(saved));  // at once: the records are not indexed to their end yet
    }
    logfile::ReadResult read;
    ASSERT_TRUE(logfile::ReadCurrentLogFile(saved, &read, {}));
    const Bytes written = ReadAll(read.atoms.Get());
    if (from == log_ || written == data) {
      EXPECT_EQ(written, data);
      EXPECT_EQ(read.meta.cutRecordAt, traffic_.size());
    } else {
      // The database of the saved log, reopened from its cache, had cut the record off.
      EXPECT_EQ(written, traffic_);
      EXPECT_EQ(read.meta.cutRecordAt, logfile::kNoCutRecord);
    }
    std::filesystem::remove(logfile::ReplaceExtension(saved, ".uvd"));
    for (const char* pass : {"rebuilt", "with the cache made at the last open"}) {
      SCOPED_TRACE(pass);
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(saved));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      EXPECT_EQ(CountsOf(doc.Database()).packets, whole);
      EXPECT_TRUE(ui.asked.empty()) << ui.texts[0];
    }
    from = saved;
  }
}

TEST_F(LogDocumentTest, CommentOnlyChangeRewritesOnlyTheHead) {
  OpenAndCount(log_);  // the cache exists
  struct stat before {};
  ::stat(log_.c_str(), &before);
  const Bytes oldBytes = ReadFile(log_);
  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    EXPECT_EQ(doc.Comment(), "first comment");
    const GUID oldKey = doc.Key();
    doc.SetCommentText("second comment");
    EXPECT_TRUE(doc.IsModified());
    ASSERT_TRUE(doc.Save(log_)) << (ui.asked.empty() ? 0 : ui.asked[0]);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_NE(doc.Key(), oldKey);
    EXPECT_EQ(ui.hints, (std::vector<int>{kHintLiveOff, kHintLiveOn}));
  }
  struct stat after {};
  ::stat(log_.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const Bytes newBytes = ReadFile(log_);
  ASSERT_EQ(newBytes.size(), oldBytes.size());
  EXPECT_TRUE(std::equal(newBytes.begin() + 32768, newBytes.end(), oldBytes.begin() + 32768));

  FakeUi ui;
  CPelmorDocCore doc(&ui);
  ASSERT_TRUE(doc.OpenLog(log_));
  EXPECT_EQ(doc.Comment(), "second comment");
  EXPECT_TRUE(IndexedAtOnce(doc.Database()));  // the cache follows the new key
}

// The database drops a record cut short at the end of the log once it has read up to it, so it
// then holds fewer record bytes than the file: a head over them alone would not fit the file.
TEST_F(LogDocumentTest, CommentOnlySaveOfALogEndingInACutRecordKeepsItReadable) {
  const ULONG whole = WriteLogEndingInACutRecord();
  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    doc.SetCommentText("after the cut");
    ASSERT_TRUE(doc.Save(log_)) << (ui.asked.empty() ? 0 : ui.asked[0]);
  }
  logfile::ReadResult read;
  ASSERT_TRUE(logfile::ReadCurrentLogFile(log_, &read, {}));
  EXPECT_EQ(read.meta.comment, "after the cut");
  EXPECT_EQ(ReadAll(read.atoms.Get()), traffic_);
  read = {};
  FakeUi ui;
  CPelmorDocCore doc(&ui);
  ASSERT_TRUE(doc.OpenLog(log_));
  ASSERT_TRUE(WaitIndexed(doc.Database()));
  EXPECT_EQ(CountsOf(doc.Database()).packets, whole);
  EXPECT_TRUE(ui.asked.empty()) << ui.texts[0];
}

TEST_F(LogDocumentTest, SaveAsMovesTheWorkingDatabaseBesideTheNewFile) {
  const Counts expected = OpenAndCount(log_);
  const std::string copy = Path("copy.plg");
  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    ComPtr<IStringEx> text;
    CreateStringEx(&text, "mark");
    doc.Marks()->SetMark(4, 17, text.Get());
    ASSERT_TRUE(doc.Save(copy));
    EXPECT_EQ(doc.WorkingStoragePath(), Path("copy.uvd"));
    EXPECT_TRUE(std::filesystem::exists(Path("copy.uvd")));
    EXPECT_EQ(doc.LogFilePath(), copy);
  }
  EXPECT_TRUE(std::filesystem::exists(Path("capture.uvd")));  // the old cache is left as it was
  bool fromCache = false;
  EXPECT_EQ(OpenAndCount(copy, &fromCache), expected);
  EXPECT_TRUE(fromCache);
  FakeUi ui;
  CPelmorDocCore doc(&ui);
  ASSERT_TRUE(doc.OpenLog(copy));
  EXPECT_EQ(doc.Comment(), "first comment");
  EXPECT_EQ(doc.Meta().deviceName, "Unit");
  EXPECT_EQ(doc.Marks()->GetMarkCount(), 1);
}

TEST_F(LogDocumentTest, CancelledSaveLeavesTheTargetAndSaysSo) {
  const std::string target = Path("target.plg");
  WriteFile(target, Bytes(100, 7));
  FakeUi ui;
  CPelmorDocCore doc(&ui);
  ASSERT_TRUE(doc.OpenLog(log_));
  ui.cancelAfterFirst = true;
  EXPECT_FALSE(doc.Save(target));
  EXPECT_EQ(ReadFile(target), Bytes(100, 7));
  EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsSaveCancelled});
  // The document still reads its data.
  ASSERT_TRUE(WaitIndexed(doc.Database()));
  EXPECT_GT(CountsOf(doc.Database()).packets, 1000u);
}

// A folder of its own under /dev/shm (a file system in memory), gone at the end.
class MemoryFolder {
 public:
  MemoryFolder() {
    std::string templ = "/dev/shm/pelmor-temp-XXXXXX";
    if (::mkdtemp(templ.data())) path_ = templ;
  }
  ~MemoryFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

// With the temp folder on another file system than the logs, the working data still becomes the
// cache beside the log when the document closes (it cannot be renamed there: it is moved), for a
// log opened and for a capture saved; the next open takes the log from that cache.
TEST_F(LogDocumentTest, CacheComesBesideTheLogFromATempFolderOnAnotherFileSystem) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) GTEST_SKIP() << "no /dev/shm on this machine";
  ASSERT_EQ(::stat(dir_.Path().c_str(), &here), 0);
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm lies on the file system of " << dir_.Path();
  MemoryFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  SetCaptureTempSettings(false, temp.Path() + "/");
  auto openFromCache = [&](const std::string& log, Counts* counts) {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    if (!doc.OpenLog(log)) return false;
    // A rebuild works in a "kvd" file of the temp folder.
    const auto files = temp.Files();
    const bool rebuilding =
        std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.rfind("kvd", 0) == 0; });
    const bool fromCache = IndexedAtOnce(doc.Database()) && !rebuilding;
    EXPECT_TRUE(WaitIndexed(doc.Database()));
    *counts = CountsOf(doc.Database());
    return fromCache;
  };

  Counts opened;
  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_));
    ASSERT_EQ(logfile::FolderOf(doc.WorkingStoragePath()), temp.Path());  // rebuilt in the temp folder
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    opened = CountsOf(doc.Database());
  }
  EXPECT_TRUE(std::filesystem::exists(Path("capture.uvd")));
  EXPECT_TRUE(temp.Files().empty());
  Counts again;
  EXPECT_TRUE(openFromCache(log_, &again));
  EXPECT_EQ(again, opened);

  const std::string saved = Path("new.plg");
  Counts captured;
  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OnNewDocument());
    ComPtr<IStream> chunk = testutil::MemoryStreamOn(traffic_.data(), traffic_.size());
    ASSERT_EQ(doc.Recipient()->PutStream(chunk.Get()), S_OK);
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    captured = CountsOf(doc.Database());
    doc.AddDataChanged(1);
    ASSERT_TRUE(doc.Save(saved));
    EXPECT_TRUE(ui.asked.empty());
  }
  EXPECT_TRUE(std::filesystem::exists(Path("new.uvd")));
  EXPECT_TRUE(temp.Files().empty());
  EXPECT_TRUE(openFromCache(saved, &again));
  EXPECT_EQ(again, captured);
}

// A Save As of an opened log that ends without a log (cancelled in its progress, or onto a medium
// too small for the log) leaves nothing beside its target: the working data it had moved there
// goes back to the temp folder. The document keeps its data and saves elsewhere afterwards.
TEST_F(LogDocumentTest, SaveAsEndingWithoutALogLeavesNothingBesideItsTarget) {
  const Counts expected = OpenAndCount(log_);
  const auto cacheSize = std::filesystem::file_size(Path("capture.uvd"));
  const auto logSize = std::filesystem::file_size(log_);
  std::filesystem::remove(Path("capture.uvd"));  // the working data lies in the temp folder
  const std::string small = Path("small");
  std::filesystem::create_directories(small);
  // Room for the working data moved beside the target, not for the log as well.
  const std::string size = "size=" + std::to_string((cacheSize + logSize / 2) / 4096 * 4096);
  const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) == 0;
  const std::string mountError = mounted ? "" : std::strerror(errno);
  struct Unmount {
    std::string path;
    bool mounted;
    ~Unmount() {
      if (mounted) ::umount(path.c_str());
    }
  } unmount{small, mounted};

  struct Case {
    const char* name;
    std::string folder;
    bool cancel;
    UINT message;
  } cases[] = {{"cancelled", Path("roomy"), true, kIdsSaveCancelled}, {"full medium", small, false, kIdsDiskFull}};
  std::filesystem::create_directories(Path("roomy"));
  for (const Case& c : cases) {
    if (c.folder == small && !mounted) {
      std::cout << "[ SKIPPED  ] full medium: cannot mount a tmpfs (" << mountError << ")\n";
      continue;
    }
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(log_)) << c.name;
    ASSERT_TRUE(WaitIndexed(doc.Database())) << c.name;
    ui.cancelAfterFirst = c.cancel;
    EXPECT_FALSE(doc.Save(c.folder + "/target.plg")) << c.name;
    ASSERT_FALSE(ui.asked.empty()) << c.name;
    EXPECT_EQ(ui.asked[0], c.message) << c.name;  // the log's own write was reached
    if (c.message == kIdsDiskFull) {  // the question names the file that did not fit
      EXPECT_NE(ui.texts[0].find(c.folder + "/target.plg"), std::string::npos) << ui.texts[0];
    }
    EXPECT_TRUE(std::filesystem::is_empty(c.folder)) << c.name;
    EXPECT_EQ(logfile::FolderOf(doc.WorkingStoragePath()), dir_.Path() + "/tmp") << c.name;
    EXPECT_EQ(CountsOf(doc.Database()), expected) << c.name;
    ui.cancelAfterFirst = false;
    const std::string elsewhere = Path("elsewhere.plg");
    ASSERT_TRUE(doc.Save(elsewhere)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(Path("elsewhere.uvd"))) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(c.folder)) << c.name;
    doc.DeleteContents();
    EXPECT_EQ(OpenAndCount(elsewhere), expected) << c.name;
    std::filesystem::remove(elsewhere);
    std::filesystem::remove(Path("elsewhere.uvd"));
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(LogDocumentTest, NewDocumentTakesRecordsAndSaves) {
  FakeUi ui;
  Counts counts;
  const std::string saved = Path("new.plg");
  {
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.Kind(), kDocNew);
    ComPtr<IStream> chunk = testutil::MemoryStreamOn(traffic_.data(), traffic_.size());
    ASSERT_EQ(doc.Recipient()->PutStream(chunk.Get()), S_OK);
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    counts = CountsOf(doc.Database());
    doc.AddDataChanged(1);
    ASSERT_TRUE(doc.Save(saved));
    EXPECT_EQ(doc.Kind(), kDocFromFile);
  }
  const Bytes file = ReadFile(saved);
  ASSERT_EQ(file.size(), 32768 + traffic_.size());
  EXPECT_EQ(Bytes(file.begin() + 32768, file.end()), traffic_);
  bool fromCache = false;
  EXPECT_EQ(OpenAndCount(saved, &fromCache), counts);
  EXPECT_TRUE(fromCache);
  EXPECT_TRUE(TempFiles().empty());
}

// Closing without saving clears the modified flag (the framework does so on No): the cache
// beside the log is still written only while the database holds what the log file holds, so a
// change that was not saved never comes back with the log; an unsaved comment is no such change.
TEST_F(LogDocumentTest, CacheIsWrittenOnlyWhileTheDatabaseHoldsTheLog) {
  ComPtr<ITemporaryStreamManager> temps;
  ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, (dir_.Path() + "/tmp/").c_str(), 0, 0, &temps));
  SetTempStreamManager(temps.Get());
  const Counts original = OpenAndCount(log_);  // the cache exists
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, 21, 400);
  const Bytes more = w.Bytes();
  auto paste = [&](CPelmorDocCore& doc, bool appended) {
    ASSERT_TRUE(doc.SaveUndoPoint(appended));
    ASSERT_EQ(doc.PasteRecords(more.data(), more.size()), more.size());
    ASSERT_TRUE(WaitIndexed(doc.Database()));
  };
  struct Case {
    const char* name;
    std::function<void(CPelmorDocCore&)> change;  // on the opened log
    bool cacheKept;
  } cases[] = {
      {"records pasted", [&](CPelmorDocCore& doc) { paste(doc, false); }, false},
      {"a capture appended and not undone", [&](CPelmorDocCore& doc) { paste(doc, true); }, false},
      {"cleared", [&](CPelmorDocCore& doc) { ASSERT_TRUE(doc.ClearLogData()); }, false},
      {"pasted and undone", [&](CPelmorDocCore& doc) { paste(doc, false); ASSERT_TRUE(doc.Undo()); }, true},
      {"only the comment", [&](CPelmorDocCore& doc) { doc.SetCommentText("not saved"); }, true},
  };
  const std::string cache = Path("capture.uvd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(log_));
      ASSERT_EQ(doc.WorkingStoragePath(), cache);
      c.change(doc);
      EXPECT_EQ(doc.HoldsLogFile(), c.cacheKept);
      doc.SetModifiedFlag(false);  // No to the question whether to save
    }
    EXPECT_EQ(std::filesystem::exists(cache), c.cacheKept);
    bool fromCache = !c.cacheKept;
    EXPECT_EQ(OpenAndCount(log_, &fromCache), original);
    EXPECT_EQ(fromCache, c.cacheKept);
    EXPECT_TRUE(std::filesystem::exists(cache));  // made again at the close
    EXPECT_EQ(WorkingFilesLeft(), 0);
  }

  // A capture saved as a new log, then undone (the log empties) and closed without saving.
  const std::string kept = Path("kept.plg");
  Counts saved;
  {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OnNewDocument());
    paste(doc, false);
    saved = CountsOf(doc.Database());
    ASSERT_TRUE(doc.Save(kept));
    EXPECT_TRUE(doc.HoldsLogFile());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(CountsOf(doc.Database()), Counts{});
    EXPECT_FALSE(doc.HoldsLogFile());
    doc.SetModifiedFlag(false);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("kept.uvd")));
  EXPECT_EQ(OpenAndCount(kept), saved);
  EXPECT_EQ(WorkingFilesLeft(), 0);
  SetTempStreamManager(nullptr);
}

// A log saved, then its added records undone and saved again to the same file: the file holds
// what the document holds (a new file is written; a head rewritten over the old records would
// leave a log that no longer opens).
TEST_F(LogDocumentTest, SavingAgainAfterAnUndoWritesTheRecordsTheLogHolds) {
  ComPtr<ITemporaryStreamManager> temps;
  ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, (dir_.Path() + "/tmp/").c_str(), 0, 0, &temps));
  SetTempStreamManager(temps.Get());
  const Counts original = OpenAndCount(log_);
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, 23, 400);
  const Bytes more = w.Bytes();
  struct Case {
    const char* name;
    bool newLog;    // a new log (it empties at the undo), else the opened log
    bool appended;  // a capture appended, else records pasted
  } cases[] = {{"new log, capture", true, true}, {"new log, paste", true, false}, {"opened log, paste", false, false},
               {"opened log, capture", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.newLog ? Path("again.plg") : log_;
    Counts before;
    {
      FakeUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(c.newLog ? doc.OnNewDocument() : doc.OpenLog(log_));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      before = CountsOf(doc.Database());
      ASSERT_TRUE(doc.SaveUndoPoint(c.appended));
      ASSERT_EQ(doc.PasteRecords(more.data(), more.size()), more.size());
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      ASSERT_TRUE(doc.Save(path));
      ASSERT_TRUE(doc.Undo());
      EXPECT_TRUE(doc.IsModified());
      ASSERT_TRUE(doc.Save(path));
      EXPECT_TRUE(ui.asked.empty() || ui.asked == std::vector<UINT>{kIdsUndoAppended});
      EXPECT_FALSE(doc.IsModified());
    }
    EXPECT_EQ(ReadFile(path).size(), 32768 + (c.newLog ? 0 : traffic_.size()));
    FakeUi ui;
    {
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(path));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      EXPECT_EQ(CountsOf(doc.Database()), before);
    }
    EXPECT_TRUE(ui.asked.empty());
  }
  EXPECT_EQ(OpenAndCount(log_), original);
  SetTempStreamManager(nullptr);
}

// A cache is taken only when it holds every record of its log: one left with the log's key but
// fewer records (as an older program wrote at a close that discarded an undo) is rebuilt; bytes
// beyond it that are no whole record (a record cut short at the end) do not count.
TEST_F(LogDocumentTest, CacheWithFewerRecordsThanItsLogIsNotTaken) {
  const Counts full = OpenAndCount(log_);
  const GUID key = logfile::NewKey();
  // The first half of the records, cut at a record boundary.
  std::size_t cut = 0;
  for (;;) {
    std::uint32_t atom = 0, header = 0;
    ASSERT_TRUE(UsbDB::ParseAtomHeader(traffic_.data() + cut, traffic_.size() - cut, &atom, &header));
    if (cut + atom > traffic_.size() / 2) break;
    cut += atom;
  }
  const Bytes first(traffic_.begin(), traffic_.begin() + static_cast<std::ptrdiff_t>(cut));
  struct Case {
    const char* name;
    Bytes tail;
    bool taken;
  } cases[] = {
      {"whole records more", Bytes(traffic_.begin() + static_cast<std::ptrdiff_t>(cut), traffic_.end()), false},
      {"a record cut short", Bytes{0x05, 1, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("capture.uvd"));
    WriteFile(log_, BuildLog(logfile::LogMeta{}, first, key));
    const Counts part = OpenAndCount(log_);  // its cache, under the key
    Bytes data = first;
    data.insert(data.end(), c.tail.begin(), c.tail.end());
    WriteFile(log_, BuildLog(logfile::LogMeta{}, data, key));
    bool fromCache = !c.taken;
    EXPECT_EQ(OpenAndCount(log_, &fromCache), c.taken ? part : full);
    EXPECT_EQ(fromCache, c.taken);
  }
}

TEST_F(LogDocumentTest, UnreadableFileGivesOneMessageNamingIt) {
  const std::string bad = Path("bad.plg");
  WriteFile(bad, FixtureData(5000));
  FakeUi ui;
  CPelmorDocCore doc(&ui);
  EXPECT_FALSE(doc.OpenLog(bad));
  EXPECT_EQ(ui.asked, std::vector<UINT>{logfile::kIdsCannotOpen});
  EXPECT_EQ(ui.texts[0], "Cannot open " + bad);
  EXPECT_FALSE(std::filesystem::exists(Path("bad.uvd")));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(LogDocumentTest, UnusableTempFolderStopsNewAndOpen) {
  SetCaptureTempSettings(false, dir_.Path() + "/no-such-folder/");
  FakeUi ui;
  CPelmorDocCore doc(&ui);
  EXPECT_FALSE(doc.OnNewDocument());
  EXPECT_FALSE(doc.OpenLog(log_));
  EXPECT_EQ(ui.asked, (std::vector<UINT>{kIdsTempFolderUnusable, kIdsTempFolderUnusable}));
}

// A temp folder that takes the probe file but has no room for the working database: the log is
// not called damaged; the message names the folder and why.
TEST_F(LogDocumentTest, FullTempFolderIsToldAsSuchWhenALogOpens) {
  const std::string mountPoint = dir_.Path() + "/full";
  std::filesystem::create_directories(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mountPoint};
  {
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), block.size())) {
    }
  }
  SetCaptureTempSettings(false, mountPoint + "/");
  FakeUi ui;
  {
    CPelmorDocCore doc(&ui);
    EXPECT_FALSE(doc.OpenLog(log_));
  }
  ASSERT_EQ(ui.asked, (std::vector<UINT>{kIdsTempFolderUnusable}));
  EXPECT_NE(ui.texts[0].find(std::strerror(ENOSPC)), std::string::npos) << ui.texts[0];
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mountPoint), {}), 1);  // only the filler
}

TEST(LogDocumentTitleTest, CommentPartOfTheTitle) {
  FakeUi ui;
  CPelmorDocCore doc(&ui);
  doc.SetBaseTitle("capture.plg");
  EXPECT_EQ(doc.ComposeTitle(), "capture.plg");
  doc.SetCommentText(std::string(70, 'a'));
  EXPECT_EQ(doc.ComposeTitle(), "capture.plg : (" + std::string(61, 'a') + ")");
  // A two-byte character across the cut is kept whole: 62 bytes.
  doc.SetCommentText(std::string(60, 'a') + "\xC3\xA9" + "bbb");
  EXPECT_EQ(doc.ComposeTitle(), "capture.plg : (" + std::string(60, 'a') + "\xC3\xA9)");
  doc.SetCommentText("line\tone\r\ntwo");
  EXPECT_EQ(doc.ComposeTitle(), "capture.plg : (line one  two)");
  EXPECT_EQ(doc.Comment(), "line\tone\r\ntwo");
  doc.SetCommentText(std::string(2000, 'x'));
  EXPECT_EQ(doc.Comment().size(), 1024u);
  EXPECT_EQ(doc.DataChanged() & 2, 2u);
}

// The title takes the comment up to the first character that brings it past 60 bytes, that one
// included: 61 bytes of a longer plain text, a character across the 60th byte whole.
TEST(LogDocumentTitleTest, CommentIsCutAfterItsSixtiethByte) {
  const std::string e = "\xC3\xA9", yen = "\xEF\xBF\xA5";  // two and three bytes
  const struct {
    std::string comment, shown;
  } cases[] = {
      {std::string(59, 'a'), std::string(59, 'a')},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::string(61, 'a')},
      {std::string(70, 'a'), std::string(61, 'a')},
      {std::string(59, 'a') + e + "bc", std::string(59, 'a') + e},
      {std::string(58, 'a') + yen + "bc", std::string(58, 'a') + yen},
      {std::string(60, 'a') + yen, std::string(60, 'a') + yen},
      {std::string(20, 'a') + "\n" + std::string(50, 'b'), std::string(20, 'a') + " " + std::string(40, 'b')},
  };
  for (const auto& c : cases) {
    FakeUi ui;
    CPelmorDocCore doc(&ui);
    doc.SetBaseTitle("Pelmor1");
    doc.SetCommentText(c.comment);
    EXPECT_EQ(doc.ComposeTitle(), "Pelmor1 : (" + c.shown + ")") << c.comment.size() << " bytes";
  }
}

}  // namespace
