// One log, one set of rows: a capture taken live and saved, then opened with its cache, rebuilt
// from the log (with the view following the rebuild or made after it, after a damaged cache, and
// with every core busy) gives the same view rows and the same CSV export every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logview/export/TextExport.h"
#include "application/winapp/usbdb/database/UsbDbQuantum.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/storage/storage.h"
#include "platform/win/tick.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CaptureTraffic.h"

using namespace logtest;

namespace {

// Answers every question with OK; notices posted from other threads wait for the test, which
// hands them to the document as its UI thread would.
class QuietUi : public DocUi {
 public:
  DocAnswer Ask(UINT, const std::string&, DocQuestion) override { return DocAnswer::Ok; }
  void PostNotification(int code) override {
    std::lock_guard hold(lock_);
    posted_.push_back(code);
  }
  std::vector<int> TakePosted() {
    std::lock_guard hold(lock_);
    return std::exchange(posted_, {});
  }

 private:
  std::mutex lock_;
  std::vector<int> posted_;
};

// The CSV lines of an export, each ended by CR LF as the file has them.
class CsvText : public logexport::TextOutX {
 public:
  bool Output(const char* characters, std::size_t length) override {
    text.append(characters, length);
    text += "\r\n";
    return true;
  }
  std::string text;
};

// What a way of making the index showed: the view rows and the CSV export of the whole log.
struct Shown {
  std::vector<UsbDB::ViewRowRecord> rows;
  std::string csv;
};

// A view database as the log view makes it over `db` (no display filter, repeated NAKs folded).
// Following, its job runs on the shared job thread beside the packet database's from the start,
// as in the program; otherwise the test makes the rows itself.
class View {
 public:
  View(UsbDB::IUsbDataBase* db, bool follow) : db_(db) {
    using namespace UsbDB;
    RegisterUsbViewDatabaseClass();
    EXPECT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                     0, &storage_));
    EXPECT_TRUE(CreateUsbViewDatabase(&view_));
    EXPECT_EQ(S_OK, view_->Open(db, storage_.Get(), nullptr));
    ComPtr<IUsbItemFilter> filter;
    EXPECT_TRUE(CreateUsbItemNoFilter(&filter, db));
    view_->SetItemFilter(filter.Get());
    ComPtr<IUsbViewItemComposer> composer;
    EXPECT_EQ(S_OK, CreateComponentInstance(::CLSID_UsbViewItemComposer, nullptr, 1, IUsbViewItemComposer::iid,
                                            composer.PutVoid()));
    EXPECT_EQ(S_OK, composer->Init(db, TRUE));
    view_->SetComposer(composer.Get());
    if (follow) view_->Start(GetVDBQuantum(), &owner_);
  }
  ~View() {
    db_->SuspendJob(TRUE);  // no new-data notice meets the view while it closes
    view_->Close();
    db_->SuspendJob(FALSE);
  }

  // Once the packet database has indexed everything: the job stops, the rest of the rows are made
  // here (the last item, held back while it could still change, on a clock past its wait), and
  // the rows and the CSV export of the whole log are taken. False when the rows could not be made
  // (a database that found its cache damaged).
  bool Finish(Shown* shown) {
    view_->SuspendJob(TRUE);
    bool made = true;
    for (BOOL more = TRUE; more && made;) made = SUCCEEDED(view_->ExtendRows(200, &more));
    const std::uint32_t base = pelmor::win::GetTickCount() + UsbDB::kHoldLastItemMs + 1;
    const auto start = std::chrono::steady_clock::now();
    pelmor::win::SetTickSource([base, start] {
      return base + static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count());
    });
    for (BOOL more = TRUE; more && made;) made = SUCCEEDED(view_->ExtendRows(200, &more));
    pelmor::win::SetTickSource({});
    if (!made || !owner_.Failures().empty()) return false;
    ExportAs(shown);
    return true;
  }

 private:
  void ExportAs(Shown* shown) {
    shown->rows.resize(view_->GetRowCount());
    for (ULONG i = 0; i < shown->rows.size(); ++i) {
      ComPtr<UsbDB::IUsbViewItem> item;
      EXPECT_EQ(S_OK, view_->GetItem(i, &item, FALSE));
      if (item) item->GetRecord(&shown->rows[i]);
    }
    logexport::ExportContext ctx;
    ctx.db = db_;
    ctx.view = view_.Get();
    CsvText out;
    EXPECT_TRUE(logexport::WriteRowsAsCsv(ctx, out, logexport::WholeLog(view_.Get()), logexport::kCsvPlain));
    shown->csv = std::move(out.text);
  }

  UsbDB::IUsbDataBase* db_;
  // The view database holds its owner until it goes: the owner goes after it.
  testutil::RecordingSink owner_;
  ComPtr<IStorage> storage_;
  ComPtr<UsbDB::IUsbViewDatabase> view_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The fields a row keeps (its file form leaves out what its kind does not use).
