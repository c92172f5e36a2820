/*
 * Does the arithmetic behind the VBUS graph: splitting times, scroll and zoom ranges, and turning
 * stored samples into traces of voltage, current and their product, power. For short ranges a
 * trace is a list of points; for long ones it is an envelope with the lowest and highest value per
 * pixel column. The envelope is built either from the store or from a sample window kept in
 * memory, and both use block summaries to avoid touching single samples. Positions are sample
 * indexes, turned into seconds through the sampling interval.
 */
#include "application/winapp/vbus/VbusGraphData.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "application/winapp/vbus/graph/GraphMath.h"

// Row for row the power range is eight times the current range, so both axes have zero at the same
// height, a tenth of the span from the start: 0.125 of 1.25 and 1.0 of 10. The last three rows
// mirror the first three and run downwards.
const std::array<VbusAxisRange, 6> kCurrentScaleRanges = {{{-0.125, 1.125},
                                                           {-0.0625, 0.5625},
                                                           {-0.03125, 0.28125},
                                                           {0.03125, -0.28125},
                                                           {0.0625, -0.5625},
                                                           {0.125, -1.125}}};
const std::array<VbusAxisRange, 6> kPowerScaleRanges = {
    {{-1.0, 9.0}, {-0.5, 4.5}, {-0.25, 2.25}, {0.25, -2.25}, {0.5, -4.5}, {1.0, -9.0}}};

VbusTimeParts SplitVbusTime(double seconds) {
  // The 0.1 lifts products that fall just short of a whole number, which the conversion would
  // otherwise cut down by one. For 3661.2345 s the count is 36612345, which splits into 1 h, 1
  // min, 1 s, 234 ms and 5 tenths.
  const double scaled = seconds * 10000 + 0.1;
  std::uint64_t u = 0;
  // Converting a double beyond the integer's range is undefined, so large values are capped before
  // the cast. Negative times and NaN fail the first test and stay 0.
  if (scaled > 0) u = scaled < 1.8e19 ? std::uint64_t(scaled) : UINT64_MAX;
  VbusTimeParts parts{};
  parts.tenths = unsigned(u % 10);
  u /= 10;
  parts.milliseconds = unsigned(u % 1000);
  u /= 1000;
  parts.seconds = unsigned(u % 60);
  u /= 60;
  parts.minutes = unsigned(u % 60);
  parts.hours = u / 60;
  return parts;
}

namespace {

int ToBarUnits(double value) {
  // Written as a negated comparison so that NaN also gives 0. The cap below keeps the cast to int
  // defined.
  if (!(value > 0)) return 0;
  return value >= double(INT_MAX) ? INT_MAX : int(value);
}

}  // namespace

// Maps the whole duration to kVbusScrollUnits and the visible part in proportion. For 2 s to 4 s
// of a 10 s log, both the page and the position are a fifth of the units. Without a graph the page
// of 2 exceeds the range of 0 to 1, which leaves nothing to scroll.
VbusScrollInfo MakeVbusScrollInfo(bool haveGraph, double duration, double t0, double t1) {
  if (!haveGraph || !(duration > 0)) return {0, 1, 2, 0};
  const double k = kVbusScrollUnits / duration;
  return {0, ToBarUnits(duration * k), ToBarUnits((t1 - t0) * k), ToBarUnits(t0 * k)};
}

