#include "application/winapp/render/DcPainter.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstring>

wxColour ToColour(PaintColor c) {
  return wxColour(static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>((c >> 8) & 0xFF),
                  static_cast<unsigned char>((c >> 16) & 0xFF));
}

void DcPaintCache::Clear() {
  textUses.clear();
  textPictures.clear();
  extents.clear();
  bitmaps.clear();
  pictures.clear();
}

DcPainter::DcPainter(wxDC& dc, DcPaintCache* cache)
    : dc_(dc),
      state_{dc.GetFont(), false, false, {}},
      shadowPen_(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW), 1),
      cache_(cache ? *cache : ownCache_) {
  dc_.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
}

DcPainter::~DcPainter() {
  if (state_.clipped) dc_.DestroyClippingRegion();
}

void DcPainter::SaveState() { saved_.push_back(state_); }

void DcPainter::RestoreState() {
  if (saved_.empty()) return;
  const State previous = saved_.back();
  saved_.pop_back();
  if (previous.font.IsOk() && (!state_.font.IsOk() || !(previous.font == state_.font))) dc_.SetFont(previous.font);
  if (previous.transparent != state_.transparent)
    dc_.SetBackgroundMode(previous.transparent ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
  const bool clipChanged = previous.clipped != state_.clipped ||
                           (previous.clipped && std::memcmp(&previous.clip, &state_.clip, sizeof previous.clip) != 0);
  state_ = previous;
  if (clipChanged) ApplyClip();
}

void DcPainter::SelectFont(int, const wxFont* font, wxSize) {
  if (!font || !font->IsOk()) return;
  fontKey_ = font;
  state_.font = *font;
  dc_.SetFont(*font);
}

wxSize DcPainter::Extent(const std::string& text) {
  // Row texts repeat (PID labels, byte rows, times): each is laid out once per font.
  if (cache_.extents.size() > 16384) cache_.extents.clear();
  auto key = std::make_pair(fontKey_, text);
  auto at = cache_.extents.find(key);
  if (at != cache_.extents.end()) return at->second;
  wxCoord w = 0, h = 0;
  dc_.GetTextExtent(wxString::FromUTF8(text), &w, &h);
  return cache_.extents.emplace(std::move(key), wxSize(w, h)).first->second;
}

void DcPainter::SetTextColor(PaintColor color) {
  textColor_ = color;
  textColour_ = ToColour(color);
  dc_.SetTextForeground(textColour_);
}
void DcPainter::SetBackColor(PaintColor color) {
  backColor_ = color;
  dc_.SetTextBackground(ToColour(color));
}

void DcPainter::SetTransparent(bool transparent) {
  state_.transparent = transparent;
  dc_.SetBackgroundMode(transparent ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
}

void DcPainter::ApplyClip() {
  dc_.DestroyClippingRegion();
  if (state_.clipped)
    dc_.SetClippingRegion(state_.clip.left, state_.clip.top, state_.clip.right - state_.clip.left,
                          state_.clip.bottom - state_.clip.top);
}

void DcPainter::SetClip(const ImageRect& rect) {
  state_.clipped = true;
  state_.clip = rect;
  ApplyClip();
}

void DcPainter::FillRect(const ImageRect& r, PaintColor color) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  dc_.SetPen(*wxTRANSPARENT_PEN);
  dc_.SetBrush(wxBrush(ToColour(color)));
  dc_.DrawRectangle(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void DcPainter::Rectangle(const ImageRect& r, PenKind pen, PaintColor fill) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  dc_.SetPen(pen == PenKind::Black ? *wxBLACK_PEN : shadowPen_);
  dc_.SetBrush(wxBrush(ToColour(fill)));
  dc_.DrawRectangle(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void DcPainter::Line(int x0, int y0, int x1, int y1, PenKind pen) {
  dc_.SetPen(pen == PenKind::Black ? *wxBLACK_PEN : shadowPen_);
  dc_.DrawLine(x0, y0, x1, y1);
}

wxSize DcPainter::TextExtent(const std::string& text) { return Extent(text); }

void DcPainter::DrawText(const std::string& text, const ImageRect& r, unsigned format) {
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0 || text.empty()) return;
  wxSize extent = Extent(text);
  wxString shown = wxString::FromUTF8(text);
  if ((format & kTextEndEllipsis) && extent.x > width) {
    shown = wxControl::Ellipsize(shown, dc_, wxELLIPSIZE_END, width);
    wxCoord w = 0, h = 0;
    dc_.GetTextExtent(shown, &w, &h);
    extent = wxSize(w, h);
  }
  int x = r.left;
  if (format & kTextCenter) x = r.left + (width - extent.x) / 2;
  else if (format & kTextRight) x = r.right - extent.x;
  int y = r.top;
  if (format & kTextVCenter) y = r.top + (height - extent.y) / 2;
  // Text stays inside its rectangle; most texts fit and need no clipping.
  const bool fits = x >= r.left && y >= r.top && x + extent.x <= r.right && y + extent.y <= r.bottom;
  const std::string drawn = shown.utf8_string();
  if (fits) {
    if (!DrawCachedText(drawn, x, y, extent)) dc_.DrawText(shown, x, y);
  } else {
    wxDCClipper clip(dc_, r.left, r.top, width, height);
    if (!DrawCachedText(drawn, x, y, extent)) dc_.DrawText(shown, x, y);
  }
}

bool DcPainter::DrawCachedText(const std::string& text, int x, int y, const wxSize& extent) {
  wxGraphicsContext* gc = dc_.GetGraphicsContext();
  if (!gc || !fontKey_ || extent.x <= 0 || extent.y <= 0) return false;
  DcPaintCache::TextKey key{fontKey_, textColor_, text};
  auto at = cache_.textPictures.find(key);
  if (at == cache_.textPictures.end()) {
    if (cache_.textUses.size() > 16384) cache_.textUses.clear();
    if (++cache_.textUses[key] < 2) return false;
    if (cache_.textPictures.size() > 4096) cache_.textPictures.clear();
    // The glyphs white on black give the coverage; the picture is the text colour with it as alpha.
    wxBitmap glyphs(extent.x, extent.y, 24);
    {
      wxMemoryDC mem(glyphs);
      mem.SetBackground(*wxBLACK_BRUSH);
      mem.Clear();
      mem.SetFont(*fontKey_);
      mem.SetTextForeground(*wxWHITE);
      mem.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      mem.DrawText(wxString::FromUTF8(text), 0, 0);
    }
    wxImage image = glyphs.ConvertToImage();
    image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const int n = extent.x * extent.y;
    for (int i = 0; i < n; ++i) {
      alpha[i] = std::max({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
      rgb[3 * i] = textColour_.Red();
      rgb[3 * i + 1] = textColour_.Green();
      rgb[3 * i + 2] = textColour_.Blue();
    }
    at = cache_.textPictures.emplace(std::move(key), gc->CreateBitmapFromImage(image)).first;
  }
  if (!state_.transparent) FillRect({x, y, x + extent.x, y + extent.y}, backColor_);
  gc->DrawBitmap(at->second, x, y, extent.x, extent.y);
  return true;
}

void DcPainter::DrawTextRightAt(const std::string& text, int x, int y) {
  dc_.DrawText(wxString::FromUTF8(text), x - Extent(text).x, y);
}

void DcPainter::DrawImagePart(const wxImage& image, const ImageRect& s, int x, int y) {
  if (!image.IsOk() || s.right <= s.left || s.bottom <= s.top) return;
  if (s.left < 0 || s.top < 0 || s.right > image.GetWidth() || s.bottom > image.GetHeight()) return;
  const int w = s.right - s.left, h = s.bottom - s.top;
  const auto key = std::make_tuple(static_cast<const void*>(&image), s.left, s.top, s.right, s.bottom);
  if (wxGraphicsContext* gc = dc_.GetGraphicsContext()) {
    auto at = cache_.pictures.find(key);
    if (at == cache_.pictures.end())
      at = cache_.pictures.emplace(key, gc->CreateBitmapFromImage(image.GetSubImage(wxRect(s.left, s.top, w, h)))).first;
    gc->DrawBitmap(at->second, x, y, w, h);
    return;
  }
  auto at = cache_.bitmaps.find(key);
  if (at == cache_.bitmaps.end()) at = cache_.bitmaps.emplace(key, wxBitmap(image.GetSubImage(wxRect(s.left, s.top, w, h)))).first;
  dc_.DrawBitmap(at->second, x, y, false);
}