bool SameRow(const UsbDB::ViewRowRecord& a, const UsbDB::ViewRowRecord& b) {
  if (a.itemNumber != b.itemNumber || a.kind != b.kind || a.first != b.first || a.busTime != b.busTime) return false;
  if (a.kind == UsbDB::kViewRowTransaction) return a.count == b.count;
  if (a.kind == UsbDB::kViewRowSof)
    return a.count == b.count && a.microframe == b.microframe && a.sofCount == b.sofCount;
  return true;
}

// Every way is compared with the first: the number of CSV lines and rows that differ (none), and
// the first of each for the message.
void ExpectSame(const Shown& expected, const Shown& got, const char* way) {
  SCOPED_TRACE(way);
  const auto a = Lines(expected.csv), b = Lines(got.csv);
  EXPECT_EQ(a.size(), b.size());
  std::size_t lines = 0;
  std::string first;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) continue;
    if (lines++ == 0) first = "line " + std::to_string(i) + ":\n  " + a[i] + "\n  " + b[i];
  }
  EXPECT_EQ(lines, 0u) << "CSV lines differ, the first at " << first;
  ASSERT_EQ(expected.rows.size(), got.rows.size());
  std::size_t rows = 0, firstRow = 0;
  for (std::size_t i = 0; i < got.rows.size(); ++i)
    if (!SameRow(expected.rows[i], got.rows[i]) && rows++ == 0) firstRow = i;
  EXPECT_EQ(rows, 0u) << "rows differ, the first is row " << firstRow << " (item "
                      << got.rows[firstRow].itemNumber << ", bus time " << expected.rows[firstRow].busTime << " and "
                      << got.rows[firstRow].busTime << ")";
}

