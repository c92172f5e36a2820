// The painter over a wx device context: a window, a memory bitmap or a printer page.
//
// Laying out a text costs far more than copying a picture of it, and row texts repeat (PID
// labels, addresses, handshakes, the rows of the previous frame while scrolling). A paint cache
// keeps text extents, pictures of texts met more than once and the bitmaps of image parts. Its
// entries are keyed by font and image addresses: its owner keeps it no longer than the font set
// and the builder it drew with (a view clears it when it changes fonts).
#pragma once

#include <wx/dc.h>
#include <wx/graphics.h>

#include <map>
#include <string>
#include <unordered_map>
#include <tuple>
#include <vector>

#include "application/winapp/render/ItemPainter.h"

class DcPaintCache {
 public:
  void Clear();

 private:
  friend class DcPainter;
  struct TextKey {
    const wxFont* font;
    PaintColor color;
    std::string text;
    bool operator==(const TextKey&) const = default;
  };
  struct TextKeyHash {
    std::size_t operator()(const TextKey& k) const {
      return std::hash<std::string>()(k.text) ^ (std::hash<const void*>()(k.font) * 31) ^ (k.color * 131u);
    }
  };
  using PartKey = std::tuple<const void*, int, int, int, int>;
  std::unordered_map<TextKey, int, TextKeyHash> textUses;
  std::unordered_map<TextKey, wxGraphicsBitmap, TextKeyHash> textPictures;
  std::map<std::pair<const wxFont*, std::string>, wxSize> extents;
  std::map<PartKey, wxBitmap> bitmaps;
  std::map<PartKey, wxGraphicsBitmap> pictures;
};

class DcPainter : public IItemPainter {
 public:
  // Without a cache the painter keeps one of its own for its lifetime.
  explicit DcPainter(wxDC& dc, DcPaintCache* cache = nullptr);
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
    wxFont font;
    bool transparent;
    bool clipped;
    ImageRect clip;
  };
  void ApplyClip();
  wxSize Extent(const std::string& text);
  // Draws a text seen before from its cached picture; false when it has none (yet).
  bool DrawCachedText(const std::string& text, int x, int y, const wxSize& extent);

  wxDC& dc_;
  State state_;
  std::vector<State> saved_;
  wxPen shadowPen_;
  const wxFont* fontKey_ = nullptr;
  wxColour textColour_{0, 0, 0};
  PaintColor textColor_ = 0;
  PaintColor backColor_ = 0xFFFFFF;
  DcPaintCache ownCache_;
  DcPaintCache& cache_;
};

wxColour ToColour(PaintColor color);
