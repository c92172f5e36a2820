#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logview/export/TextExport.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/viewdb/UsbViewRow.h"
#include "platform/storage/storage.h"
#include "platform/win/tick.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"

using namespace logtest;

namespace {

// Work for the UI thread is queued and run by the test, as the message loop would.
class QueueUi : public DocUi {
 public:
  DocAnswer Ask(UINT id, const std::string&, DocQuestion) override {
    asked.push_back(id);
    return answer;
  }
  void RunOnUiThread(std::function<void()> work) override {
    std::lock_guard g(m_);
    queue_.push_back(std::move(work));
    cv_.notify_all();
  }
  // Runs queued work until `done` holds (a condition, not a delay).
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      std::unique_lock lock(m_);
      if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }
  std::vector<UINT> asked;
  DocAnswer answer = DocAnswer::Yes;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};


struct Counts {
  ULONG atoms = 0, packets = 0, transactions = 0, sofs = 0, events = 0, items = 0;
  bool operator==(const Counts&) const = default;
};
Counts CountsOf(UsbDB::IUsbDataBase* db) {
  Counts c;
  db->GetAtomCount(&c.atoms);
  db->GetPacketCount(&c.packets);
  db->GetTransactionCount(&c.transactions);
  db->GetSofCount(&c.sofs);
  db->GetEventCount(&c.events);
  db->GetItemCount(&c.items);
  return c;
}

class ConverterDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    UsbDB::RegisterUsbDataBaseClass();
  }
  void TearDown() override { SetCaptureTempSettings(true, ""); }
  testutil::ScratchFolder dir_;
  MessageStrings strings_;
};

TEST_F(ConverterDocTest, FailingConverterShowsOneMessageAndClosingAsksNothing) {
  const std::string file = dir_.Path() + "/input.fail";
  WriteFile(file, Bytes(10, 1));
  QueueUi ui;
  {
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenConverted(file, PELMOR_FAILING_CONVERTER));
    ASSERT_TRUE(ui.RunUntil([&] { return doc.ConversionFailed(); }));
    EXPECT_FALSE(doc.Converting());
    EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsConversionFailed});
    bool proceed = true;
    EXPECT_TRUE(doc.PrepareSave(&proceed, true));  // closing: no question, nothing saved
    EXPECT_FALSE(proceed);
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    ULONG packets = 0;
    doc.Database()->GetPacketCount(&packets);
    EXPECT_EQ(packets, 3u);  // what was converted is kept
  }
  EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsConversionFailed});
}

// The converter of this test gives the document the whole file as its comment.
TEST_F(ConverterDocTest, CommentFromTheConverterIsCutToWholeCharactersWithinTheLimit) {
  const std::string e_acute = "\xC3\xA9";
  const struct {
    const char* what;
    std::string given;
    std::string kept;
  } cases[] = {
      {"1023 characters", std::string(1023, 'a'), std::string(1023, 'a')},
      {"1500 characters", std::string(1500, 'b'), std::string(1024, 'b')},
      {"a character across the limit", std::string(1023, 'c') + e_acute + "zz", std::string(1023, 'c')},
      {"a character ending at the limit", std::string(1022, 'd') + e_acute + "z", std::string(1022, 'd') + e_acute},
      {"a zero byte ends it", std::string("abc") + '\0' + "def", "abc"},
  };
  for (const auto& c : cases) {
    const std::string file = dir_.Path() + "/comment.fail";
    WriteFile(file, std::vector<std::uint8_t>(c.given.begin(), c.given.end()));
    QueueUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenConverted(file, PELMOR_FAILING_CONVERTER)) << c.what;
    EXPECT_EQ(doc.Comment(), c.kept) << c.what;
    EXPECT_FALSE(doc.IsModified()) << c.what;
    ASSERT_TRUE(ui.RunUntil([&] { return doc.ConversionFailed(); })) << c.what;
  }
}

TEST_F(ConverterDocTest, RefusedFileOrBadPluginGivesTheOpenMessage) {
  const std::string file = dir_.Path() + "/not-a-capture.dt";
  WriteFile(file, Bytes(100, 0x42));
  for (const std::string& plugin :
       {std::string(PELMOR_DT_CONVERTER), dir_.Path() + "/missing.so", std::string("libfileconv.so")}) {
    QueueUi ui;
    CPelmorDocCore doc(&ui);
    EXPECT_FALSE(doc.OpenConverted(file, plugin)) << plugin;
    EXPECT_EQ(ui.asked, std::vector<UINT>{logfile::kIdsCannotOpen}) << plugin;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() + "/tmp"));
}

