#include "application/winapp/render/DcPainter.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/fontutil.h>
#include <wx/settings.h>

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

wxColour ToColour(PaintColor c) {
  return wxColour(static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>((c >> 8) & 0xFF),
                  static_cast<unsigned char>((c >> 16) & 0xFF));
}

// Each font of the font set keeps the layouts of its texts. A layout holds its shaped glyphs and
// extents, so a text met again draws without being laid out again.
struct DcPaintCache::Layouts {
  struct Font {
    wxFont font;  // the font the entry was made for (another may later live at its address)
    PangoFontDescription* description = nullptr;
    bool usable = false;  // measures as wx measures it; otherwise its texts go through wx
    std::unordered_map<std::string, PangoLayout*> texts;
  };
  static constexpr std::size_t kMaxTexts = 8192;

  PangoContext* context = nullptr;
  cairo_matrix_t matrix{};                   // of the cairo context the layouts were made for
  cairo_font_options_t* options = nullptr;  // its font options over those of its surface
  std::unordered_map<const wxFont*, Font> fonts;
  std::size_t textCount = 0;

  ~Layouts() {
    Clear();
    if (context) g_object_unref(context);
    if (options) cairo_font_options_destroy(options);
  }
  // Layouts depend on the transformation and font options of the cairo context they are drawn
  // on; they are kept while those stay the same. (Pango itself reports a change on every
  // update, which would lay every text out again each frame.)
  void Bind(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_surface_get_font_options(cairo_get_target(cr), o);
    cairo_font_options_t* own = cairo_font_options_create();
    cairo_get_font_options(cr, own);
    cairo_font_options_merge(o, own);
    cairo_font_options_destroy(own);
    const bool same = context && options && cairo_font_options_equal(o, options) && m.xx == matrix.xx &&
                      m.yx == matrix.yx && m.xy == matrix.xy && m.yy == matrix.yy;
    if (same) {
      cairo_font_options_destroy(o);
      return;
    }
    if (options) cairo_font_options_destroy(options);
    options = o;
    matrix = m;
    // Another kind of surface (a printer page after the screen): fonts are checked again too.
    Clear();
    if (!context) context = pango_cairo_create_context(cr);
    else pango_cairo_update_context(cr, context);
  }
  void ClearTexts() {
    for (auto& [key, font] : fonts) {
      for (auto& [text, layout] : font.texts) g_object_unref(layout);
      font.texts.clear();
    }
    textCount = 0;
  }
  void Clear() {
    ClearTexts();
    for (auto& [key, font] : fonts)
      if (font.description) pango_font_description_free(font.description);
    fonts.clear();
  }
  void Erase(const wxFont* key) {
    auto at = fonts.find(key);
    if (at == fonts.end()) return;
    for (auto& [text, layout] : at->second.texts) g_object_unref(layout);
    textCount -= at->second.texts.size();
    if (at->second.description) pango_font_description_free(at->second.description);
    fonts.erase(at);
  }
};

DcPaintCache::DcPaintCache() : layouts(std::make_unique<Layouts>()) {}
DcPaintCache::~DcPaintCache() = default;

void DcPaintCache::Clear() {
  layouts->Clear();
  extents.clear();
  bitmaps.clear();
  pictures.clear();
}

DcPainter::DcPainter(wxDC& dc, DcPaintCache* cache, wxDC* measure)
    : dc_(dc),
      measure_(measure),
      state_{nullptr, dc.GetFont(), false, false, {}},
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
  if (previous.fontKey != state_.fontKey || !previous.font.IsSameAs(state_.font)) dcFontCurrent_ = false;
  if (previous.transparent != state_.transparent)
    dc_.SetBackgroundMode(previous.transparent ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
  const bool clipChanged = previous.clipped != state_.clipped ||
                           (previous.clipped && std::memcmp(&previous.clip, &state_.clip, sizeof previous.clip) != 0);
  state_ = previous;
  if (clipChanged) ApplyClip();
}

void DcPainter::SelectFont(int, const wxFont* font, wxSize) {
  if (!font || !font->IsOk()) return;
  state_.fontKey = font;
  state_.font = *font;
  dcFontCurrent_ = false;
}

void DcPainter::UseFontOnDc() {
  if (dcFontCurrent_) return;
  if (state_.font.IsOk()) dc_.SetFont(state_.font);
  dcFontCurrent_ = true;
}

wxDC& DcPainter::MeasuringDc() {
  if (!measure_) {
    UseFontOnDc();
    return dc_;
  }
  if (state_.font.IsOk()) measure_->SetFont(state_.font);
  return *measure_;
}

namespace {
cairo_t* CairoOf(wxGraphicsContext* gc) {
  return gc && gc->GetRenderer() == wxGraphicsRenderer::GetCairoRenderer() ? static_cast<cairo_t*>(gc->GetNativeContext())
                                                                          : nullptr;
}
}  // namespace

