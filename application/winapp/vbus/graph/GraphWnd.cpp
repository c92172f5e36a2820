/*
 * Paints the graph window and follows the mouse over it. Each paint renders the whole window into
 * a bitmap (background, plot area, rules with their labels, then sequences and cursor line clipped
 * to the plot area) and copies the part that needs updating to the screen. A rule records pixel
 * positions while it draws, and its labels read them right after. A sequence keeps its pixel form
 * until its data or X scale changes. Mouse moves snap the cursor to the nearest point of the first
 * sequence and place the info tip; a timer removes both once the pointer is outside.
 */
#include "application/winapp/vbus/graph/GraphWnd.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr int kTipTimerId = 1;
constexpr int kTipTimerMs = 200;
constexpr int kMinLabelPixels = 6;
constexpr int kLabelColumnWidth = 30;

std::string FormatValue(const GraphTextFunction& function, double value) {
  if (function) return function(value);
  // The text of a huge value can exceed 300 characters with %f; snprintf cuts it to the 63 that
  // fit.
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// The labels' font, made once per window: the fixed-width font at the largest pixel height (not
// above its own) at which a value of five characters fits a label column 30 pixels wide.
wxFont MakeLabelFont() {
  wxFont font = wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT);
  font.SetWeight(wxFONTWEIGHT_NORMAL);
  wxBitmap scratch(1, 1);
  wxMemoryDC dc(scratch);
  int height = std::max(font.GetPixelSize().GetHeight(), kMinLabelPixels);
  for (; height > kMinLabelPixels; --height) {
    font.SetPixelSize(wxSize(0, height));
    dc.SetFont(font);
    if (dc.GetTextExtent("-0.00").x < kLabelColumnWidth) break;
  }
  // Needed when the loop ran out: it then ends at the minimum height without having set it.
  font.SetPixelSize(wxSize(0, height));
  return font;
}