TEST_F(ConverterDocTest, ClosingWhileConvertingAsksAndRefusesUntilFinished) {
  const std::string folder = PELMOR_CAPTURES_DIR;
  QueueUi ui;
  CPelmorDocCore doc(&ui);
  ASSERT_TRUE(doc.OpenConverted(folder + "/hs-flash-drive.dt", PELMOR_DT_CONVERTER));
  ui.answer = DocAnswer::Cancel;
  bool proceed = false;
  EXPECT_FALSE(doc.PrepareSave(&proceed, true));
  EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsSaveConverted});
  ui.answer = DocAnswer::No;
  EXPECT_TRUE(doc.PrepareSave(&proceed, true));
  EXPECT_FALSE(proceed);
  ASSERT_TRUE(ui.RunUntil([&] { return !doc.Converting(); }));
}

}  // namespace

namespace {

// A view database as the log view makes it over `db` with the display filter `settings`.
struct KeptRowsView {
  ComPtr<IStorage> storage;
  ComPtr<UsbDB::IUsbViewDatabase> view;

  KeptRowsView(UsbDB::IUsbDataBase* db, const ViewFilterSettings& settings) {
    using namespace UsbDB;
    RegisterUsbViewDatabaseClass();
    EXPECT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                     0, &storage));
    EXPECT_TRUE(CreateUsbViewDatabase(&view));
    EXPECT_EQ(S_OK, view->Open(db, storage.Get(), nullptr));
    ComPtr<IUsbItemFilter> filter;
    EXPECT_TRUE(settings.HideInNakTransaction ? CreateUsbItemFilter(&filter, db, settings)
                                              : CreateUsbItemNoFilter(&filter, db));
    view->SetItemFilter(filter.Get());
    ComPtr<IUsbViewItemComposer> composer;
    EXPECT_EQ(S_OK, CreateComponentInstance(::CLSID_UsbViewItemComposer, nullptr, 1, IUsbViewItemComposer::iid,
                                            composer.PutVoid()));
    EXPECT_EQ(S_OK, composer->Init(db, settings.ReduceRepeatingNak ? TRUE : FALSE));
    view->SetComposer(composer.Get());
  }
  ~KeptRowsView() { view->Close(); }
  UsbDB::UsbViewDatabase* Db() { return static_cast<UsbDB::UsbViewDatabase*>(view.Get()); }
  // The job's slices until it has nothing more to do; the rows then.
  std::vector<UsbDB::ViewRowRecord> Build() {
    for (BOOL more = TRUE; more;) EXPECT_TRUE(SUCCEEDED(view->ExtendRows(200, &more)));
    // A last transaction without its handshake gets its row after a wait; the clock skips it.
    const std::uint32_t base = pelmor::win::GetTickCount() + UsbDB::kHoldLastItemMs + 1;
    const auto start = std::chrono::steady_clock::now();
    pelmor::win::SetTickSource([base, start] {
      return base + static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count());
    });
    for (BOOL more = TRUE; more;) EXPECT_TRUE(SUCCEEDED(view->ExtendRows(200, &more)));
    pelmor::win::SetTickSource({});
    std::vector<UsbDB::ViewRowRecord> rows(view->GetRowCount());
    for (ULONG i = 0; i < rows.size(); ++i) {
      ComPtr<UsbDB::IUsbViewItem> item;
      EXPECT_EQ(S_OK, view->GetItem(i, &item, FALSE));
      if (item) item->GetRecord(&rows[i]);
    }
    return rows;
  }
};

// The rows as the view's file keeps them: a row made in memory may hold more in fields its kind
// does not use (a transaction row's SOF count and microframe), which the file form leaves out.
std::vector<UsbDB::ViewRowRecord> AsKept(const std::vector<UsbDB::ViewRowRecord>& rows) {
  std::vector<UsbDB::ViewRowRecord> kept;
  std::vector<UsbDB::ViewRowRecord> block(UsbDB::kViewRowsPerBlock);
  for (ULONG first = 0; first < rows.size(); first += UsbDB::kViewRowsPerBlock) {
    const ULONG n = std::min<ULONG>(UsbDB::kViewRowsPerBlock, ULONG(rows.size()) - first);
    ComPtr<IMemoryStream> code;
    EXPECT_TRUE(CreateMemoryStream(&code));
    BYTE header[UsbDB::kViewBlockHeaderSize] = {};
    ULONG size = 0, count = 0;
    EXPECT_EQ(S_OK, UsbDB::EncodeViewRows(rows.data() + first, n, header, code.Get(), &size));
    const LARGE_INTEGER zero{};
    code->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(S_OK, UsbDB::DecodeViewRows(code.Get(), size, header, first / UsbDB::kViewRowsPerBlock, block.data(), &count));
    kept.insert(kept.end(), block.begin(), block.begin() + count);
  }
  return kept;
}

