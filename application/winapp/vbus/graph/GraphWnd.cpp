#include "application/winapp/vbus/graph/GraphWnd.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kTipTimerId = 1;
constexpr int kTipTimerMs = 200;

std::string FormatValue(const GraphTextFunction& function, double value) {
  if (function) return function(value);
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// The fixed-width font at half its height: the labels' font, made once per window.
wxFont MakeLabelFont() {
  wxFont font = wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT);
  const int height = font.GetPixelSize().GetHeight();
  font.SetPixelSize(wxSize(0, std::max(height / 2, 6)));
  font.SetWeight(wxFONTWEIGHT_NORMAL);
  return font;
}

// Pixel-aligned boxes {x, y, width, height} in one colour: on a graphics context as one filled
// path without antialiasing (filled straight into the pixels), else one rectangle each. A line
// from (x0, y) to (x1, y) that leaves out its end point is the box {x0, y, x1 - x0, 1}.
void FillBoxes(wxDC& dc, GraphColour colour, const std::vector<wxRect>& boxes) {
  if (boxes.empty()) return;
  if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
    wxGraphicsPath path = gc->CreatePath();
    for (const wxRect& b : boxes) path.AddRectangle(b.x, b.y, b.width, b.height);
    const wxAntialiasMode antialias = gc->GetAntialiasMode();
    gc->SetAntialiasMode(wxANTIALIAS_NONE);
    gc->SetBrush(wxBrush(GraphWxColour(colour)));
    gc->FillPath(path, wxWINDING_RULE);  // overlapping boxes stay filled
    gc->SetAntialiasMode(antialias);
    return;
  }
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GraphWxColour(colour)));
  for (const wxRect& b : boxes) dc.DrawRectangle(b);
}

// The box of a horizontal or vertical line without its end point (empty for a point).
wxRect LineBox(int x0, int y0, int x1, int y1) {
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

void KtLabelBody::Draw(wxDC& dc) {
  if (!discrete_ || !rule_->discrete_) return;
  const double* values = nullptr;
  const int count = discrete_->GetTicks(&values);
  const std::string format = LabelNumberFormat(rule_->discrete_->GetStep());
  const KtGraphRuleEntity::RefColor colour{rule_};
  dc.SetFont(rule_->graph_->LabelFont());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  char text[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, format.c_str(), values[i]);
    dc.SetTextForeground(GraphWxColour(colour(values[i])));
    // One line of text: measured once and drawn at its aligned place (right-aligned before the
    // leftmost line start and centred vertically on the tick; or centred below the lowest tick).
    if (rule_->kind_ == 0 && rule_->yFunction_) {
      const wxSize size = rule_->graph_->LabelExtent(dc, text);
      dc.DrawText(text, rule_->leftmostStart_ - 1 - size.x, rule_->yFunction_(values[i]) - size.y / 2);
    } else if (rule_->kind_ == 3 && rule_->xFunction_) {
      const wxSize size = rule_->graph_->LabelExtent(dc, text);
      dc.DrawText(text, rule_->xFunction_(values[i]) - size.x / 2, rule_->lowestTickEnd_);
    }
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
    const int x0 = xFunction_(values[0]) + plot.left;
    int x1 = plot.right;
    if (lineLength_ > 0) x1 = x0 + lineLength_ + 1;
    else if (xEndFunction_) x1 = xEndFunction_(values[0]) + plot.left;
    leftmostStart_ = 99999;
    for (int i = 0; i < count; ++i) {
      const int y = yFunction_(values[i]);
      lines.push_back(LineBox(x0, y, x1, y));
      leftmostStart_ = std::min(leftmostStart_, xFunction_(values[i]) + plot.left);
    }
  } else if (count > 0 && kind_ == 3 && xFunction_ && yFunction_) {
    const int y0 = plot.bottom - yFunction_(values[0]);
    const int y1 = y0 + tickLength_ + 1;
    lowestTickEnd_ = -99999;
    for (int i = 0; i < count; ++i) {
      lines.push_back(LineBox(xFunction_(values[i]), y0, xFunction_(values[i]), y1));
      lowestTickEnd_ = std::max(lowestTickEnd_, plot.bottom + tickLength_ - yFunction_(values[i]));
    }
  }
  FillBoxes(dc, colour_, lines);
  for (auto& label : labels_) label->Draw(dc);
}

// ---- sequences ----

KtGraphSequence* KtGraphSequenceBody::SetData(const GraphPoint* first, const GraphPoint* last) {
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
  if (!xScale_ || !yScale_) return;
  if (!columns_.empty()) form_.ComputeColumns(columns_, *yScale_);
  else form_.Compute(points_.data(), points_.size(), *xScale_, *yScale_);
  xScale_->GetRange(&lastMin_, &lastMax_);
  xScale_->GetPixelRange(&lastFirst_, &lastSecond_);
  dirty_ = false;
}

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
    if (points.size() == 1) dc.DrawPoint(points[0]);
    else dc.DrawLines(int(points.size()), points.data());
  } else if (form_.GetMode() == SequenceForm::kEnvelope) {
    // Each bar covers the rows from its top to its end - 1.
    std::vector<wxRect> bars;
    bars.reserve(pixels.size() / 2);
    for (std::size_t i = 0; i + 1 < pixels.size(); i += 2)
      bars.emplace_back(pixels[i].x, pixels[i].y, 1, pixels[i + 1].y - pixels[i].y);
    FillBoxes(dc, colour_, bars);
  }
}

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
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &KtInfoTipWnd::OnPaint, this);
}