// Returns the shift to add to both ends of the visible range, so the span is kept. A page moves 95
// % of the span, leaving a strip in common. For 7 s to 9 s of 10 s, a page right asks for 1.9, is
// cut to 1.0 and turns follow on.
double VbusScrollShift(int code, int trackPos, int barMax, double t0, double t1, double duration, bool* follow) {
  const double s = t1 - t0;
  double d = 0;
  switch (code) {
    case kVbusLineLeft:
      d = -0.05 * s;
      *follow = false;
      break;
    case kVbusLineRight:
      d = 0.05 * s;
      break;
    case kVbusPageLeft:
      d = -0.95 * s;
      *follow = false;
      break;
    case kVbusPageRight:
      d = 0.95 * s;
      break;
    case kVbusThumbTrack:
      // The thumb gives the new start as a share of the duration, and subtracting t0 makes it a
      // shift. A bar without range counts as the start of the log.
      d = (barMax > 0 ? double(trackPos) / double(barMax) * duration : 0) - t0;
      *follow = t1 + d >= duration;
      break;
    case kVbusLeft:
      d = -t0;
      *follow = false;
      break;
    case kVbusRight:
      // Overshoots on purpose: the end test below pulls the shift back until t1 meets the duration
      // and turns follow on.
      d = duration - t0;
      break;
    default:
      break;
  }
  if (t1 + d >= duration) {
    d = duration - t1;
    *follow = true;
  }
  // Comes after the end test, so the start wins when the span is longer than the log. For 0 s to
  // 12 s of a 10 s log the end test gives -2, and this line makes it 0.
  if (t0 + d < 0) d = -t0;
  return d;
}

VbusAxisRange VbusZoomRange(double centre, double baseSpan, int level) {
  // Each level doubles the span: a base of 1 s at level 3 gives 8 s. Around 10 s that is 6 to 14.
  // Around 2 s the start would be -2, so the range becomes 0 to 8, keeping its span and giving up
  // the centre.
  const double span = std::ldexp(baseSpan, level);
  const double t0 = centre - span / 2;
  if (t0 < 0) return {0, span};
  return {t0, t0 + span};
}

