// What the VBUS graph view computes without a window: the axis ranges, the time text's parts,
// the horizontal scroll bar's units and the shift of each scroll request, zoom ranges, the range
// texts of the properties panel, and the traces of a time range read from the document: as
// points while they are sparse, else as one envelope per pixel column built from the block
// summary of the samples, so that a whole capture is drawn without copying every sample.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/vbus/VbusStore.h"
#include "application/winapp/vbus/graph/GraphKit.h"

struct VbusAxisRange {
  double min;
  double max;
};

inline constexpr VbusAxisRange kVoltageScaleRange = {-1.0, 9.0};
// Row i: current in amperes and power in watts; rows 3 to 5 are reversed axes.
extern const std::array<VbusAxisRange, 6> kCurrentScaleRanges;
extern const std::array<VbusAxisRange, 6> kPowerScaleRanges;

// Hours, minutes, seconds, milliseconds and tenths of a millisecond of a time in seconds.
struct VbusTimeParts {
  std::uint64_t hours;
  unsigned minutes, seconds, milliseconds, tenths;
};
VbusTimeParts SplitVbusTime(double seconds);

// The scroll bar's resolution whatever the sample count.
inline constexpr double kVbusScrollUnits = 134217727.0;

struct VbusScrollInfo {
  int min, max, page, pos;
};
// The bar over a capture of `duration` seconds showing {t0, t1}; without a duration a bar the
// system removes (page larger than the range).
VbusScrollInfo MakeVbusScrollInfo(bool haveGraph, double duration, double t0, double t1);

// Scroll requests (the values of the system's horizontal scroll codes).
enum VbusScrollCode {
  kVbusLineLeft = 0,
  kVbusLineRight = 1,
  kVbusPageLeft = 2,
  kVbusPageRight = 3,
  kVbusThumbPosition = 4,
  kVbusThumbTrack = 5,
  kVbusLeft = 6,
  kVbusRight = 7,
  kVbusEndScroll = 8,
};
// The shift of the range {t0, t1} for a scroll request, and the follow flag after it.
// trackPos and barMax: the thumb's track position and the bar's maximum (thumb track only).
double VbusScrollShift(int code, int trackPos, int barMax, double t0, double t1, double duration, bool* follow);

// The range of zoom level `level` (span 2^level x base span) centred on `centre`, pinned to 0.
VbusAxisRange VbusZoomRange(double centre, double baseSpan, int level);

// Pieces between separators, empty ones included; an empty remainder after the last separator
// is dropped.
std::vector<std::string> SplitToList(const std::string& text, char separator);

// The points of the three traces, or their column envelopes.
struct VbusTraces {
  bool columns = false;
  std::vector<GraphPoint> points[3];    // voltage, current, power
  std::vector<GraphColumn> envelope[3];
};

// Whether samples [first, last) are drawn as column envelopes over `columns` pixel columns.
inline bool VbusUseEnvelope(std::uint64_t first, std::uint64_t last, int columns) {
  return last > first && last - first > 4 * std::uint64_t(columns > 0 ? columns : 1);
}

// The valid samples [first, last) as points (time, value).
void ReadVbusPoints(VbusStore& store, std::uint64_t first, std::uint64_t last, VbusTraces* traces);
// The column envelopes that the points of ReadVbusPoints would draw on the X scale, reading the
// block summary where a whole block lies in one column inside the scale.
void ReadVbusColumns(VbusStore& store, std::uint64_t first, std::uint64_t last, KtScale& x, VbusTraces* traces);
// The raw readings of a run of samples held in memory, with the summaries of its blocks of 16:
// the samples behind the column envelopes of a visible range that holds up to a few hundred
// samples per column. A range that moves on (a capture followed at its end) reads only the
// samples it did not hold yet.
class VbusSampleWindow {
 public:
  static constexpr std::uint64_t kBlock = 16;

  // Holds at least the samples [first, min(last, sample count)) afterwards, as far as the
  // store can read them.
  void Update(VbusStore& store, std::uint64_t first, std::uint64_t last);
  void Clear();
  std::uint64_t First() const { return first_; }
  std::uint64_t End() const { return first_ + readings_.size(); }
  const VbusRawReading& At(std::uint64_t i) const { return readings_[std::size_t(i - first_)]; }
  // The summary of block b (samples [16 b, 16 b + 16)) when the window holds it whole, else null.
  const VbusBlockSummary* Block(std::uint64_t b) const;
  std::size_t MemoryBytes() const;

 private:
  std::uint64_t first_ = 0;  // a multiple of kBlock
  std::vector<VbusRawReading> readings_;
  std::vector<VbusBlockSummary> blocks_;  // the complete blocks from first_ on
};

// The column envelopes of the samples [first, last) of the window (which holds them), the same
// as ReadVbusColumns gives.
void ReadVbusWindowColumns(const VbusSampleWindow& window, const SamplingInterval& interval, std::uint64_t first,
                           std::uint64_t last, KtScale& x, VbusTraces* traces);

// The valid sample of [first, last) nearest to time t (ties to the later one), as a point of
// series 0 voltage, 1 current or 2 power.
bool NearestVbusPoint(VbusStore& store, std::uint64_t first, std::uint64_t last, double t, int series, GraphPoint* point);
