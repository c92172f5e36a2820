// The log view in a real window over a real document: rows drawn, following the end while a
// capture grows, merged notices, failures of the view database.
#include "application/winapp/logview/LogView.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/docmdi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <set>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/capture/LogController.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogViewEvents.h"
#include "application/winapp/logview/LogViewJumps.h"
#include "application/winapp/render/RequestExpBtn.h"
#include "application/winapp/usbdb/records/JobList.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/logview/LogViewWindowFixture.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

namespace fs = std::filesystem;
using pelmor::test::PumpUntil;

// A small string table installed for one test.
class ScopedTexts : public pelmor::ui::ResourceModule {
 public:
  explicit ScopedTexts(std::map<UINT, std::string> texts)
      : texts_(std::move(texts)), before_(pelmor::ui::SetResourceModule(this)) {}
  ~ScopedTexts() override { pelmor::ui::SetResourceModule(before_); }
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage) const override {
    const auto found = texts_.find(id);
    return found == texts_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }

 private:
  std::map<UINT, std::string> texts_;
  const pelmor::ui::ResourceModule* before_;
};

class LogViewTest : public LogViewWindowFixture {
 protected:
  LogViewTest() : LogViewWindowFixture("logview-cases") {}

  // Loads a description with no devices in it, written to `dir`.
  static bool LoadEmptyDescription(testutil::ScratchFolder& dir) {
    dir.Write(DescParse::kRootDescriptionName, "");
    std::string catalog;
    if (!DescParse::MakeCatalogText(dir.Path(), {DescParse::kRootDescriptionName}, &catalog)) return false;
    dir.Write(DescParse::kCatalogFileName, catalog);
    return DescParse::LoadDescription(dir.Path(), DescParse::kLanguageDefault, DescParse::kRootDescriptionName);
  }

  // Queues more generated traffic and waits until the view shows every row of it.
  bool Feed(CPelmorView* view, std::size_t transactions) {
    capturegen::CaptureWriter w;
    capturegen::GenerateTransactionMix(w, ++seed_, transactions, true);
    const ULONG before = view->ViewDatabase()->GetRowCount();
    const int refreshes = view->RefreshCount();
    UsbDB::IUsbDataBase* db = doc_->Core().Database();
    db->SuspendJob(TRUE);  // the test queue is not safe across threads
    queue_->PushBytes(w.Bytes());
    db->SuspendJob(FALSE);
    notice_->QueueUpdated();
    const bool ok = PumpUntil([&] {
      ULONG done = 0, total = 0;
      return view->ViewDatabase()->GetProgress(&done, &total) != S_OK && view->ViewDatabase()->GetRowCount() > before &&
             view->RefreshCount() > refreshes;
    }, 10000);
    if (!ok) {
      ULONG done = 0, total = 0;
      const HRESULT hr = view->ViewDatabase()->GetProgress(&done, &total);
      ADD_FAILURE() << "rows " << before << " -> " << view->ViewDatabase()->GetRowCount() << ", progress " << hr << " "
                    << done << "/" << total << ", refreshes " << refreshes << " -> " << view->RefreshCount()
                    << ", queued " << queue_->QueuedBytes();
    }
    return ok;
  }

  // Queues more generated traffic and waits until the packet database holds all of it (the
  // view's rows are not waited for).
  bool PushToDatabase(std::size_t transactions) {
    capturegen::CaptureWriter w;
    capturegen::GenerateTransactionMix(w, ++seed_, transactions, true);
    UsbDB::IUsbDataBase* db = doc_->Core().Database();
    ULONG items = 0;
    db->GetItemCount(&items);
    db->SuspendJob(TRUE);
    queue_->PushBytes(w.Bytes());
    db->SuspendJob(FALSE);
    notice_->QueueUpdated();
    return PumpUntil([&] {
      ULONG n = 0;
      ULONGLONG done = 0, total = 0;
      db->GetItemCount(&n);
      return n > items && db->GetIndexProgress(&done, &total) != S_OK && queue_->QueuedBytes() == 0;
    });
  }

  bool ShowsLastRow(CPelmorView* view) {
    const ULONG n = view->ViewDatabase()->GetRowCount();
    return n > 0 && view->Pager().HasPage() && view->Pager().Page().bottom.row + 1 == n;
  }

  std::uint64_t seed_ = 20261213;
};

TEST_F(LogViewTest, FollowsTheEndUntilTheUserScrollsUpAndAgainAfterEnd) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 400));
  ASSERT_GT(view->ViewDatabase()->GetRowCount(), 100u);
  EXPECT_TRUE(PumpUntil([&] { return ShowsLastRow(view); }));
  ASSERT_TRUE(Feed(view, 400));
  EXPECT_TRUE(PumpUntil([&] { return ShowsLastRow(view); }));
  EXPECT_GT(view->Pager().Page().top.row, 0u);

  // The user scrolls up: new rows no longer move the page.
  view->OnVScroll(kPageUp, 0);
  const RowPosition top = view->Pager().Page().top;
  ASSERT_TRUE(Feed(view, 400));
  EXPECT_EQ(view->Pager().Page().top, top);
  EXPECT_FALSE(ShowsLastRow(view));

  // End: the page shows the last row and follows it again.
  view->OnKeyDown(WXK_END, false, false);
  EXPECT_TRUE(ShowsLastRow(view));
  ASSERT_TRUE(Feed(view, 400));
  EXPECT_TRUE(PumpUntil([&] { return ShowsLastRow(view); }));
  EXPECT_TRUE(messages_.empty());
}

// Rows that grow without a capture (a log being read, a converted file) stay at their first row;
// a capture attaching later is followed.
TEST_F(LogViewTest, ALogReadWithoutACaptureShowsItsFirstRow) {
  CPelmorView* view = NewCaptureView(false);
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 400));
  ASSERT_TRUE(Feed(view, 400));
  ASSERT_GT(view->ViewDatabase()->GetRowCount(), 100u);
  ASSERT_TRUE(view->Pager().HasPage());
  EXPECT_EQ(view->Pager().Page().top, (RowPosition{0, 0}));
  EXPECT_FALSE(ShowsLastRow(view));

  doc_->Core().SetCaptureConnected(true);
  ASSERT_TRUE(Feed(view, 400));
  EXPECT_TRUE(PumpUntil([&] { return ShowsLastRow(view); }));
}

