// The builder object: set-up, metrics, columns, time marks, the error latch and registration.

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/render/ImageBuilder.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace {

constexpr IconSizeEntry kIconSizes[] = {
    {96, 14, 14}, {300, 44, 44}, {600, 88, 88}, {1200, 175, 175}, {2400, 350, 350}, {4800, 700, 700}, {99999, 0, 0},
};

}  // namespace

IconSizeEntry IconSizeForResolution(int dpi) {
  for (const IconSizeEntry& e : kIconSizes)
    if (e.dpi >= dpi) return e;
  return kIconSizes[std::size(kIconSizes) - 1];
}

UINT IconStripForResolution(int dpi) {
  if (dpi <= 96) return kIconStripFirstId;
  if (dpi <= 300) return kIconStripFirstId + 1;
  if (dpi <= 600) return kIconStripFirstId + 2;
  if (dpi <= 1200) return kIconStripFirstId + 3;
  if (dpi <= 2400) return kIconStripFirstId + 4;
  return kIconStripFirstId + 5;
}

int PacketColorSlot(IUsbPacket2* packet) {
  BYTE cls = 0, pid = 0;
  if (!packet || FAILED(packet->GetClass(&cls)) || FAILED(packet->GetPid(&pid))) return 14;
  if (cls < PKC_TOKEN || cls > PKC_NYET) return 14;
  switch (pid) {
    case 0x0F: return 7;
    case 0x1E: return 10;
    case 0x2D: return 1;
    case 0x3C: return 13;
    case 0x4B: return 5;
    case 0x5A: return 9;
    case 0x69: return 2;
    case 0x87: return 6;
    case 0x96: return 9;
    case 0xB4: return 12;
    case 0xC3: return 4;
    case 0xD2: return 8;
    case 0xE1: return 3;
    default: return 14;
  }
}

ImageBuilderBase::ImageBuilderBase() = default;

void ImageBuilderBase::OnUnknownInterface() { PELMOR_REPORT_INTERNAL_ERROR(); }

HRESULT ImageBuilderBase::Setup(IUsbDataBase* database, IFontSet* fonts, int dpi, const ColorPair* colors,
                                int colorCount) {
  latch_ = false;
  database_ = database;
  fonts_ = fonts;
  colors_ = colors;
  colorCount_ = colorCount;
  marks_[0] = marks_[1] = -1;
  markBitmap_ = LoadResourcePng(kMarkBitmapId);
  iconSize_ = IconSizeForResolution(dpi);
  iconStripId_ = IconStripForResolution(dpi);
  // A missing strip keeps the icons that were loaded before.
  wxImage strip = LoadResourcePng(iconStripId_);
  if (strip.IsOk() && strip.GetWidth() >= 4) {
    iconStrip_ = strip;
    iconWidth_ = strip.GetWidth() / 4;
  }
  ComputeMetrics();
  labelUnit_ = Cell(kFontLabel).x * 2 + 4;
  return S_OK;
}

HRESULT ImageBuilderBase::SetColumns(const int* widths, int count) {
  if (count > static_cast<int>(columns_.size())) return E_INVALIDARG;
  if (count < 0 || (count > 0 && !widths)) return E_INVALIDARG;
  int x = 0;
  for (int i = 0; i < count; ++i) {
    columns_[static_cast<std::size_t>(i)] = {x, x + widths[i] - 1};
    x += widths[i];
  }
  for (std::size_t i = static_cast<std::size_t>(count); i < columns_.size(); ++i) columns_[i] = {x, x};
  return S_OK;
}

HRESULT ImageBuilderBase::SetDataFormatter(IDataByteFormatter* formatter) {
  formatter_ = formatter;
  return S_OK;
}

LONG ImageBuilderBase::SetMark(int slot, LONG key) {
  if (slot != 0 && slot != 1) return -1;
  const LONG previous = marks_[slot];
  marks_[slot] = key;
  return previous;
}

HRESULT ImageBuilderBase::SetTimeOrigin(ULONG low, ULONG high) {
  timeOrigin_ = (ULONGLONG{high} << 32) | low;
  return S_OK;
}

HRESULT ImageBuilderBase::SetEventSink(pelmor::sdk::IUsbEventSink* sink) {
  sink_ = sink;
  return S_OK;
}

HRESULT ImageBuilderBase::ClearError() {
  latch_ = false;
  return S_OK;
}

void ImageBuilderBase::Fail() {
  latch_ = true;
  if (sink_) sink_->OnFailure(kUsbFailure);
}

wxSize ImageBuilderBase::Cell(int kind) {
  wxSize cell(0, 0);
  if (fonts_) fonts_->GetFont(kind, nullptr, &cell);
  return cell;
}

const ColorPair& ImageBuilderBase::Slot(int slot) const {
  static const ColorPair kBlackOnWhite{0x000000, 0xFFFFFF};
  if (!colors_ || slot < 0 || slot >= kColorItems) return kBlackOnWhite;
  return colors_[slot];
}

int ImageBuilderBase::MarkSlotOf(LONG key) const {
  if (key == -1) return -1;
  if (key == marks_[0]) return 0;
  if (key == marks_[1]) return 1;
  return -1;
}

void ImageBuilderForDisplay::ComputeMetrics() {
  barBody_ = 3;
  barMargin_ = 1;
}

void ImageBuilderForPrint::ComputeMetrics() {
  const int q = Cell(kFontRow).y / 4;
  barMargin_ = q / 5;
  barBody_ = q - 2 * barMargin_;
}

void RegisterImageBuilderClasses() {
  RegisterComponentClass(CLSID_ImageBuilderForDisplay, &CreateComponentOf<ImageBuilderForDisplay>);
  RegisterComponentClass(CLSID_ImageBuilderForPrint, &CreateComponentOf<ImageBuilderForPrint>);
}
