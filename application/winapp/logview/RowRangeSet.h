// Sets of view rows kept as ordered ranges: the selection of a log view and the rows swept by a
// drag. A log may hold millions of rows; a block selection costs one range, not one flag a row.
// A range may be open at either end, so that complements need no row count.
#pragma once

#include <cstdint>
#include <vector>

struct RangeEnd {
  std::uint32_t value = 0;
  // -1 open toward minus infinity, 0 a finite row, +1 open toward plus infinity.
  std::int32_t kind = 0;

  static RangeEnd Row(std::uint32_t row) { return RangeEnd{row, 0}; }
  static RangeEnd Below() { return RangeEnd{0, -1}; }
  static RangeEnd Above() { return RangeEnd{0, +1}; }
  bool IsFinite() const { return kind == 0; }

  // The end one row lower / higher; an open end stays as it is, row 0 and row 0xFFFFFFFF step
  // out to the open ends.
  RangeEnd Prev() const;
  RangeEnd Next() const;

  friend bool operator==(const RangeEnd& a, const RangeEnd& b) {
    return a.kind == b.kind && (a.kind != 0 || a.value == b.value);
  }
  friend bool operator<(const RangeEnd& a, const RangeEnd& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.kind == 0 && a.value < b.value;
  }
  friend bool operator<=(const RangeEnd& a, const RangeEnd& b) { return !(b < a); }
};

class RowRangeSet;

// Both ends belong to the range.
struct RowRange {
  std::uint32_t placed = 0;  // used by the union on its own copy; 0 in every stored range
  RangeEnd begin;
  RangeEnd end;

  static RowRange Rows(std::uint32_t first, std::uint32_t last) {
    return RowRange{0, RangeEnd::Row(first), RangeEnd::Row(last)};
  }
  // Swaps the ends when they are the wrong way round.
  RowRange Normalised() const;
  // Every row outside the range: zero, one or two ranges.
  RowRangeSet Complement() const;
  friend bool operator==(const RowRange& a, const RowRange& b) { return a.begin == b.begin && a.end == b.end; }
};

// Where a range r lies relative to one element e of a set (both normalised):
// 1 before e with a gap, 2 ends on the row before e, 3 after e with a gap, 4 begins on the row
// after e, 5 inside e, 6 covers e, 7 begins before e and ends inside, 8 begins inside and ends
// after; 0 for none (unreachable with normalised ranges).
int CompareRanges(const RowRange& e, const RowRange& r);

// Sets produced by the operations hold normalised ranges in ascending order, never overlapping;
// union and symmetric difference also never leave two ranges adjacent.
class RowRangeSet {
 public:
  RowRangeSet() = default;

  void Clear() { ranges_.clear(); }
  void Append(const RowRange& range) { ranges_.push_back(range); }
  std::size_t Count() const { return ranges_.size(); }
  bool Empty() const { return ranges_.empty(); }
  const std::vector<RowRange>& Ranges() const { return ranges_; }
  void Assign(const RowRangeSet& other) {
    if (&other != this) ranges_ = other.ranges_;
  }
  // Looks at values only (the view's sets hold finite ranges).
  bool Contains(std::uint32_t row) const;
  bool Equals(const RowRangeSet& other) const;
  bool Differs(const RowRangeSet& other) const { return !Equals(other); }

  RowRangeSet IntersectRange(const RowRange& range) const;
  RowRangeSet UnionRange(const RowRange& range) const;
  RowRangeSet XorRange(const RowRange& range) const;
  RowRangeSet Complement() const;
  RowRangeSet IntersectSet(const RowRangeSet& other) const;
  RowRangeSet UnionSet(const RowRangeSet& other) const;
  RowRangeSet XorSet(const RowRangeSet& other) const;

  RowRangeSet& Add(const RowRange& range) { return *this = UnionRange(range); }
  RowRangeSet& Toggle(const RowRange& range) { return *this = XorRange(range); }
  RowRangeSet& IntersectWith(const RowRangeSet& other) { return *this = IntersectSet(other); }
  RowRangeSet& UniteWith(const RowRangeSet& other) { return *this = UnionSet(other); }
  RowRangeSet& ToggleSet(const RowRangeSet& other) { return *this = XorSet(other); }
  static RowRangeSet MakeSingle(std::uint32_t first, std::uint32_t last);

  // The log view's selection operations.
  RowRangeSet& AssignRange(std::uint32_t first, std::uint32_t last) { return *this = MakeSingle(first, last); }
  RowRangeSet& UnionWith(const RowRangeSet& other) { return UniteWith(other); }
  // The rows in exactly one of a and b.
  static RowRangeSet SymmetricDifference(const RowRangeSet& a, const RowRangeSet& b) { return a.XorSet(b); }

 private:
  std::vector<RowRange> ranges_;
};

// A selection range is a row range with closed ends.
using SelectionRange = RowRange;
using SelectionRangeSet = RowRangeSet;