// An undo point keeps the view's rows: undoing brings back the rows of then, drops a focus beyond
// them and cuts the selection to them.
TEST_F(LogViewTest, UndoBringsBackTheRowsOfTheUndoPoint) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 200));
  const ULONG then = view->ViewDatabase()->GetRowCount();
  ASSERT_TRUE(doc_->Core().SaveUndoPoint(false));
  ASSERT_TRUE(Feed(view, 200));
  const ULONG now = view->ViewDatabase()->GetRowCount();
  ASSERT_GT(now, then);
  view->Pager().SetFocusRow(now - 1);
  view->Pager().MutableSelection().AssignRange(then - 5, now - 1);

  // Edit > Undo (the toolkit's stock id) is the document's: off while the capture is attached.
  auto undoEnabled = [&] {
    wxUpdateUIEvent update(wxID_UNDO);
    return view->GetFrame()->ProcessWindowEvent(update) && update.GetEnabled();
  };
  EXPECT_FALSE(undoEnabled());
  doc_->Core().SetCaptureConnected(false);  // the capture stopped
  EXPECT_TRUE(undoEnabled());
  wxCommandEvent undo(wxEVT_MENU, wxID_UNDO);
  ASSERT_TRUE(view->GetFrame()->ProcessWindowEvent(undo));
  EXPECT_EQ(doc_->Core().UndoCount(), 0u);
  EXPECT_EQ(view->ViewDatabase()->GetRowCount(), then);
  EXPECT_EQ(view->Pager().Focus(), -1);
  EXPECT_TRUE(view->Pager().Selection().Equals(RowRangeSet().AssignRange(then - 5, then - 1)));
  EXPECT_TRUE(PumpUntil([&] { return ShowsLastRow(view); }));
  EXPECT_TRUE(messages_.empty());
}

// A view built again after the undo point has no rows of then: it starts over and builds them
// from the restored packet database.
TEST_F(LogViewTest, UndoAfterARebuildBuildsTheRowsAgain) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 200));
  const ULONG then = view->ViewDatabase()->GetRowCount();
  ASSERT_TRUE(doc_->Core().SaveUndoPoint(false));
  ASSERT_TRUE(Feed(view, 200));
  doc_->UpdateAllViews(1);  // the view database is made again
  ASSERT_TRUE(PumpUntil([&] { return view->ViewDatabase()->GetRowCount() > then; }));

  doc_->Core().SetCaptureConnected(false);  // the capture stopped
  ASSERT_TRUE(doc_->Core().Undo());
  EXPECT_TRUE(PumpUntil([&] {
    ULONG done = 0, total = 0;
    return view->ViewDatabase()->GetProgress(&done, &total) != S_OK && view->ViewDatabase()->GetRowCount() == then;
  }));
  EXPECT_EQ(view->ViewDatabase()->GetRowCount(), then);
}

// Clearing the log empties the view with it.
TEST_F(LogViewTest, ClearingTheLogEmptiesTheView) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 100));
  view->Pager().SetFocusRow(3);
  ASSERT_TRUE(doc_->Core().ClearLogData());
  EXPECT_EQ(view->ViewDatabase()->GetRowCount(), 0u);
  EXPECT_EQ(view->Pager().Focus(), -1);
  pelmor::test::PumpFor(100);
  EXPECT_FALSE(view->Pager().HasPage());
}

// Undo and clearing take rows away: the last search's hit and its cursor go with them, so the
// next search starts from the focus or the log's edge, not from a row that may no longer exist.
TEST_F(LogViewTest, UndoAndClearingForgetTheLastSearch) {
  const BYTE anyTransaction[5] = {0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::function<bool()> takeRowsAway;
  };
  const Case cases[] = {
      {"undo", [&] { return doc_->Core().Undo(); }},
      {"clear", [&] { return doc_->Core().ClearLogData(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPelmorView* view = NewCaptureView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(Feed(view, 100));
    ASSERT_TRUE(doc_->Core().SaveUndoPoint(false));
    ASSERT_TRUE(Feed(view, 100));
    // A hit among the rows that came after the undo point.
    const ULONG rows = view->ViewDatabase()->GetRowCount();
    view->Pager().SetFocusRow(rows - 1);
    ASSERT_TRUE(view->FindTransactionLike(false, anyTransaction, -1));
    ASSERT_TRUE(view->FindResult().HasCursor());
    ASSERT_NE(view->Hilight(), nullptr);

    doc_->Core().SetCaptureConnected(false);  // the capture stopped
    ASSERT_TRUE(c.takeRowsAway());
    EXPECT_FALSE(view->FindResult().HasCursor());
    EXPECT_EQ(view->Hilight(), nullptr);
    EXPECT_TRUE(view->Outline().Empty());
    DropQueue();
    manager_->CloseDocuments(true);
  }
}

// The rows live in a "kvv" file of the capture temp folder: a rebuild puts them in a new one
// and deletes the old; a rebuild that cannot make its file keeps the rows and the file it has.
TEST_F(LogViewTest, ARebuildReplacesTheRowsFileAndAFailedOneKeepsIt) {
  namespace fs = std::filesystem;
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 50));
  const std::string first = view->StoragePath();
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(TempFolder()).parent_path());
  EXPECT_EQ(fs::path(first).filename().string().substr(0, 3), "kvv");
  ASSERT_TRUE(fs::exists(first));

  ASSERT_TRUE(view->BuildViewDatabase());
  const std::string second = view->StoragePath();
  EXPECT_NE(second, first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));

  UsbDB::IUsbViewDatabase* rows = view->ViewDatabase();
  SetCaptureTempSettings(false, (folder_ / "gone").string() + "/");
  EXPECT_FALSE(view->BuildViewDatabase());
  SetCaptureTempSettings(false, TempFolder());
  EXPECT_EQ(view->ViewDatabase(), rows);
  EXPECT_EQ(view->StoragePath(), second);
  EXPECT_TRUE(fs::exists(second));
}

// A log opened while the top window is no multi-document frame (a dialog, or the main frame
// already gone) gets no view: the document is not made, and the next one opens as usual.
TEST_F(LogViewTest, NoViewWithoutAMultiDocumentTopWindow) {
  if (!Ready()) return;
  auto* plain = new wxFrame(nullptr, wxID_ANY, "not the main frame");
  wxTheApp->SetTopWindow(plain);
  EXPECT_EQ(manager_->CreateDocument("", wxDOC_NEW), nullptr);
  wxTheApp->SetTopWindow(frame_);
  plain->Destroy();
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_NE(NewCaptureView(), nullptr);
}

// A new log whose temp folder is gone: the document's message about the folder waits until the
// log's windows are gone (the application's document manager shows it then), and it is the only
// one, although the message box's own loop runs the view's queued calls meanwhile; nothing of the
// log stays behind.
TEST_F(LogViewTest, ANewLogInAGoneTempFolderSaysSoOnceAndLeavesNothing) {
  if (!Ready()) return;
  SetCaptureTempSettings(false, (folder_ / "gone").string() + "/");
  CPelmorDoc::SetAskHook([this](UINT id, const std::string&, DocQuestion) {
    messages_.push_back(id);
    wxTheApp->ProcessPendingEvents();  // as the box's loop does
    return std::optional<DocAnswer>(DocAnswer::Ok);
  });
  EXPECT_EQ(manager_->CreateDocument("", wxDOC_NEW), nullptr);
  EXPECT_TRUE(messages_.empty()) << "a message came up while the failed log had its windows";
  CPelmorDoc::ShowHeldMessages();
  EXPECT_EQ(messages_, std::vector<UINT>{kIdsTempFolderUnusable});
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_TRUE(PumpUntil([&] { return frame_->GetClientWindow()->GetChildren().empty(); })) << "the log's frame stays";
  EXPECT_EQ(messages_.size(), 1u);
}

