// VBUS graph figures (run under a display, e.g. xvfb-run): a whole capture drawn on a graph
// 1920 pixels wide (reading the traces plus painting into a memory bitmap) for 10 M samples and
// for a full 2 GiB work file (PELMOR_VBUS_GRAPH_BIG=1), a follow-mode refresh at the widest zoom
// with 1000 new samples per tick, the block summary's share of storing samples, and the memory
// the three traces hold. Files lie in PELMOR_VBUS_BENCH_DIR or the system temporary folder.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/vbus/DlgVbusProps.h"
#include "application/winapp/vbus/VbusGraphData.h"
#include "application/winapp/vbus/VbusGraphView.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "application/winapp/vbus/graph/GraphWnd.h"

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

// A frame with a graph view over a document of `samples` samples at 100 us.
struct GraphSetup {
  CVbusLogDoc* doc = new CVbusLogDoc;
  wxFrame* frame = nullptr;
  CVbusGraphView* view = nullptr;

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
  }
  ~GraphSetup() {
    frame->Destroy();
    delete doc;
  }
  void Paint() {
    const wxSize size = view->Graph()->GetClientSize();
    static wxBitmap bitmap(size.x, size.y);
    wxMemoryDC dc(bitmap);
    view->Graph()->Render(dc, size.x, size.y);
  }
};

void WholeCapture(benchmark::State& state, std::uint64_t samples) {
  GraphSetup g(samples);
  const double duration = g.view->Duration();
  bool odd = false;
  double refresh = 0, paint = 0;
  for (auto _ : state) {
    // Two ranges in turn, so that every iteration reads the traces anew.
    odd = !odd;
    const double r[2] = {0, duration * (odd ? 1.0 : 0.999)};
    g.view->XScale()->SetRange(r);
    auto t0 = std::chrono::steady_clock::now();
    g.view->RefreshSeries();
    auto t1 = std::chrono::steady_clock::now();
    g.Paint();
    auto t2 = std::chrono::steady_clock::now();
    refresh += std::chrono::duration<double, std::milli>(t1 - t0).count();
    paint += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["refresh_ms"] = refresh / double(state.iterations());
  state.counters["paint_ms"] = paint / double(state.iterations());
  state.counters["samples"] = double(samples);
  state.counters["envelope"] = g.view->DrawsEnvelope() ? 1 : 0;
}

void BM_WholeCapture10M(benchmark::State& state) { WholeCapture(state, 10000000); }
BENCHMARK(BM_WholeCapture10M)->Unit(benchmark::kMillisecond);

void BM_WholeCapture2GiB(benchmark::State& state) {
  const char* big = std::getenv("PELMOR_VBUS_GRAPH_BIG");
  if (!big || *big != '1') {
    state.SkipWithError("set PELMOR_VBUS_GRAPH_BIG=1 for the 2 GiB document");
    for (auto _ : state) {
    }
    return;
  }
  WholeCapture(state, (std::uint64_t(2047) << 20) / 6);
}
BENCHMARK(BM_WholeCapture2GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FollowZoom11(benchmark::State& state) {
  GraphSetup g(2000000);
  g.view->Props()->SetZoomPos(11);
  g.view->OnPropChanged(2, 0);
  g.view->OnHScroll(kVbusRight, 0);
  const std::vector<std::uint8_t> tick = Chunk(1000, 2);
  double refresh = 0, paint = 0;
  for (auto _ : state) {
    if (g.doc->Store().Append(tick.data(), tick.size()) != 0) std::abort();
    auto t0 = std::chrono::steady_clock::now();
    g.view->OnUpdate(kVbusHintRefresh);
    auto t1 = std::chrono::steady_clock::now();
    g.Paint();
    auto t2 = std::chrono::steady_clock::now();
    refresh += std::chrono::duration<double, std::milli>(t1 - t0).count();
    paint += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["refresh_ms"] = refresh / double(state.iterations());
  state.counters["paint_ms"] = paint / double(state.iterations());
  state.counters["following"] = g.view->Following() ? 1 : 0;
  state.counters["envelope"] = g.view->DrawsEnvelope() ? 1 : 0;
}
BENCHMARK(BM_FollowZoom11)->Unit(benchmark::kMillisecond);

// The scroll bar's update alone (a scroll request that moves nothing).
void BM_ScrollBarOnly(benchmark::State& state) {
  GraphSetup g(200000);
  g.view->OnHScroll(kVbusRight, 0);
  for (auto _ : state) g.view->OnHScroll(kVbusEndScroll, 0);
}
BENCHMARK(BM_ScrollBarOnly)->Unit(benchmark::kMillisecond);

// Painting alone (traces unchanged), to tell it from reading the traces.
void BM_PaintOnly(benchmark::State& state) {
  GraphSetup g(2000000);
  g.view->Props()->SetZoomPos(11);
  g.view->OnPropChanged(2, 0);
  g.Paint();
  for (auto _ : state) g.Paint();
}
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMillisecond);

// Storing samples as a capture does (the summary follows them), against summarising the same
// samples of an opened file afterwards.
void BM_IngestWithSummary(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk = Chunk(1 << 20, 3);
  double ingest = 0, summary = 0;
  for (auto _ : state) {
    VbusStore store;
    if (store.CreateWork(Folder()) != 0) std::abort();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i)
      if (store.Append(chunk.data(), chunk.size()) != 0) std::abort();
    auto t1 = std::chrono::steady_clock::now();
    const std::string path = Folder() + "/vbus_graph_bench_" + std::to_string(getpid()) + ".vbl";
    if (store.Save(path, {}) != VbusStore::kSaved) std::abort();
    VbusStore opened;
    if (opened.Open(path) != VbusStore::OpenResult::kOk) std::abort();
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(opened.EnsureSummary());
    auto t3 = std::chrono::steady_clock::now();
    unlink(path.c_str());
    ingest += std::chrono::duration<double>(t1 - t0).count();
    summary += std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["ingest_ms_per_16M"] = ingest * 1000 / double(state.iterations());
  state.counters["summary_ms_per_16M"] = summary * 1000 / double(state.iterations());
}
BENCHMARK(BM_IngestWithSummary)->Unit(benchmark::kMillisecond)->Iterations(3);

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
