// Painting: the column background, the page's row images, the selection tint and the focus
// rectangle; fonts and the eight column widths kept in the profile.
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/renderer.h>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/render/ImageBuilder.h"
#include "platform/win/profile/profile.h"

const char* const kColumnNames[kColumnCount] = {"frame", "token", "addr", "endpoint", "data", "handshake", "time", "info"};
const int kDefaultColumnWidths[kColumnCount] = {50, 85, 40, 40, 400, 72, 120, 512};

namespace {
constexpr int kInfoColumn = 7;
// The tint of selected rows: a blue overlay that turns white into 0xD0D0FF and keeps dark text
// dark, as masking with that colour does.
const wxColour kSelectionOverlay(0, 0, 255, 47);

ImageRect RectOf(IItemImage* image) {
  ImageRect r;
  image->GetRect(&r);
  return r;
}

wxRect ToWx(const ImageRect& r) { return wxRect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1); }
}  // namespace

std::array<int, kColumnCount> ClampColumnWidths(const std::array<int, kColumnCount>& profile) {
  std::array<int, kColumnCount> out{};
  for (int i = 0; i < kColumnCount; ++i)
    out[static_cast<std::size_t>(i)] = ItemHeaderBar::ClampColumnWidth(i, profile[static_cast<std::size_t>(i)], kDefaultColumnWidths[i]);
  return out;
}

bool CPelmorView::LoadColumnWidths() {
  widthsChanged_ = false;
  std::array<int, kColumnCount> profile{};
  for (int i = 0; i < kColumnCount; ++i)
    profile[static_cast<std::size_t>(i)] = pelmor::win::GetProfileInt(kColumnSection, kColumnNames[i], kDefaultColumnWidths[i]);
  widths_ = ClampColumnWidths(profile);
  if (CChildFrame* frame = ChildFrame())
    for (int i = 0; i < kColumnCount; ++i) frame->HeaderBar().SetColumnWidth(i, widths_[static_cast<std::size_t>(i)]);
  return true;
}

bool CPelmorView::SaveColumnWidths() {
  if (!widthsChanged_) return true;
  for (int i = 0; i < kColumnCount; ++i)
    pelmor::win::WriteProfileInt(kColumnSection, kColumnNames[i], widths_[static_cast<std::size_t>(i)]);
  widthsChanged_ = false;
  return true;
}

void CPelmorView::ApplyColumnWidths() {
  if (builder_) builder_->SetColumns(widths_.data(), kColumnCount);
  fixedWidth_ = 0;
  for (int i = 0; i < kInfoColumn; ++i) fixedWidth_ += widths_[static_cast<std::size_t>(i)];
  // The rows reach to the end of the information column: its texts (a request's name and
  // parameters) can be scrolled into view whole.
  if (window_) window_->SetContentWidth(fixedWidth_ + widths_[kInfoColumn]);
  if (window_) window_->Canvas()->Refresh();
}

void CPelmorView::SetColumnWidths(const std::array<int, kColumnCount>& widths) {
  const auto clamped = ClampColumnWidths(widths);
  if (clamped == widths_) return;
  widths_ = clamped;
  ApplyColumnWidths();
  RefreshAtTopRow();
  widthsChanged_ = true;
}

void CPelmorView::OnItemHeaderChanged() {
  CChildFrame* frame = ChildFrame();
  if (!frame) return;
  std::array<int, kColumnCount> widths{};
  if (frame->HeaderBar().GetColumnWidths(kColumnCount, widths.data()) != kColumnCount) return;
  SetColumnWidths(widths);
}

void CPelmorView::SetupFonts() {
  if (!window_ || !builder_) return;
  wxClientDC dc(window_->Canvas());
  if (!settings_.CreateFontSet(dc, false)) return;
  paintCache_.Clear();
  builder_->Setup(database_.Get(), settings_.font.screen.Get(), dc.GetPPI().x > 0 ? dc.GetPPI().x : 96,
                  settings_.colors.data(), kColorItems);
  builder_->SetColumns(widths_.data(), kColumnCount);
}

