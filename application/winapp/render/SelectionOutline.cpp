#include "application/winapp/render/SelectionOutline.h"

#include <wx/graphics.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/Polygons.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/win/report.h"

namespace {
constexpr char kBuilderSource[] = "ImageBuilderBase";

wxRegion PolygonRegion(const SelectionOutline::Polygon& p) {
  if (p.size() < 4) return wxRegion();  // closed: at least three corners and the first again
  std::vector<wxPoint> points;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) points.emplace_back(p[i].x, p[i].y);
  return wxRegion(points.size(), points.data(), wxWINDING_RULE);
}

class DcCanvas final : public IOutlineCanvas {
 public:
  explicit DcCanvas(wxDC& dc) : dc_(dc) {}
  void SetPixel(int x, int y, bool black) override {
    dc_.SetPen(black ? *wxBLACK_PEN : *wxWHITE_PEN);
    dc_.DrawPoint(x, y);
  }
  void FillContrast(const std::vector<ImagePoint>& points) override {
    std::vector<wxPoint> p;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) p.emplace_back(points[i].x, points[i].y);
    if (p.size() < 3) return;
    if (wxGraphicsContext* gc = dc_.GetGraphicsContext()) {
      wxGraphicsPath path = gc->CreatePath();
      path.MoveToPoint(p[0].x, p[0].y);
      for (std::size_t i = 1; i < p.size(); ++i) path.AddLineToPoint(p[i].x, p[i].y);
      path.CloseSubpath();
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(wxColour(0, 0, 0, 96)));
      gc->FillPath(path, wxWINDING_RULE);
      return;
    }
    dc_.SetPen(*wxTRANSPARENT_PEN);
    dc_.SetBrush(wxBrush(*wxBLACK, wxBRUSHSTYLE_BDIAGONAL_HATCH));
    dc_.DrawPolygon(static_cast<int>(p.size()), p.data());
  }

 private:
  wxDC& dc_;
};
}  // namespace

std::vector<ImagePoint> LinePixels(ImagePoint a, ImagePoint b) {
  // Steps along the longer axis; the other coordinate rounds to the nearest pixel.
  std::vector<ImagePoint> pixels;
  const int dx = b.x - a.x, dy = b.y - a.y;
  const int n = std::max(std::abs(dx), std::abs(dy));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    pixels.push_back(ImagePoint{a.x + static_cast<int>(std::lround(dx * t)), a.y + static_cast<int>(std::lround(dy * t))});
  }
  return pixels;
}

void SelectionOutline::Assign(const ImagePoint* points, std::size_t n) {
  polygons_.clear();
  if (!points || !n) return;
  Polygon p(points, points + n);
  p.push_back(points[0]);
  polygons_.push_back(std::move(p));
}