// Empty pieces between separators are kept, but none is made after a final one: "a;;b;" gives "a",
// "" and "b". Empty text gives an empty list.
std::vector<std::string> SplitToList(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      if (start < text.size()) pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

// ---- traces ----

namespace {

bool SampleValues(VbusStore& store, std::uint64_t i, double y[3]) {
  double v, a;
  if (!store.GetSample(i, &v, &a)) return false;
  y[0] = v;
  y[1] = a;
  y[2] = v * a;
  return true;
}

// The lowest and highest value of each trace in a summarised block.
void BlockValues(const VbusBlockSummary& b, double low[3], double high[3]) {
  // Lows and highs of voltage and current may come from different samples, so their products need
  // not be a power that occurred. The summary therefore keeps the readings of the samples with
  // extreme power. With 5 V at 1 A and 20 V at 0.1 A the powers are 5 W and 2 W, while the two
  // lows would multiply to 0.5 W.
  DecodeVbusRaw(b.vMin, b.iMin, &low[0], &low[1]);
  DecodeVbusRaw(b.vMax, b.iMax, &high[0], &high[1]);
  double v, a;
  DecodeVbusRaw(b.pMinV, b.pMinI, &v, &a);
  low[2] = v * a;
  DecodeVbusRaw(b.pMaxV, b.pMaxI, &v, &a);
  high[2] = v * a;
}

}  // namespace

void ReadVbusPoints(VbusStore& store, std::uint64_t first, std::uint64_t last, VbusTraces* traces) {
  *traces = VbusTraces{};
  const SamplingInterval interval = store.Interval();
  double y[3];
  for (std::uint64_t i = first; i < last; ++i) {
    if (!SampleValues(store, i, y)) continue;
    // The time comes from the index and not from a running sum, so rounding errors do not build up
    // along the log.
    const double t = interval.MulPeriod(double(i));
    for (int s = 0; s < 3; ++s) traces->points[s].push_back({t, y[s]});
  }
}

// Gives the envelope for the samples from first up to, but not including, last. A block whose
// samples fall in one column is taken from its summary; other blocks are read raw, with bisection
// finding how far the current column reaches. Samples without a reading add nothing.
void ReadVbusColumns(VbusStore& store, std::uint64_t first, std::uint64_t last, KtScale& x, VbusTraces* traces) {
  *traces = VbusTraces{};
  traces->columns = true;
  const SamplingInterval interval = store.Interval();
  const std::uint64_t blocks = store.EnsureSummary();
  constexpr std::uint64_t kBlock = VbusStore::kSummaryBlock;

  // One run per pixel column, as the sequence's own envelope makes it from points: a run starts
  // at a point inside the scale and takes every following point up to and including the first
  // one of another column. Within a column the mapping to pixels is monotonic, so the run's
  // lowest and highest pixels are those of its lowest and highest values.
  bool open = false;
  int column = 0;
  double low[3] = {}, high[3] = {};
  auto close = [&] {
    for (int s = 0; s < 3; ++s) traces->envelope[s].push_back({column, low[s], high[s]});
    open = false;
  };
  auto widen = [&](const double lo[3], const double hi[3]) {
    for (int s = 0; s < 3; ++s) {
      low[s] = std::min(low[s], lo[s]);
      high[s] = std::max(high[s], hi[s]);
    }
  };
  // A sample of a new column first widens the old run and then opens its own, so neighbouring
  // columns share a value and the drawn trace has no gap. With samples in columns 5, 5 and 6, the
  // third counts in both runs. One outside the scale still closes the run but opens none.
  auto take = [&](double t, const double y[3]) {
    if (open) {
      const int c = x.ToPixel(t);
      widen(y, y);
      if (c == column) return;
      close();
    }
    if (!x.Contains(t)) return;
    open = true;
    column = x.ToPixel(t);
    for (int s = 0; s < 3; ++s) low[s] = high[s] = y[s];
  };
  auto foldValues = [](const VbusBlockSummary& b, double lo[3], double hi[3]) { BlockValues(b, lo, hi); };

  // Raw readings of the blocks read sample by sample.
  constexpr std::size_t kReadAhead = 16 * kBlock;
  std::vector<VbusRawReading> buffer(std::size_t(std::min<std::uint64_t>(last - first, kReadAhead)));
  std::uint64_t bufferFirst = 0, bufferEnd = 0;
  std::uint64_t i = first;
  while (i < last) {
    const std::uint64_t b = i / kBlock;
    const std::uint64_t blockEnd = std::min((b + 1) * kBlock, last);
    // A summary stands for a complete block, so it may be used only when the walk is at the
    // block's start and the range covers the block to its end.
    if (i % kBlock == 0 && b < blocks && blockEnd == i + kBlock) {
      const VbusBlockSummary& summary = store.BlockSummary(b);
      if (!summary.Valid()) {  // no point in the whole block
        i = blockEnd;
        continue;
      }
      const double ta = interval.MulPeriod(double(i));
      const double tb = interval.MulPeriod(double(blockEnd - 1));
      // Time rises with the index, so if the first and last sample lie in the scale and share a
      // column, those between do too. When a run of another column is open the block is read
      // singly, because just its first valid sample may widen that run.
      if (x.Contains(ta) && x.Contains(tb)) {
        const int ca = x.ToPixel(ta);
        if (ca == x.ToPixel(tb) && (!open || column == ca)) {
          double lo[3], hi[3];
          foldValues(summary, lo, hi);
          if (!open) {
            open = true;
            column = ca;
            for (int s = 0; s < 3; ++s) low[s] = lo[s], high[s] = hi[s];
          } else {
            widen(lo, hi);
          }
          i = blockEnd;
          continue;
        }
      }
    }
    // Sample by sample through the rest of this block, folding the samples that stay in the
    // open run's column.
    if (i < bufferFirst || blockEnd > bufferEnd) {
      // Read ahead only while blocks are read one after the other.
      const std::uint64_t want = i == bufferEnd ? std::min<std::uint64_t>(last - i, buffer.size()) : blockEnd - i;
      bufferFirst = i;
      // The store may deliver fewer readings than asked for, so the end of the buffer follows the
      // number it returned.
      bufferEnd = i + store.ReadRaw(i, std::size_t(want), buffer.data());
    }
    const VbusRawReading* raw = buffer.data() + (i - bufferFirst);
    const std::size_t n = std::size_t(std::min(blockEnd, bufferEnd) - i);
    const std::uint64_t end = i + n;
    std::uint64_t k = i;
    while (k < end) {
      const VbusRawReading& r = raw[k - i];
      // This voltage marks a sample without a reading. It is skipped before decoding and so
      // neither widens nor closes a run.
      if (r.voltage == 0xFFFF) {
        ++k;
        continue;
      }
      double y[3];
      DecodeVbusRaw(r.voltage, r.current, &y[0], &y[1]);
      y[2] = y[0] * y[1];
      take(interval.MulPeriod(double(k)), y);
      ++k;
      if (!open || k >= end) continue;
      // The samples after k that lie in the run's column: a prefix, found by bisection.
      std::uint64_t lo = k, hi = end;
      // Samples below lo are known to lie in the column, those from hi on are known not to. For
      // 900 remaining samples this takes about ten conversions to pixels instead of 900.
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (x.ToPixel(interval.MulPeriod(double(mid))) == column) lo = mid + 1;
        else hi = mid;
      }
      // The fold works on raw readings, so only its final extremes need decoding, not each sample.
      VbusReadingFold fold;
      for (std::uint64_t m = k; m < lo; ++m)
        if (raw[m - i].voltage != 0xFFFF) fold.Add(raw[m - i].voltage, raw[m - i].current);
      if (!fold.Empty()) {
        double foldLow[3], foldHigh[3];
        foldValues(fold.range, foldLow, foldHigh);
        widen(foldLow, foldHigh);
      }
      k = lo;
    }
    if (n < blockEnd - i) break;  // the file could not be read further
    i = blockEnd;
  }
  // The last run has no sample of a following column to close it.
  if (open) close();
}

