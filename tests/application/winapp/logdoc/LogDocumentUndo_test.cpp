#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/logview/export/ClipboardRecords.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"
#include "tests/support/capturegen/CaptureTraffic.h"

using namespace logtest;

namespace {

class ScriptedUi : public DocUi {
 public:
  DocAnswer Ask(UINT id, const std::string&, DocQuestion) override {
    asked.push_back(id);
    return answer;
  }
  void UpdateAllViews(int hint) override { hints.push_back(hint); }
  void UpdateViewsUndo(int hint, ViewUndoPart* part) override {
    hints.push_back(hint);
    if (hint == kHintUndoPoint && refuse) part->agree = false;
  }
  bool ViewsAgreeToClear() override {
    hints.push_back(kHintClear);
    return !refuseClear;
  }
  bool ViewStatusText(std::string* text) override {
    *text = "view text";
    return true;
  }
  std::vector<UINT> asked;
  std::vector<int> hints;
  DocAnswer answer = DocAnswer::Yes;
  bool refuse = false;
  bool refuseClear = false;
};


struct Counts {
  ULONG atoms = 0, packets = 0, items = 0;
  bool operator==(const Counts&) const = default;
};
Counts CountsOf(UsbDB::IUsbDataBase* db) {
  Counts c;
  db->GetAtomCount(&c.atoms);
  db->GetPacketCount(&c.packets);
  db->GetItemCount(&c.items);
  return c;
}

Bytes Traffic(std::uint64_t seed, std::size_t transactions) {
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, seed, transactions);
  return w.Bytes();
}

class UndoPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    UsbDB::RegisterUsbDataBaseClass();
    ComPtr<ITemporaryStreamManager> temps;
    ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, (dir_.Path() + "/tmp/").c_str(), 0, 0, &temps));
    SetTempStreamManager(temps.Get());
    ASSERT_TRUE(doc_.OnNewDocument());
  }
  void TearDown() override {
    doc_.DeleteContents();
    SetTempStreamManager(nullptr);
    SetCaptureTempSettings(true, "");
  }
  std::size_t Paste(const Bytes& b) { return doc_.PasteRecords(b.data(), b.size()); }
  // Pastes as the view does: an undo point, then chunks of whole records cut by the view's rule;
  // the number of chunks, 0 when one was refused.
  std::size_t PasteInChunks(const Bytes& records) {
    if (!doc_.SaveUndoPoint(false)) return 0;
    std::size_t done = 0, chunks = 0;
    while (done < records.size()) {
      const std::size_t chunk = logexport::NextPasteChunk(records.data() + done, records.size() - done);
      if (chunk == 0 || doc_.PasteRecords(records.data() + done, chunk) != chunk) return 0;
      done += chunk;
      ++chunks;
    }
    return chunks;
  }
  // Opens a log of `records` (without a cache), as a log whose capture stopped inside its last
  // record or a damaged log opened as far as it reads. The database's idle check, which would cut
  // that record once nothing came for a while, is off: the log ends inside it until the test
  // turns the check on again.
  bool OpenLogOf(const Bytes& records, const std::string& name) {
    const std::string path = dir_.Path() + "/" + name;
    WriteFile(path, BuildLog(logfile::LogMeta{}, records, logfile::NewKey()));
    doc_.DeleteContents();
    if (!doc_.OpenLog(path)) return false;
    doc_.Database()->SetIdleCheck(FALSE);
    return true;
  }
  // The database holds `records`, read back record by record: the atoms are those records, with
  // nothing in front, between or behind them, and every packet among them is made.
  void ExpectRecords(const Bytes& records) {
    UsbDB::IUsbDataBase* db = doc_.Database();
    ULONGLONG indexed = 0, length = 0;
    ULONG atoms = 0, packets = 0;
    db->GetIndexProgress(&indexed, &length);
    db->GetAtomCount(&atoms);
    db->GetPacketCount(&packets);
    EXPECT_EQ(indexed, records.size());
    EXPECT_EQ(length, records.size());
    EXPECT_EQ(atoms, AtomsOf(records));
    EXPECT_EQ(packets, PacketsOf(records));
    ComPtr<IStream> stored;
    ASSERT_EQ(db->GetAtomRangeStream(0, atoms, &stored), S_OK);
    EXPECT_TRUE(ReadAll(stored.Get()) == records);
  }

  testutil::ScratchFolder dir_;
  ScriptedUi ui_;
  CPelmorDocCore doc_{&ui_};
};

