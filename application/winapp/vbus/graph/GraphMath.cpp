/*
 * Maps data values to pixels and back, chooses round tick values and reduces a sequence to the
 * pixels that draw it. A scale asks its AutoRange for the pixel ends at each call, so a resized
 * plot area takes effect without notice. In auto mode ToPixel is what adjusts the value range to
 * new pixel ends; GetRange, ToValue and the tick sets see the range as the last ToPixel left it.
 * The sequence forms work through two scales and keep only pixels, so they must be computed again
 * when a scale moves.
 */
#include "application/winapp/vbus/graph/GraphMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Truncation toward zero, kept inside a range where later pixel arithmetic cannot overflow.
int PixelOf(double value) {
  // 2^28 leaves room to add or subtract two such pixels within an int.
  constexpr double kLimit = 1 << 28;
  // NaN would pass both comparisons below and reach the conversion to int, which is undefined for
  // it.
  if (!(value == value)) return 0;  // NaN
  if (value > kLimit) return int(kLimit);
  if (value < -kLimit) return -int(kLimit);
  return int(value);
}

// More ticks than any screen can show means a scale whose range is not meant for ticks.
constexpr long long kMaxTicks = 100000;

}  // namespace

PixelRange XAutoRange::Get() const {
  GraphRect r = area_->GetPlotRect();
  return {r.left, r.right};
}

// The swapped ends turn the axis upward: with top 10 and bottom 110, the value 0.25 of a range 0
// to 1 lands on 110 * 0.75 + 10 * 0.25 = 85.
PixelRange YAutoRange::Get() const {
  GraphRect r = area_->GetPlotRect();
  return {r.bottom, r.top};
}

// ---- scale ----

AutoScale::AutoScale(const double range[2], std::unique_ptr<AutoRange> pixels)
    : min_(range[0]), max_(range[1]), pixels_(std::move(pixels)) {}

KtScale* AutoScale::SetAuto(bool on) {
  // Only the change from off to on takes an anchor. The last pixel ends are set along with it, so
  // that the first ToPixel leaves the range alone.
  if (!auto_ && on) {
    const PixelRange p = pixels_->Get();
    anchorMin_ = min_;
    anchorMax_ = max_;
    anchorFirst_ = lastFirst_ = p.first;
    anchorSecond_ = lastSecond_ = p.second;
  }
  auto_ = on;
  return this;
}

KtScale* AutoScale::SetRange(const double range[2]) {
  min_ = range[0];
  max_ = range[1];
  // In auto mode a new range becomes the anchor for the present pixel ends; later resizes start
  // from it.
  if (auto_) {
    const PixelRange p = pixels_->Get();
    anchorMin_ = min_;
    anchorMax_ = max_;
    anchorFirst_ = p.first;
    anchorSecond_ = p.second;
  }
  return this;
}

void AutoScale::GetPixelRange(int* first, int* second) {
  const PixelRange p = pixels_->Get();
  *first = p.first;
  *second = p.second;
}

void AutoScale::GetRange(double* min, double* max) {
  *min = min_;
  *max = max_;
}

KtDiscrete* AutoScale::GetDiscrete(int count) {
  // One tick set per count, so callers asking for the same count share its values and step. The
  // pointer holds as long as the scale.
  auto& slot = discretes_[count];
  if (!slot) slot = std::make_unique<KtDiscreteBody>(this, count);
  return slot.get();
}

int AutoScale::ToPixel(double value) {
  const PixelRange p = pixels_->Get();
  // With an anchor of 0 to 10 over pixels 0 to 100, a right end moved to 200 gives the range 0 to
  // 20. Working from the anchor, not from the current range, keeps rounding errors from adding up
  // over many resizes.
  if (auto_ && (p.first != lastFirst_ || p.second != lastSecond_)) {
    // Keep the units per pixel of the anchor mapping: a wider window shows more of the axis.
    const double c = anchorMin_, e = anchorMax_;
    const int f = anchorFirst_, d = anchorSecond_;
    // An anchor without width has no units per pixel to keep, so the range stays.
    if (d != f) {
      min_ = ((d - p.first) * c + (p.first - f) * e) / (d - f);
      max_ = (c * (d - p.second) + e * (p.second - f)) / (d - f);
    }
    lastFirst_ = p.first;
    lastSecond_ = p.second;
  }
  return ScaleMapping{min_, max_, p.first, p.second}.ToPixel(value);
}