// Writes pixel-aligned boxes in one opaque colour straight into the pixels of the image surface
// dc draws on, as a fill without antialiasing would set them; false (nothing drawn) where the
// context is not such a surface, is scaled or rotated, or is clipped by more than rectangles.
bool FillBoxesInPixels(wxDC& dc, GraphColour colour, const std::vector<wxRect>& boxes) {
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  // The cast below holds only for the cairo renderer, whose native context is a cairo_t.
  if (!gc || gc->GetRenderer() != wxGraphicsRenderer::GetCairoRenderer()) return false;
  cairo_t* cr = static_cast<cairo_t*>(gc->GetNativeContext());
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
  // With an opaque colour these two operators both simply replace the pixel, which is what the
  // direct writes do. The others would mix it with what is there.
  if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER && cairo_get_operator(cr) != CAIRO_OPERATOR_SOURCE) return false;
  cairo_surface_t* surface = cairo_get_group_target(cr);
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  // Both formats use 32 bits per pixel with red, green and blue at the same places, so one pixel
  // value serves both.
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
  double scaleX = 0, scaleY = 0, offsetX = 0, offsetY = 0;
  cairo_surface_get_device_scale(surface, &scaleX, &scaleY);
  cairo_surface_get_device_offset(surface, &offsetX, &offsetY);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (scaleX != 1 || scaleY != 1 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
  // The way from drawing coordinates to surface pixels is now a pure shift. It must be whole, or
  // box edges would fall between pixels; the bound of 1e7 keeps the conversions to int in range.
  const double shiftX = m.x0 + offsetX, shiftY = m.y0 + offsetY;
  auto whole = [](double v) { return v == std::floor(v) && std::abs(v) < 1e7; };
  if (!whole(shiftX) || !whole(shiftY)) return false;
  const int dx = int(shiftX), dy = int(shiftY);

  // The clip as device rectangles, inside the surface.
  cairo_surface_flush(surface);
  // Reading or writing the memory is allowed only between the flush above and the mark_dirty at
  // the end. Without them cairo could hold back earlier drawing or miss the new pixels.
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (!data) return false;
  std::vector<wxRect> clips;
  // The list comes in drawing coordinates, so each rectangle is shifted like the boxes. Cutting it
  // to the surface is what keeps every later write inside the image memory. The list is freed
  // before either way out.
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  bool representable = list->status == CAIRO_STATUS_SUCCESS;
  for (int i = 0; representable && i < list->num_rectangles; ++i) {
    const cairo_rectangle_t& r = list->rectangles[i];
    representable = whole(r.x) && whole(r.y) && whole(r.width) && whole(r.height);
    if (representable)
      clips.push_back(wxRect(int(r.x) + dx, int(r.y) + dy, int(r.width), int(r.height)).Intersect(wxRect(0, 0, width, height)));
  }
  cairo_rectangle_list_destroy(list);
  if (!representable) return false;

  // Premultiplied with full alpha: the colour as it stands (the unused byte of RGB24 set too).
  const std::uint32_t pixel =
      0xFF000000u | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
  // The stride counts bytes, not pixels, so the row is found before the cast.
  auto row = [&](int y) { return reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride); };
  // The bars of an envelope (one pixel wide, left to right) are filled row by row, four columns
  // at a time, so that the pixels are written in the order they lie in memory.
  bool bars = true;
  // Strictly rising x means at most one box per column, which the single from and to per column
  // below rely on. Any other set of boxes takes the general branch.
  for (std::size_t i = 0; bars && i < boxes.size(); ++i)
    bars = boxes[i].width == 1 && (i == 0 || boxes[i].x > boxes[i - 1].x);
  if (bars) {
    using Lanes = std::int32_t __attribute__((vector_size(16)));
    constexpr int kLanes = 4;
    for (const wxRect& clip : clips) {
      if (clip.IsEmpty()) continue;
      const int left = clip.x, right = clip.x + clip.width;  // columns [left, right)
      // Each column's rows [from, to); none where from == to.
      std::vector<std::int32_t> from(std::size_t(clip.width), 0), to(std::size_t(clip.width), 0);
      // Starting with the ends crossed leaves the row loop empty when no bar touches this clip.
      int y0 = clip.y + clip.height, y1 = clip.y;
      for (const wxRect& b : boxes) {
        const int x = b.x + dx;
        const int f = std::max(b.y + dy, clip.y), t = std::min(b.y + dy + b.height, clip.y + clip.height);
        // This test also keeps the index x - left within the two vectors.
        if (x < left || x >= right || t <= f) continue;
        from[std::size_t(x - left)] = f;
        to[std::size_t(x - left)] = t;
        y0 = std::min(y0, f);
        y1 = std::max(y1, t);
      }
      // A clip 10 columns wide has 8 done in lanes and the last 2 one by one.
      const int full = clip.width / kLanes * kLanes;
      // Adding a scalar to a zero vector copies it into all four lanes.
      const Lanes colourLanes = Lanes{} + std::int32_t(pixel);
      for (int y = y0; y < y1; ++y) {
        std::uint32_t* line = row(y) + left;
        const Lanes yLanes = Lanes{} + y;
        for (int i = 0; i < full; i += kLanes) {
          Lanes f, t, old;
          // The copies go through memcpy because neither the vectors at this index nor the pixel
          // row need be aligned to 16 bytes.
          std::memcpy(&f, &from[std::size_t(i)], sizeof f);
          std::memcpy(&t, &to[std::size_t(i)], sizeof t);
          std::memcpy(&old, line + i, sizeof old);
          // A lane comparison gives all ones or all zeros, so the result serves as a mask: pixels
          // inside the bar take the colour, the others are written back as they were. A column
          // without a bar has from = to = 0 and is never inside.
          const Lanes in = (yLanes >= f) & (yLanes < t);
          const Lanes now = (old & ~in) | (colourLanes & in);
          std::memcpy(line + i, &now, sizeof now);
        }
        for (int i = full; i < clip.width; ++i)
          if (y >= from[std::size_t(i)] && y < to[std::size_t(i)]) line[i] = pixel;
      }
    }
  } else {
    // Boxes of any width and order, one after the other. Overlaps do no harm, since the same
    // opaque value is written twice.
    for (const wxRect& b : boxes) {
      if (b.width <= 0 || b.height <= 0) continue;
      const wxRect box(b.x + dx, b.y + dy, b.width, b.height);
      for (const wxRect& clip : clips) {
        const wxRect part = box.Intersect(clip);
        for (int y = part.y; !part.IsEmpty() && y < part.y + part.height; ++y) std::fill_n(row(y) + part.x, part.width, pixel);
      }
    }
  }
  // Tells cairo that the pixels changed behind its back.
  cairo_surface_mark_dirty(surface);
  return true;
}

}  // namespace

