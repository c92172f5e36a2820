// Row rendering: view rows of mixed high-speed traffic built into image trees and drawn, a page
// of 60 rows at a time from random places of the view, as the log view does per frame.
// - BuildPage: image trees only;
// - RecordingPage: built and drawn into the recording painter;
// - BitmapPage: built and drawn into an off-screen wx bitmap through the device-context painter
//   (needs a display: run under xvfb-run).
// The time of an iteration is that of one page (the log view's budget is 8 ms); the counter gives
// rows per second.
#include <benchmark/benchmark.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>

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

void RunPages(benchmark::State& state, IItemImageBuilder* builder, IItemPainter* painter,
              const std::function<void()>& afterPage) {
  const ULONG rows = Traffic().RowCount();
  if (!builder || rows < kPageRows) {
    state.SkipWithError("no rows");
    return;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<ULONG> start(0, rows - kPageRows);
  std::vector<ComPtr<IItemImage>> page;
  for (auto _ : state) {
    if (!BuildPage(builder, start(random), page)) {
      state.SkipWithError("a row failed");
      return;
    }
    if (painter)
      for (auto& row : page) DrawImageTree(builder, painter, row.Get());
    if (afterPage) afterPage();
    benchmark::DoNotOptimize(page.data());
  }
  Report(state);
}

void BM_BuildPage(benchmark::State& state) {
  CellFonts fonts;
  const ColorTable colors = DefaultPalette(0);
  ComPtr<IItemImageBuilder> builder = MakeBuilder(&fonts, colors);
  RunPages(state, builder.Get(), nullptr, {});
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond);

void BM_RecordingPage(benchmark::State& state) {
  CellFonts fonts;
  const ColorTable colors = DefaultPalette(0);
  ComPtr<IItemImageBuilder> builder = MakeBuilder(&fonts, colors);
  RecordingPainter painter;
  RunPages(state, builder.Get(), &painter, [&] { painter.Clear(); });
}
BENCHMARK(BM_RecordingPage)->Unit(benchmark::kMillisecond);

void BM_BitmapPage(benchmark::State& state) {
  if (!pelmor::test::EnsureWxApp()) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  wxBitmap bitmap(kWidth, 1000, 24);
  wxMemoryDC dc(bitmap);
  ViewDisplaySettings settings;
  settings.font.Facename = "DejaVu Sans Mono";
  settings.font.PointSize = 9;
  if (!settings.CreateFontSet(dc, false)) {
    state.SkipWithError("no font set");
    return;
  }
  ComPtr<IItemImageBuilder> builder = MakeBuilder(settings.font.screen.Get(), settings.colors);
  DcPainter painter(dc);
  RunPages(state, builder.Get(), &painter, [&] {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
  });
}
BENCHMARK(BM_BitmapPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