bool SelectionOutline::AddPolygon(const Polygon& polygon) {
  try {
    polygons_.push_back(polygon);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool SelectionOutline::AddPolygon(IPolygon* polygon) {
  if (!polygon) return false;
  ULONG n = 0;
  if (FAILED(polygon->GetPoints(nullptr, 0, &n)) || n == 0) return false;
  Polygon p(n);
  if (polygon->GetPoints(p.data(), n, &n) != S_OK) return false;
  p.push_back(p.front());
  return AddPolygon(p);
}

bool SelectionOutline::AddRect(const ImageRect& r) {
  return AddPolygon(Polygon{{r.left, r.top}, {r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left, r.top}});
}

wxRegion SelectionOutline::Region() const {
  wxRegion all;
  for (const Polygon& p : polygons_) {
    const wxRegion r = PolygonRegion(p);
    if (r.IsOk() && !r.IsEmpty()) all.Union(r);
  }
  return all;
}

void SelectionOutline::Invalidate(wxWindow* window, bool erase) const {
  if (!window) return;
  for (const Polygon& p : polygons_) {
    const wxRegion r = PolygonRegion(p);
    if (!r.IsOk() || r.IsEmpty()) continue;
    wxRect box = r.GetBox();
    box.Inflate(1);
    window->RefreshRect(box, erase);
  }
}

bool SelectionOutline::HitTest(ImageRect* rect) const {
  const wxRect asked(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  ImageRect box{9999, 9999, -9999, -9999};
  bool hit = false;
  for (const Polygon& p : polygons_) {
    const wxRegion r = PolygonRegion(p);
    if (!r.IsOk() || r.IsEmpty()) continue;
    if (r.Contains(asked) != wxOutRegion) hit = true;
    const wxRect b = r.GetBox();
    box.left = std::min(box.left, b.GetLeft());
    box.top = std::min(box.top, b.GetTop());
    box.right = std::max(box.right, b.GetRight() + 1);
    box.bottom = std::max(box.bottom, b.GetBottom() + 1);
  }
  *rect = box;
  return hit;
}

bool SelectionOutline::Draw(IOutlineCanvas& canvas, int style) {
  if (style == 0) {
    for (const Polygon& p : polygons_) {
      int c = tick_;
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        for (const ImagePoint& px : LinePixels(p[i], p[i + 1])) {
          if (c == 0) c = 8;
          c -= 1;
          canvas.SetPixel(px.x, px.y, c < 4);
        }
      }
    }
    tick_ = tick_ >= 7 ? 0 : tick_ + 1;
    return false;
  }
  if (style == 1) {
    bool switched = false;
    if (++tick_ >= 5) {
      tick_ = 0;
      contrast_ = !contrast_;
      switched = true;
    }
    if (contrast_)
      for (const Polygon& p : polygons_) canvas.FillContrast(p);
    return switched;
  }
  return false;
}

bool SelectionOutline::Draw(wxDC& dc, int style) {
  DcCanvas canvas(dc);
  return Draw(canvas, style);
}

// ---- where the bytes of a row's data packet lie

HRESULT ImageBuilderBase::BuildDataOutline(IItemImage* frame, ULONG firstByte, ULONG byteCount, IPolygons** out) {
  if (out) *out = nullptr;
  if (!frame || !out) return E_POINTER;
  if (frame->GetKind() != kImageRowFrame) return E_FAIL;
  const ULONG first = firstByte & 0xFFFF;
  ULONG count = byteCount & 0xFFFF;

  ComPtr<UsbDB::IUsbViewItem> item;
  UsbDB::ViewRowRecord row{};
  if (FAILED(frame->QueryContent(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item || FAILED(item->GetRecord(&row)))
    return S_FALSE;
  UsbDB::TransactionRecord t{};
  if (!database_ || !UsbDB::ReadTransactionRecord(database_.Get(), row.first, &t)) return S_FALSE;
  ComPtr<UsbDB::IUsbPacket2> packet;
  BYTE cls = 0;
  if (!(t.flags & UsbDB::TRF_DATA) || FAILED(database_->GetPacket(GetTransactionPacketIndex(t, UsbDB::TRF_DATA), &packet)) ||
      !packet || FAILED(packet->GetClass(&cls)) || cls != UsbDB::PKC_DATA) {
    Fail();
    ReportInternalError(kBuilderSource, __LINE__);
    return E_FAIL;
  }
  const BYTE* bytes = nullptr;
  WORD length = 0;
  if (FAILED(packet->GetData(&bytes, &length))) return S_FALSE;
  if (!row.expanded) {
    if (first > 7) return S_FALSE;
    count = std::min<ULONG>(count, 8 - first);
  }
  if (count == 0) return S_FALSE;

  const wxSize cell = Cell(kFontRow);
  const int cx = cell.x, cy = cell.y;
  ImageRect frameRect{};
  frame->GetRect(&frameRect);
  const int x0 = Column(4).first + 7 * cx + 10;
  const int y0 = frameRect.top;
  ComPtr<IPolygonsBuilder> polygons;
  if (!CreatePolygons(&polygons)) return S_FALSE;

  const int f = static_cast<int>(first % 8), g = static_cast<int>(first / 8);
  const int m = static_cast<int>((first + count - 1) % 8), h = static_cast<int>((first + count - 1) / 8);
  auto X = [&](int k) { return x0 + 3 * k * cx; };
  auto E = [&](int k) { return x0 + (3 * k + 2) * cx; };
  const int x8 = x0 + 23 * cx;
  auto Y = [&](int l) { return y0 + l * cy; };
  if (g == h) {
    polygons->AddRect(ImageRect{X(f), Y(g), E(m), Y(h + 1)});
  } else if (h == g + 1 && f > m) {
    polygons->AddRect(ImageRect{X(f), Y(g), x8, Y(h)});
    polygons->AddRect(ImageRect{X(0), Y(h), E(m), Y(h + 1)});
  } else {
    polygons->BeginPolygon();
    const ImagePoint points[] = {{X(f), Y(g)}, {x8, Y(g)},     {x8, Y(h)},     {E(m), Y(h)},
                                 {E(m), Y(h + 1)}, {X(0), Y(h + 1)}, {X(0), Y(g + 1)}, {X(f), Y(g + 1)},
                                 {X(f), Y(g)}};
    for (const ImagePoint& p : points) polygons->AddPoint(p.x, p.y);
    polygons->EndPolygon();
  }
  *out = polygons.Detach();
  return S_OK;
}