// A paste arrives in chunks of at most 512 KiB, each cut at an atom boundary.
TEST_F(UndoPasteTest, PasteInChunksIsStoredIntact) {
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, 3, 20000);
  const Bytes records = w.Bytes();
  ASSERT_GT(records.size(), 2u * 0x80000);
  std::vector<std::size_t> boundaries;
  for (const auto& a : w.Atoms()) boundaries.push_back(a.offset);
  boundaries.push_back(records.size());
  std::size_t start = 0, chunks = 0;
  while (start < records.size()) {
    // The last atom boundary at most 512 KiB after start.
    const std::size_t cut = *(std::upper_bound(boundaries.begin(), boundaries.end(), start + 0x80000) - 1);
    ASSERT_GT(cut, start);
    ASSERT_EQ(doc_.PasteRecords(records.data() + start, cut - start), cut - start);
    start = cut;
    ++chunks;
  }
  ASSERT_GE(chunks, 2u);
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(doc_.DataChanged() & 1, 1u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  ULONG atoms = 0;
  doc_.Database()->GetAtomCount(&atoms);
  ComPtr<IStream> stored;
  ASSERT_EQ(doc_.Database()->GetAtomRangeStream(0, atoms, &stored), S_OK);
  EXPECT_TRUE(ReadAll(stored.Get()) == records);
}

// Records pasted into a log that ends inside a record start behind its last whole record, wherever
// in the record (its header included) the log ends, pasted at once or once the index has reached
// that record: the log reads back as its whole records, then the pasted ones. Undoing the paste
// gives back the log's whole records.
TEST_F(UndoPasteTest, PasteIntoALogEndingInsideARecordStartsBehindItsLastWholeRecord) {
  struct Cut {
    std::size_t size;    // of the record the log ends inside
    std::size_t inside;  // bytes of it the log holds
  };
  const Cut cuts[] = {{4, 1},     {4, 3},     {6, 2},     {111, 1},  {111, 110},   {517, 1},
                      {517, 2},   {517, 341}, {517, 516}, {4097, 1}, {4097, 2048}, {4097, 4096}};
  const Bytes whole = Traffic(20, 300);
  const Bytes pasted = Traffic(21, 60);
  Bytes expected = whole;
  expected.insert(expected.end(), pasted.begin(), pasted.end());
  int logs = 0;
  for (const Cut& c : cuts) {
    for (const bool indexedToTheCut : {false, true}) {
      SCOPED_TRACE(testing::Message() << "record of " << c.size << " bytes, " << c.inside << " of them held"
                                      << (indexedToTheCut ? ", indexed up to it" : ", pasted at once"));
      const Bytes record = PacketRecord(c.size);
      ASSERT_EQ(record.size(), c.size);
      Bytes records = whole;
      records.insert(records.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.inside));
      ASSERT_TRUE(OpenLogOf(records, "cut" + std::to_string(logs++) + ".plg"));
      UsbDB::IUsbDataBase* db = doc_.Database();
      if (indexedToTheCut) {
        ASSERT_TRUE(WaitTaken(db, static_cast<ULONG>(AtomsOf(whole)), records.size()));
      }
      ULONGLONG indexed = 0, length = 0;
      db->GetIndexProgress(&indexed, &length);
      ASSERT_EQ(length, records.size());  // the log still ends inside the record
      // Checked from now on, a log that still ended inside a record once all is indexed would be
      // cut and read as far as it goes.
      db->SetIdleCheck(TRUE);

      ASSERT_EQ(PasteInChunks(pasted), 1u);
      ASSERT_TRUE(WaitIndexed(db));
      ExpectRecords(expected);

      ASSERT_TRUE(doc_.Undo());
      ASSERT_TRUE(WaitIndexed(db));
      ExpectRecords(whole);
    }
  }
}