// ---- sample window ----

void VbusSampleWindow::Clear() {
  first_ = 0;
  readings_ = {};
  blocks_ = {};
}

// Counts capacity, not size, and so includes memory the vectors hold in reserve.
std::size_t VbusSampleWindow::MemoryBytes() const {
  return readings_.capacity() * sizeof(VbusRawReading) + blocks_.capacity() * sizeof(VbusBlockSummary);
}

// Relies on first_ being a multiple of kBlock: with the window starting at block 2, block 5 is
// entry 3. Null means the block is outside the window or not yet complete, and callers then go
// through its samples one by one.
const VbusBlockSummary* VbusSampleWindow::Block(std::uint64_t b) const {
  if (b < first_ / kBlock) return nullptr;
  const std::uint64_t k = b - first_ / kBlock;
  return k < blocks_.size() ? &blocks_[std::size_t(k)] : nullptr;
}

// Moves the window so that it covers the asked range, keeping what it already holds. It starts
// afresh when the range begins outside the held samples; otherwise it drops old ones from the
// front, reads new ones at the end and summarises the blocks that became full.
void VbusSampleWindow::Update(VbusStore& store, std::uint64_t first, std::uint64_t last) {
  last = std::min(last, store.SampleCount());
  // Rounded down to a block boundary, so that entry k of blocks_ describes exactly the k-th block
  // of readings_. Both starts being multiples of kBlock also makes the dropped part below a whole
  // number of blocks.
  const std::uint64_t start = first / kBlock * kBlock;
  // Samples never change once stored; a store that holds fewer than the window is another one.
  if (readings_.empty() || start < first_ || start > End() || End() > store.SampleCount()) {
    Clear();
    first_ = start;
  } else if (start - first_ > readings_.size() / 2) {
    // Drop the samples the range has left behind (at most every other update moves memory).
    const std::size_t drop = std::size_t(start - first_);
    readings_.erase(readings_.begin(), readings_.begin() + std::ptrdiff_t(drop));
    blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(drop / kBlock));
    first_ = start;
  }
  if (last > End()) {
    const std::uint64_t from = End();
    const std::size_t held = readings_.size();
    // Grown to the wanted size first so the store can write in place, then cut to what was really
    // read. After a short read End() stays behind last, and the next update asks again from there.
    readings_.resize(std::size_t(last - first_));
    readings_.resize(held + store.ReadRaw(from, std::size_t(last - from), readings_.data() + held));
  }
  // Only full blocks are summarised. A partial one at the end waits until later updates have
  // filled it, so a summary needs no change once made.
  while ((blocks_.size() + 1) * kBlock <= readings_.size()) {
    VbusReadingFold fold;
    const VbusRawReading* r = readings_.data() + blocks_.size() * kBlock;
    for (std::uint64_t k = 0; k < kBlock; ++k)
      if (r[k].voltage != 0xFFFF) fold.Add(r[k].voltage, r[k].current);
    blocks_.push_back(fold.range);
  }
}