// Busy loops on every core while it lives.
class Load {
 public:
  Load() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class RowsEveryWayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    UsbDB::RegisterUsbDataBaseClass();
  }
  void TearDown() override { SetCaptureTempSettings(true, ""); }
  std::string Path(const char* name) const { return dir_.Path() + "/" + name; }

  // A new document takes the records in pieces of varying sizes, as a capture feeds it, while the
  // view follows; then it is saved as `saved`.
  Shown Live(const Bytes& records, const std::string& saved) {
    QuietUi ui;
    CPelmorDocCore doc(&ui);
    EXPECT_TRUE(doc.OnNewDocument());
    Shown shown;
    {
      View view(doc.Database(), true);
      std::size_t at = 0, n = 0;
      for (std::size_t piece : capturegen::RandomChunkSizes(17, records.size(), 512 * 1024)) {
        ComPtr<IStream> chunk = testutil::MemoryStreamOn(records.data() + at, piece);
        EXPECT_EQ(doc.Recipient()->PutStream(chunk.Get()), S_OK);
        at += piece;
        if (++n % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_TRUE(logtest::WaitIndexed(doc.Database()));
      EXPECT_TRUE(view.Finish(&shown));
    }
    EXPECT_TRUE(ui.TakePosted().empty());
    doc.AddDataChanged(1);
    EXPECT_TRUE(doc.Save(saved));
    return shown;
  }

  // Opens the log; the view follows the database from the start, or is made once it is indexed.
  // A cache found damaged while the rows are made is set aside and the index made again from the
  // log, with a view of its own, as the log view does; `rebuilt` tells whether that happened.
  Shown Open(const std::string& path, bool follow = true, bool* rebuilt = nullptr) {
    QuietUi ui;
    CPelmorDocCore doc(&ui);
    EXPECT_TRUE(doc.OpenLog(path));
    if (rebuilt) *rebuilt = false;
    Shown shown;
    for (int round = 0; round < 2; ++round) {
      // A database that met the damage answers failures from then on.
      bool made = follow || logtest::WaitIndexed(doc.Database());
      {
        View view(doc.Database(), follow);
        made = made && logtest::WaitIndexed(doc.Database()) && view.Finish(&shown);
      }
      const std::vector<int> posted = ui.TakePosted();
      for (int code : posted) doc.OnDocNotification(code);
      if (std::find(posted.begin(), posted.end(), kNotifyIndexMismatch) == posted.end()) {
        EXPECT_TRUE(made);
        EXPECT_TRUE(posted.empty());
        return shown;
      }
      if (rebuilt) *rebuilt = true;
    }
    ADD_FAILURE() << "the index was made again twice";
    return shown;
  }

  // Generated bus traffic of both speeds (bus resets, time bases, frame jumps, CRC errors, folded
  // polls) of `transactions` transactions, taken live, saved and made again every other way.
  void EveryWay(std::size_t transactions) {
    capturegen::CaptureWriter w;
    capturegen::GenerateBusTraffic(w, 5, transactions);
    const std::string log = Path("capture.plg"), cache = Path("capture.uvd");

    const Shown live = Live(w.Bytes(), log);
    ASSERT_FALSE(live.rows.empty());
    ExpectSame(live, Open(log), "opened with the cache");
    std::filesystem::remove(cache);
    ExpectSame(live, Open(log), "rebuilt, the view following");
    std::filesystem::remove(cache);
    ExpectSame(live, Open(log, false), "rebuilt, the view made afterwards");
    {
      // Three bytes of the SOF runs' blocks changed: the open takes the cache, reading the rows
      // finds the damage and the index is made again.
      ComPtr<IStorage> root, sof;
      ComPtr<IStream> stream;
      ASSERT_EQ(S_OK, pelmor::storage::OpenDocfile(cache.c_str(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &root));
      ASSERT_EQ(S_OK, root->OpenStorage(u"Sof", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0, &sof));
      ASSERT_EQ(S_OK, sof->OpenStream(u"Stream", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &stream));
      const Bytes bytes = ReadAll(stream.Get());
      ASSERT_GT(bytes.size(), 1000u);
      for (std::size_t at : {bytes.size() / 5, bytes.size() / 2, bytes.size() - 100}) {
        const BYTE flipped = bytes[at] ^ 0x21;
        ASSERT_EQ(S_OK, stream->Seek(StreamOffset(at), STREAM_SEEK_SET, nullptr));
        ASSERT_EQ(S_OK, stream->Write(&flipped, 1, nullptr));
      }
      ASSERT_EQ(S_OK, root->Commit(0));
    }
    bool rebuilt = false;
    ExpectSame(live, Open(log, true, &rebuilt), "rebuilt after a damaged cache");
    EXPECT_TRUE(rebuilt);
    std::filesystem::remove(cache);
    {
      Load load;
      ExpectSame(live, Open(log), "rebuilt with every core busy");
    }
  }

  testutil::ScratchFolder dir_;
};

// A capture of a few blocks of runs and rows: the rows a view makes from blocks read back from the
// cache are those it made from the blocks the capture had in memory.
TEST_F(RowsEveryWayTest, EveryWayOfMakingTheIndexShowsTheSameRows) { EveryWay(20'000); }

// More runs, transactions and rows than the databases keep in memory: the rows of a rebuild are
// made from blocks written out and read back while a capture's come from memory.
TEST_F(RowsEveryWayTest, EveryWayOfMakingALargeIndexShowsTheSameRows) { EveryWay(200'000); }

}  // namespace
