// The view's tooltip: when the mouse rests, the images under it are explained in a popup with
// a fixed-width font; it goes when the mouse leaves the spot or the window or comes onto the tip,
// on a press, a key or a scroll, when the window loses the focus and after 30 s.
#include <algorithm>
#include <functional>

#include <wx/arrstr.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/logview/LogViewTips.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/ui/menu_watch.h"
#include "platform/ui/resources.h"

namespace {
constexpr int kAutoPopMs = 30000;
constexpr int kTipMargin = 5;

// The text is measured and drawn in the tip's font, a line at a time, so that no line is wrapped
// or cut whatever its length.
class TipPopup : public wxPopupWindow {
 public:
  // `pointerOver` is called when the pointer comes onto the tip, which then no longer explains
  // what is under it.
  TipPopup(wxWindow* parent, const std::string& text, const wxFont& font, std::function<void()> pointerOver)
      : wxPopupWindow(parent, wxBORDER_SIMPLE), lines_(wxSplit(wxString::FromUTF8(text), '\n', '\0')) {
    Bind(wxEVT_ENTER_WINDOW, [pointerOver = std::move(pointerOver)](wxMouseEvent&) { pointerOver(); });
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    SetFont(font);
    wxClientDC dc(this);
    dc.SetFont(font);
    const TipTextLayout layout = MeasureTipLines(dc, lines_);
    lineStep_ = layout.lineStep;
    SetClientSize(layout.width + 2 * kTextMargin, layout.height + 2 * kTextMargin);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC paint(this);
      paint.SetFont(GetFont());
      paint.SetTextForeground(GetForegroundColour());
      for (std::size_t i = 0; i < lines_.size(); ++i)
        paint.DrawText(lines_[i], kTextMargin, kTextMargin + static_cast<int>(i) * lineStep_);
    });
  }

 private:
  static constexpr int kTextMargin = 4;
  wxArrayString lines_;
  wxCoord lineStep_ = 0;
};
}  // namespace

TipTextLayout MeasureTipLines(wxDC& dc, const wxArrayString& lines) {
  // A line with characters the font lacks (Japanese texts) is drawn with a fallback font and
  // stands taller than a line of plain ASCII: every line gets the height of the tallest, so
  // the lines keep their step and the last one is not cut.
  TipTextLayout layout;
  wxCoord emptyHeight = 0;
  dc.GetTextExtent("W", nullptr, &emptyHeight);
  for (const wxString& line : lines) {
    wxCoord width = 0, height = emptyHeight;
    if (!line.empty()) dc.GetTextExtent(line, &width, &height);
    layout.width = std::max<int>(layout.width, width);
    layout.lineStep = std::max<int>(layout.lineStep, height);
  }
  layout.height = layout.lineStep * static_cast<int>(lines.size());
  return layout;
}

std::string CPelmorView::ToolTipTextAt(const wxPoint& point, bool detail) {
  std::string text;
  if (!page_) return text;
  ComPtr<IEnumItemImage> hits;
  if (FAILED(page_->HitTest(point.x, point.y, &hits)) || !hits) return text;
  hits->Reset();
  for (;;) {
    ComPtr<IItemImage> image;
    if (hits->Next(1, &image, nullptr) != S_OK) break;
    const int kind = image->GetKind();
    switch (kind) {
      case kImageSofRunText:
      case kImageBusEventText:
      case kImageTransactionBody: {
        ComPtr<UsbDB::IUsbViewItem> item;
        UsbDB::ViewRowRecord r{};
        if (FAILED(image->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item ||
            FAILED(item->GetRecord(&r)))
          break;
        if (detail) text += FormatRowNumbersTip(r);
        if (kind == kImageSofRunText) {
          text += FormatIdleRunTip(database_.Get(), r, timeOrigin_);
        } else if (kind == kImageBusEventText && database_) {
          ComPtr<UsbDB::IUsbEvent> event;
          if (SUCCEEDED(database_->GetEvent(r.first, &event)) && event)
            text += FormatEventTip(database_.Get(), event.Get(), detail);
        }
        break;
      }
      case kImagePacketFields:
      case kImagePrefixIcon:
      case kImageDataText: {
        ComPtr<UsbDB::IUsbPacket2> packet;
        if (FAILED(image->QueryContent(UsbDB::IUsbPacket2::iid, packet.PutVoid())) || !packet) break;
        if (detail) text += FormatPacketNumberTip(packet->GetPacketIndex());
        text += kind == kImageDataText ? FormatDataAsciiTip(formatter_.Get(), packet.Get())
                                       : FormatPacketTip(packet.Get(), kind, timeOrigin_);
        break;
      }
      case kImageErrorIcon: {
        ComPtr<UsbDB::IUsbTransaction> transaction;
        if (SUCCEEDED(image->QueryContent(UsbDB::IUsbTransaction::iid, transaction.PutVoid())) && transaction)
          text += FormatCrcMarkerTip(database_.Get(), transaction.Get());
        break;
      }
      case kImageSofRunWarningIcon:
        text += FormatSpecialMarkerTip();
        break;
      default:
        break;
    }
  }
  TrimTrailingNewlines(&text);
  return text;
}

void CPelmorView::OnTipTimer() {
  if (!window_ || disabled_ || menuOpen_ || mouse_.GetState() != MouseSelector::kIdle) return;
  wxWindow* canvas = window_->Canvas();
  // A menu or a dialog took the focus: no tip over it.
  if (wxWindow::FindFocus() != canvas) return;
  const wxPoint at = canvas->ScreenToClient(wxGetMousePosition());
  if (!wxRect(canvas->GetClientSize()).Contains(at)) return;
  ShowTip(at, wxGetKeyState(WXK_SHIFT) && wxGetKeyState(WXK_CONTROL));
}

void CPelmorView::ShowTip(const wxPoint& at, bool detail) {
  if (!window_) return;
  wxWindow* canvas = window_->Canvas();
  // A menu of the menu bar opened with a key leaves the focus and the pointer where they were:
  // the tip would come up over the menu.
  const std::string text = pelmor::ui::IsMenuOpen() ? std::string() : ToolTipTextAt(at, detail);
  HideTip();
  tipText_ = text;
  tipRect_ = wxRect(at.x - kTipMargin, at.y - kTipMargin, 2 * kTipMargin + 1, 2 * kTipMargin + 1);
  if (text.empty()) return;
  // A pointer that jumps onto the tip leaves the view without passing the spot's edge; the tip
  // goes then too (after the event, as it cannot go inside its own handler).
  auto* popup = new TipPopup(canvas, text, TipFont(), [this] { CallAfter([this] { HideTip(); }); });
  popup->Position(canvas->ClientToScreen(at) + wxPoint(0, 20), wxSize(0, 0));
  popup->Show();
  tipWindow_ = popup;
  tipPopTimer_.StartOnce(kAutoPopMs);
}

wxFont CPelmorView::TipFont() const {
  wxFont font = wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
  // Without a display font size the window's own font size stands in.
  int points = settings_.font.PointSize;
  if (points <= 0 && window_) points = window_->Canvas()->GetFont().GetPointSize();
  if (points <= 0) return font;
  if (pelmor::ui::GetUiLanguage() != pelmor::ui::UiLanguage::Japanese)
    points = std::max(6, points * 3 / 4 + (points * 3 % 4 ? 1 : 0));
  font.SetPointSize(points);
  return font;
}

void CPelmorView::HideTip() {
  tipPopTimer_.Stop();
  if (!tipWindow_) return;
  tipWindow_->Destroy();
  tipWindow_ = nullptr;
}