// Makes the same kind of envelope as ReadVbusColumns, but from the window alone, without reading
// the store. The range is first cut to what the window holds; if nothing is left, the envelope
// stays empty.
void ReadVbusWindowColumns(const VbusSampleWindow& window, const SamplingInterval& interval, std::uint64_t first,
                           std::uint64_t last, KtScale& x, VbusTraces* traces) {
  *traces = VbusTraces{};
  traces->columns = true;
  first = std::max(first, window.First());
  last = std::min(last, window.End());
  constexpr std::uint64_t kBlock = VbusSampleWindow::kBlock;
  const ScaleMapping map = ScaleMapping::Of(x);
  auto time = [&](std::uint64_t i) { return interval.MulPeriod(double(i)); };
  auto column = [&](std::uint64_t i) { return map.ToPixel(time(i)); };
  auto contains = [&](double t) { return map.min <= t && t <= map.max; };
  // The first valid sample at or after i (last when there is none).
  auto nextValid = [&](std::uint64_t i) {
    while (i < last) {
      // A block may be skipped whole only if it ends within the range; jumping past last would
      // break the callers' comparison with it.
      if (i % kBlock == 0 && i + kBlock <= last) {
        const VbusBlockSummary* b = window.Block(i / kBlock);
        if (b && !b->Valid()) {
          i += kBlock;
          continue;
        }
      }
      if (window.At(i).voltage != 0xFFFF) return i;
      ++i;
    }
    return last;
  };
  // The first valid sample at or after i that the scale contains.
  auto nextContained = [&](std::uint64_t i) {
    i = nextValid(i);
    while (i < last && !contains(time(i))) i = nextValid(i + 1);
    return i;
  };

  // Runs as the sequence makes them from points: from a contained point through every point of
  // its column and the first point of the next one.
  for (std::uint64_t p = nextContained(first); p < last;) {
    const int c = column(p);
    // The first sample of another column: galloping, then bisection (columns rise with time).
    std::uint64_t lo = p + 1, hi = p + 1, step = 1;
    // The step doubles while the column stays the same, so the cost follows the run's length and
    // not the rest of the range. From sample 100 with a column ending at 120, it looks at 101,
    // 102, 104, 108, 116 and 132, and the bisection of 117 to 132 then gives 121.
    while (hi < last && column(hi) == c) {
      lo = hi + 1;
      hi = std::min(last, hi + step);
      step *= 2;
    }
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (column(mid) == c) lo = mid + 1;
      else hi = mid;
    }
    VbusReadingFold fold;
    for (std::uint64_t i = p; i < lo;) {
      if (i % kBlock == 0 && i + kBlock <= lo) {
        // Without a summary for this block, control falls through to the single sample below.
        if (const VbusBlockSummary* b = window.Block(i / kBlock)) {
          fold.Merge(*b);
          i += kBlock;
          continue;
        }
      }
      const VbusRawReading& r = window.At(i++);
      if (r.voltage != 0xFFFF) fold.Add(r.voltage, r.current);
    }
    const std::uint64_t q = nextValid(lo);
    // The first valid sample after the column widens this run as well, which ties it to the next
    // one, as take does in ReadVbusColumns.
    if (q < last) fold.Add(window.At(q).voltage, window.At(q).current);
    double low[3], high[3];
    BlockValues(fold.range, low, high);
    for (int s = 0; s < 3; ++s) traces->envelope[s].push_back({c, low[s], high[s]});
    // That sample starts the next run if the scale contains it; otherwise the search goes on
    // behind it. It lies at or after lo, which is beyond p, so the loop moves forward each time.
    p = q < last && contains(time(q)) ? q : nextContained(q < last ? q + 1 : last);
  }
}