PangoLayout* DcPainter::Layout(const std::string& text) {
  if (!state_.fontKey) return nullptr;
  DcPaintCache::Layouts& cache = *cache_.layouts;
  if (wxGraphicsContext* gc = dc_.GetGraphicsContext(); gc != gc_ || !gc) {
    gc_ = gc;
    cairo_ = CairoOf(gc);
    // Texts are laid out on the measuring context when there is one, and drawn on this one.
    cairo_t* layoutOn = measure_ ? CairoOf(measure_->GetGraphicsContext()) : cairo_;
    if (!layoutOn) cairo_ = nullptr;
    if (!cairo_) return nullptr;
    // Layouts made on an earlier context stay valid while font options and transformation agree.
    cache.Bind(layoutOn);
  }
  if (!cairo_) return nullptr;

  auto font = cache.fonts.find(state_.fontKey);
  if (font == cache.fonts.end() || !font->second.font.IsSameAs(*state_.fontKey)) {
    cache.Erase(state_.fontKey);
    const wxNativeFontInfo* native = state_.fontKey->GetNativeFontInfo();
    if (!native || !native->description) return nullptr;
    DcPaintCache::Layouts::Font entry;
    entry.font = *state_.fontKey;
    entry.description = pango_font_description_copy(native->description);
    font = cache.fonts.emplace(state_.fontKey, std::move(entry)).first;
    // The DC may hand its context a font other than the one given (scaled for its resolution):
    // such a font stays with wx.
    const char* probe = "TBOqpgj805";
    PangoLayout* layout = pango_layout_new(cache.context);
    pango_layout_set_font_description(layout, font->second.description);
    pango_layout_set_text(layout, probe, -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    wxCoord ww = 0, wh = 0;
    MeasuringDc().GetTextExtent(probe, &ww, &wh);
    font->second.usable = w == ww && h == wh;
  }
  if (!font->second.usable) return nullptr;

  auto& texts = font->second.texts;
  if (auto at = texts.find(text); at != texts.end()) return at->second;
  // A text that is not UTF-8 goes through wx, which shows it as it always has (as nothing).
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return nullptr;
  if (cache.textCount >= DcPaintCache::Layouts::kMaxTexts) cache.ClearTexts();
  PangoLayout* layout = pango_layout_new(cache.context);
  pango_layout_set_font_description(layout, font->second.description);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  state_.fontKey->GTKSetPangoAttrs(layout);
  texts.emplace(text, layout);
  ++cache.textCount;
  return layout;
}

wxSize DcPainter::Extent(const std::string& text) {
  if (PangoLayout* layout = Layout(text)) {
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return {w, h};
  }
  // Row texts repeat (PID labels, byte rows, times): each is measured once per font.
  if (cache_.extents.size() > 16384) cache_.extents.clear();
  auto key = std::make_pair(state_.fontKey, text);
  auto at = cache_.extents.find(key);
  if (at != cache_.extents.end()) return at->second;
  wxCoord w = 0, h = 0;
  MeasuringDc().GetTextExtent(wxString::FromUTF8(text), &w, &h);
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
  std::string ellipsized;
  if ((format & kTextEndEllipsis) && extent.x > width) {
    ellipsized = wxControl::Ellipsize(wxString::FromUTF8(text), MeasuringDc(), wxELLIPSIZE_END, width).utf8_string();
    extent = Extent(ellipsized);
  }
  const std::string& shown = ellipsized.empty() ? text : ellipsized;
  int x = r.left;
  if (format & kTextCenter) x = r.left + (width - extent.x) / 2;
  else if (format & kTextRight) x = r.right - extent.x;
  int y = r.top;
  if (format & kTextVCenter) y = r.top + (height - extent.y) / 2;
  // Text stays inside its rectangle; most texts fit and need no clipping.
  const bool fits = x >= r.left && y >= r.top && x + extent.x <= r.right && y + extent.y <= r.bottom;
  DrawPlainText(shown, x, y, extent, fits ? nullptr : &r);
}

void DcPainter::DrawPlainText(const std::string& text, int x, int y, const wxSize& extent, const ImageRect* bounds) {
  if (PangoLayout* layout = Layout(text)) {
    ShowLayout(layout, x, y, extent, bounds);
    return;
  }
  UseFontOnDc();
  if (bounds) {
    wxDCClipper clip(dc_, bounds->left, bounds->top, bounds->right - bounds->left, bounds->bottom - bounds->top);
    dc_.DrawText(wxString::FromUTF8(text), x, y);
  } else {
    dc_.DrawText(wxString::FromUTF8(text), x, y);
  }
}

// What a wx DC does for a text, without laying it out again for its background and bounds.
void DcPainter::ShowLayout(PangoLayout* layout, int x, int y, const wxSize& extent, const ImageRect* bounds) {
  cairo_save(cairo_);
  cairo_new_path(cairo_);
  if (bounds) {
    cairo_rectangle(cairo_, bounds->left, bounds->top, bounds->right - bounds->left, bounds->bottom - bounds->top);
    cairo_clip(cairo_);
  }
  if (!state_.transparent) {
    cairo_set_source_rgb(cairo_, (backColor_ & 0xFF) / 255.0, ((backColor_ >> 8) & 0xFF) / 255.0,
                         ((backColor_ >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cairo_, x, y, extent.x, extent.y);
    cairo_fill(cairo_);
  }
  cairo_set_source_rgb(cairo_, textColour_.Red() / 255.0, textColour_.Green() / 255.0, textColour_.Blue() / 255.0);
  cairo_move_to(cairo_, x, y);
  pango_cairo_show_layout(cairo_, layout);
  cairo_new_path(cairo_);
  cairo_restore(cairo_);
}

void DcPainter::DrawTextRightAt(const std::string& text, int x, int y) {
  const wxSize extent = Extent(text);
  DrawPlainText(text, x - extent.x, y, extent, nullptr);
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