// True only says that the pixels were written directly; false comes back both for an empty list
// and after drawing through the toolkit, so it is not a failure.
bool FillGraphBoxes(wxDC& dc, GraphColour colour, const std::vector<wxRect>& boxes, bool direct) {
  if (boxes.empty()) return false;
  if (direct && FillBoxesInPixels(dc, colour, boxes)) return true;
  // One filled path without antialiasing (filled straight into the pixels), else one rectangle
  // each. A line from (x0, y) to (x1, y) that leaves out its end point is the box
  // {x0, y, x1 - x0, 1}.
  if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
    wxGraphicsPath path = gc->CreatePath();
    for (const wxRect& b : boxes) path.AddRectangle(b.x, b.y, b.width, b.height);
    // The mode is put back afterwards, so that later drawing on this context keeps its
    // antialiasing.
    const wxAntialiasMode antialias = gc->GetAntialiasMode();
    gc->SetAntialiasMode(wxANTIALIAS_NONE);
    gc->SetBrush(wxBrush(GraphWxColour(colour)));
    gc->FillPath(path, wxWINDING_RULE);  // overlapping boxes stay filled
    gc->SetAntialiasMode(antialias);
    return false;
  }
  // An outline would widen the boxes, so the pen is off.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GraphWxColour(colour)));
  for (const wxRect& b : boxes) dc.DrawRectangle(b);
  return false;
}

namespace {

// The box of a horizontal or vertical line without its end point (empty for a point).
wxRect LineBox(int x0, int y0, int x1, int y1) {
  // The start point belongs to the box and the end point does not, in either direction: from x 5
  // to x 2 the box starts at 3 and is 3 wide, covering 3, 4 and 5. When the y values differ the
  // line is taken as vertical at x0.
  if (y0 == y1) return x1 >= x0 ? wxRect(x0, y0, x1 - x0, 1) : wxRect(x1 + 1, y0, x0 - x1, 1);
  return y1 >= y0 ? wxRect(x0, y0, 1, y1 - y0) : wxRect(x0, y1 + 1, 1, y0 - y1);
}

}  // namespace