// The program's end when its main loop stops with a log open: the floating windows go first (the
// find buttons among them), then the main frame with the log's window, and only then the
// documents with their views. No handler of the view reaches a window that is gone, and the view
// then closes without its window.
TEST_F(LogViewTest, TheWindowsGoBeforeTheOpenLogAndItsView) {
  if (!Ready()) return;
  CPelmorView* view = NewCaptureView(false);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->Window(), nullptr);
  DropQueue();
  std::vector<wxWindow*> floating;
  for (wxWindow* w : wxTopLevelWindows)
    if (w->GetParent() != nullptr) floating.push_back(w);
  ASSERT_FALSE(floating.empty()) << "the view made no floating window (its find buttons)";
  for (wxWindow* w : floating) w->Destroy();
  pelmor::test::PumpFor(50);
  frame_->Destroy();
  frame_ = nullptr;
  pelmor::test::PumpFor(50);
  ASSERT_EQ(manager_->GetDocumentsVector().size(), 1u);
  EXPECT_EQ(view->Window(), nullptr);
  manager_->CloseDocuments(true);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  delete manager_;
  manager_ = nullptr;
  CPelmorView::SetMessageHook({});
  CPelmorDoc::SetAskHook({});
  SetCaptureTempSettings(true, "");
}

// A failing clear of the view's rows refuses the clearing: the log keeps its items.
TEST_F(LogViewTest, AViewThatCannotClearItsRowsRefusesTheClearing) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 100));
  std::vector<std::string> reports;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& text) { reports.push_back(text); });
  ULONG items = 0;
  doc_->Core().Database()->GetItemCount(&items);
  view->ViewDatabase()->Close();  // its rows can no longer be cleared
  EXPECT_FALSE(doc_->Core().ClearLogData());
  pelmor::win::SetReporter(previous);
  ULONG after = 0;
  doc_->Core().Database()->GetItemCount(&after);
  EXPECT_EQ(after, items);
  EXPECT_EQ(reports.size(), 1u);
}

// A capture failure reported to the view stops the capture first, then shows its messages.
TEST_F(LogViewTest, ACaptureFailureStopsTheCaptureThenTellsWhy) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  std::vector<int> seen;  // -1 the stop command, else the messages
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent&) { seen.push_back(-1); },
               pelmor::ui::WxCommandId(kCmdStopCapture));
  std::string limitText;
  CPelmorView::SetMessageHook([&](UINT id, const std::string& text, long) {
    seen.push_back(static_cast<int>(id));
    if (id == kIdsCaptureSizeLimit) limitText = text;
    return true;
  });
  const ScopedTexts texts({{kIdsCaptureSizeLimit, "limit %d MB"}});
  const struct {
    std::uint32_t code, detail;
    std::vector<int> expected;
  } cases[] = {
      {1, 13, {-1, int(kIdsCaptureDeviceLost), int(kIdsCaptureStopped)}},
      {1, 0, {-1, int(kIdsViewDataError), int(kIdsCaptureStopped)}},
      {2, 0, {-1, int(kIdsCaptureSizeLimit), int(kIdsCaptureStopped)}},
      {3, 0, {-1, int(kIdsCaptureStorage)}},
      {4, 0, {-1, int(kIdsCaptureBuffer), int(kIdsCaptureStopped)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    seen.clear();
    std::thread capture([&] { view->PostCaptureErrorNotice({c.code, 64, "failed", c.detail}); });
    capture.join();
    PumpUntil([&] { return seen.size() >= c.expected.size(); }, 3000);
    pelmor::test::PumpFor(50);
    EXPECT_EQ(seen, c.expected);
  }
  // Other codes are ignored: behind them only the storage failure that follows shows.
  for (std::uint32_t code : {0u, 5u}) {
    SCOPED_TRACE(code);
    seen.clear();
    std::thread capture([&] {
      view->PostCaptureErrorNotice({code, 0, "failed", 13});
      view->PostCaptureErrorNotice({3, 0, "failed", 0});
    });
    capture.join();
    PumpUntil([&] { return seen.size() >= 2; }, 3000);
    pelmor::test::PumpFor(50);
    EXPECT_EQ(seen, (std::vector<int>{-1, int(kIdsCaptureStorage)}));
  }
  EXPECT_EQ(limitText, "limit 64 MB");  // the size limit the notice carries
}

// The jump to the first item a capture appended waits until its row is built, then shows that
// row at the top with the focus on it; the page no longer follows the end.
TEST_F(LogViewTest, AJumpToAnItemWaitsForItsRowAndThenShowsItAtTheTop) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 300));
  UsbDB::IUsbDataBase* db = doc_->Core().Database();
  ULONG items = 0;
  db->GetItemCount(&items);
  view->ViewDatabase()->SuspendJob(TRUE);
  ASSERT_TRUE(PushToDatabase(300));
  const ULONG target = items + 25;
  doc_->Core().OnDatabaseEvent(UsbDB::kUsbEventItemCount, target);
  ASSERT_TRUE(PumpUntil([&] { return view->Pager().JumpPending(); }));
  doc_->UpdateAllViews(kHintRefresh);  // the row is not there yet: the jump stays
  EXPECT_TRUE(view->Pager().JumpPending());

  view->ViewDatabase()->SuspendJob(FALSE);
  view->ViewDatabase()->PostJob(TRUE);
  ASSERT_TRUE(PumpUntil([&] { return !view->Pager().JumpPending(); }));
  std::uint32_t row = 0;
  ASSERT_EQ(view->Pager().FindRowOfItem(target, &row), 0);
  EXPECT_EQ(view->Pager().Focus(), row);
  EXPECT_EQ(view->Pager().Page().top, (RowPosition{row, 0}));
  PumpUntil([&] {
    ULONG done = 0, total = 0;
    return view->ViewDatabase()->GetProgress(&done, &total) != S_OK;
  });
  pelmor::test::PumpFor(100);
  EXPECT_EQ(view->Pager().Page().top, (RowPosition{row, 0}));
  EXPECT_FALSE(ShowsLastRow(view));

  // A scroll by the user gives up a jump that is still waiting.
  doc_->Core().OnDatabaseEvent(UsbDB::kUsbEventItemCount, 0xFFFFFF00u);
  ASSERT_TRUE(PumpUntil([&] { return view->Pager().JumpPending(); }));
  view->OnVScroll(kLineDown, 0);
  EXPECT_FALSE(view->Pager().JumpPending());
}

// With a description loaded, the view's job scans the control traffic of new rows until the
// scan has caught up with the database; without one it is never run.
TEST_F(LogViewTest, ThePrefetchJobScansControlTrafficOnlyWithADescription) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  UsbDB::IUsbDataBase* db = doc_->Core().Database();
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_EQ(db->GetDeviceClassScanner(&scanner), S_OK);
  ASSERT_TRUE(scanner);
  auto caughtUp = [&] {
    ULONG n = 0;
    return db->GetTransactionCount(&n) == S_OK && n > 0 && scanner->GetScannedCount() == n;
  };
  ASSERT_FALSE(DescParse::IsDescriptionLoaded());
  ASSERT_TRUE(Feed(view, 300));
  pelmor::test::PumpFor(200);
  EXPECT_FALSE(caughtUp());

  testutil::ScratchFolder dir("logview_desc");
  ASSERT_TRUE(LoadEmptyDescription(dir));
  EXPECT_TRUE(Feed(view, 3000));
  EXPECT_TRUE(PumpUntil(caughtUp, 10000));
  DescParse::ReleaseDescription();
}

