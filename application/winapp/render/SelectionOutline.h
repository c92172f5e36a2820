// Outlines of highlighted bytes and packets in the log view. The image builder computes where
// the bytes of a data packet lie (BuildDataOutline); SelectionOutline keeps the polygons and
// draws them animated: a dotted line whose dots march one pixel per tick (style 0), or the area
// shown in contrast, switched on and off every fifth tick (style 1).
#pragma once

#include <wx/dc.h>
#include <wx/region.h>

#include <vector>

#include "application/winapp/viewdb/ItemImage.h"

struct IPolygon;

// Where outlines are drawn (a device context on screen, a recorder in tests).
class IOutlineCanvas {
 public:
  virtual void SetPixel(int x, int y, bool black) = 0;
  // The polygon's area in contrast (translucent).
  virtual void FillContrast(const std::vector<ImagePoint>& points) = 0;

 protected:
  ~IOutlineCanvas() = default;
};

class SelectionOutline {
 public:
  using Polygon = std::vector<ImagePoint>;

  // One polygon of n points, stored closed (its first point again at the end).
  void Assign(const ImagePoint* points, std::size_t n);
  void Clear() { polygons_.clear(); }
  bool AddPolygon(const Polygon& polygon);
  // Reads the polygon's points and adds it closed.
  bool AddPolygon(IPolygon* polygon);
  // The rectangle as its four corners.
  bool AddRect(const ImageRect& rect);
  // The area of every polygon (for invalidation and hit tests).
  wxRegion Region() const;
  // Refreshes the area of every polygon (grown by a pixel for the line) in the window.
  void Invalidate(wxWindow* window, bool erase) const;
  // True when the rectangle meets any polygon; the rectangle becomes the union of the
  // polygons' boxes, {9999, 9999, -9999, -9999} without polygons.
  bool HitTest(ImageRect* rect) const;
  // Draws one tick: style 0 dotted, style 1 the contrast area while it is switched on (it is
  // switched every fifth call); other styles nothing. Answers whether style 1 switched.
  bool Draw(IOutlineCanvas& canvas, int style);
  // The same on a device context.
  bool Draw(wxDC& dc, int style);

  bool Empty() const { return polygons_.empty(); }
  const std::vector<Polygon>& Polygons() const { return polygons_; }
  int Tick() const { return tick_; }
  bool ContrastShown() const { return contrast_; }

 private:
  std::vector<Polygon> polygons_;
  int tick_ = 0;
  bool contrast_ = false;
};

// The pixels of a line from a to b without b itself, in order.
std::vector<ImagePoint> LinePixels(ImagePoint a, ImagePoint b);