// A weighted mean of the two pixel ends: min gives first and max gives second, also when either
// pair runs downward. Values outside the range land beyond the ends, and fractions are cut toward
// zero.
int ScaleMapping::ToPixel(double value) const {
  if (max == min) return first;
  return PixelOf((first * (max - value) + second * (value - min)) / (max - min));
}

ScaleMapping ScaleMapping::Of(KtScale& scale) {
  scale.ToPixel(0);  // an auto-mode scale settles its range for its pixel range first
  ScaleMapping m{};
  scale.GetRange(&m.min, &m.max);
  scale.GetPixelRange(&m.first, &m.second);
  return m;
}

// The inverse of the mapping, but it does not settle an auto range first. A plot area without
// width answers the minimum.
double AutoScale::ToValue(int pixel) {
  const PixelRange p = pixels_->Get();
  if (p.second == p.first) return min_;
  return (double(p.second - pixel) * min_ + double(pixel - p.first) * max_) / double(p.second - p.first);
}

// ---- ticks ----

int KtDiscreteBody::GetTicks(const double** values) {
  // The buffer is reused, so the values handed out before are gone after this call.
  values_.clear();
  double min = 0, max = 0;
  scale_->GetRange(&min, &max);
  int p0 = 0, p1 = 0;
  scale_->GetPixelRange(&p0, &p1);
  const double span = std::fabs(max - min);
  int n = count_;
  // The pixel ends run downward on a Y scale, hence the absolute value: 300 pixels give 15 ticks,
  // under 40 pixels give 1.
  if (n == 0 && presetStep_ == 0) {
    n = std::abs((p1 - p0) / 20);
    if (n < 2) n = 1;
  }
  if (n < 1) n = 1;
  if (!(span > 0) || !std::isfinite(span)) {
    step_ = 0;
    *values = values_.data();
    return 0;
  }
  // The step is the largest of 1, 2 or 5 times a power of ten that does not exceed span / n. A
  // span of 10 with n = 4 gives a = 2.5, b = 1 and step 2, hence six ticks from 0 to 10: the count
  // asked for is a guide, not a limit.
  const double a = span / n;
  const double b = std::pow(10.0, std::floor(std::log10(a)));
  double step = b;
  if (a > 2 * b) {
    step = 2 * b;
    if (a > 5 * b) step = 5 * b;
  }
  step_ = step;
  double first, last, steps;
  // Both ends are rounded inward, so that no tick falls outside the range. The added 0.1 saves a
  // quotient such as 4.9999 from being cut to 4.
  if (max >= min) {
    first = std::ceil(min / step) * step;
    last = std::floor(max / step) * step;
    steps = (last - first) / step + 0.1;
  } else {
    first = std::floor(min / step) * step;
    last = std::ceil(max / step) * step;
    steps = (first - last) / step + 0.1;
  }
  if (!(steps >= 0) || steps > double(kMaxTicks)) {
    *values = values_.data();
    return 0;
  }
  const long long count = static_cast<long long>(steps);
  if (count == 0) {
    values_.push_back(first);
  } else {
    values_.reserve(std::size_t(count + 1));
    // Interpolating between the end ticks, instead of adding the step again and again, keeps
    // errors from building up.
    for (long long i = 0; i <= count; ++i) values_.push_back((double(count - i) * first + double(i) * last) / double(count));
  }
  *values = values_.data();
  return int(values_.size());
}

std::string LabelNumberFormat(double step) {
  if (!(step > 0) || !std::isfinite(step)) return "%.1f";
  // A step of 0.05 has the floored logarithm -2 and gives "%.2f".
  const double d = std::floor(std::log10(step));
  if (d >= 0) return "%.1f";
  char format[16];
  std::snprintf(format, sizeof format, "%%.%uf", unsigned(-d));
  return format;
}

// ---- sequence forms ----