bool SameRows(const std::vector<UsbDB::ViewRowRecord>& a, const std::vector<UsbDB::ViewRowRecord>& b) {
  const auto x = AsKept(a), y = AsKept(b);
  return x.size() == a.size() && x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(),
                    [](const auto& r, const auto& t) { return std::memcmp(&r, &t, sizeof r) == 0; });
}

}  // namespace

// Each shared capture saved as a log: the rows its view keeps beside the cache at a close are
// taken at the next open with the same display filter and are the rows made from scratch; with
// another filter, or from a document that is no longer as its file holds it, they are not.
TEST_F(ConverterDocTest, KeptRowsOfSharedCapturesAreTheRowsMadeAgain) {
  const std::string folder = PELMOR_CAPTURES_DIR;
  for (const char* name :
       {"hs-flash-drive.dt", "ls-mouse-enumeration.dt", "split-enumeration-through-hub.dt", "cdc-hid-badge.dt"}) {
    SCOPED_TRACE(name);
    const std::string saved = dir_.Path() + "/" + std::filesystem::path(name).stem().string() + ".plg";
    {
      QueueUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenConverted(folder + "/" + name, PELMOR_DT_CONVERTER));
      ASSERT_TRUE(ui.RunUntil([&] { return !doc.Converting(); }));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      EXPECT_TRUE(doc.KeptRowsStamp(ViewFilterSettings{}).empty());  // converted, not saved yet
      ASSERT_TRUE(doc.Save(saved));
    }
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(mode);
      ViewFilterSettings settings, other;
      settings.ReduceRepeatingNak = mode == 1;
      settings.HideInNakTransaction = mode == 2;
      other.ReduceRepeatingNak = mode != 1;
      std::vector<UsbDB::ViewRowRecord> made;
      {
        QueueUi ui;
        CPelmorDocCore doc(&ui);
        ASSERT_TRUE(doc.OpenLog(saved));
        ComPtr<IStorage> cache;
        ASSERT_EQ(S_OK, doc.Database()->GetStorage(&cache));
        const auto stamp = doc.KeptRowsStamp(settings);
        ASSERT_FALSE(stamp.empty());
        KeptRowsView view(doc.Database(), settings);
        // What the previous open kept was made with another filter.
        EXPECT_EQ(S_FALSE, view.Db()->RestoreState(cache.Get(), stamp));
        made = view.Build();
        ASSERT_FALSE(made.empty());
        ASSERT_EQ(S_OK, view.Db()->SaveState(cache.Get(), stamp));
      }
      QueueUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(saved));
      ComPtr<IStorage> cache;
      ASSERT_EQ(S_OK, doc.Database()->GetStorage(&cache));
      {
        KeptRowsView view(doc.Database(), other);
        EXPECT_EQ(S_FALSE, view.Db()->RestoreState(cache.Get(), doc.KeptRowsStamp(other)));
      }
      KeptRowsView view(doc.Database(), settings);
      ASSERT_EQ(S_OK, view.Db()->RestoreState(cache.Get(), doc.KeptRowsStamp(settings)));
      ULONG done = 0, total = 0;
      EXPECT_EQ(S_FALSE, view.view->GetProgress(&done, &total));  // "Ready" at once
      EXPECT_TRUE(SameRows(made, view.Build()));
      doc.SetModifiedFlag(true);
      EXPECT_TRUE(doc.KeptRowsStamp(settings).empty());
      doc.SetModifiedFlag(false);
    }
  }
}

