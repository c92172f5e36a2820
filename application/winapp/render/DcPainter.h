// The painter over a wx device context: a window, a memory bitmap or a printer page. A painter
// serves one drawing pass (a page, a print job): it keeps the extents of the texts it measured
// and the bitmaps of the image parts it drew for the fonts and images of that pass.
#pragma once

#include <wx/dc.h>

#include <map>
#include <tuple>
#include <vector>

#include "application/winapp/render/ItemPainter.h"

class DcPainter : public IItemPainter {
 public:
  explicit DcPainter(wxDC& dc);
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

  wxDC& dc_;
  State state_;
  std::vector<State> saved_;
  wxPen shadowPen_;
  const wxFont* fontKey_ = nullptr;
  std::map<std::pair<const wxFont*, std::string>, wxSize> extents_;
  // Bitmaps of image parts already drawn, by image and source rectangle.
  std::map<std::tuple<const void*, int, int, int, int>, wxBitmap> bitmaps_;
};

wxColour ToColour(PaintColor color);
