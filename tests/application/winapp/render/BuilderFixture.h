// A display or print builder over a generated capture, with a font set of fixed cells, and the
// image trees it makes as small tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/RecordingPainter.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace render_test {

// Cells: row font 8 x 16, small 6 x 12, fixed 7 x 14, label 6 x 8 (label unit 16).
class FixedCellFonts final : public IFontSet {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetFont(int kind, const wxFont** font, wxSize* cell) override {
    static const wxSize cells[4] = {{8, 16}, {6, 12}, {7, 14}, {6, 8}};
    if (kind < 0 || kind > 3) return E_FAIL;
    if (font) *font = nullptr;
    if (cell) *cell = cells[kind];
    return S_OK;
  }
};

// The eight column widths of the tests: C0 [0,99] C1 [100,159] C2 [160,189] C3 [190,219]
// C4 [220,519] C5 [520,579] C6 [580,699] C7 [700,899].
inline constexpr int kColumnWidths[8] = {100, 60, 30, 30, 300, 60, 120, 200};

// One image of a tree: depth below the row image, kind and rectangle.
struct Cell {
  int depth;
  int kind;
  ImageRect rect;
};
std::string Describe(const std::vector<Cell>& cells);
std::vector<Cell> Flatten(IItemImage* root);
// Every image of the tree, parents before children.
std::vector<ComPtr<IItemImage>> AllImages(IItemImage* root);

// Records what a sink is told.
class FailureSink final : public pelmor::sdk::IUsbEventSink {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void OnEvent(DWORD, DWORD) override {}
  void OnFailure(HRESULT code) override { failures.push_back(code); }
  std::vector<HRESULT> failures;
};

class BuilderTest : public testing::Test {
 protected:
  // Indexes the capture and sets up a builder (display unless print) over it.
  void Use(const capturegen::CaptureWriter& w, bool print = false, bool showEverything = false);
  ComPtr<IItemImage> Build(ULONG row, IRequestExpBtnAssigner2* assigner = nullptr, HRESULT* result = nullptr);
  std::vector<Cell> Layout(ULONG row, IRequestExpBtnAssigner2* assigner = nullptr);
  // Draws every image of the row's tree into the recording painter.
  void DrawRow(ULONG row);

  FixedCellFonts fonts;
  FailureSink sink;
  std::unique_ptr<CaptureViews> capture;
  ComPtr<IItemImageBuilder> builder;
  ImageBuilderBase* base = nullptr;
  ColorTable colors = DefaultPalette(0);
  RecordingPainter painter;
};

}  // namespace render_test