// Finds the valid sample closest in time to t by searching outwards from t in both directions,
// then returns its time and the value of the chosen series: 0 voltage, 1 current, 2 power. It
// answers false for an empty range, another series number or when neither search finds a sample.
bool NearestVbusPoint(VbusStore& store, std::uint64_t first, std::uint64_t last, double t, int series, GraphPoint* point) {
  if (last <= first || series < 0 || series > 2) return false;
  const SamplingInterval interval = store.Interval();
  // The first index whose time is not below t.
  const double guess = std::ceil(interval.DivPeriod(t));
  // Limited to the range while still a double, since a negative or huge guess could not be
  // converted. The two loops after it correct the step or so by which the division may be off.
  std::uint64_t start = guess <= double(first) ? first : guess >= double(last) ? last : std::uint64_t(guess);
  while (start > first && interval.MulPeriod(double(start - 1)) >= t) --start;
  while (start < last && interval.MulPeriod(double(start)) < t) ++start;

  const std::uint64_t blocks = store.SummaryBlocks();
  constexpr std::uint64_t kBlock = VbusStore::kSummaryBlock;
  // Bounds the steps on either side, so a long stretch without readings cannot hold up the caller.
  // Skipping an empty block counts as one step, so with summaries the search reaches much further.
  constexpr std::uint64_t kScanLimit = 1 << 22;  // samples looked at on either side
  double y[3];
  double later[3] = {}, earlier[3] = {};
  // The value last stands for "none found", as it is not a valid index of the range.
  std::uint64_t laterIndex = last, earlierIndex = last;
  for (std::uint64_t i = start, n = 0; i < last && n < kScanLimit; ++n) {
    if (i % kBlock == 0 && i / kBlock < blocks && !store.BlockSummary(i / kBlock).Valid()) {
      i += kBlock;
      continue;
    }
    if (SampleValues(store, i, later)) {
      laterIndex = i;
      break;
    }
    ++i;
  }
  for (std::uint64_t i = start, n = 0; i > first && n < kScanLimit; ++n) {
    // Going backwards, i is the end of the part still to search, so the block tested is the one
    // before it. It is skipped only if it lies wholly at or after first, which also keeps the
    // subtraction from passing the range's start.
    if (i % kBlock == 0 && (i - 1) / kBlock < blocks && !store.BlockSummary((i - 1) / kBlock).Valid() && i - kBlock >= first) {
      i -= kBlock;
      continue;
    }
    --i;
    if (SampleValues(store, i, earlier)) {
      earlierIndex = i;
      break;
    }
  }
  std::uint64_t index;
  if (laterIndex == last && earlierIndex == last) return false;
  if (laterIndex == last) {
    index = earlierIndex;
  } else if (earlierIndex != last &&
             t - interval.MulPeriod(double(earlierIndex)) < interval.MulPeriod(double(laterIndex)) - t) {
    index = earlierIndex;
  } else {
    // Also taken on a tie: with samples at 4 s and 6 s and t at 5 s, the later one is returned.
    index = laterIndex;
  }
  std::copy(index == laterIndex ? later : earlier, (index == laterIndex ? later : earlier) + 3, y);
  point->x = interval.MulPeriod(double(index));
  point->y = y[series];
  return true;
}