wxColour GraphWxColour(GraphColour colour) {
  return wxColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// ---- labels ----

KtGraphLabel* KtLabelBody::SetDiscrete(KtDiscrete* discrete) {
  discrete_ = discrete;
  return this;
}

KtGraphLabel* KtLabelBody::SetColourFunction(GraphColourFunction) { return this; }

KtGraphLabel* KtLabelBody::SetUnit(const std::string& unit) {
  unit_ = unit;
  return this;
}

void KtLabelBody::Draw(wxDC& dc) {
  // Relies on the rule having drawn just before: the text positions come from its leftmostStart_
  // and lowestTickEnd_.
  if (!discrete_ || !rule_->discrete_) return;
  const double* values = nullptr;
  // Ticks come first, since GetStep answers for the last GetTicks. The values are those of the
  // label's own tick set, the number format follows the step of the rule's.
  const int count = discrete_->GetTicks(&values);
  const std::string format = LabelNumberFormat(rule_->discrete_->GetStep());
  const KtGraphRuleEntity::RefColor colour{rule_};
  // Only left and bottom rules get text, and only with the position function for their axis.
  const bool left = rule_->kind_ == 0 && rule_->yFunction_, bottom = rule_->kind_ == 3 && rule_->xFunction_;
  if (count <= 0 || (!left && !bottom)) return;
  KtGraphWndBody* graph = rule_->graph_;
  // Each text stands on the background colour, so that the tick lines of the other value rulers,
  // which run to the plot area, pass behind it. Tick texts repeat from frame to frame (the value
  // rulers' always, the time ruler's as the range moves by whole ticks): with quick paint each is
  // laid out once.
  std::optional<DcPainter> painter;
  if (graph->QuickPaint()) {
    painter.emplace(dc, graph->LabelTexts());
    painter->SelectFont(0, &graph->LabelFont(), wxSize());
    painter->SetTransparent(false);
    painter->SetBackColor(graph->Background());
  } else {
    dc.SetFont(graph->LabelFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.SetTextBackground(GraphWxColour(graph->Background()));
  }
  auto draw = [&](const std::string& text, int x, int y, GraphColour c) {
    if (painter) {
      painter->SetTextColor(c);
      painter->DrawTextRightAt(text, x + painter->TextExtent(text).x, y);
    } else {
      dc.SetTextForeground(GraphWxColour(c));
      dc.DrawText(wxString::FromUTF8(text), x, y);
    }
  };
  auto extent = [&](const std::string& text) { return painter ? painter->TextExtent(text) : dc.GetTextExtent(text); };
  const GraphRect plot = graph->GetPlotRect();
  char number[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, format.c_str(), values[i]);
    // One line of text at its aligned place: right-aligned before the leftmost line start and
    // centred vertically on the tick; or centred below the lowest tick, the last with the unit.
    const bool withUnit = bottom && i == count - 1 && !unit_.empty();
    // The unit counts in the measured width, so value and unit are centred on the tick together.
    const std::string text = withUnit ? std::string(number) + " " + unit_ : std::string(number);
    const wxSize size = extent(text);
    if (left) {
      // With a line start at 40 and a text 28 wide, the text begins at 11 and leaves column 39
      // free before the line.
      draw(text, rule_->leftmostStart_ - 1 - size.x, rule_->yFunction_(values[i]) - size.y / 2, colour(values[i]));
      continue;
    }
    // A time text that would reach left of the plot area, where the value columns' units stand,
    // is left out.
    const int x = rule_->xFunction_(values[i]) - size.x / 2;
    if (x >= plot.left) draw(text, x, rule_->lowestTickEnd_, colour(values[i]));
  }
  // The unit of a value column heads nothing but stands under the column, below the lowest
  // value's text (which reaches half a line below the plot area).
  if (left && !unit_.empty()) {
    const wxSize size = extent(unit_);
    draw(unit_, rule_->leftmostStart_ - 1 - size.x, plot.bottom + size.y / 2 + 1, colour(0));
  }
}

// ---- rules ----

KtGraphRule* KtGraphRuleEntity::SetDiscrete(KtDiscrete* discrete) {
  discrete_ = discrete;
  return this;
}
KtGraphRule* KtGraphRuleEntity::SetXFunction(GraphPositionFunction function) {
  xFunction_ = std::move(function);
  return this;
}
KtGraphRule* KtGraphRuleEntity::SetXEndFunction(GraphPositionFunction function) {
  xEndFunction_ = std::move(function);
  return this;
}
KtGraphRule* KtGraphRuleEntity::SetYFunction(GraphPositionFunction function) {
  yFunction_ = std::move(function);
  return this;
}
KtGraphRule* KtGraphRuleEntity::SetTickLength(int length) {
  tickLength_ = length;
  return this;
}
KtGraphRule* KtGraphRuleEntity::SetLineLength(int length) {
  lineLength_ = length;
  return this;
}
KtGraphRule* KtGraphRuleEntity::SetColour(GraphColour colour) {
  colour_ = colour;
  return this;
}

KtGraphLabel* KtGraphRuleEntity::CreateLabel() {
  // The label is handed the tick set the rule has at this moment, so the rule's SetDiscrete
  // belongs before this call.
  labels_.push_back(std::make_unique<KtLabelBody>(this, discrete_));
  return labels_.back().get();
}

void KtGraphRuleEntity::Draw(wxDC& dc) {
  if (!discrete_) return;
  const double* values = nullptr;
  const int count = discrete_->GetTicks(&values);
  const GraphRect plot = graph_->GetPlotRect();
  std::vector<wxRect> lines;
  if (count > 0 && kind_ == 0 && xFunction_ && yFunction_) {
    // For a left rule xFunction_ answers an offset from the plot's left edge, while yFunction_
    // answers a window coordinate. All lines start at the x of the first value.
    const int x0 = xFunction_(values[0]) + plot.left;
    int x1 = plot.right;
    // A line length takes precedence over the end function, and without either the line runs to
    // the plot's right edge. The end is exclusive: from 10 with length 5 the line covers 10 to 15.
    if (lineLength_ > 0) x1 = x0 + lineLength_ + 1;
    else if (xEndFunction_) x1 = xEndFunction_(values[0]) + plot.left;
    // Larger than any real start, so the first value replaces it. It is set anew at each draw
    // because the labels need the present layout.
    leftmostStart_ = 99999;
    for (int i = 0; i < count; ++i) {
      const int y = yFunction_(values[i]);
      lines.push_back(LineBox(x0, y, x1, y));
      leftmostStart_ = std::min(leftmostStart_, xFunction_(values[i]) + plot.left);
    }
  } else if (count > 0 && kind_ == 3 && xFunction_ && yFunction_) {
    // For a bottom rule the roles change: yFunction_ answers a distance upward from the plot's
    // bottom edge, and xFunction_ a window coordinate.
    const int y0 = plot.bottom - yFunction_(values[0]);
    const int y1 = y0 + tickLength_ + 1;
    lowestTickEnd_ = -99999;
    for (int i = 0; i < count; ++i) {
      lines.push_back(LineBox(xFunction_(values[i]), y0, xFunction_(values[i]), y1));
      lowestTickEnd_ = std::max(lowestTickEnd_, plot.bottom + tickLength_ - yFunction_(values[i]));
    }
  }
  FillGraphBoxes(dc, colour_, lines, graph_->QuickPaint());
  // The labels come last because they use the positions found in the loops above and paint their
  // background over the lines.
  for (auto& label : labels_) label->Draw(dc);
}

// ---- sequences ----

KtGraphSequence* KtGraphSequenceBody::SetData(const GraphPoint* first, const GraphPoint* last) {
  // Copies the points, so the caller's array may go afterwards. Columns take precedence over
  // points wherever both are looked at, so they have to be emptied here.
  points_.assign(first, last);
  columns_.clear();
  nearest_ = nullptr;
  dirty_ = true;
  return this;
}

KtGraphSequence* KtGraphSequenceBody::SetColumns(std::vector<GraphColumn> columns, GraphNearestFunction nearest) {
  columns_ = std::move(columns);
  nearest_ = std::move(nearest);
  points_.clear();
  // Clearing alone keeps the memory, which is large for just the dense data that columns are made
  // for.
  points_.shrink_to_fit();
  dirty_ = true;
  return this;
}

KtGraphSequence* KtGraphSequenceBody::SetXScale(KtScale* scale) {
  xScale_ = scale;
  dirty_ = true;
  return this;
}
KtGraphSequence* KtGraphSequenceBody::SetYScale(KtScale* scale) {
  yScale_ = scale;
  dirty_ = true;
  return this;
}
KtGraphSequence* KtGraphSequenceBody::SetColour(GraphColour colour) {
  colour_ = colour;
  return this;
}
KtGraphSequence* KtGraphSequenceBody::SetVisible(bool visible) {
  visible_ = visible;
  return this;
}
KtGraphSequence* KtGraphSequenceBody::SetXFormatter(GraphTextFunction function) {
  xText_ = std::move(function);
  return this;
}
KtGraphSequence* KtGraphSequenceBody::SetYFormatter(GraphTextFunction function) {
  yText_ = std::move(function);
  return this;
}

void KtGraphSequenceBody::Recompute() {
  // Without both scales nothing is computed and dirty_ stays set, so the work is done once they
  // are there.
  if (!xScale_ || !yScale_) return;
  if (!columns_.empty()) form_.ComputeColumns(columns_, *yScale_);
  else form_.Compute(points_.data(), points_.size(), *xScale_, *yScale_);
  // Read after the form is computed: mapping points may have settled an auto range, and the older
  // values would make ScaleChanged report a change at the next draw.
  xScale_->GetRange(&lastMin_, &lastMax_);
  xScale_->GetPixelRange(&lastFirst_, &lastSecond_);
  dirty_ = false;
}

// Compares the X scale alone with its state at the last Recompute. Exact comparison fits here, as
// the remembered numbers are plain copies. Draw checks the scale for null before calling this.
bool KtGraphSequenceBody::ScaleChanged() {
  double min, max;
  int first, second;
  xScale_->GetRange(&min, &max);
  xScale_->GetPixelRange(&first, &second);
  return min != lastMin_ || max != lastMax_ || first != lastFirst_ || second != lastSecond_;
}

void KtGraphSequenceBody::Draw(wxDC& dc) {
  if (!visible_ || !xScale_ || !yScale_) return;
  if (dirty_ || ScaleChanged()) Recompute();
  const auto& pixels = form_.Pixels();
  if (pixels.empty()) return;
  dc.SetPen(wxPen(GraphWxColour(colour_), 1));
  if (form_.GetMode() == SequenceForm::kPolyline) {
    std::vector<wxPoint> points;
    points.reserve(pixels.size());
    for (const GraphPixel& p : pixels) points.emplace_back(p.x, p.y);
    // A polyline needs two points, so a single one is drawn as a dot.
    if (points.size() == 1) dc.DrawPoint(points[0]);
    else dc.DrawLines(int(points.size()), points.data());
  } else if (form_.GetMode() == SequenceForm::kEnvelope) {
    // Each bar covers the rows from its top to its end - 1.
    std::vector<wxRect> bars;
    bars.reserve(pixels.size() / 2);
    // Each pair makes one box: (5, 10) and (5, 21) become a box at x 5, y 10 with height 11.
    for (std::size_t i = 0; i + 1 < pixels.size(); i += 2)
      bars.emplace_back(pixels[i].x, pixels[i].y, 1, pixels[i + 1].y - pixels[i].y);
    FillGraphBoxes(dc, colour_, bars, graph_->QuickPaint());
  }
}

// On success *px moves to the column of the point found; on false it keeps its value. With columns
// the client's lookup supplies the point, since the points themselves are no longer held.
bool KtGraphSequenceBody::FindNearest(int* px, GraphPoint* point) {
  if (!xScale_) return false;
  if (!columns_.empty()) {
    if (!nearest_ || !nearest_(xScale_->ToValue(*px), point)) return false;
    *px = xScale_->ToPixel(point->x);
    return true;
  }
  const GraphPoint* p = FindNearestPoint(points_.data(), points_.size(), *xScale_, px);
  if (!p) return false;
  *point = *p;
  return true;
}

std::string KtGraphSequenceBody::FormatX(double value) const { return FormatValue(xText_, value); }
std::string KtGraphSequenceBody::FormatY(double value) const { return FormatValue(yText_, value); }

// ---- info tip ----

KtInfoTipWnd::KtInfoTipWnd(wxWindow* owner) : wxPopupWindow(owner, wxBORDER_SIMPLE) {
  // The toolkit then does not erase the background, which avoids flicker, and OnPaint has to fill
  // the whole area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &KtInfoTipWnd::OnPaint, this);
}

wxFont KtInfoTipWnd::TipFont() const {
  return font_.IsOk() ? font_ : wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT);
}

