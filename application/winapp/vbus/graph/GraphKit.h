// The graph window kit: a child window that plots data sequences against value scales, with
// rulers, their numeric labels, a cursor line that follows the mouse and an info tip with the
// values of the point under it. Clients build a graph through these interfaces and keep plain
// pointers: the graph window owns every object it creates and deletes them with itself. Every
// setter answers its own object so that calls chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxDC;
class wxFont;
class wxWindow;

// A colour as 0x00BBGGRR (red in the low byte).
using GraphColour = std::uint32_t;

struct GraphPoint {
  double x;
  double y;
};

// The pixel coordinates onto which a scale maps its minimum and maximum.
struct PixelRange {
  int first;
  int second;
};

// A pixel point of a sequence's drawing form.
struct GraphPixel {
  int x;
  int y;
};

// One pixel column of a sequence drawn as an envelope: the lowest and highest value of the
// column's points, the first point of the next column included.
struct GraphColumn {
  int column;
  double low;
  double high;
};

using GraphPositionFunction = std::function<int(double)>;
using GraphColourFunction = std::function<GraphColour(double)>;
using GraphTextFunction = std::function<std::string(double)>;
// The data point nearest to a value on the X axis (ties to the later point); false without one.
using GraphNearestFunction = std::function<bool(double x, GraphPoint* point)>;

class KtDiscrete {
 public:
  // The tick values, recomputed at each call; answers their number.
  virtual int GetTicks(const double** values) = 0;
  // The step of the last GetTicks.
  virtual double GetStep() = 0;
  virtual ~KtDiscrete() = default;
};

class KtScale {
 public:
  virtual KtScale* SetAuto(bool on) = 0;
  virtual KtScale* SetRange(const double range[2]) = 0;
  virtual bool Contains(double value) = 0;
  virtual void GetPixelRange(int* first, int* second) = 0;
  virtual void GetRange(double* min, double* max) = 0;
  // The tick set asking for `count` ticks (0: one per 20 pixels), made on first request.
  virtual KtDiscrete* GetDiscrete(int count) = 0;
  virtual int ToPixel(double value) = 0;
  virtual double ToValue(int pixel) = 0;
  virtual int Reserved() = 0;
  virtual ~KtScale() = default;
};

class KtGraphLabel {
 public:
  virtual KtGraphLabel* SetDiscrete(KtDiscrete* discrete) = 0;
  virtual KtGraphLabel* GetSelf() = 0;
  // Accepted and ignored: a label writes in its rule's current colour.
  virtual KtGraphLabel* SetColourFunction(GraphColourFunction function) = 0;
  virtual void Draw(wxDC& dc) = 0;
  // The unit of the values: written after the last value below the plot area, or once under the
  // column of values left of it. Empty (the default): no unit.
  virtual KtGraphLabel* SetUnit(const std::string& unit) = 0;

 protected:
  ~KtGraphLabel() = default;
};

class KtGraphRule {
 public:
  virtual KtGraphRule* SetDiscrete(KtDiscrete* discrete) = 0;
  virtual KtGraphRule* SetXFunction(GraphPositionFunction function) = 0;
  virtual KtGraphRule* SetXEndFunction(GraphPositionFunction function) = 0;
  virtual KtGraphRule* SetYFunction(GraphPositionFunction function) = 0;
  virtual KtGraphRule* SetTickLength(int length) = 0;
  virtual KtGraphRule* SetLineLength(int length) = 0;
  virtual KtGraphRule* SetColour(GraphColour colour) = 0;
  virtual KtGraphLabel* CreateLabel() = 0;
  virtual void Draw(wxDC& dc) = 0;

 protected:
  ~KtGraphRule() = default;
};

class KtGraphSequence {
 public:
  virtual KtGraphSequence* SetData(const GraphPoint* first, const GraphPoint* last) = 0;
  virtual KtGraphSequence* SetXScale(KtScale* scale) = 0;
  virtual KtGraphSequence* SetYScale(KtScale* scale) = 0;
  virtual KtGraphSequence* SetColour(GraphColour colour) = 0;
  virtual KtGraphSequence* SetVisible(bool visible) = 0;
  virtual KtGraphSequence* SetXFormatter(GraphTextFunction function) = 0;
  virtual KtGraphSequence* SetYFormatter(GraphTextFunction function) = 0;
  virtual void Draw(wxDC& dc) = 0;
  // Data too dense for points: the envelope of each pixel column of the X scale as it is now,
  // and the lookup of the point nearest to a value for the info tip. Replaces the points.
  virtual KtGraphSequence* SetColumns(std::vector<GraphColumn> columns, GraphNearestFunction nearest) = 0;

 protected:
  ~KtGraphSequence() = default;
};

// Show commands of KtGraphWnd::Show.
inline constexpr int kGraphHide = 0;
inline constexpr int kGraphShow = 5;

class KtGraphWnd {
 public:
  virtual bool SetFont(const wxFont& font) = 0;
  virtual bool Show(int command) = 0;
  // Places the window: x, y, width, height in the parent's client coordinates.
  virtual bool Move(int x, int y, int width, int height, bool show) = 0;
  virtual bool Destroy() = 0;
  virtual KtGraphWnd* SetMargins(int left, int top, int right, int bottom) = 0;
  virtual KtScale* CreateXScale(const double range[2]) = 0;
  virtual KtScale* CreateYScale(const double range[2]) = 0;
  // kind: 0 left, 1 right, 2 top, 3 bottom.
  virtual KtGraphRule* CreateRule(int kind, bool atFront) = 0;
  virtual KtGraphSequence* CreateSequence() = 0;
  virtual bool Invalidate() = 0;
  // The window (for tests and layout).
  virtual wxWindow* Window() = 0;
  // The height of a line of label text, for margins that hold the labels.
  virtual int LabelHeight() = 0;

 protected:
  ~KtGraphWnd() = default;
};

// A hidden graph window as a child of the parent; null when it cannot be made.
KtGraphWnd* CreateGraphWnd(wxWindow* parent);