// A job that notes its run; a gated one holds its thread until the gate opens (for at most 5 s).
class NoteRun final : public JobListEntry {
 public:
  explicit NoteRun(bool gated = false) : open_(!gated) {}
  int Run() override {
    for (int i = 0; i < 5000 && !open_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ran.store(true);
    return -1;
  }
  void Open() { open_.store(true); }
  std::atomic<bool> ran{false};

 private:
  std::atomic<bool> open_;
};

// A scanner that never catches up: every scan with a budget asks to be run again, so the view's
// prefetch job runs step after step. Once armed, the next step posts the gated job ahead of
// everything on its thread, shows that it runs and goes on until the test lets it go, and a while
// longer: the view lets go of its job meanwhile, and its thread is held after the step.
class EndlessScanner : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDeviceClassScanner2 {
 public:
  enum Phase { kFree, kArmed, kRunning, kLetGo };
  void* FindInterface(REFIID iid) {
    return InterfaceMap<EndlessScanner, UsbDB::IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  bool Setup(UsbDB::IUsbDataBase* const&) { return true; }
  HRESULT FindDevice(ULONG, BYTE, ULONG budgetMs, UsbDB::IUsbDevice**) override {
    if (!budgetMs) return E_FAIL;
    int armed = kArmed;
    if (phase.load() == kArmed) {
      gateJobs->Post(gate, kJobLevelCount - 1);
      phase.compare_exchange_strong(armed, kRunning);
      for (int i = 0; i < 10000 && phase.load() != kLetGo; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::yield();
    return UsbDB::kDeviceNotReached;
  }
  ULONG GetScannedCount() override { return 0; }
  HRESULT ListDevices(ULONG, std::bitset<128>* present) override {
    present->reset();
    return S_OK;
  }
  HRESULT Reset() override { return S_OK; }
  HRESULT AssignDevice(BYTE, UsbDB::IUsbDevice*) override { return E_NOTIMPL; }

  static bool Make(UsbDB::IUsbDataBase* database, int, UsbDB::IUsbDeviceClassScanner2** out) {
    EndlessScanner* s = nullptr;
    if (!RCObject2<EndlessScanner, UsbDB::IUsbDataBase*>::Create(&s, database)) return false;
    *out = s;
    return true;
  }

  static inline IJobListController* gateJobs = nullptr;  // set before arming, with `gate`
  static inline NoteRun* gate = nullptr;
  static inline std::atomic<int> phase{kFree};
};

// A view that closes while a step of its prefetch job runs on the job thread: the step's wish to
// run again is not granted, no step of the view's job runs after the close (the view is freed
// right after it).
TEST_F(LogViewTest, NoPrefetchStepRunsOnceTheViewHasClosed) {
  UsbDB::SetDeviceClassScannerMaker(&EndlessScanner::Make);
  testutil::ScratchFolder dir("logview_desc_release");
  ASSERT_TRUE(LoadEmptyDescription(dir));
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 50));
  ComPtr<IJobListController> jobs;  // the view's job thread
  ASSERT_TRUE(GetJobListController(4, -1, &jobs));
  NoteRun held(true);
  EndlessScanner::gateJobs = jobs.Get();
  EndlessScanner::gate = &held;
  EndlessScanner::phase.store(EndlessScanner::kArmed);
  ASSERT_TRUE(PumpUntil([] { return EndlessScanner::phase.load() == EndlessScanner::kRunning; }, 10000));
  EndlessScanner::phase.store(EndlessScanner::kLetGo);
  view->OnReleaseData();
  const unsigned closed = view->PrefetchStepCount();
  held.Open();
  // A job posted now at the lowest level runs after anything of the view still queued there.
  NoteRun last;
  jobs->Post(&last, 0);
  const bool ran = PumpUntil([&] { return last.ran.load(); }, 10000);
  jobs->Cancel(&last);
  jobs->Cancel(&held);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(held.ran.load());
  EXPECT_EQ(view->PrefetchStepCount(), closed);
  EndlessScanner::phase.store(EndlessScanner::kFree);
  DescParse::ReleaseDescription();
  UsbDB::InstallDeviceClassScanner();
}

wxImage Grab(wxWindow* canvas);

// A device-class scanner that finds its device only by scanning: before the scan the device
// decodes no endpoint data; a search with a budget scans every transaction at once, and from
// then on the device names the data of every IN transaction.
class ScanFirstScanner : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDeviceClassScanner2 {
 public:
  class Device : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDevice {
   public:
    void* FindInterface(REFIID iid) { return InterfaceMap<Device, UsbDB::IUsbDevice, IUnknown>::Find(this, iid); }
    HRESULT DecodeRequest(UsbDB::IEnum_DevwalkDataByte*, UsbDB::ITransactionWalker*, BSTR*,
                          UsbDB::IUsbSetupContentsTree**) override {
      return E_FAIL;
    }
    HRESULT DecodeSetup(UsbDB::IDataChunkEnumerator*, BSTR*, UsbDB::IUsbSetupContentsTree**) override { return E_FAIL; }
    HRESULT DecodeEndpointData(UsbDB::ITransactionWalker*, BYTE endpoint, BSTR* text,
                               UsbDB::IUsbSetupContentsTree**) override {
      if (!scanner->scanned_.load() || !(endpoint & 0x80)) return S_FALSE;
      if (text) *text = pelmor::AllocBstr("Frame");
      return S_OK;
    }
    bool GetEndpointDesc(ULONG, BYTE, IEndpointDesc**) override { return false; }
    HRESULT BuildInfoTree(ULONG, BYTE, std::uintptr_t, UsbDB::IUsbSetupTreeNode**) override { return E_NOTIMPL; }
    std::int32_t GetSpeed() override { return 2; }
    bool SetSpeedAndEndpointType(std::int32_t, BYTE, std::int32_t) override { return true; }
    ScanFirstScanner* scanner = nullptr;  // the scanner holds the device
  };