void KtInfoTipWnd::SetTipFont(const wxFont& font) { font_ = font; }

bool KtInfoTipWnd::SetText(const std::string& text) {
  text_ = text;
  // Measured with the same font that OnPaint draws with, or the text would not fit its window.
  wxClientDC dc(this);
  dc.SetFont(TipFont());
  wxCoord w = 0, h = 0;
  dc.GetMultiLineTextExtent(wxString::FromUTF8(text_), &w, &h);
  // SetSize takes the outer size, so what the border adds around the client area is added to the
  // text and its margins.
  const wxSize border = GetSize() - GetClientSize();
  SetSize(wxSize(w + 2 * kMarginX, h + 2 * kMarginY) + border);
  Refresh(false);
  return true;
}

namespace {

// The work area of the monitor nearest to the point (the monitor holding it, else the one whose
// area lies closest).
GraphRect WorkAreaNearest(int x, int y) {
  int index = wxDisplay::GetFromPoint(wxPoint(x, y));
  if (index == wxNOT_FOUND) {
    long long best = -1;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
      const wxRect g = wxDisplay(i).GetGeometry();
      // The distance is 0 within the monitor's span on that axis. For a monitor from 0 to 1919 and
      // x = 2000 it is 81. The 64-bit type keeps the squares below from overflowing.
      const long long dx = std::max({0, g.GetLeft() - x, x - g.GetRight()});
      const long long dy = std::max({0, g.GetTop() - y, y - g.GetBottom()});
      // Strictly less, so of equally near monitors the first one stays.
      if (best < 0 || dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        index = static_cast<int>(i);
      }
    }
  }
  const wxRect a = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
  // Right and bottom are exclusive here, as PlaceTipRect builds its candidates the same way.
  return {a.GetLeft(), a.GetTop(), a.GetLeft() + a.GetWidth(), a.GetTop() + a.GetHeight()};
}

}  // namespace

