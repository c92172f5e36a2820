/*
 * Paints a column of icons from a sorted entry list and turns mouse input into tooltips and click
 * notices. Create loads the images shared by the bars and binds the window's events to the handler
 * methods. Painting and hit testing both walk the same entry list. A short press and release does
 * not report a click at once: it starts a timer, and the notice goes out when that runs down
 * unless a double click cancels it first.
 */
#include "application/winapp/foundation/ui/VerticalBar.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/ResourceImage.h"
#include "platform/ui/resources.h"

namespace {

constexpr UINT kLogoBitmap = 153;
constexpr UINT kIconBitmap = 159;

// Setting it repaints nothing; a bar shows the new edition at its next paint.
std::atomic<int> g_edition{0};

// Images shared by every bar, made by the first one.
struct SharedImages {
  wxBitmap logo;
  // The fallbacks for a missing logo: the band is as wide as an icon and leaves no room at the
  // bottom.
  int bandWidth = CVerticalBar::kIconWidth;
  int logoHeight = 0;
  wxImageList icons{CVerticalBar::kIconWidth, CVerticalBar::kIconHeight, true, 10};

  SharedImages() {
    const wxImage logoImage = LoadResourcePng(kLogoBitmap);
    if (logoImage.IsOk()) {
      logo = wxBitmap(logoImage);
      bandWidth = logoImage.GetWidth();
      logoHeight = logoImage.GetHeight();
    }
    // The icon strip: 20 x 15 images top to bottom, pure blue is transparent.
    const wxImage strip = LoadResourcePng(kIconBitmap);
    if (!strip.IsOk()) return;
    // Only whole icons are taken: a strip 50 pixels high gives tops 0, 15 and 30, and the last 5
    // rows are dropped. The position in the strip becomes the image index of an entry.
    for (int top = 0; top + CVerticalBar::kIconHeight <= strip.GetHeight(); top += CVerticalBar::kIconHeight) {
      wxImage icon = strip.GetSubImage(
          wxRect(0, top, std::min(strip.GetWidth(), int{CVerticalBar::kIconWidth}), CVerticalBar::kIconHeight));
      // A narrow strip is widened with the mask colour, so the added columns turn out transparent.
      // This must come before the mask is set and the bitmap made.
      if (icon.GetWidth() < CVerticalBar::kIconWidth) icon.Resize(wxSize(CVerticalBar::kIconWidth, CVerticalBar::kIconHeight), {0, 0}, 0, 0, 255);
      icon.SetMaskColour(0, 0, 255);
      icons.Add(wxBitmap(icon));
    }
  }
};

SharedImages& Images() {
  // Built at the first call, which Create makes, so no bitmap is created before the toolkit is up.
  static SharedImages images;
  return images;
}

}  // namespace

void CVerticalBar::SetEdition(int edition) { g_edition = edition; }
int CVerticalBar::Edition() { return g_edition; }

CVerticalBar::CVerticalBar() {
  timers_ = std::make_unique<WxControlTimers>([this](int id) { OnTimer(id); });
}

// The timer's callback holds a bare pointer to this bar, so a waiting click must not outlive it.
CVerticalBar::~CVerticalBar() { timers_->Stop(kClickTimer); }

bool CVerticalBar::Create(wxWindow* parent, long style, int id) {
  barStyle_ = style & CBRS_ALL;
  Images();
  backBuffer_ = wxBitmap(1, 1);
  // The control-bar bits are kept in barStyle_ and taken out here, since the toolkit would read
  // the same bits as window styles of its own.
  if (!wxWindow::Create(parent, id, wxDefaultPosition, wxSize(kWidth, -1), (style & ~CBRS_ALL) | wxBORDER_NONE))
    return false;
  SetMinSize(wxSize(kWidth, -1));
  // The toolkit then leaves the background alone; Render covers the whole client area, so nothing
  // flickers.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_ARROW));
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    // A paint handler must create this DC even when it then draws nothing, as in the return for an
    // empty size below.
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (backBuffer_.GetWidth() != size.x || backBuffer_.GetHeight() != size.y) {
      if (size.x <= 0 || size.y <= 0) return;
      backBuffer_ = wxBitmap(size.x, size.y);
    }
    wxMemoryDC memory(backBuffer_);
    Render(memory, size);
    dc.Blit(0, 0, size.x, size.y, &memory, 0, 0);
  });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    OnPress(e.GetPosition(), e.ShiftDown());
    e.Skip();
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    OnRelease(e.GetPosition());
    e.Skip();
  });
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    OnDoubleClick(e.GetPosition(), e.ShiftDown());
    e.Skip();
  });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    OnMove(e.GetPosition());
    e.Skip();
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    OnResize();
    e.Skip();
  });
  // Gives toolRect_ its first value without waiting for a size event.
  OnResize();
  return true;
}

bool CVerticalBar::AddEntry(int y, int image, IStringEx* text, int layer) {
  const char* chars = text ? text->GetString() : nullptr;
  return AddEntry(y, image, std::string(chars ? chars : ""), layer);
}

bool CVerticalBar::AddEntry(int y, int image, const std::string& text, int layer) {
  try {
    // Keeps layers ascending and, within a layer, image indexes descending; equal entries stay in
    // the order they were added. With images 3 and 1 in a layer, image 2 goes between them.
    // Inserting may move the entries, so a pointer from HitTest does not survive this call.
    auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.layer > layer || (e.layer == layer && e.image < image);
    });
    entries_.insert(at, Entry{y, image, layer, text});
  } catch (const std::bad_alloc&) {
    return false;
  }
  Refresh(false);
  return true;
}

