// The graph window of the kit and the objects it owns: rulers with their labels, sequences, the
// info tip. The window paints double-buffered (white margins, a black plot area, rulers and
// labels, then the sequences clipped to the plot area and the cursor line over them).
#pragma once

#include <wx/popupwin.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <memory>
#include <string>
#include <vector>

#include "application/winapp/render/DcPainter.h"
#include "application/winapp/vbus/graph/GraphKit.h"
#include "application/winapp/vbus/graph/GraphMath.h"

class KtGraphWndBody;

class KtGraphRuleEntity;

class KtLabelBody : public KtGraphLabel {
 public:
  KtLabelBody(KtGraphRuleEntity* rule, KtDiscrete* discrete) : rule_(rule), discrete_(discrete) {}
  KtGraphLabel* SetDiscrete(KtDiscrete* discrete) override;
  KtGraphLabel* GetSelf() override { return this; }
  KtGraphLabel* SetColourFunction(GraphColourFunction function) override;
  void Draw(wxDC& dc) override;
  KtGraphLabel* SetUnit(const std::string& unit) override;

 private:
  KtGraphRuleEntity* rule_;
  KtDiscrete* discrete_;
  std::string unit_;
};

class KtGraphRuleEntity : public KtGraphRule {
 public:
  KtGraphRuleEntity(KtGraphWndBody* graph, int kind) : graph_(graph), kind_(kind) {}
  virtual ~KtGraphRuleEntity() = default;
  KtGraphRule* SetDiscrete(KtDiscrete* discrete) override;
  KtGraphRule* SetXFunction(GraphPositionFunction function) override;
  KtGraphRule* SetXEndFunction(GraphPositionFunction function) override;
  KtGraphRule* SetYFunction(GraphPositionFunction function) override;
  KtGraphRule* SetTickLength(int length) override;
  KtGraphRule* SetLineLength(int length) override;
  KtGraphRule* SetColour(GraphColour colour) override;
  KtGraphLabel* CreateLabel() override;
  void Draw(wxDC& dc) override;

  // The label's colour: the rule's pen colour at the time of the call.
  struct RefColor {
    const KtGraphRuleEntity* rule;
    GraphColour operator()(double) const { return rule->colour_; }
  };

 private:
  friend class KtLabelBody;
  KtGraphWndBody* graph_;
  int kind_;
  KtDiscrete* discrete_ = nullptr;
  GraphPositionFunction xFunction_, xEndFunction_, yFunction_;
  int tickLength_ = -1;
  int lineLength_ = -1;
  GraphColour colour_ = 0;
  int leftmostStart_ = 99999;
  int lowestTickEnd_ = -99999;
  std::vector<std::unique_ptr<KtLabelBody>> labels_;
};

class KtGraphSequenceBody : public KtGraphSequence {
 public:
  explicit KtGraphSequenceBody(KtGraphWndBody* graph) : graph_(graph) {}
  virtual ~KtGraphSequenceBody() = default;
  KtGraphSequence* SetData(const GraphPoint* first, const GraphPoint* last) override;
  KtGraphSequence* SetXScale(KtScale* scale) override;
  KtGraphSequence* SetYScale(KtScale* scale) override;
  KtGraphSequence* SetColour(GraphColour colour) override;
  KtGraphSequence* SetVisible(bool visible) override;
  KtGraphSequence* SetXFormatter(GraphTextFunction function) override;
  KtGraphSequence* SetYFormatter(GraphTextFunction function) override;
  void Draw(wxDC& dc) override;
  KtGraphSequence* SetColumns(std::vector<GraphColumn> columns, GraphNearestFunction nearest) override;

  // Recomputes the pixel form for the scales as they are now.
  void Recompute();
  bool HasData() const { return !points_.empty() || !columns_.empty(); }
  bool Visible() const { return visible_; }
  // The point nearest to pixel column *px; moves *px onto its column.
  bool FindNearest(int* px, GraphPoint* point);
  std::string FormatX(double value) const;
  std::string FormatY(double value) const;
  const SequenceForm& Form() const { return form_; }
  std::size_t PointCount() const { return points_.size(); }

 private:
  bool ScaleChanged();