void KtInfoTipWnd::Place(int topX, int topY, int bottomX, int bottomY) {
  // The size is the one SetText left, so the text has to be set before the tip is placed.
  const wxSize size = GetSize();
  const GraphRect r = PlaceTipRect(topX, topY, bottomX, bottomY, size.x, size.y, WorkAreaNearest(topX, topY));
  SetPosition(wxPoint(r.left, r.top));
  // Shown only after the move, so that the tip does not flash up at its former place.
  if (!IsShown()) Show();
}

void KtInfoTipWnd::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  // With red in the low byte this is full red and green with slightly less blue, a pale yellow.
  dc.SetBrush(wxBrush(GraphWxColour(0xF0FFFF)));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(0, 0, size.x, size.y);
  dc.SetFont(TipFont());
  dc.SetTextForeground(*wxBLACK);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.DrawText(wxString::FromUTF8(text_), kMarginX, kMarginY);
}

// ---- graph window ----

KtGraphWnd* CreateGraphWnd(wxWindow* parent) {
  if (!parent) return nullptr;
  // As a child window the body is deleted by its parent, so the caller only borrows the pointer.
  auto* body = new KtGraphWndBody(parent);
  return body;
}

KtGraphWndBody::KtGraphWndBody(wxWindow* parent) : timer_(this, kTipTimerId), labelFont_(MakeLabelFont()) {
  // Hiding and the background style come before Create, so the window is made hidden and paints
  // its own background from the start.
  wxWindow::Hide();
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxWindow::Create(parent, wxID_ANY, wxDefaultPosition, wxSize(1, 1), wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE);
  tip_ = new KtInfoTipWnd(this);
  Bind(wxEVT_PAINT, &KtGraphWndBody::OnPaint, this);
  Bind(wxEVT_SIZE, &KtGraphWndBody::OnSize, this);
  Bind(wxEVT_MOTION, &KtGraphWndBody::OnMotion, this);
  Bind(wxEVT_TIMER, &KtGraphWndBody::OnTimer, this, kTipTimerId);
}