void SequenceForm::Compute(const GraphPoint* points, std::size_t count, KtScale& x, KtScale& y) {
  mode_ = kNothing;
  pixels_.clear();
  if (count == 0) return;
  if (!BuildPolyline(points, count, x, y)) BuildEnvelope(points, count, x, y);
}

// Compares each column with that of the first point in range only. A second point there means
// dense data: the pixels are dropped and Compute turns to bars.
bool SequenceForm::BuildPolyline(const GraphPoint* points, std::size_t count, KtScale& x, KtScale& y) {
  std::size_t i = 0;
  while (i < count && !x.Contains(points[i].x)) ++i;
  if (i == count) return false;
  const int x0 = x.ToPixel(points[i].x);
  pixels_.push_back({x0, y.ToPixel(points[i].y)});
  for (++i; i < count; ++i) {
    if (!x.Contains(points[i].x)) continue;
    const int px = x.ToPixel(points[i].x);
    if (px == x0) {
      pixels_.clear();
      return false;
    }
    pixels_.push_back({px, y.ToPixel(points[i].y)});
  }
  mode_ = kPolyline;
  return true;
}

void SequenceForm::BuildEnvelope(const GraphPoint* points, std::size_t count, KtScale& x, KtScale& y) {
  mode_ = kEnvelope;
  std::size_t i = 0;
  for (;;) {
    while (i < count && !x.Contains(points[i].x)) ++i;
    if (i == count) break;
    const int c = x.ToPixel(points[i].x);
    int low = y.ToPixel(points[i].y);
    int high = low;
    // Points in columns 5, 5, 6 at rows 10, 14, 20 give column 5 the rows 10 to 20, stored as (5,
    // 10) and (5, 21). The point that ended the loop then starts the next bar.
    std::size_t j = i + 1;
    for (; j < count; ++j) {
      // The first point of the next column still widens this bar: neighbouring bars join.
      const int cj = x.ToPixel(points[j].x);
      const int yj = y.ToPixel(points[j].y);
      low = std::min(low, yj);
      high = std::max(high, yj);
      if (cj != c) break;
    }
    pixels_.push_back({c, low});
    pixels_.push_back({c, high + 1});
    i = j;
  }
}

void SequenceForm::ComputeColumns(const std::vector<GraphColumn>& columns, KtScale& y) {
  mode_ = kEnvelope;
  pixels_.clear();
  pixels_.reserve(columns.size() * 2);
  const ScaleMapping map = ScaleMapping::Of(y);
  for (const GraphColumn& c : columns) {
    const int a = map.ToPixel(c.low);
    const int b = map.ToPixel(c.high);
    // On a Y scale the low value has the greater pixel, so the two are put in order here.
    pixels_.push_back({c.column, std::min(a, b)});
    pixels_.push_back({c.column, std::max(a, b) + 1});
  }
}

const GraphPoint* FindNearestPoint(const GraphPoint* points, std::size_t count, KtScale& x, int* px) {
  if (count == 0) return nullptr;
  const double v = x.ToValue(*px);
  const GraphPoint* end = points + count;
  // The binary search needs the points in ascending x. Beyond the last point the last one is the
  // answer.
  const GraphPoint* it = std::lower_bound(points, end, v, [](const GraphPoint& p, double value) { return p.x < value; });
  if (it == end) {
    it = end - 1;
  } else if (it != points && (v - (it - 1)->x) < (it->x - v)) {
    --it;
  }
  *px = x.ToPixel(it->x);
  return it;
}

GraphRect PlaceTipRect(int topX, int topY, int bottomX, int bottomY, int w, int h, const GraphRect& workArea) {
  const GraphRect candidates[] = {{topX, topY - h, topX + w, topY},
                                  {topX - w, topY - h, topX, topY},
                                  {bottomX, bottomY, bottomX + w, bottomY + h},
                                  {bottomX - w, bottomY, bottomX, bottomY + h}};
  for (const GraphRect& r : candidates)
    if (r.left >= workArea.left && r.top >= workArea.top && r.right <= workArea.right && r.bottom <= workArea.bottom)
      return r;
  return {topX, topY, topX + w, topY + h};
}