// A paste of many chunks into a log that ends inside a record: the first chunk starts behind the
// last whole record, each later one behind the chunk before; saved, the log holds exactly those
// records, and undoing the paste gives back the log's whole records.
TEST_F(UndoPasteTest, PasteOfManyChunksIntoALogEndingInsideARecord) {
  const Bytes whole = Traffic(22, 500);
  const Bytes record = PacketRecord(517);
  Bytes records = whole;
  records.insert(records.end(), record.begin(), record.begin() + 200);
  ASSERT_TRUE(OpenLogOf(records, "cut.plg"));
  UsbDB::IUsbDataBase* db = doc_.Database();
  ASSERT_TRUE(WaitTaken(db, static_cast<ULONG>(AtomsOf(whole)), records.size()));
  db->SetIdleCheck(TRUE);
  const Bytes pasted = Traffic(23, 30000);
  ASSERT_GT(pasted.size(), 2u * logexport::kPasteChunk);

  ASSERT_GE(PasteInChunks(pasted), 3u);
  ASSERT_TRUE(WaitIndexed(db));
  Bytes expected = whole;
  expected.insert(expected.end(), pasted.begin(), pasted.end());
  ExpectRecords(expected);
  const std::string saved = dir_.Path() + "/pasted.plg";
  ASSERT_TRUE(doc_.Save(saved));
  logfile::ReadResult read;
  ASSERT_TRUE(logfile::ReadCurrentLogFile(saved, &read, {}));
  EXPECT_TRUE(ReadAll(read.atoms.Get()) == expected);
  EXPECT_EQ(read.meta.cutRecordAt, logfile::kNoCutRecord);

  ASSERT_TRUE(doc_.Undo());
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  ExpectRecords(whole);
}

TEST_F(UndoPasteTest, BrokenRecordsAreRefusedBeforeTheDatabase) {
  Bytes records = Traffic(4, 50);
  records.push_back(0x7F);  // a two-byte header without its second byte
  EXPECT_EQ(Paste(records), 0u);
  const Bytes cut(records.begin(), records.end() - 3);
  EXPECT_EQ(Paste(Bytes{0x05, 1, 2}), 0u);  // payload of 5 announced, 2 present
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_TRUE(doc_.Database()->HasReceivedData() == FALSE);
}

TEST_F(UndoPasteTest, PasteWhileCapturingAsksRetryCancel) {
  doc_.SetCaptureConnected(true);
  ui_.answer = DocAnswer::Cancel;
  EXPECT_EQ(Paste(Traffic(5, 10)), 0u);
  EXPECT_EQ(ui_.asked, std::vector<UINT>{kIdsPasteWhileCapturing});
  SetTempStreamManager(nullptr);
  doc_.SetCaptureConnected(false);
  EXPECT_EQ(Paste(Traffic(5, 10)), 0u);
  EXPECT_EQ(ui_.asked.back(), kIdsNoTempStream);
}

