// The painter over a wx device context: a window, a memory bitmap or a printer page.
//
// Laying out a text costs far more than drawing it, and row texts repeat (PID labels, addresses,
// handshakes, the rows of the previous frame while scrolling). On a cairo device context (every
// wx DC of the GTK port but the PostScript one) texts are laid out by pango straight on the DC's
// cairo context, each text of a font once, and kept with their extents in a paint cache; other
// DCs go through the wx text calls. The cache also keeps the pictures of image parts. Its entries
// are keyed by font and image addresses: its owner keeps it no longer than the font set and the
// builder it drew with (a view clears it when it changes fonts).
//
// A printout measures and lays its texts out on a context of its own (its measuring context):
// the preview's bitmap, a printer page and a PDF file then draw the same texts, cut at the same
// places, whatever their resolution and scale.
#pragma once

#include <wx/dc.h>
#include <wx/graphics.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "application/winapp/foundation/ui/PaintScope.h"
#include "application/winapp/render/ItemPainter.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _cairo cairo_t;

class DcPaintCache {
 public:
  DcPaintCache();
  ~DcPaintCache();
  DcPaintCache(const DcPaintCache&) = delete;
  DcPaintCache& operator=(const DcPaintCache&) = delete;

  void Clear();

 private:
  friend class DcPainter;
  struct Layouts;  // pango layouts of texts, by font and text, with the fonts they use
  using PartKey = std::tuple<const void*, int, int, int, int>;
  std::unique_ptr<Layouts> layouts;
  std::map<std::pair<const wxFont*, std::string>, wxSize> extents;  // texts measured through wx
  std::map<PartKey, wxBitmap> bitmaps;
  std::map<PartKey, wxGraphicsBitmap> pictures;
};

class DcPainter : public IItemPainter {
 public:
  // Without a cache the painter keeps one of its own for its lifetime. With a measuring context,
  // texts are measured and laid out there and only drawn on dc.
  explicit DcPainter(wxDC& dc, DcPaintCache* cache = nullptr, wxDC* measure = nullptr);
  ~DcPainter() override;

  void SaveState() override;
  void RestoreState() override;
  void SelectFont(int kind, const wxFont* font, wxSize cell) override;
  void SetTextColor(PaintColor color) override;
  void SetBackColor(PaintColor color) override;
  void SetTransparent(bool transparent) override;
  void SetClip(const ImageRect& rect) override;
  void FillRect(const ImageRect& rect, PaintColor color) override;
  void Rectangle(const ImageRect& rect, PenKind pen, PaintColor fill) override;
  void Line(int x0, int y0, int x1, int y1, PenKind pen) override;
  wxSize TextExtent(const std::string& text) override;
  void DrawText(const std::string& text, const ImageRect& rect, unsigned format) override;
  void DrawTextRightAt(const std::string& text, int x, int y) override;
  void DrawImagePart(const wxImage& image, const ImageRect& source, int x, int y) override;

 private:
  struct State {
    const wxFont* fontKey;  // the font set's font, which keys the cache
    wxFont font;
    bool transparent;
    bool clipped;
    ImageRect clip;
  };
  void ApplyClip();
  // The wx DC takes the painter's font only when a text goes through wx.
  void UseFontOnDc();
  // The context texts are measured on, with the painter's font.
  wxDC& MeasuringDc();
  wxSize Extent(const std::string& text);
  // The pango layout of a text in the selected font; null when texts go through wx.
  PangoLayout* Layout(const std::string& text);
  // Draws a laid-out text at (x, y) with the text colour, on the back colour unless transparent,
  // clipped to `bounds` when given.
  void ShowLayout(PangoLayout* layout, int x, int y, const wxSize& extent, const ImageRect* bounds);
  void DrawPlainText(const std::string& text, int x, int y, const wxSize& extent, const ImageRect* bounds);

  wxDC& dc_;
  wxDC* measure_;
  State state_;
  std::vector<State> saved_;
  wxPen shadowPen_;
  bool dcFontCurrent_ = true;
  wxGraphicsContext* gc_ = nullptr;  // the context the cairo one below was taken from
  cairo_t* cairo_ = nullptr;         // the DC's cairo context, or null
  wxColour textColour_{0, 0, 0};
  PaintColor textColor_ = 0;
  PaintColor backColor_ = 0xFFFFFF;
  DcPaintCache ownCache_;
  DcPaintCache& cache_;
  // Row images decode their texts while they are drawn: what a decoding run would show in a
  // window (a stack dump) waits until the drawing is over.
  PaintScope painting_;
};

wxColour ToColour(PaintColor color);
