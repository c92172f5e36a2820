// Row rendering: view rows of mixed high-speed traffic built into image trees and drawn, a page
// of 60 rows at a time from random places of the view, as the log view does per frame.
// - BuildPage: image trees only;
// - RecordingPage: built and drawn into the recording painter;
// - BitmapPage: built and drawn into an off-screen wx bitmap through a fresh device-context
//   painter, as a jump to a new place draws (needs a display: run under xvfb-run);
// - BitmapScroll: the same page moving down one row per frame with a paint cache kept by the
//   view across frames, as scrolling draws.
// The time of an iteration is that of one page (the log view's budget is 8 ms); the counter gives
// rows per second.
#include <benchmark/benchmark.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/render/DcPainter.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/RecordingPainter.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

using namespace UsbDB;

constexpr ULONG kPageRows = 60;
constexpr int kColumns[8] = {96, 64, 32, 32, 440, 64, 150, 360};
constexpr int kWidth = 1238;

class CellFonts final : public IFontSet {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetFont(int kind, const wxFont** font, wxSize* cell) override {
    static const wxSize cells[4] = {{7, 15}, {6, 12}, {7, 15}, {4, 7}};
    if (kind < 0 || kind > 3) return E_FAIL;
    if (font) *font = nullptr;
    if (cell) *cell = cells[kind];
    return S_OK;
  }
};

render_test::CaptureViews& Traffic() {
  static std::unique_ptr<render_test::CaptureViews> views = [] {
    capturegen::CaptureWriter w;
    capturegen::GenerateTransactionMix(w, 20240601, 60000, true);
    return std::make_unique<render_test::CaptureViews>(w.Bytes());
  }();
  return *views;
}

ComPtr<IItemImageBuilder> MakeBuilder(IFontSet* fonts, const ColorTable& colors) {
  RegisterImageBuilderClasses();
  ComPtr<IItemImageBuilder> builder;
  CreateComponentInstance(CLSID_ImageBuilderForDisplay, nullptr, 1, IItemImageBuilder::iid, builder.PutVoid());
  if (!builder) return builder;
  builder->Setup(Traffic().Db(), fonts, 96, colors.data(), kColorItems);
  builder->SetColumns(kColumns, 8);
  return builder;
}

// Builds the rows of one page from `first`, stacked; false when a row fails.
bool BuildPage(IItemImageBuilder* builder, ULONG first, std::vector<ComPtr<IItemImage>>& rows) {
  rows.clear();
  int y = 0;
  for (ULONG i = first; i < first + kPageRows; ++i) {
    ComPtr<IUsbViewItem> item;
    ComPtr<IItemImage> image;
    if (FAILED(Traffic().View()->GetItem(i, &item, TRUE)) || FAILED(builder->BuildItemImage(item.Get(), nullptr, &image)))
      return false;
    ImageRect r;
    image->GetRect(&r);
    image->Offset(0, y);
    y += r.bottom - r.top + 1;
    rows.push_back(image);
  }
  return true;
}

void Report(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPageRows), benchmark::Counter::kIsRate);
}

// Builds and draws one page per iteration; `next` gives the first row of each page and `draw`
// draws it.
void RunPages(benchmark::State& state, IItemImageBuilder* builder, const std::function<ULONG()>& next,
              const std::function<void(std::vector<ComPtr<IItemImage>>&)>& draw) {
  if (!builder || Traffic().RowCount() < kPageRows) {
    state.SkipWithError("no rows");
    return;
  }
  std::vector<ComPtr<IItemImage>> page;
  for (auto _ : state) {
    if (!BuildPage(builder, next(), page)) {
      state.SkipWithError("a row failed");
      return;
    }
    if (draw) draw(page);
    benchmark::DoNotOptimize(page.data());
  }
  Report(state);
}

std::function<ULONG()> RandomPages() {
  auto random = std::make_shared<std::mt19937>(7);
  const ULONG last = Traffic().RowCount() >= kPageRows ? Traffic().RowCount() - kPageRows : 0;
  return [random, last] { return std::uniform_int_distribution<ULONG>(0, last)(*random); };
}

void BM_BuildPage(benchmark::State& state) {
  CellFonts fonts;
  const ColorTable colors = DefaultPalette(0);
  ComPtr<IItemImageBuilder> builder = MakeBuilder(&fonts, colors);
  RunPages(state, builder.Get(), RandomPages(), {});
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordingPage(benchmark::State& state) {
  CellFonts fonts;
  const ColorTable colors = DefaultPalette(0);
  ComPtr<IItemImageBuilder> builder = MakeBuilder(&fonts, colors);
  RecordingPainter painter;
  RunPages(state, builder.Get(), RandomPages(), [&](std::vector<ComPtr<IItemImage>>& page) {
    for (auto& row : page) DrawImageTree(builder.Get(), &painter, row.Get());
    painter.Clear();
  });
}
BENCHMARK(BM_RecordingPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// An off-screen page and the view's font set on it.
struct Screen {
  wxBitmap bitmap{kWidth, 1000, 24};
  wxMemoryDC dc{bitmap};
  ViewDisplaySettings settings;
  bool ok = false;
  Screen() {
    settings.font.Facename = "DejaVu Sans Mono";
    settings.font.PointSize = 9;
    ok = settings.CreateFontSet(dc, false);
  }
  void Clear() {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
  }
};

void BM_BitmapPage(benchmark::State& state) {
  if (!pelmor::test::EnsureWxApp()) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  Screen screen;
  if (!screen.ok) {
    state.SkipWithError("no font set");
    return;
  }
  ComPtr<IItemImageBuilder> builder = MakeBuilder(screen.settings.font.screen.Get(), screen.settings.colors);
  RunPages(state, builder.Get(), RandomPages(), [&](std::vector<ComPtr<IItemImage>>& page) {
    screen.Clear();
    DcPainter painter(screen.dc);
    for (auto& row : page) DrawImageTree(builder.Get(), &painter, row.Get());
  });
}
BENCHMARK(BM_BitmapPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BitmapScroll(benchmark::State& state) {
  if (!pelmor::test::EnsureWxApp()) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  Screen screen;
  if (!screen.ok) {
    state.SkipWithError("no font set");
    return;
  }
  ComPtr<IItemImageBuilder> builder = MakeBuilder(screen.settings.font.screen.Get(), screen.settings.colors);
  DcPaintCache cache;
  ULONG top = 1000;
  const ULONG last = Traffic().RowCount() - kPageRows;
  RunPages(state, builder.Get(), [&] { return top = top < last ? top + 1 : 0; },
           [&](std::vector<ComPtr<IItemImage>>& page) {
             screen.Clear();
             DcPainter painter(screen.dc, &cache);
             for (auto& row : page) DrawImageTree(builder.Get(), &painter, row.Get());
           });
}
BENCHMARK(BM_BitmapScroll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