  KtGraphWndBody* graph_;
  bool dirty_ = false;
  std::vector<GraphPoint> points_;
  std::vector<GraphColumn> columns_;
  GraphNearestFunction nearest_;
  KtScale* xScale_ = nullptr;
  KtScale* yScale_ = nullptr;
  GraphColour colour_ = 0xFFFFFF;
  bool visible_ = true;
  GraphTextFunction xText_, yText_;
  SequenceForm form_;
  double lastMin_ = 0, lastMax_ = 0;
  int lastFirst_ = 0, lastSecond_ = 0;
};

// The info tip: the values of the point under the mouse on a pale-yellow popup that never takes
// the focus.
class KtInfoTipWnd : public wxPopupWindow {
 public:
  explicit KtInfoTipWnd(wxWindow* owner);
  bool SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  // Beside the cursor line whose top-left corner is (topX, topY) and bottom-right corner
  // (bottomX, bottomY), in screen coordinates: above its top or below its bottom, inside the work
  // area of the nearest monitor (see PlaceTipRect). Shown without taking the focus.
  void Place(int topX, int topY, int bottomX, int bottomY);
  void HideTip() { Hide(); }
  void SetTipFont(const wxFont& font);

  static constexpr int kMarginX = 5;
  static constexpr int kMarginY = 3;

 private:
  void OnPaint(wxPaintEvent& event);
  wxFont TipFont() const;

  std::string text_;
  wxFont font_;
};

class KtGraphWndBody : public wxWindow, public KtGraphWnd, public GraphPlotArea {
 public:
  explicit KtGraphWndBody(wxWindow* parent);
  ~KtGraphWndBody() override;

  bool SetFont(const wxFont& font) override;
  bool Show(int command) override;
  bool Move(int x, int y, int width, int height, bool show) override;
  bool Destroy() override;
  KtGraphWnd* SetMargins(int left, int top, int right, int bottom) override;
  KtScale* CreateXScale(const double range[2]) override;
  KtScale* CreateYScale(const double range[2]) override;
  KtGraphRule* CreateRule(int kind, bool atFront) override;
  KtGraphSequence* CreateSequence() override;
  bool Invalidate() override;
  wxWindow* Window() override { return this; }
  int LabelHeight() override;

  GraphRect GetPlotRect() const override;
  // Paints the whole graph into dc as the window shows it at the given size.
  void Render(wxDC& dc, int width, int height);
  // The tip text of the point nearest to pixel column *x; moves *x onto its column.
  bool BuildTipText(int* x, std::string* text);
  // What a mouse move to column x does: the cursor line and the tip, or neither.
  void TrackMouse(int x);
  void HideTip();
  // The column of the cursor line, -1 when hidden.
  int CursorColumn() const { return cursorX_; }
  KtInfoTipWnd* Tip() const { return tip_; }
  const wxFont& LabelFont() const { return labelFont_; }
  GraphColour Background() const { return background_; }
  // The labels' texts, each laid out once and kept for the window's life.
  DcPaintCache* LabelTexts() { return &labelTexts_; }
  // On (the default), labels draw their kept layouts and envelope bars go straight into the
  // pixels of a memory bitmap; off, every text and bar goes through the wx DC. Both give the
  // same pixels.
  void SetQuickPaint(bool on) { quickPaint_ = on; }
  bool QuickPaint() const { return quickPaint_; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnTimer(wxTimerEvent& event);

  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  GraphColour background_ = 0xFFFFFF;
  std::vector<std::unique_ptr<AutoScale>> scales_;
  std::vector<std::unique_ptr<KtGraphRuleEntity>> rules_;
  std::vector<std::unique_ptr<KtGraphSequenceBody>> sequences_;
  KtInfoTipWnd* tip_ = nullptr;
  int cursorX_ = -1;
  wxTimer timer_;
  wxFont labelFont_;
  DcPaintCache labelTexts_;
  bool quickPaint_ = true;
  wxBitmap buffer_;  // the window's paint buffer, kept while its size stays
};

wxColour GraphWxColour(GraphColour colour);

// Fills pixel-aligned boxes {x, y, width, height} in one opaque colour, as a fill without
// antialiasing does. `direct`: on a memory bitmap whose context only moves by whole pixels the
// pixels are written in place (clip respected); elsewhere, or without `direct`, one filled path.
// True when written in place.
bool FillGraphBoxes(wxDC& dc, GraphColour colour, const std::vector<wxRect>& boxes, bool direct);
