// The log view over a generated log of ten million rows (PELMOR_LOGVIEW_ROWS changes the
// count): a real document fed through the capture queue, its view database built on the job
// thread, then
// - PageAfterScrollStep: one line or one page down (alternating) and the 1920 x 1080 page drawn;
// - EndJump / HomeJump: the End or Home key (layout) and the page drawn.
// Targets: a page in less than 16 ms, a jump in less than 50 ms. Needs a display large enough
// for the window: xvfb-run -a -s "-screen 0 2560x1600x24" bench/logview_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/docmdi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "platform/win/profile/profile.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

namespace fs = std::filesystem;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kChunkTransactions = 200000;

std::string Status(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line;
  return key;
}

// One document with its view, built once for every benchmark.
struct Log {
  wxMDIParentFrame* frame = nullptr;
  wxDocManager* manager = nullptr;
  CPelmorDoc* doc = nullptr;
  CPelmorView* view = nullptr;
  ComPtr<capturegen::TestPacketStreamQueue> queue;
  std::unique_ptr<wxBitmap> page;
  bool ok = false;

  Log() {
    if (!pelmor::test::EnsureWxApp()) return;
    const fs::path folder = fs::path(PELMOR_TEST_TMP) / "logview-bench";
    fs::remove_all(folder);
    fs::create_directories(folder / "tmp");
    pelmor::win::SetProfilePath((folder / "profile.ini").string());
    SetCaptureTempSettings(false, (folder / "tmp").string() + "/");
    UsbDB::RegisterUsbDataBaseClass();
    UsbDB::InstallDeviceClassScanner();
    CPelmorView::SetMessageHook([](UINT id, const std::string&, bool) {
      std::fprintf(stderr, "message %u\n", id);
      return true;
    });
    CPelmorDoc::SetAskHook([](UINT, const std::string&, DocQuestion) { return std::optional<DocAnswer>(DocAnswer::No); });
    frame = new wxMDIParentFrame(nullptr, wxID_ANY, "logview bench", wxDefaultPosition, wxSize(2100, 1300));
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    manager = new wxDocManager;
    new wxDocTemplate(manager, "Log", "*.plg", "", "plg", "Pelmor", "Pelmor View", CLASSINFO(CPelmorDoc),
                      CLASSINFO(CPelmorView));
    doc = wxDynamicCast(manager->CreateDocument("", wxDOC_NEW), CPelmorDoc);
    if (!doc) return;
    view = wxDynamicCast(doc->GetFirstView(), CPelmorView);
    if (!view || !pelmor::test::PumpUntil([this] { return view->ViewDatabase() != nullptr; })) return;
    // The rows area of the view gets the size of a full-HD page.
    for (int i = 0; i < 3; ++i) {
      const wxSize canvas = view->Window()->Canvas()->GetClientSize();
      frame->SetSize(frame->GetSize() + wxSize(kWidth - canvas.x, kHeight - canvas.y));
      pelmor::test::PumpFor(100);
    }
    ok = Fill();
  }

  bool Fill() {
    const char* env = std::getenv("PELMOR_LOGVIEW_ROWS");
    const ULONG target = env ? static_cast<ULONG>(std::strtoul(env, nullptr, 10)) : 10000000u;
    capturegen::TestPacketStreamQueue* raw = nullptr;
    if (!capturegen::CreateTestPacketStreamQueue(&raw)) return false;
    queue = ComPtr<capturegen::TestPacketStreamQueue>::Attach(raw);
    UsbDB::IUsbDataBase* db = doc->Core().Database();
    ComPtr<UsbDB::INotifyQueueUpdate> notice;
    if (db->SetStreamQueue(queue.Get()) != S_OK ||
        db->QueryInterface(UsbDB::INotifyQueueUpdate::iid, notice.PutVoid()) != S_OK)
      return false;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t time = 0, bytes = 0;
    for (std::uint64_t seed = 1; view->ViewDatabase()->GetRowCount() < target; ++seed) {
      capturegen::CaptureWriter w;
      w.SetTime(time);
      capturegen::GenerateTransactionMix(w, seed, kChunkTransactions, true);
      time = w.Time();
      bytes += w.Bytes().size();
      db->SuspendJob(TRUE);
      queue->PushBytes(w.Bytes());
      db->SuspendJob(FALSE);
      notice->QueueUpdated();
      // One chunk at a time: the queue and the rows keep pace.
      if (!pelmor::test::PumpUntil([&] {
            ULONG done = 0, total = 0;
            return queue->QueuedBytes() == 0 && view->ViewDatabase()->GetProgress(&done, &total) != S_OK;
          }, 600000))
        return false;
    }
    // The database indexes what it took from the queue; the rows follow.
    for (ULONG rows = 0; rows != view->ViewDatabase()->GetRowCount();) {
      rows = view->ViewDatabase()->GetRowCount();
      pelmor::test::PumpFor(500);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "log: %lu rows from %.1f MB of records built in %.1f s; %s; %s\n",
                 static_cast<unsigned long>(view->ViewDatabase()->GetRowCount()), double(bytes) / 1e6, seconds,
                 Status("VmRSS").c_str(), Status("VmHWM").c_str());
    db->SetStreamQueue(nullptr);
    page = std::make_unique<wxBitmap>(kWidth, kHeight, 24);
    const wxSize canvas = view->Window()->Canvas()->GetClientSize();
    std::fprintf(stderr, "view window %d x %d\n", canvas.x, canvas.y);
    return true;
  }

  void Draw() {
    wxMemoryDC dc(*page);
    view->Paint(dc, wxRect(0, 0, kWidth, kHeight));
  }
};

Log& TheLog() {
  static Log* log = new Log;  // kept to the end: the windows go with the program
  return *log;
}

void Report(benchmark::State& state) {
  state.counters["rows"] = static_cast<double>(TheLog().view->ViewDatabase()->GetRowCount());
  state.SetLabel(Status("VmRSS"));
}

void BM_PageAfterScrollStep(benchmark::State& state) {
  Log& log = TheLog();
  if (!log.ok) return state.SkipWithError("no log (needs a display)");
  log.view->OnKeyDown(WXK_HOME, false, false);
  log.view->OnVScroll(kThumbTrack, static_cast<int>(log.view->ViewDatabase()->GetRowCount() / 2));
  int step = 0;
  for (auto _ : state) {
    log.view->OnVScroll(++step % 2 ? kLineDown : kPageDown, 0);
    log.Draw();
  }
  Report(state);
}
BENCHMARK(BM_PageAfterScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndJump(benchmark::State& state) {
  Log& log = TheLog();
  if (!log.ok) return state.SkipWithError("no log (needs a display)");
  for (auto _ : state) {
    state.PauseTiming();
    log.view->OnKeyDown(WXK_HOME, false, false);
    state.ResumeTiming();
    log.view->OnKeyDown(WXK_END, false, false);
    log.Draw();
  }
  Report(state);
}
BENCHMARK(BM_EndJump)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HomeJump(benchmark::State& state) {
  Log& log = TheLog();
  if (!log.ok) return state.SkipWithError("no log (needs a display)");
  for (auto _ : state) {
    state.PauseTiming();
    log.view->OnKeyDown(WXK_END, false, false);
    state.ResumeTiming();
    log.view->OnKeyDown(WXK_HOME, false, false);
    log.Draw();
  }
  Report(state);
}
BENCHMARK(BM_HomeJump)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