bool CVerticalBar::ClearEntries() {
  entries_.clear();
  Refresh(false);
  return true;
}

const CVerticalBar::Entry* CVerticalBar::HitTest(int y) const {
  // The band is 13 pixels high: an entry at y 20 is hit from 14 to 26, one pixel less at each end
  // than its icon, which covers 13 to 27.
  for (const Entry& entry : entries_)
    if (entry.y - 7 < y && y < entry.y + 7) return &entry;
  return nullptr;
}

std::string CVerticalBar::TipTextAt(const wxPoint& point) {
  const Entry* entry = HitTest(point.y);
  if (!entry || entry->text.empty()) return {};
  // Set only when there is a text; without one the old rectangle stays, which is why OnMove clears
  // it first.
  tipRect_ = wxRect(point.x - 5, point.y - 5, 10, 10);
  return entry->text;
}

void CVerticalBar::OnResize() {
  toolRect_ = wxRect(GetClientSize());
}

void CVerticalBar::Render(wxDC& dc, const wxSize& size) const {
  const SharedImages& images = Images();
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(face));
  dc.DrawRectangle(0, 0, size.x, size.y);
  const int innerTop = 3, innerBottom = size.y - 3;
  const int edition = Edition();
  const int logoHeight = edition == 0 ? images.logoHeight : 0;
  if (edition == 0 && images.logo.IsOk()) dc.DrawBitmap(images.logo, 0, size.y - logoHeight - 3, true);
  // The band runs from 3 pixels below the top down to the logo. At height 400 with a logo 60 high,
  // the logo starts at 337 and the band covers 3 to 336; without a logo it reaches 396.
  if (innerBottom != logoHeight) {
    dc.SetBrush(wxBrush(edition == 2 ? face : wxColour(0, 0, 255)));
    dc.DrawRectangle(0, innerTop, images.bandWidth, innerBottom - logoHeight - innerTop);
  }
  for (const Entry& entry : entries_) {
    // An index outside the strip draws nothing, but its entry can still be hit and show a tip.
    // Later entries paint over earlier ones where they overlap.
    if (entry.image >= 0 && entry.image < images.icons.GetImageCount())
      const_cast<wxImageList&>(images.icons).Draw(entry.image, dc, 0, entry.y - 7, wxIMAGELIST_DRAW_TRANSPARENT);
  }
}

wxWindow* CVerticalBar::NotifyTarget() const {
  // Looked up anew for each notice. The bar does not own a target set by hand, so that window must
  // outlive its use here.
  if (notifyTarget_) return notifyTarget_;
  if (auto* frame = dynamic_cast<CChildFrame*>(GetParent())) return frame->ViewWindow();
  return nullptr;
}

void CVerticalBar::Notify(int code, const wxPoint& point, bool shift) {
  NotifyEvent event(this, GetId(), code);
  // The notice carries the point and not the entry hit; itemSpec is the same for each one.
  event.itemSpec = 1;
  event.point = point;
  event.shift = shift;
  SendNotify(NotifyTarget(), event);
}

void CVerticalBar::OnPress(const wxPoint& point, bool shift) {
  pressed_ = true;
  pressPoint_ = point;
  pressShift_ = shift;
  pressTime_ = ticks_();
}

void CVerticalBar::OnRelease(const wxPoint& point) {
  // A click may drift up to 5 pixels on each axis, 5 included, and must take less than 200 ms.
  if (pressed_ && std::abs(point.x - pressPoint_.x) <= kClickSlop && std::abs(point.y - pressPoint_.y) <= kClickSlop &&
      ticks_() - pressTime_ < kClickMs) {
    clickPending_ = true;
    // The wait gives a second press time to turn this into a double click.
    timers_->Start(kClickTimer, kClickMs);
  }
  pressed_ = false;
}

void CVerticalBar::OnTimer(int id) {
  if (id != kClickTimer) return;
  // The state is cleared and the timer stopped before the notice goes out, so the receiver's code
  // finds no click still waiting. The click is reported with the point and Shift state of the
  // press, not of the release.
  const bool pending = clickPending_;
  clickPending_ = false;
  timers_->Stop(kClickTimer);
  if (pending) Notify(NM_CLICK, pressPoint_, pressShift_);
}

void CVerticalBar::OnDoubleClick(const wxPoint& point, bool shift) {
  // The first release has already started a click, which is withdrawn here. Clearing pressed_
  // keeps the release that ends the double click from starting another.
  clickPending_ = false;
  timers_->Stop(kClickTimer);
  Notify(NM_DBLCLK, point, shift);
  pressed_ = false;
}

void CVerticalBar::OnMove(const wxPoint& point) {
  // Leaving the square around the point where the tip was asked for pops the tip; the text
  // for the new point is asked for again.
  if (GetToolTip() && tipRect_.Contains(point)) return;
  tipRect_ = wxRect();
  const std::string text = TipTextAt(point);
  if (text.empty()) {
    UnsetToolTip();
    return;
  }
  // Removing the old tip first makes it disappear, so the new text comes up as a fresh tip.
  UnsetToolTip();
  SetToolTip(wxString::FromUTF8(text));
}