void CPelmorView::EraseBackground(wxDC& dc, const wxRect& area) {
  const wxSize size = window_ ? window_->Canvas()->GetClientSize() : wxSize(area.GetRight() + 1, area.GetBottom() + 1);
  const int x = fixedWidth_;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetDisplayEdition() == 2 ? wxColour(0xF0, 0xF0, 0xF0) : *wxWHITE));
  dc.DrawRectangle(0, 0, x, size.y);
  dc.SetBrush(wxBrush(ToColour(settings_.colors[kColorSetupDetail].background)));
  dc.DrawRectangle(x, 0, std::max(0, size.x - x), size.y);
  if (x > 0) {
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(x - 1, 0, x - 1, size.y);
  }
}

HRESULT ForEachRowFrame(UsbDB::IViewItemMapping* page, const RowFrameVisitor& visit) {
  ComPtr<IEnumItemImage> rows;
  if (!page) return E_POINTER;
  if (const HRESULT hr = page->EnumRows(&rows); FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IItemImage> row;
    if (rows->Next(1, &row, nullptr) != S_OK) return S_OK;
    ComPtr<IItemImage> frame;
    UsbDB::ViewRowRecord record{};
    ComPtr<IEnumItemImage> children;
    if (SUCCEEDED(row->EnumChildren(&children))) {
      for (;;) {
        ComPtr<IItemImage> child;
        if (children->Next(1, &child, nullptr) != S_OK) break;
        if (child->GetKind() != kImageRowFrame) continue;
        ComPtr<UsbDB::IUsbViewItem> item;
        if (SUCCEEDED(child->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) && item &&
            SUCCEEDED(item->GetRecord(&record)))
          frame = child;
        break;
      }
    }
    if (!visit(row.Get(), frame.Get(), record)) return S_FALSE;
  }
}

void CPelmorView::OnDraw(wxDC* dc) {
  if (dc && window_) Paint(*dc, wxRect(window_->Canvas()->GetClientSize()));
}

void CPelmorView::Paint(wxDC& dc, const wxRect& area) {
  EraseBackground(dc, area);
  if (!ready_ || disabled_ || !page_ || !builder_) return;
  const std::int64_t focus = pager_.Focus();
  RowRangeSet shown;
  if (pager_.HasPage()) {
    const PageState& p = pager_.Page();
    // During a drag the rows it sweeps are shown as the release will leave them: a row is
    // tinted when it is in exactly one of the selection and the drag selection.
    shown = RowRangeSet::SymmetricDifference(pager_.DragSelection(), pager_.Selection())
                .IntersectSet(RowRangeSet::MakeSingle(p.top.row, p.bottom.row + 1));
  }
  std::vector<wxRect> tinted;
  wxRect focusRect;
  {
    DcPainter painter(dc, &paintCache_);
    if (const IFontSet* fonts = settings_.font.screen.Get()) {
      const wxFont* font = nullptr;
      if (SUCCEEDED(const_cast<IFontSet*>(fonts)->GetFont(kFontRow, &font, nullptr)) && font) dc.SetFont(*font);
    }
    ForEachRowFrame(page_.Get(), [&](IItemImage* row, IItemImage* frame, const UsbDB::ViewRowRecord& record) {
      const ImageRect r = RectOf(row);
      if (r.right < area.GetLeft() || area.GetRight() < r.left || r.bottom < area.GetTop() || area.GetBottom() < r.top)
        return true;
      if (FAILED(DrawImageTree(builder_.Get(), &painter, row))) return false;
      // The row frame carries the focus and the tint.
      if (!frame) return true;
      ImageRect f = RectOf(frame);
      ++f.right;
      ++f.bottom;
      if (std::int64_t(record.rowIndex) == focus) focusRect = ToWx(f);
      if (shown.Contains(record.rowIndex)) tinted.push_back(ToWx(f));
      return true;
    });
  }
  dc.DestroyClippingRegion();  // the painter clips to the images it draws
  if (!tinted.empty()) {
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
      gc->ResetClip();
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(kSelectionOverlay));
      for (const wxRect& r : tinted) gc->DrawRectangle(r.x, r.y, r.width, r.height);
    }
  }
  if (!focusRect.IsEmpty() && window_) wxRendererNative::Get().DrawFocusRect(window_->Canvas(), dc, focusRect);
  if (!outline_.Empty()) outline_.Draw(dc, hilightStyle_);
}