KtGraphWndBody::~KtGraphWndBody() {
  timer_.Stop();
  // Sequences and rules hold plain pointers to scales and tick sets, so the scales go last.
  sequences_.clear();
  rules_.clear();
  scales_.clear();
}

bool KtGraphWndBody::SetFont(const wxFont& font) {
  // Changes the info tip only; the labels keep the font made in the constructor.
  if (tip_) tip_->SetTipFont(font);
  return true;
}

int KtGraphWndBody::LabelHeight() {
  wxBitmap scratch(1, 1);
  wxMemoryDC dc(scratch);
  dc.SetFont(labelFont_);
  return dc.GetTextExtent("0.0 Vs").y;
}

bool KtGraphWndBody::Show(int command) { return wxWindow::Show(command != kGraphHide); }

bool KtGraphWndBody::Move(int x, int y, int width, int height, bool show) {
  // With show false the window is only moved; it is not hidden.
  SetSize(x, y, width, height);
  if (show) wxWindow::Show(true);
  return true;
}

bool KtGraphWndBody::Destroy() { return wxWindow::Destroy(); }

KtGraphWnd* KtGraphWndBody::SetMargins(int left, int top, int right, int bottom) {
  // New margins count from the next GetPlotRect on, which the scales ask at each mapping. No
  // repaint is requested here.
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  return this;
}

KtScale* KtGraphWndBody::CreateXScale(const double range[2]) {
  // The range object asks this window for the plot area at each mapping, so the scale must not
  // outlive the window.
  scales_.push_back(std::make_unique<AutoScale>(range, std::make_unique<XAutoRange>(this)));
  return scales_.back().get();
}

KtScale* KtGraphWndBody::CreateYScale(const double range[2]) {
  scales_.push_back(std::make_unique<AutoScale>(range, std::make_unique<YAutoRange>(this)));
  return scales_.back().get();
}

KtGraphRule* KtGraphWndBody::CreateRule(int kind, bool atFront) {
  auto rule = std::make_unique<KtGraphRuleEntity>(this, kind);
  KtGraphRule* answer = rule.get();
  // Rules draw in list order, so one put at the front lies beneath the others.
  if (atFront) rules_.insert(rules_.begin(), std::move(rule));
  else rules_.push_back(std::move(rule));
  return answer;
}

KtGraphSequence* KtGraphWndBody::CreateSequence() {
  sequences_.push_back(std::make_unique<KtGraphSequenceBody>(this));
  return sequences_.back().get();
}

bool KtGraphWndBody::Invalidate() {
  Refresh(false);
  return true;
}

GraphRect KtGraphWndBody::GetPlotRect() const {
  const wxSize size = GetClientSize();
  // Margins larger than the window give a negative width or height, which Render tests for before
  // it draws the plot.
  return {left_, top_, size.x - right_, size.y - bottom_};
}

void KtGraphWndBody::Render(wxDC& dc, int width, int height) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GraphWxColour(background_)));
  dc.DrawRectangle(0, 0, width, height);
  const GraphRect plot = GetPlotRect();
  if (plot.Width() > 0 && plot.Height() > 0) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(plot.left, plot.top, plot.Width(), plot.Height());
  }
  // Rules are drawn before the clip is set, as their ticks and labels stand in the margins.
  for (auto& rule : rules_) rule->Draw(dc);
  if (plot.Width() <= 0 || plot.Height() <= 0) return;
  // From here to DestroyClippingRegion nothing reaches the margins, even when points or bars lie
  // outside the plot.
  dc.SetClippingRegion(plot.left, plot.top, plot.Width(), plot.Height());
  for (auto& sequence : sequences_) sequence->Draw(dc);
  // A cursorX_ of -1 means that there is no cursor line.
  if (cursorX_ >= 0) {
    // A light line: white at three quarters over the black plot area.
    dc.SetPen(wxPen(wxColour(192, 192, 192), 1));
    dc.DrawLine(cursorX_, plot.top, cursorX_, plot.bottom);
  }
  dc.DestroyClippingRegion();
}