namespace {

// The whole log as text with the details of every request, as the view gives it once its scan for
// devices has gone through every transaction: the scan goes to the last transaction first (or,
// with scanFirst false, starts over and is left to the export).
std::string WholeText(UsbDB::IUsbDataBase* db, bool scanFirst = true) {
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  EXPECT_EQ(S_OK, db->GetDeviceClassScanner(&scanner));
  ULONG n = 0;
  EXPECT_EQ(S_OK, db->GetTransactionCount(&n));
  if (!scanFirst && scanner) scanner->Reset();
  while (scanFirst && scanner && scanner->GetScannedCount() < n && SUCCEEDED(scanner->FindDevice(n, 0, 1000, nullptr))) {
  }
  EXPECT_EQ(scanner ? scanner->GetScannedCount() : 0, scanFirst ? n : 0);
  KeptRowsView view(db, ViewFilterSettings{});
  view.Build();
  logexport::ExportContext ctx;
  ctx.db = db;
  ctx.view = view.view.Get();
  ctx.triggerOfItem = [db](ULONG item) { return logexport::TriggerNumberOfItem(db, item); };
  std::FILE* f = std::tmpfile();
  if (!f) return {};
  {
    logexport::FileWriter out(f, 4096);
    EXPECT_TRUE(logexport::WriteRowsAsText(ctx, out, logexport::WholeLog(ctx.view), logexport::kDetailAll));
    EXPECT_TRUE(out.Flush());
  }
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

// Whether the details of a device descriptor give its product's name beside the string index
// ("iProduct ... |2(USB Optical Mouse)"): the device's strings were met.
bool NamesTheProduct(const std::string& text) {
  for (std::size_t at = text.find("iProduct"); at != std::string::npos; at = text.find("iProduct", at + 1)) {
    std::size_t i = text.find('|', at);
    if (i == std::string::npos) return false;
    while (++i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    }
    if (i < text.size() && text[i] == '(') return true;
  }
  return false;
}

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = a.rfind('\n', i) == std::string::npos ? 0 : a.rfind('\n', i) + 1;
  auto line = [from](const std::string& t) { return t.substr(from, t.find('\r', from) - from); };
  return "at byte " + std::to_string(i) + ":\n  " + line(a) + "\n  " + line(b);
}

// The shipped description, which decodes the requests as in the program, for a test's life.
struct ShippedDescription {
  ShippedDescription()
      : loaded(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                          DescParse::kRootDescriptionName)) {
    UsbDB::InstallDeviceClassScanner();
  }
  ~ShippedDescription() { DescParse::ReleaseDescription(); }
  const bool loaded;
};

}  // namespace

// An export made before the scan for devices has gone through the log (a large log just opened,
// the view's job still scanning) decodes every row and request as the export of the scanned log.
TEST_F(ConverterDocTest, ExportBeforeTheDeviceScanDecodesAsAfterIt) {
  ShippedDescription described;
  ASSERT_TRUE(described.loaded);
  for (const char* name : {"ls-mouse-enumeration.dt", "cdc-hid-badge.dt"}) {
    SCOPED_TRACE(name);
    QueueUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenConverted(std::string(PELMOR_CAPTURES_DIR) + "/" + name, PELMOR_DT_CONVERTER));
    ASSERT_TRUE(ui.RunUntil([&] { return !doc.Converting(); }));
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    const std::string early = WholeText(doc.Database(), false);
    const std::string scanned = WholeText(doc.Database());
    EXPECT_TRUE(early == scanned) << FirstDifference(scanned, early);
  }
}

// Each shared capture converts, saves as a log and reopens through the index written beside it:
// the same counts, and the same text (every row, the request details with the devices' strings)
// as the converted document and as the log rebuilt without its index, at every open.
TEST_F(ConverterDocTest, SharedCapturesConvertSaveAndReopenAsTheyDecode) {
  ShippedDescription described;
  ASSERT_TRUE(described.loaded);
  const std::string folder = PELMOR_CAPTURES_DIR;
  for (const char* name :
       {"hs-flash-drive.dt", "ls-mouse-enumeration.dt", "split-enumeration-through-hub.dt", "cdc-hid-badge.dt"}) {
    SCOPED_TRACE(name);
    const std::string saved = dir_.Path() + "/" + std::filesystem::path(name).stem().string() + ".plg";
    Counts converted;
    std::string text;
    {
      QueueUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenConverted(folder + "/" + name, PELMOR_DT_CONVERTER));
      EXPECT_EQ(doc.Kind(), kDocConverted);
      ASSERT_TRUE(ui.RunUntil([&] { return !doc.Converting(); }));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      converted = CountsOf(doc.Database());
      EXPECT_GT(converted.packets, 0u);
      text = WholeText(doc.Database());
      EXPECT_TRUE(NamesTheProduct(text));
      ASSERT_TRUE(doc.Save(saved));
      EXPECT_EQ(doc.Kind(), kDocFromFile);
      EXPECT_EQ(doc.WorkingStoragePath(), logfile::ReplaceExtension(saved, ".uvd"));
      EXPECT_TRUE(ui.asked.empty());
    }
    // Twice through the index: what one open reads from it, the next open reads again.
    for (int open = 0; open < 2; ++open) {
      SCOPED_TRACE(open);
      QueueUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenLog(saved));
      ULONGLONG indexed = 0, length = 0;
      EXPECT_EQ(doc.Database()->GetIndexProgress(&indexed, &length), S_FALSE);  // from the index
      EXPECT_EQ(CountsOf(doc.Database()), converted);
      const std::string reopened = WholeText(doc.Database());
      EXPECT_TRUE(reopened == text) << FirstDifference(text, reopened);
    }
    std::filesystem::remove(logfile::ReplaceExtension(saved, ".uvd"));
    QueueUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(saved));
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    const std::string rebuilt = WholeText(doc.Database());
    EXPECT_TRUE(rebuilt == text) << FirstDifference(text, rebuilt);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() + "/tmp"));
}
