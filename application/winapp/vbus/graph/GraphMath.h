// The window-free part of the graph window kit: scales that map values to pixels (holding the
// units per pixel in auto mode), tick sets with round steps, the number format of the labels,
// the pixel forms of a sequence (polyline or one bar per pixel column), the nearest point to a
// pixel column, and the placement of the info tip on the screen.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/winapp/vbus/graph/GraphKit.h"

struct GraphRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Where the plot area lies; the graph window answers its plot rectangle.
class GraphPlotArea {
 public:
  virtual GraphRect GetPlotRect() const = 0;

 protected:
  ~GraphPlotArea() = default;
};

// The pixel range of a scale, read afresh at each call.
class AutoRange {
 public:
  virtual PixelRange Get() const = 0;
  virtual ~AutoRange() = default;
};

// {plot left, plot right}.
class XAutoRange : public AutoRange {
 public:
  explicit XAutoRange(const GraphPlotArea* area) : area_(area) {}
  PixelRange Get() const override;

 private:
  const GraphPlotArea* area_;
};

// {plot bottom, plot top}: the minimum at the bottom.
class YAutoRange : public AutoRange {
 public:
  explicit YAutoRange(const GraphPlotArea* area) : area_(area) {}
  PixelRange Get() const override;

 private:
  const GraphPlotArea* area_;
};

class AutoScale;

// The mapping of a scale from values to pixels as it is at one moment, for loops that map many
// values without asking the window for its plot area each time. The same arithmetic as the
// scale's own ToPixel.
struct ScaleMapping {
  double min, max;
  int first, second;
  int ToPixel(double value) const;
  static ScaleMapping Of(KtScale& scale);
};

class KtDiscreteBody : public KtDiscrete {
 public:
  KtDiscreteBody(AutoScale* scale, int count) : scale_(scale), count_(count) {}
  // No values for a scale whose ends are equal (or not finite).
  int GetTicks(const double** values) override;
  double GetStep() override { return step_; }

 private:
  std::vector<double> values_;
  AutoScale* scale_;
  int count_;
  double presetStep_ = 0;
  double step_ = 0;
};

class AutoScale : public KtScale {
 public:
  AutoScale(const double range[2], std::unique_ptr<AutoRange> pixels);
  KtScale* SetAuto(bool on) override;
  KtScale* SetRange(const double range[2]) override;
  bool Contains(double value) override { return min_ <= value && value <= max_; }
  void GetPixelRange(int* first, int* second) override;
  void GetRange(double* min, double* max) override;
  KtDiscrete* GetDiscrete(int count) override;
  // A scale whose ends are equal maps every value to its first pixel.
  int ToPixel(double value) override;
  double ToValue(int pixel) override;
  int Reserved() override { return 0; }

 private:
  double min_;
  double max_;
  std::unique_ptr<AutoRange> pixels_;
  bool auto_ = false;
  double anchorMin_ = 0;
  double anchorMax_ = 0;
  int anchorFirst_ = 0;
  int anchorSecond_ = 0;
  int lastFirst_ = 0;
  int lastSecond_ = 0;
  std::map<int, std::unique_ptr<KtDiscreteBody>> discretes_;
};

// The printf format of tick labels for a step: "%.1f", or "%.Nf" with N decimals for steps
// below 1 whose first digit lies N places after the point.
std::string LabelNumberFormat(double step);

// The pixel form of one sequence: nothing, a polyline through its points, or vertical bars,
// one per pixel column, each reaching the first point of the next column.
class SequenceForm {
 public:
  enum Mode { kNothing = 0, kPolyline = 1, kEnvelope = 2 };

  // From data points (x ascending).
  void Compute(const GraphPoint* points, std::size_t count, KtScale& x, KtScale& y);
  // From column envelopes that the client built.
  void ComputeColumns(const std::vector<GraphColumn>& columns, KtScale& y);

  Mode GetMode() const { return mode_; }
  // The polyline's points, or the bars as pairs (column, top) (column, bottom + 1).
  const std::vector<GraphPixel>& Pixels() const { return pixels_; }

 private:
  bool BuildPolyline(const GraphPoint* points, std::size_t count, KtScale& x, KtScale& y);
  void BuildEnvelope(const GraphPoint* points, std::size_t count, KtScale& x, KtScale& y);

  Mode mode_ = kNothing;
  std::vector<GraphPixel> pixels_;
};

// The point nearest to pixel column *px (ties to the later point); moves *px onto its column.
// Null without points.
const GraphPoint* FindNearestPoint(const GraphPoint* points, std::size_t count, KtScale& x, int* px);

// Where the info tip of size w x h goes beside a cursor line whose top-left corner is (topX, topY)
// and bottom-right corner (bottomX, bottomY), all in one coordinate system with the work area: the
// first of these that lies wholly inside the area: right of the line above its top, left of it
// above its top, right of it below its bottom, left of it below its bottom; else at the line's
// top-left corner.
GraphRect PlaceTipRect(int topX, int topY, int bottomX, int bottomY, int w, int h, const GraphRect& workArea);