  void* FindInterface(REFIID iid) {
    return InterfaceMap<ScanFirstScanner, UsbDB::IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  bool Setup(UsbDB::IUsbDataBase* const& database) {
    database_ = database;
    Device* d = nullptr;
    if (!RCObject2<Device>::Create(&d)) return false;
    d->scanner = this;
    device_ = ComPtr<Device>::Attach(d);
    return true;
  }
  HRESULT FindDevice(ULONG, BYTE, ULONG budgetMs, UsbDB::IUsbDevice** out) override {
    if (budgetMs) {
      ULONG n = 0;
      database_->GetTransactionCount(&n);
      scanned_.store(n);
    }
    if (out) {
      *out = device_.Get();
      (*out)->AddRef();
    }
    return S_OK;
  }
  ULONG GetScannedCount() override { return scanned_.load(); }
  HRESULT ListDevices(ULONG, std::bitset<128>* present) override {
    present->reset();
    return S_OK;
  }
  HRESULT Reset() override { return S_OK; }
  HRESULT AssignDevice(BYTE, UsbDB::IUsbDevice*) override { return E_NOTIMPL; }

  static bool Make(UsbDB::IUsbDataBase* database, int, UsbDB::IUsbDeviceClassScanner2** out) {
    ScanFirstScanner* s = nullptr;
    if (!RCObject2<ScanFirstScanner, UsbDB::IUsbDataBase*>::Create(&s, database)) return false;
    *out = s;
    return true;
  }

 private:
  UsbDB::IUsbDataBase* database_ = nullptr;  // the database holds its scanner
  ComPtr<Device> device_;
  std::atomic<ULONG> scanned_{0};
};

// Rows whose data decodes only with a device that the scan finds get their request summary and
// expand button when the scan gets there, even when the scan was run outside the view (a copy
// of the rows, an export, a request lookup) and the rows did not change meanwhile.
TEST_F(LogViewTest, RowsGetTheirExpandButtonsOnceTheScanFindsTheirDevice) {
  UsbDB::SetDeviceClassScannerMaker(&ScanFirstScanner::Make);
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  UsbDB::IUsbDataBase* db = doc_->Core().Database();
  capturegen::CaptureWriter w;
  for (int i = 0; i < 12; ++i)
    w.Transaction(capturegen::kPidIn, 3, 1, 4 + i, capturegen::kPidData1, capturegen::kPidAck);
  db->SuspendJob(TRUE);
  queue_->PushBytes(w.Bytes());
  db->SuspendJob(FALSE);
  notice_->QueueUpdated();
  ASSERT_TRUE(PumpUntil([&] {
    ULONG done = 0, total = 0;
    return view->ViewDatabase()->GetProgress(&done, &total) != S_OK && view->ViewDatabase()->GetRowCount() == 12 &&
           ShowsLastRow(view) && view->ExpandButtons()->HasCurrentSet();
  }, 10000));
  ASSERT_EQ(view->Pager().Page().top.row, 0u);  // every row on the page
  auto buttons = [&] {
    int n = 0;
    for (int id = kFirstExpandButtonId; id <= kLastExpandButtonId; ++id)
      n += view->ExpandButtons()->FindButton(id, nullptr, nullptr) ? 1 : 0;
    return n;
  };
  pelmor::test::PumpFor(100);
  EXPECT_EQ(buttons(), 0);

  // The whole capture scanned on this thread, as a copy of every row does.
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_EQ(db->GetDeviceClassScanner(&scanner), S_OK);
  ASSERT_EQ(scanner->FindDevice(12, 0, 0xFFFFFFFF, nullptr), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return buttons() == 12; }, 5000)) << buttons() << " buttons";
  // And each button is on the screen: its box has dark pixels where the window's background
  // has none.
  const wxImage shot = Grab(view->Window()->Canvas());
  for (int id = kFirstExpandButtonId; id <= kLastExpandButtonId; ++id) {
    ImageRect r{};
    if (!view->ExpandButtons()->FindButton(id, nullptr, &r)) continue;
    int dark = 0;
    for (int y = std::max(r.top, 0); y <= r.bottom && y < shot.GetHeight(); ++y)
      for (int x = std::max(r.left, 0); x <= r.right && x < shot.GetWidth(); ++x)
        dark += shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 200 ? 1 : 0;
    EXPECT_GT(dark, 0) << "button " << id << " at " << r.left << "," << r.top;
  }
  UsbDB::InstallDeviceClassScanner();
}

// A scanner whose scan is behind the rows: address 3 has a device (speed 2) so far, every other
// address is unknown.
class BehindScanner : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDeviceClassScanner2 {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<BehindScanner, UsbDB::IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  bool Setup(UsbDB::IUsbDataBase* const& database) {
    UsbDB::IUsbDeviceClassScanner2* inner = nullptr;
    if (!ScanFirstScanner::Make(database, 0, &inner)) return false;
    inner_ = ComPtr<UsbDB::IUsbDeviceClassScanner2>::Attach(inner);
    return true;
  }
  HRESULT FindDevice(ULONG t, BYTE address, ULONG, UsbDB::IUsbDevice** out) override {
    if (address != 3) return E_FAIL;
    if (out && inner_->FindDevice(t, address, 0, out) != S_OK) return E_FAIL;
    return UsbDB::kDeviceNotReached;
  }
  ULONG GetScannedCount() override { return 0; }
  HRESULT ListDevices(ULONG, std::bitset<128>* present) override {
    present->reset().set(3);
    return S_OK;
  }
  HRESULT Reset() override { return S_OK; }
  HRESULT AssignDevice(BYTE, UsbDB::IUsbDevice*) override { return E_NOTIMPL; }

  static bool Make(UsbDB::IUsbDataBase* database, int, UsbDB::IUsbDeviceClassScanner2** out) {
    BehindScanner* s = nullptr;
    if (!RCObject2<BehindScanner, UsbDB::IUsbDataBase*>::Create(&s, database)) return false;
    *out = s;
    return true;
  }

 private:
  ComPtr<UsbDB::IUsbDeviceClassScanner2> inner_;
};

// The class-setting dialog's speed question: the view answers with the speed of the device the
// address has so far while the scan is behind, and -1 for an address without a device.
TEST_F(LogViewTest, SpeedQueryAnswersWhileTheScanIsBehind) {
  UsbDB::SetDeviceClassScannerMaker(&BehindScanner::Make);
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  DeviceSpeedEvent known(3);
  view->ProcessEvent(known);
  EXPECT_EQ(known.speed, 2);
  DeviceSpeedEvent unknown(4);
  view->ProcessEvent(unknown);
  EXPECT_EQ(unknown.speed, -1);
  UsbDB::InstallDeviceClassScanner();
}

// Clicks of the side bar reach the view: a click on a mark's marker moves the focus to its row
// (shown already, so the page stays); a double click selects from the focus to the mark; a click
// beside every marker does nothing.
TEST_F(LogViewTest, SideBarClicksJumpToMarksAndSelectUpToThem) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 500));
  view->OnKeyDown(WXK_HOME, false, false);
  ASSERT_EQ(view->Pager().Page().top, (RowPosition{0, 0}));
  const std::uint32_t low = view->Pager().Page().bottom.row - 1;
  ASSERT_GT(low, 10u);
  UsbDB::IUsbViewDatabase* rows = view->ViewDatabase();
  auto itemOf = [rows](ULONG row) {
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord r{};
    if (SUCCEEDED(rows->GetItem(row, &item, TRUE))) item->GetRecord(&r);
    return r.itemNumber;
  };
  ASSERT_EQ(doc_->Core().Marks()->SetMark(4, itemOf(2), nullptr), S_OK);
  ASSERT_EQ(doc_->Core().Marks()->SetMark(6, itemOf(low), nullptr), S_OK);
  auto* frame = dynamic_cast<CChildFrame*>(view->GetFrame());
  ASSERT_TRUE(frame);
  CVerticalBar& bar = frame->SideBar();
  ASSERT_TRUE(PumpUntil([&] { return bar.Entries().size() == 2; }));
  bar.SetTickSource([] { return 1000u; });
  const wxPoint atLow(5, bar.Entries()[1].y), atTwo(5, bar.Entries()[0].y);
  auto click = [&](wxPoint p) {
    bar.OnPress(p);
    bar.OnRelease(p);
    bar.OnTimer(CVerticalBar::kClickTimer);
  };

  click(wxPoint(5, (atTwo.y + atLow.y) / 2));  // between the markers: no mark there
  EXPECT_EQ(view->Pager().Focus(), 0);

  click(atLow);
  EXPECT_EQ(view->Pager().Focus(), low);
  EXPECT_EQ(view->Pager().Page().top, (RowPosition{0, 0}));  // already shown: the page stays
  auto cursor = std::find_if(view->SideMarkers().begin(), view->SideMarkers().end(),
                             [](const SideMarker& m) { return m.id == 6; });
  ASSERT_NE(cursor, view->SideMarkers().end());
  EXPECT_EQ(cursor->style, 2);  // the mark under the cursor

  // Mark 4's row is still on the page: a double click selects from the focus up to it.
  view->OnKeyDown(WXK_HOME, false, false);
  click(atLow);
  ASSERT_EQ(bar.Entries().size(), 2u);
  bar.OnDoubleClick(wxPoint(5, bar.Entries()[0].y));
  EXPECT_EQ(view->Pager().Focus(), low);
  EXPECT_TRUE(view->Pager().Selection().Equals(RowRangeSet().AssignRange(2, low)));
}