wxFont KtInfoTipWnd::TipFont() const {
  return font_.IsOk() ? font_ : wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT);
}

void KtInfoTipWnd::SetTipFont(const wxFont& font) { font_ = font; }

bool KtInfoTipWnd::SetText(const std::string& text) {
  text_ = text;
  wxClientDC dc(this);
  dc.SetFont(TipFont());
  wxCoord w = 0, h = 0;
  dc.GetMultiLineTextExtent(wxString::FromUTF8(text_), &w, &h);
  const wxSize border = GetSize() - GetClientSize();
  SetSize(wxSize(w + 2 * kMarginX, h + 2 * kMarginY) + border);
  Refresh(false);
  return true;
}

void KtInfoTipWnd::Place(int topX, int topY, int bottomX, int bottomY) {
  int index = wxDisplay::GetFromPoint(wxPoint(topX, topY));
  if (index == wxNOT_FOUND) index = 0;
  const wxRect work = wxDisplay(unsigned(index)).GetClientArea();
  const wxSize size = GetSize();
  const GraphRect r = PlaceTipRect(topX, topY, bottomX, bottomY, size.x, size.y,
                                   {work.GetLeft(), work.GetTop(), work.GetRight() + 1, work.GetBottom() + 1});
  SetPosition(wxPoint(r.left, r.top));
  if (!IsShown()) Show();
}

void KtInfoTipWnd::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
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
  auto* body = new KtGraphWndBody(parent);
  return body;
}

KtGraphWndBody::KtGraphWndBody(wxWindow* parent) : timer_(this, kTipTimerId), labelFont_(MakeLabelFont()) {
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
  sequences_.clear();
  rules_.clear();
  scales_.clear();
}

bool KtGraphWndBody::SetFont(const wxFont& font) {
  if (tip_) tip_->SetTipFont(font);
  return true;
}

bool KtGraphWndBody::Show(int command) { return wxWindow::Show(command != kGraphHide); }

bool KtGraphWndBody::Move(int x, int y, int width, int height, bool show) {
  SetSize(x, y, width, height);
  if (show) wxWindow::Show(true);
  return true;
}

bool KtGraphWndBody::Destroy() { return wxWindow::Destroy(); }

KtGraphWnd* KtGraphWndBody::SetMargins(int left, int top, int right, int bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  return this;
}

KtScale* KtGraphWndBody::CreateXScale(const double range[2]) {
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

wxSize KtGraphWndBody::LabelExtent(wxDC& dc, const char* text) {
  auto found = labelExtents_.find(text);
  if (found != labelExtents_.end()) return found->second;
  if (labelExtents_.size() >= 4096) labelExtents_.clear();  // tick texts of many ranges
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(text, &w, &h);
  return labelExtents_.emplace(text, wxSize(w, h)).first->second;
}

GraphRect KtGraphWndBody::GetPlotRect() const {
  const wxSize size = GetClientSize();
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
  for (auto& rule : rules_) rule->Draw(dc);
  if (plot.Width() <= 0 || plot.Height() <= 0) return;
  dc.SetClippingRegion(plot.left, plot.top, plot.Width(), plot.Height());
  for (auto& sequence : sequences_) sequence->Draw(dc);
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
  if (size.x <= 0 || size.y <= 0) return;
  wxBitmap bitmap(size.x, size.y);
  wxMemoryDC dc(bitmap);
  Render(dc, size.x, size.y);
  paint.Blit(0, 0, size.x, size.y, &dc, 0, 0);
}

void KtGraphWndBody::OnSize(wxSizeEvent& event) {
  const wxSize size = GetClientSize();
  if (size.x > 0 && size.y > 0)
    for (auto& sequence : sequences_) sequence->Recompute();
  event.Skip();
}

bool KtGraphWndBody::BuildTipText(int* x, std::string* text) {
  if (sequences_.empty() || !sequences_.front()->HasData()) return false;
  GraphPoint point{};
  if (!sequences_.front()->FindNearest(x, &point)) return false;
  *text = sequences_.front()->FormatX(point.x);
  for (auto& sequence : sequences_) {
    if (!sequence->HasData() || !sequence->Visible()) continue;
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
  if (cursorX_ >= 0) {
    cursorX_ = -1;
    Refresh(false);
  }
  if (tip_ && tip_->IsShown()) tip_->Hide();
}

void KtGraphWndBody::TrackMouse(int x) {
  const GraphRect plot = GetPlotRect();
  std::string text;
  if (x < plot.left || x > plot.right || !BuildTipText(&x, &text)) {
    HideTip();
    return;
  }
  tip_->SetText(text);
  if (cursorX_ != x) {
    cursorX_ = x;
    Refresh(false);
  }
  const wxPoint top = ClientToScreen(wxPoint(x, plot.top));
  const wxPoint bottom = ClientToScreen(wxPoint(x + 1, plot.bottom));
  tip_->Place(top.x, top.y, bottom.x, bottom.y);
  timer_.Start(kTipTimerMs);
}

void KtGraphWndBody::OnMotion(wxMouseEvent& event) {
  TrackMouse(event.GetX());
  event.Skip();
}

void KtGraphWndBody::OnTimer(wxTimerEvent&) {
  const wxPoint p = ScreenToClient(wxGetMousePosition());
  const wxSize size = GetClientSize();
  const wxRect inside(left_, 0, size.x - left_ - right_, size.y);
  if (!inside.Contains(p)) HideTip();
}
