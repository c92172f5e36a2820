// VBUS graph figures (run under a display, e.g. xvfb-run), each split into reading the traces
// (read_ms) and painting into a memory bitmap (paint_ms), with the processor time of each beside
// (read_cpu_ms, paint_cpu_ms):
// - a whole capture on a graph 1920 pixels wide, 10 M samples, and a full 2 GiB work file with
//   PELMOR_VBUS_GRAPH_BIG=1;
// - a followed capture at the widest zoom with 1000 new samples per update;
// - the block summary during a capture: 16 M samples taken from the capture queue into a new log
//   (summary kept as they arrive) against the same into an opened log whose summary is not built
//   (no upkeep), and building that summary afterwards.
// Files lie in PELMOR_VBUS_BENCH_DIR or the system temporary folder.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/vbus/DlgVbusProps.h"
#include "application/winapp/vbus/VbusCapture.h"
#include "application/winapp/vbus/VbusGraphData.h"
#include "application/winapp/vbus/VbusGraphView.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "application/winapp/vbus/graph/GraphWnd.h"
#include "tests/support/capturegen/TestQueue.h"

namespace {

constexpr int kGraphWidth = 1920;

std::string Folder() {
  const char* d = std::getenv("PELMOR_VBUS_BENCH_DIR");
  if (d && *d) return d;
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::vector<std::uint8_t> Chunk(std::size_t samples, std::uint64_t seed) {
  std::mt19937 random{unsigned(seed)};
  std::vector<std::uint8_t> bytes(samples * 6);
  for (std::size_t k = 0; k < samples; ++k) {
    const unsigned v = 500 + random() % 200, a = random() % 1024;
    std::uint8_t* s = &bytes[k * 6];
    s[0] = 0x05;
    s[1] = 0xC9;
    s[2] = std::uint8_t(v);
    s[3] = std::uint8_t(v >> 8);
    s[4] = std::uint8_t(a);
    s[5] = std::uint8_t(a >> 8);
  }
  return bytes;
}

void Fill(VbusStore& store, std::uint64_t samples) {
  const std::vector<std::uint8_t> chunk = Chunk(1 << 20, 1);
  while (samples > 0) {
    const std::uint64_t n = std::min<std::uint64_t>(samples, 1 << 20);
    if (store.Append(chunk.data(), std::size_t(n * 6)) != 0) std::abort();
    samples -= n;
  }
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Milliseconds per iteration of named phases: wall time as `name`_ms, and the thread's processor
// time as `name`_cpu_ms (which a loaded machine inflates far less).
class Phases {
 public:
  template <class F>
  void Time(const char* name, F&& f) {
    const double c0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms_[name] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    cpu_[name] += ThreadCpuMs() - c0;
  }
  double Total(const char* name) const { return ms_.count(name) ? ms_.at(name) : 0; }
  void Report(benchmark::State& state) const {
    for (const auto& [name, ms] : ms_) state.counters[name + "_ms"] = ms / double(state.iterations());
    for (const auto& [name, ms] : cpu_) state.counters[name + "_cpu_ms"] = ms / double(state.iterations());
  }

 private:
  std::map<std::string, double> ms_, cpu_;
};

// A frame with a graph view over a document of `samples` samples at 100 us.
struct GraphSetup {
  CVbusLogDoc* doc = new CVbusLogDoc;
  wxFrame* frame = nullptr;
  CVbusGraphView* view = nullptr;
  wxBitmap bitmap;

  explicit GraphSetup(std::uint64_t samples) {
    if (doc->Store().CreateWork(Folder()) != 0) std::abort();
    SamplingInterval interval;
    interval.SetSeconds(0.0001);
    doc->Store().SetInterval(interval);
    Fill(doc->Store(), samples);
    frame = new wxFrame(nullptr, wxID_ANY, "bench");
    view = new CVbusGraphView(frame, doc);
    const int panel = view->Props()->GetSize().x;
    frame->SetClientSize(panel + CVbusGraphView::kPanelGap + kGraphWidth, 400);
    view->SetSize(frame->GetClientSize());
    view->Graph()->SetSize(panel + CVbusGraphView::kPanelGap, 0, kGraphWidth, 400 - 20);
    view->OnInitialUpdate();
    const wxSize size = view->Graph()->GetClientSize();
    bitmap.Create(size.x, size.y);
  }
  ~GraphSetup() {
    frame->Destroy();
    delete doc;
  }
  void Paint() {
    wxMemoryDC dc(bitmap);
    view->Graph()->Render(dc, bitmap.GetWidth(), bitmap.GetHeight());
  }
};

void BM_WholeCapture(benchmark::State& state, std::uint64_t samples, bool big) {
  const char* env = std::getenv("PELMOR_VBUS_GRAPH_BIG");
  if (big && (!env || *env != '1')) {
    state.SkipWithError("set PELMOR_VBUS_GRAPH_BIG=1 for the 2 GiB document");
    for (auto _ : state) {
    }
    return;
  }
  GraphSetup g(samples);
  const double duration = g.view->Duration();
  Phases phases;
  bool odd = false;
  for (auto _ : state) {
    // Two ranges in turn, so that every iteration reads the traces anew.
    odd = !odd;
    const double r[2] = {0, duration * (odd ? 1.0 : 0.999)};
    g.view->XScale()->SetRange(r);
    phases.Time("read", [&] { g.view->RefreshSeries(); });
    phases.Time("paint", [&] { g.Paint(); });
  }
  phases.Report(state);
  state.counters["samples"] = double(samples);
  state.counters["envelope"] = g.view->DrawsEnvelope() ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_WholeCapture, 10M, 10000000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeCapture, 2GiB, (std::uint64_t(2047) << 20) / 6, true)->Unit(benchmark::kMillisecond)->Iterations(3);

// read_ms: the document's refresh hint (traces, scroll bar); paint_ms: the whole graph.
void BM_FollowZoom11(benchmark::State& state) {
  GraphSetup g(2000000);
  g.view->Props()->SetZoomPos(11);
  g.view->OnPropChanged(2, 0);
  g.view->OnHScroll(kVbusRight, 0);
  g.Paint();
  const std::vector<std::uint8_t> tick = Chunk(1000, 2);
  Phases phases;
  for (auto _ : state) {
    if (g.doc->Store().Append(tick.data(), tick.size()) != 0) std::abort();
    phases.Time("read", [&] { g.view->OnUpdate(kVbusHintRefresh); });
    phases.Time("paint", [&] { g.Paint(); });
  }
  phases.Report(state);
  state.counters["following"] = g.view->Following() ? 1 : 0;
  state.counters["envelope"] = g.view->DrawsEnvelope() ? 1 : 0;
}
BENCHMARK(BM_FollowZoom11)->Unit(benchmark::kMillisecond)->UseRealTime();

// The run side of a connect: registers the log as the queue's consumer.
struct RunReady final : IDocumentReady {
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool DocumentReady(UsbDB::INotifyQueueUpdate*) override { return true; }
};

// A capture run's queue feeding one log, as the capture engine feeds it.
struct QueueFeed {
  RunReady ready;
  ComPtr<capturegen::TestPacketStreamQueue> queue;
  std::unique_ptr<VbusCapture> capture;

  explicit QueueFeed(VbusStore* store) {
    capturegen::TestPacketStreamQueue* raw = nullptr;
    if (!capturegen::CreateTestPacketStreamQueue(&raw)) std::abort();
    queue = ComPtr<capturegen::TestPacketStreamQueue>::Attach(raw);
    VbusCaptureHooks h;
    h.onOwnThread = [] { return true; };
    h.schedule = [](std::function<void()>, unsigned) {};
    h.updateViews = [](int) {};
    h.setModified = [](bool) {};
    h.captureSettings = [](double* period, std::uint64_t* limit) {
      *period = 0.0001;
      *limit = 0;
    };
    h.now = [] { return std::uint64_t{0}; };
    capture = std::make_unique<VbusCapture>(store, std::move(h));
    if (!capture->Connect(1, false, queue.Get(), &ready) || !capture->SetCaptureEntry()) std::abort();
  }
  ~QueueFeed() { capture->Disconnect(false); }
  // Queues a chunk and lets the log take it: the milliseconds the log spent.
  double Take(const std::vector<std::uint8_t>& chunk) {
    if (!queue->PushBytes(chunk)) std::abort();
    Phases phases;
    phases.Time("take", [&] {
      if (!capture->OnQueueUpdated()) std::abort();
    });
    return phases.Total("take");
  }
};

void BM_CaptureSummary(benchmark::State& state) {
  constexpr int kChunks = 16;  // of 1 M samples
  const std::vector<std::uint8_t> chunk = Chunk(1 << 20, 3);
  const std::string path = Folder() + "/vbus_graph_bench_" + std::to_string(getpid()) + ".vbl";
  double kept = 0, plain = 0, build = 0;
  for (auto _ : state) {
    // A new log: the summary follows every sample. An opened log that was never drawn: no
    // summary to keep. Both take the same chunks in turn, so that both meet the same load.
    VbusStore fresh, seed, opened;
    if (fresh.CreateWork(Folder()) != 0) std::abort();
    if (seed.CreateWork(Folder()) != 0 || seed.Append(chunk.data(), 6) != 0) std::abort();
    if (seed.Save(path, {}) != VbusStore::kSaved) std::abort();
    if (opened.Open(path) != VbusStore::OpenResult::kOk) std::abort();
    QueueFeed intoFresh(&fresh), intoOpened(&opened);
    for (int i = 0; i < kChunks; ++i) {
      kept += intoFresh.Take(chunk);
      plain += intoOpened.Take(chunk);
    }
    if (opened.SampleCount() != fresh.SampleCount() + 1 || opened.SummaryBlocks() != 0) std::abort();
    // The summary of the opened log, built when it is first drawn.
    Phases phases;
    phases.Time("build", [&] { benchmark::DoNotOptimize(opened.EnsureSummary()); });
    build += phases.Total("build");
    unlink(path.c_str());
  }
  const double n = double(state.iterations());
  state.counters["ingest_with_summary_ms"] = kept / n;
  state.counters["ingest_without_summary_ms"] = plain / n;
  state.counters["upkeep_share_pct"] = (kept - plain) / plain * 100;
  state.counters["summary_after_open_ms"] = build / n;
}
BENCHMARK(BM_CaptureSummary)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wxEntryCleanup();
  return 0;
}