// While the view still builds rows its progress is the status text of the main window; once
// every row is built the idle text comes back.
TEST_F(LogViewTest, TheStatusBarShowsTheProgressOfTheRows) {
  const ScopedTexts texts({{kIdsViewProgress, "Rows %d %%"}, {kIdsIdleMessage, "Ready"}});
  frame_->CreateStatusBar();
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 50));
  EXPECT_TRUE(PumpUntil([&] { return frame_->GetStatusBar()->GetStatusText(0) == "Ready"; }));

  // The rows stop being built while the packet database takes more.
  view->ViewDatabase()->SuspendJob(TRUE);
  ASSERT_TRUE(PushToDatabase(300));
  ULONG done = 0, total = 0;
  ASSERT_EQ(view->ViewDatabase()->GetProgress(&done, &total), S_OK);
  doc_->UpdateAllViews(kHintRefresh);
  // The packet database may still be adding items, so only the form of the text is fixed.
  const std::string shown = frame_->GetStatusBar()->GetStatusText(0).utf8_string();
  int percent = -1;
  char rest = 0;
  EXPECT_EQ(std::sscanf(shown.c_str(), "Rows %d %c", &percent, &rest), 2) << shown;
  EXPECT_EQ(rest, '%') << shown;
  EXPECT_GE(percent, 0);
  EXPECT_LT(percent, 100);

  view->ViewDatabase()->SuspendJob(FALSE);
  view->ViewDatabase()->PostJob(TRUE);
  EXPECT_TRUE(PumpUntil([&] { return frame_->GetStatusBar()->GetStatusText(0) == "Ready"; }));
}

TEST_F(LogViewTest, ABurstOfNoticesRefreshesOnceAndAStoppedListIsNotLost) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 50));
  pelmor::test::PumpFor(100);
  const int before = view->RefreshCount();
  // The view database's job raises notices on its own thread; the window sees them later.
  std::thread job([view] {
    for (int i = 0; i < 100; ++i) view->Notices().Raise(kUsbEventNewData);
  });
  job.join();
  PumpUntil([&] { return view->RefreshCount() > before; }, 3000);
  pelmor::test::PumpFor(100);
  EXPECT_EQ(view->RefreshCount(), before + 1);

  // A stop among new rows is told once; the rows built so far stay on show and are refreshed.
  const int beforeStop = view->RefreshCount();
  std::thread job2([view] {
    for (int i = 0; i < 20; ++i) view->Notices().Raise(kUsbEventNewData);
    view->Notices().Raise(kUsbEventInputStopped);
    view->Notices().Raise(kUsbEventNewData);
  });
  job2.join();
  PumpUntil([&] { return !messages_.empty(); }, 3000);
  pelmor::test::PumpFor(100);
  EXPECT_EQ(messages_, std::vector<UINT>{kIdsViewDataError});
  EXPECT_FALSE(view->IsDisabled());
  EXPECT_EQ(view->RefreshCount(), beforeStop + 1);
  EXPECT_TRUE(view->Pager().HasPage());
}

TEST_F(LogViewTest, AFailingViewDatabaseDisablesTheViewWithOneMessage) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 50));
  // The view database reports its failures from its job thread, twice here.
  const pelmor::ui::HWND window = pelmor::ui::GetWindowHandle(view->Window());
  std::thread job([window] {
    const UINT error = pelmor::ui::RegisterWindowMessage("_KT_ViewDataBase_Notification_Error_");
    pelmor::ui::PostMessage(window, error, static_cast<WPARAM>(kUsbFailureMediumFull), 0);
    pelmor::ui::PostMessage(window, error, static_cast<WPARAM>(kUsbFailure), 0);
  });
  job.join();
  PumpUntil([&] { return messages_.size() >= 1; }, 3000);
  pelmor::test::PumpFor(100);
  EXPECT_TRUE(view->IsDisabled());
  EXPECT_EQ(messages_, std::vector<UINT>{kIdsViewMediumFull});
  // A disabled view ignores new rows.
  const int refreshes = view->RefreshCount();
  view->OnNewRows();
  EXPECT_EQ(view->RefreshCount(), refreshes);
}

TEST_F(LogViewTest, AnImageBuilderFailureAnsweredNoIsNotAskedAgain) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  CPelmorView::SetMessageHook([&](UINT id, const std::string&, long) {
    messages_.push_back(id);
    return false;  // No
  });
  const pelmor::ui::HWND window = pelmor::ui::GetWindowHandle(view->Window());
  const UINT failed = pelmor::ui::RegisterWindowMessage("_KT_ImageBuilder_Notification_Error_");
  auto fail = [&] {
    std::thread job([&] { pelmor::ui::PostMessage(window, failed, 0, 0); });
    job.join();
  };
  fail();  // asked, No: told the rows stay as they are
  PumpUntil([&] { return messages_.size() >= 2; });
  EXPECT_EQ(messages_, (std::vector<UINT>{kIdsBuilderFailed, kIdsBuilderStays}));
  fail();  // silent after No
  pelmor::test::PumpFor(200);
  EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(LogViewTest, ColumnWidthsComeFromTheProfileAndGoBackOnlyAfterAChange) {
  pelmor::win::WriteProfileInt(kColumnSection, "info", 10);
  pelmor::win::WriteProfileInt(kColumnSection, "data", 6000);
  pelmor::win::WriteProfileInt(kColumnSection, "addr", 33);
  // Too narrow to grab (a column dragged away before): back at the default.
  pelmor::win::WriteProfileInt(kColumnSection, "handshake", 0);
  pelmor::win::WriteProfileInt(kColumnSection, "token", 15);
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->ColumnWidths()[5], 72);
  EXPECT_EQ(view->ColumnWidths()[1], 85);
  EXPECT_EQ(view->ColumnWidths()[7], 25);
  EXPECT_EQ(view->ColumnWidths()[4], 400);
  EXPECT_EQ(view->ColumnWidths()[2], 33);
  // Nothing changed: closing writes nothing back.
  EXPECT_TRUE(view->SaveColumnWidths());
  EXPECT_EQ(pelmor::win::GetProfileInt(kColumnSection, "data", -1), 6000);
  // The header shows the widths; dragging one of its columns changes the view's.
  auto* frame = dynamic_cast<CChildFrame*>(view->GetFrame());
  ASSERT_TRUE(frame);
  int shown[kColumnCount] = {};
  ASSERT_EQ(frame->HeaderBar().GetColumnWidths(kColumnCount, shown), kColumnCount);
  EXPECT_EQ(shown[2], 33);
  frame->HeaderBar().OnColumnResizing(4, 300);
  EXPECT_TRUE(PumpUntil([&] { return view->ColumnWidths()[4] == 300; }));
  EXPECT_TRUE(view->SaveColumnWidths());
  EXPECT_EQ(pelmor::win::GetProfileInt(kColumnSection, "data", -1), 300);
  EXPECT_EQ(pelmor::win::GetProfileInt(kColumnSection, "info", -1), 25);
}