void KtGraphWndBody::OnPaint(wxPaintEvent&) {
  wxPaintDC paint(this);
  const wxSize size = GetClientSize();
  // A bitmap without width or height cannot be made.
  if (size.x <= 0 || size.y <= 0) return;
  // The bitmap is kept between paints and made anew only when the size changes.
  if (!buffer_.IsOk() || buffer_.GetSize() != size) buffer_.Create(size.x, size.y);
  wxMemoryDC dc(buffer_);
  Render(dc, size.x, size.y);
  // Only the part the toolkit asks for goes to the screen.
  const wxRect update = GetUpdateRegion().GetBox().Intersect(wxRect(size));
  if (!update.IsEmpty()) paint.Blit(update.x, update.y, update.width, update.height, &dc, update.x, update.y);
}

void KtGraphWndBody::OnSize(wxSizeEvent& event) {
  const wxSize size = GetClientSize();
  // A window without an area is passed over, so that no pixel forms are computed for it.
  if (size.x > 0 && size.y > 0)
    for (auto& sequence : sequences_) sequence->Recompute();
  event.Skip();
}

bool KtGraphWndBody::BuildTipText(int* x, std::string* text) {
  if (sequences_.empty() || !sequences_.front()->HasData()) return false;
  GraphPoint point{};
  // The first sequence decides the cursor column, even when it is not visible: x moves onto its
  // nearest point, whose X value is the first line of the tip.
  if (!sequences_.front()->FindNearest(x, &point)) return false;
  *text = sequences_.front()->FormatX(point.x);
  for (auto& sequence : sequences_) {
    if (!sequence->HasData() || !sequence->Visible()) continue;
    // A copy, so that the nearest points of the other sequences do not move the cursor column.
    // Each visible sequence with data adds one line with its Y value.
    int column = *x;
    GraphPoint p{};
    if (!sequence->FindNearest(&column, &p)) continue;
    *text += '\n';
    *text += sequence->FormatY(p.y);
  }
  return true;
}

void KtGraphWndBody::HideTip() {
  timer_.Stop();
  // Repaints only if a cursor line was shown, since this also runs for each mouse move outside the
  // plot.
  if (cursorX_ >= 0) {
    cursorX_ = -1;
    Refresh(false);
  }
  if (tip_ && tip_->IsShown()) tip_->Hide();
}

void KtGraphWndBody::TrackMouse(int x) {
  const GraphRect plot = GetPlotRect();
  std::string text;
  // Only x is tested, so the margins above and below the plot count too. BuildTipText runs last,
  // as it moves x onto the point's column.
  if (x < plot.left || x > plot.right || !BuildTipText(&x, &text)) {
    HideTip();
    return;
  }
  tip_->SetText(text);
  // Moves that stay nearest to the same column need no repaint of the graph.
  if (cursorX_ != x) {
    cursorX_ = x;
    Refresh(false);
  }
  // The tip goes above the line's top or below its bottom, beside it, where the screen has room.
  const wxPoint top = ClientToScreen(wxPoint(x, plot.top));
  // One more than x because the corner is exclusive and the line is one pixel wide; a tip on the
  // right then starts just beside it.
  const wxPoint bottom = ClientToScreen(wxPoint(x + 1, plot.bottom));
  tip_->Place(top.x, top.y, bottom.x, bottom.y);
  // Keeps firing until HideTip stops it; each further mouse move starts the interval again.
  timer_.Start(kTipTimerMs);
}

void KtGraphWndBody::OnMotion(wxMouseEvent& event) {
  TrackMouse(event.GetX());
  event.Skip();
}

void KtGraphWndBody::OnTimer(wxTimerEvent&) {
  // Asks for the pointer itself, because no motion events arrive here once it has left the window.
  const wxPoint p = ScreenToClient(wxGetMousePosition());
  const wxSize size = GetClientSize();
  // The full window height between the side margins, in line with TrackMouse, which looks at x
  // alone.
  const wxRect inside(left_, 0, size.x - left_ - right_, size.y);
  if (!inside.Contains(p)) HideTip();
}