TEST_F(UndoPasteTest, UndoRestoresCountsMarksAndModifiedState) {
  ASSERT_GT(Paste(Traffic(6, 400)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  const Counts before = CountsOf(doc_.Database());
  doc_.SetModifiedFlag(false);
  EXPECT_FALSE(doc_.CanUndo());

  ASSERT_TRUE(doc_.SaveUndoPoint(false));
  EXPECT_TRUE(doc_.CanUndo());
  ASSERT_GT(Paste(Traffic(7, 400)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  const Counts after = CountsOf(doc_.Database());
  EXPECT_GT(after.items, before.items);
  doc_.Marks()->SetMark(0, before.items - 1, nullptr);  // on an item that stays
  doc_.Marks()->SetMark(1, before.items, nullptr);      // on a pasted item
  EXPECT_TRUE(doc_.IsModified());

  doc_.SetCaptureConnected(true);
  EXPECT_FALSE(doc_.CanUndo());
  doc_.SetCaptureConnected(false);
  ui_.hints.clear();
  ASSERT_TRUE(doc_.Undo());
  EXPECT_TRUE(ui_.asked.empty());  // a paste is undone without a question
  EXPECT_EQ(ui_.hints, (std::vector<int>{kHintLiveOff, kHintSuspend, kHintUndo, kHintResume, kHintLiveOn}));
  EXPECT_EQ(CountsOf(doc_.Database()), before);
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_FALSE(doc_.Marks()->IsMarkFree(0));
  EXPECT_TRUE(doc_.Marks()->IsMarkFree(1));
  EXPECT_FALSE(doc_.CanUndo());
}

TEST_F(UndoPasteTest, AppendedCaptureAsksAndNewestIsUndoneFirst) {
  ASSERT_GT(Paste(Traffic(8, 100)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  const Counts first = CountsOf(doc_.Database());
  ASSERT_TRUE(doc_.SaveUndoPoint(true));
  ASSERT_GT(Paste(Traffic(9, 100)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  const Counts second = CountsOf(doc_.Database());
  ASSERT_TRUE(doc_.SaveUndoPoint(true));
  ASSERT_GT(Paste(Traffic(10, 100)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));

  ui_.answer = DocAnswer::No;
  EXPECT_TRUE(doc_.Undo());  // declined: nothing undone
  EXPECT_EQ(doc_.UndoCount(), 2u);
  ui_.answer = DocAnswer::Yes;
  ASSERT_TRUE(doc_.Undo());
  EXPECT_EQ(CountsOf(doc_.Database()), second);
  ASSERT_TRUE(doc_.Undo());
  EXPECT_EQ(CountsOf(doc_.Database()), first);
  EXPECT_EQ(ui_.asked, (std::vector<UINT>{kIdsUndoAppended, kIdsUndoAppended, kIdsUndoAppended}));
}

TEST_F(UndoPasteTest, RefusingViewFailsThePointAndSavedDocumentsStayModifiedAfterUndo) {
  ui_.refuse = true;
  EXPECT_FALSE(doc_.SaveUndoPoint(false));
  EXPECT_EQ(doc_.UndoCount(), 0u);
  ui_.refuse = false;
  ASSERT_TRUE(doc_.SaveUndoPoint(false));
  ASSERT_GT(Paste(Traffic(11, 50)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  doc_.MarkUndoEntriesModified();  // what a save does
  doc_.SetModifiedFlag(false);
  ASSERT_TRUE(doc_.Undo());
  EXPECT_TRUE(doc_.IsModified());
}

TEST_F(UndoPasteTest, PendingStream) {
  EXPECT_TRUE(doc_.FlushPendingStream());
  const Bytes records = Traffic(12, 20);
  ComPtr<IStream> s = testutil::MemoryStreamOn(records.data(), records.size());
  doc_.SetPendingStream(s.Get());
  EXPECT_TRUE(doc_.FlushPendingStream());
  EXPECT_FALSE(doc_.PasteFailed());
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  ULONG atoms = 0;
  doc_.Database()->GetAtomCount(&atoms);
  EXPECT_GT(atoms, 0u);
}

TEST_F(UndoPasteTest, ClearLogDataEmptiesDataMarksAndUndo) {
  ASSERT_GT(Paste(Traffic(13, 200)), 0u);
  ASSERT_TRUE(WaitIndexed(doc_.Database()));
  ASSERT_TRUE(doc_.SaveUndoPoint(false));
  doc_.Marks()->SetMark(3, 1, nullptr);

  ui_.refuseClear = true;
  EXPECT_FALSE(doc_.ClearLogData());
  EXPECT_GT(CountsOf(doc_.Database()).atoms, 0u);
  EXPECT_EQ(doc_.Marks()->GetMarkCount(), 1);

  ui_.refuseClear = false;
  ui_.hints.clear();
  ASSERT_TRUE(doc_.ClearLogData());
  EXPECT_EQ(ui_.hints, (std::vector<int>{kHintLiveOff, kHintSuspend, kHintClear, kHintResume, kHintLiveOn}));
  EXPECT_EQ(CountsOf(doc_.Database()), Counts{});
  EXPECT_EQ(doc_.Marks()->GetMarkCount(), 0);
  EXPECT_EQ(doc_.UndoCount(), 0u);
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_EQ(doc_.DataChanged(), 0u);
}

// The backlog is shown from 512 KiB on and stays until it falls below 64 KiB; otherwise the
// database's progress or the view's text.
TEST_F(UndoPasteTest, StatusTextBacklogHysteresis) {
  std::uint32_t backlog = 0;
  bool running = true;
  doc_.SetCaptureStatusSource({[&] { return running; }, [&] { return backlog; }, "%1 %u%%", "Unit 100%s"});
  struct Step {
    std::uint32_t backlog;
    const char* text;
  } steps[] = {
      {0x7FFFF, "view text"},           {0x80000, "Unit 100%s 524288%"}, {0x10000, "Unit 100%s 65536%"},
      {0xFFFF, "view text"},            {0x7FFFF, "view text"},          {0x90000, "Unit 100%s 589824%"},
  };
  for (const Step& s : steps) {
    backlog = s.backlog;
    std::string text;
    ASSERT_TRUE(doc_.GetStatusText(&text));
    EXPECT_EQ(text, s.text) << s.backlog;
  }
  running = false;
  std::string text;
  ASSERT_TRUE(doc_.GetStatusText(&text));
  EXPECT_EQ(text, "view text");
}

}  // namespace