TEST_F(LogViewTest, TriggerEventsGetSideBarMarkers) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  capturegen::CaptureWriter w;
  auto transaction = [&w](std::uint8_t address) {
    w.Token(0x69, address, 1);              // IN
    const std::uint8_t data[] = {1, 2, 3};
    w.Data(0xC3, data);                      // DATA0
    w.Handshake(0xD2);                       // ACK
  };
  transaction(1);
  transaction(2);
  const std::uint8_t value[] = {0x34, 0x12};
  w.Event(216, value);  // the trigger fired before the next item: the row of address 2 shows it
  transaction(3);
  transaction(4);
  const ULONG before = view->ViewDatabase()->GetRowCount();
  doc_->Core().Database()->SuspendJob(TRUE);
  queue_->PushBytes(w.Bytes());
  doc_->Core().Database()->SuspendJob(FALSE);
  notice_->QueueUpdated();
  ASSERT_TRUE(PumpUntil([&] { return view->ViewDatabase()->GetRowCount() >= before + 3 && ShowsLastRow(view); }));
  ASSERT_TRUE(PumpUntil([&] {
    return std::any_of(view->SideMarkers().begin(), view->SideMarkers().end(),
                       [](const SideMarker& m) { return m.id == 0x1234 + 100; });
  }));
  int events = 0;
  for (const SideMarker& m : view->SideMarkers())
    if (m.id >= 100) {
      ++events;
      EXPECT_EQ(m.style, 1);
    }
  EXPECT_EQ(events, 1);
}

// A trigger marker carries the text of the condition that fired, from the capture's trigger
// settings, into the side bar's tooltip; a value that names no condition in use gives no text.
TEST_F(LogViewTest, TriggerMarkersTellTheConditionThatFired) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  TriggerSettingRecord record{};
  TriggerConditionSlot& slot = record.slots[1];
  slot.inUse = 1;
  slot.UsePacketTrigger = 1;
  slot.SpecifyAddr = 1;
  slot.SpecificAddr = 3;
  LogDeviceInfo device;
  ASSERT_TRUE(CreateTriggerSettingContext(&record, &device.trigger));
  {
    ComPtr<IDocControllerFromLC> controller;
    ASSERT_TRUE(doc_->Core().GetCaptureController(&controller));
    ASSERT_TRUE(controller->SetLogDeviceEntry(&device));
  }
  capturegen::CaptureWriter w;
  auto transaction = [&w](std::uint8_t address) {
    w.Token(0x69, address, 1);  // IN
    const std::uint8_t data[] = {1, 2, 3};
    w.Data(0xC3, data);  // DATA0
    w.Handshake(0xD2);   // ACK
  };
  const std::uint8_t inUse[] = {1, 0}, unused[] = {2, 0};
  transaction(1);
  w.Event(216, inUse);
  transaction(2);
  transaction(3);
  w.Event(216, unused);
  transaction(4);
  transaction(5);
  doc_->Core().Database()->SuspendJob(TRUE);
  queue_->PushBytes(w.Bytes());
  doc_->Core().Database()->SuspendJob(FALSE);
  notice_->QueueUpdated();
  auto marker = [view](int id) -> const SideMarker* {
    for (const SideMarker& m : view->SideMarkers())
      if (m.id == id) return &m;
    return nullptr;
  };
  ASSERT_TRUE(PumpUntil([&] { return marker(101) && marker(102); }));
  const std::string expected = FormatTriggerComment(&record, 1);
  EXPECT_NE(expected.find("ADDR = 3"), std::string::npos);
  EXPECT_EQ(marker(101)->text, expected);
  EXPECT_EQ(marker(102)->text, "");
  // The frame's side bar shows the same text as the marker's tooltip.
  CChildFrame* frame = dynamic_cast<CChildFrame*>(view->GetFrame());
  ASSERT_TRUE(frame);
  const auto& entries = frame->SideBar().Entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.text == expected; }));
}

// What the canvas shows on the screen.
wxImage Grab(wxWindow* canvas) {
  canvas->Update();
  pelmor::test::PumpFor(30);
  const wxRect rect = canvas->GetScreenRect();
  wxBitmap shot(rect.width, rect.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC mem(shot);
    mem.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  return shot.ConvertToImage();
}

bool SameImage(const wxImage& a, const wxImage& b) {
  return a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

TEST_F(LogViewTest, AfterEveryScrollTheWindowEqualsAFreshPaint) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 3000));
  ASSERT_TRUE(PumpUntil([&] { return ShowsLastRow(view); }));
  view->OnKeyDown(WXK_HOME, false, false);
  wxWindow* canvas = view->Window()->Canvas();
  const struct {
    const char* what;
    int code;
    int thumb;
  } steps[] = {
      {"line down", kLineDown, 0}, {"line down", kLineDown, 0}, {"page down", kPageDown, 0},
      {"thumb down", kThumbTrack, 500}, {"line up", kLineUp, 0}, {"page up", kPageUp, 0},
      {"thumb up", kThumbTrack, 40}, {"page down", kPageDown, 0}, {"line up", kLineUp, 0},
  };
  RowPosition last = view->Pager().Page().top;
  for (const auto& step : steps) {
    view->OnVScroll(step.code, step.thumb);
    EXPECT_FALSE(view->Pager().Page().top == last) << step.what;
    last = view->Pager().Page().top;
    const wxImage scrolled = Grab(canvas);
    canvas->Refresh();
    const wxImage fresh = Grab(canvas);
    EXPECT_TRUE(SameImage(scrolled, fresh)) << step.what;
  }
  EXPECT_FALSE(pelmor::test::SaveScreenshot(view->GetFrame(), "logview-scrolled").empty());
}

