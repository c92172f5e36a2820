#include "application/winapp/logview/RowRangeSet.h"

#include <algorithm>

RangeEnd RangeEnd::Prev() const {
  if (kind != 0) return *this;
  return value > 0 ? Row(value - 1) : Below();
}

RangeEnd RangeEnd::Next() const {
  if (kind != 0) return *this;
  return value < 0xFFFFFFFFu ? Row(value + 1) : Above();
}

RowRange RowRange::Normalised() const {
  RowRange r = *this;
  if (r.end < r.begin) std::swap(r.begin, r.end);
  return r;
}

RowRangeSet RowRange::Complement() const {
  RowRangeSet out;
  if (begin.kind != -1) out.Append(RowRange{0, RangeEnd::Below(), begin.Prev()});
  if (end < RangeEnd::Above()) out.Append(RowRange{0, end.Next(), RangeEnd::Above()});
  return out;
}

int CompareRanges(const RowRange& e, const RowRange& r) {
  const RangeEnd eb = e.begin, ee = e.end, rb = r.begin, re = r.end;
  if (re < eb.Prev()) return 1;
  if (re == eb.Prev()) return 2;
  if (ee.Next() < rb) return 3;
  if (ee.Next() == rb) return 4;
  if (eb <= rb && re <= ee) return 5;
  if (rb <= eb && ee <= re) return 6;
  if (rb < eb) return 7;
  if (eb < rb) return 8;
  return 0;
}

bool RowRangeSet::Contains(std::uint32_t row) const {
  for (const RowRange& r : ranges_)
    if (r.begin.value <= row && row <= r.end.value) return true;
  return false;
}

bool RowRangeSet::Equals(const RowRangeSet& other) const {
  if (ranges_.size() != other.ranges_.size()) return false;
  for (std::size_t i = 0; i < ranges_.size(); ++i)
    if (!(ranges_[i] == other.ranges_[i])) return false;
  return true;
}

RowRangeSet RowRangeSet::IntersectRange(const RowRange& range) const {
  const RowRange r = range.Normalised();
  RowRangeSet out;
  for (const RowRange& e : ranges_) {
    const int c = CompareRanges(e, r);
    if (c >= 5 && c <= 8)
      out.Append(RowRange{0, std::max(e.begin, r.begin, [](auto& a, auto& b) { return a < b; }),
                          std::min(e.end, r.end, [](auto& a, auto& b) { return a < b; })});
  }
  return out;
}

RowRangeSet RowRangeSet::UnionRange(const RowRange& range) const {
  RowRange r = range.Normalised();
  r.placed = 0;
  RowRangeSet out;
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const RowRange& e = ranges_[i];
    switch (CompareRanges(e, r)) {
      case 1:
        out.Append(RowRange{0, r.begin, r.end});
        r.placed = 1;
        for (; i < ranges_.size(); ++i) out.Append(ranges_[i]);
        break;
      case 3:
        out.Append(e);
        break;
      case 0:
        break;
      default:
        if (e.begin < r.begin) r.begin = e.begin;
        if (r.end < e.end) r.end = e.end;
        break;
    }
  }
  if (!r.placed) out.Append(RowRange{0, r.begin, r.end});
  return out;
}

RowRangeSet RowRangeSet::Complement() const {
  RowRangeSet out;
  if (ranges_.empty()) {
    out.Append(RowRange{0, RangeEnd::Below(), RangeEnd::Above()});
    return out;
  }
  RangeEnd low = RangeEnd::Below();
  for (const RowRange& e : ranges_) {
    if (low < e.begin) out.Append(RowRange{0, low, e.begin.Prev()});
    low = e.end.Next();
  }
  if (low.kind != +1) out.Append(RowRange{0, low, RangeEnd::Above()});
  return out;
}

RowRangeSet RowRangeSet::XorRange(const RowRange& range) const {
  const RowRange r = range.Normalised();
  const RowRangeSet a = Complement().IntersectRange(r);
  RowRangeSet b = IntersectSet(r.Complement());
  for (const RowRange& x : a.ranges_) b = b.UnionRange(x);
  return b;
}

RowRangeSet RowRangeSet::IntersectSet(const RowRangeSet& other) const {
  RowRangeSet out;
  for (const RowRange& x : other.ranges_) out.UniteWith(IntersectRange(x));
  return out;
}

RowRangeSet RowRangeSet::UnionSet(const RowRangeSet& other) const {
  RowRangeSet out = *this;
  for (const RowRange& x : other.ranges_) out.Add(x);
  return out;
}

RowRangeSet RowRangeSet::XorSet(const RowRangeSet& other) const {
  RowRangeSet out = *this;
  for (const RowRange& x : other.ranges_) out.Toggle(x);
  return out;
}

RowRangeSet RowRangeSet::MakeSingle(std::uint32_t first, std::uint32_t last) {
  RowRangeSet out;
  out.Append(RowRange::Rows(first, last));
  return out;
}
