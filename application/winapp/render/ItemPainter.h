// The drawing surface of item images: the few operations the image builder paints with, so that
// the same drawing goes to a wx device context (screen, bitmap, printer) or to a recording that
// tests read.
//
// Rectangles passed for filling and text are exclusive on the right and at the bottom (the
// pixels from left to right - 1); lines leave out their end point.
#pragma once

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <cstdint>
#include <string>

#include "application/winapp/viewdb/ItemImage.h"

using PaintColor = std::uint32_t;  // 0x00BBGGRR

enum TextFormat : unsigned {
  kTextLeft = 0,
  kTextCenter = 1,
  kTextRight = 2,
  kTextVCenter = 4,
  kTextSingleLine = 8,
  kTextEndEllipsis = 16,
  kTextNoPrefix = 32,
};

enum class PenKind { Shadow, Black };

class IItemPainter {
 public:
  virtual ~IItemPainter() = default;

  // Keeps and gives back the font, the background mode and the clipping; colours are not kept.
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;

  // A font of the builder's font set: its kind, the font (may be null in a recording) and cell.
  virtual void SelectFont(int kind, const wxFont* font, wxSize cell) = 0;
  virtual void SetTextColor(PaintColor color) = 0;
  virtual void SetBackColor(PaintColor color) = 0;
  // Transparent: text leaves what lies behind it; opaque: text cells are filled with the back
  // colour.
  virtual void SetTransparent(bool transparent) = 0;
  virtual void SetClip(const ImageRect& rect) = 0;

  virtual void FillRect(const ImageRect& rect, PaintColor color) = 0;
  // An outlined rectangle (outline pen, fill colour).
  virtual void Rectangle(const ImageRect& rect, PenKind pen, PaintColor fill) = 0;
  virtual void Line(int x0, int y0, int x1, int y1, PenKind pen) = 0;
  virtual wxSize TextExtent(const std::string& text) = 0;
  // Text inside a rectangle, with a TextFormat combination.
  virtual void DrawText(const std::string& text, const ImageRect& rect, unsigned format) = 0;
  // Text whose right end is at x, top at y.
  virtual void DrawTextRightAt(const std::string& text, int x, int y) = 0;
  // A part of an image (an icon of a strip, a mark picture) at (x, y).
  virtual void DrawImagePart(const wxImage& image, const ImageRect& source, int x, int y) = 0;
};