TEST_F(LogViewTest, ASavedLogWithMarksOpensWithRowsAndSideBarMarkers) {
  const std::string saved = (folder_ / "marked.plg").string();
  {
    CPelmorView* view = NewCaptureView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(Feed(view, 500));
    UsbDB::IUsbViewDatabase* rows = view->ViewDatabase();
    auto itemOf = [rows](ULONG row) {
      ComPtr<UsbDB::IUsbViewItem> item;
      UsbDB::ViewRowRecord r{};
      if (SUCCEEDED(rows->GetItem(row, &item, TRUE))) item->GetRecord(&r);
      return r.itemNumber;
    };
    ComPtr<IStringEx> comment;
    ASSERT_TRUE(CreateStringEx(&comment, "first"));
    ASSERT_EQ(doc_->Core().Marks()->SetMark(2, itemOf(2), comment.Get()), S_OK);
    ASSERT_EQ(doc_->Core().Marks()->SetMark(7, itemOf(5), nullptr), S_OK);
    doc_->Core().SetCaptureConnected(false);  // the capture stopped
    ASSERT_TRUE(doc_->Core().Save(saved));
    // Left where the real program's screenshot run looks for saved logs.
    const fs::path shown = fs::path(PELMOR_TEST_TMP) / "logview";
    fs::create_directories(shown);
    fs::copy_file(saved, shown / "marked.plg", fs::copy_options::overwrite_existing);
    DropQueue();
    manager_->CloseDocuments(true);
  }
  auto* doc = dynamic_cast<CPelmorDoc*>(manager_->CreateDocument(wxString::FromUTF8(saved), wxDOC_SILENT));
  ASSERT_TRUE(doc);
  auto* view = dynamic_cast<CPelmorView*>(doc->GetFirstView());
  ASSERT_TRUE(view);
  ASSERT_TRUE(PumpUntil([&] {
    ULONG done = 0, total = 0;
    return view->ViewDatabase() && view->ViewDatabase()->GetProgress(&done, &total) != S_OK &&
           view->ViewDatabase()->GetRowCount() > 100;
  }, 10000));
  // A saved log opens at its first row.
  EXPECT_EQ(view->Pager().Page().top, (RowPosition{0, 0}));
  EXPECT_FALSE(ShowsLastRow(view));
  view->OnKeyDown(WXK_HOME, false, false);
  // One marker a mark, in the middle of its row, with its comment (the marks are mapped to rows
  // again at most twice a second while rows arrive).
  EXPECT_TRUE(PumpUntil([&] { return view->SideMarkers().size() == 2; }, 3000));
  std::vector<std::pair<int, std::string>> markers;
  for (const SideMarker& m : view->SideMarkers()) markers.emplace_back(m.id, m.text);
  EXPECT_EQ(markers, (std::vector<std::pair<int, std::string>>{{2, "first"}, {7, ""}}));
  ASSERT_EQ(view->SideMarkers().size(), 2u);
  EXPECT_LT(view->SideMarkers()[0].y, view->SideMarkers()[1].y);
  // The frame's side bar holds them, in its own coordinates, with their texts.
  auto* frame = dynamic_cast<CChildFrame*>(view->GetFrame());
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->SideBar().Entries().size(), 2u);
  const int dy = view->Window()->Canvas()->GetScreenPosition().y - frame->SideBar().GetScreenPosition().y;
  EXPECT_EQ(frame->SideBar().Entries()[0].y, view->SideMarkers()[0].y + dy);
  EXPECT_EQ(frame->SideBar().Entries()[0].text, "first");
  // The rows are drawn: the row area is not blank.
  const wxImage shot = Grab(view->Window()->Canvas());
  std::set<std::uint32_t> colours;
  for (int y = 0; y < std::min(shot.GetHeight(), 200); ++y)
    for (int x = 0; x < shot.GetWidth(); x += 3)
      colours.insert(shot.GetRed(x, y) << 16 | shot.GetGreen(x, y) << 8 | shot.GetBlue(x, y));
  EXPECT_GT(colours.size(), 8u);
  // Row 0 is selected: its blank left edge is tinted blue.
  const wxSize size = view->Window()->Canvas()->GetClientSize();
  wxBitmap fresh(size.x, size.y, 24);
  {
    wxMemoryDC dc(fresh);
    view->Paint(dc, wxRect(size));
  }
  const wxImage painted = fresh.ConvertToImage();
  EXPECT_EQ(painted.GetBlue(1, 2), 255);
  EXPECT_LT(painted.GetRed(1, 2), 240);
  EXPECT_FALSE(pelmor::test::SaveScreenshot(view->GetFrame(), "logview-marked-plg").empty());
}

// The class-setting dialog edits the active view's setting through the view's bridge: the
// command shows it with a check mark and OK assigns the built device through the view's scanner.
TEST_F(LogViewTest, TheClassSettingDialogAssignsThroughTheActiveView) {
  CPelmorView* view = NewCaptureView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(Feed(view, 50));
  ASSERT_TRUE(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                         DescParse::kRootDescriptionName));
  const int command = pelmor::ui::WxCommandId(32855);
  auto checked = [&] {
    wxUpdateUIEvent update(command);
    update.SetEventObject(view);
    view->ProcessEvent(update);
    return update.GetChecked();
  };
  EXPECT_FALSE(checked());
  wxCommandEvent toggle(wxEVT_MENU, command);
  view->ProcessEvent(toggle);
  ASSERT_TRUE(IsClassSetupDlgVisible());
  EXPECT_TRUE(checked());
  auto* dialog = dynamic_cast<ClassSetupDlg*>(wxWindow::FindWindowById(ClassSetupDlg::kTemplateId));
  ASSERT_TRUE(dialog);

  view->OnActivateView(true, view, nullptr);  // the bridge attaches the view's setting
  ASSERT_TRUE(PumpUntil([&] { return dialog->Model().Setting() != nullptr; }));
  UsbDB::ClassSetupDlgModel& model = dialog->Model();
  // A device assigned to address 0 (which the log's devices never have) lists no other address.
  UsbDB::IUsbDataBase* db = doc_->Core().Database();
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  ASSERT_EQ(db->GetDeviceClassScanner(&scanner), S_OK);
  auto listed = [&] {
    std::vector<int> addresses;
    for (const auto& e : model.Addresses().entries) addresses.push_back(e.address);
    return addresses;
  };
  const std::vector<int> before = listed();
  ComPtr<UsbDB::IUsbDevice> atZero;
  ASSERT_TRUE(UsbDB::CreateUsbDeviceUnknownSS(2, &atZero));
  ASSERT_EQ(scanner->AssignDevice(0, atZero.Get()), S_OK);
  model.ListLogAddresses();
  EXPECT_EQ(listed(), before);
  ASSERT_EQ(scanner->AssignDevice(0, nullptr), S_OK);
  model.TypeAddress("9");
  ASSERT_TRUE(model.Device());
  ASSERT_GT(model.DeviceClasses().entries.size(), 1u);
  model.SelectDeviceClass(1);
  ASSERT_TRUE(model.OkEnabled());
  dialog->OnOk();
  EXPECT_FALSE(model.OkEnabled());

  // The scanner answers the assigned device for the address, whatever the traffic.
  ComPtr<UsbDB::IUsbDevice> device;
  ASSERT_EQ(scanner->FindDevice(0, 9, 0, &device), S_OK);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetSpeed(), 2);  // no scanned device there: the default speed

  ShowClassSetupDlg(false);
  EXPECT_FALSE(checked());
  ReleaseClassSetupDlg();
  DescParse::ReleaseDescription();
}

}  // namespace
