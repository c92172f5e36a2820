#include "application/winapp/logview/RowRangeSet.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>

namespace {

std::string Text(const RangeEnd& e) {
  if (e.kind < 0) return "-inf";
  if (e.kind > 0) return "+inf";
  return std::to_string(e.value);
}

// "{[1,4] [6,6]}"
std::string Text(const RowRangeSet& s) {
  std::string out = "{";
  for (const RowRange& r : s.Ranges()) {
    if (out.size() > 1) out += ' ';
    out += "[" + Text(r.begin) + "," + Text(r.end) + "]";
  }
  return out + "}";
}

RowRangeSet Set(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
  RowRangeSet s;
  for (auto [a, b] : ranges) s.Append(RowRange::Rows(a, b));
  return s;
}

TEST(RowRangeSet, OperationTable) {
  struct Case {
    const char* what;
    RowRangeSet result;
    const char* expected;
  };
  const Case cases[] = {
      {"adjacent row merges", Set({{1, 4}}).UnionRange(RowRange::Rows(5, 5)), "{[1,5]}"},
      {"row after a gap stays apart", Set({{1, 4}}).UnionRange(RowRange::Rows(6, 6)), "{[1,4] [6,6]}"},
      {"range swallows and joins", Set({{1, 4}, {6, 7}, {12, 12}}).UnionRange(RowRange::Rows(3, 10)),
       "{[1,10] [12,12]}"},
      {"row 0 before a gap", Set({{2, 3}}).UnionRange(RowRange::Rows(0, 0)), "{[0,0] [2,3]}"},
      {"row 1 touches", Set({{2, 3}}).UnionRange(RowRange::Rows(1, 1)), "{[1,3]}"},
      {"swapped ends", Set({{1, 1}}).UnionRange(RowRange::Rows(7, 3)), "{[1,1] [3,7]}"},
      {"swapped ends intersect", Set({{0, 9}}).IntersectRange(RowRange::Rows(7, 3)), "{[3,7]}"},
      {"toggle a hole", Set({{0, 9}}).XorRange(RowRange::Rows(2, 4)), "{[0,1] [5,9]}"},
      {"toggle around", Set({{2, 4}}).XorRange(RowRange::Rows(0, 9)), "{[0,1] [5,9]}"},
      {"toggle itself", Set({{2, 4}}).XorRange(RowRange::Rows(2, 4)), "{}"},
      {"complement of empty", RowRangeSet().Complement(), "{[-inf,+inf]}"},
      {"complement inside", Set({{5, 9}}).Complement(), "{[-inf,4] [10,+inf]}"},
      {"complement from row 0", Set({{0, 9}}).Complement(), "{[-inf,-inf] [10,+inf]}"},
      {"complement to the last row", Set({{5, 0xFFFFFFFF}}).Complement(), "{[-inf,4]}"},
      {"complement's open piece meets no row", Set({{0, 9}}).Complement().IntersectRange(RowRange::Rows(0, 20)),
       "{[10,20]}"},
      {"range complement over every row", RowRange::Rows(0, 0xFFFFFFFF).Complement(), "{[-inf,-inf] [+inf,+inf]}"},
      {"symmetric difference with itself", RowRangeSet::SymmetricDifference(Set({{1, 3}, {7, 9}}), Set({{1, 3}, {7, 9}})),
       "{}"},
      {"symmetric difference with nothing", RowRangeSet::SymmetricDifference(Set({{1, 3}, {7, 9}}), RowRangeSet()),
       "{[1,3] [7,9]}"},
      {"assign one row", RowRangeSet().AssignRange(5, 5), "{[5,5]}"},
      {"intersect", Set({{0, 10}}).IntersectWith(RowRangeSet().AssignRange(3, 4)), "{[3,4]}"},
      {"union overlapping", Set({{0, 3}}).UnionWith(Set({{2, 8}})), "{[0,8]}"},
      {"intersect sets", Set({{0, 3}, {6, 9}}).IntersectSet(Set({{2, 7}})), "{[2,3] [6,7]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.result), c.expected) << c.what;
}

TEST(RowRangeSet, CompareRangesGivesEachPosition) {
  const RowRange e = RowRange::Rows(5, 9);
  const struct {
    std::uint32_t first, last;
    int expected;
  } cases[] = {{0, 3, 1}, {0, 4, 2}, {11, 20, 3}, {10, 20, 4}, {6, 8, 5},
               {5, 9, 5}, {0, 20, 6}, {0, 7, 7},  {7, 20, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(CompareRanges(e, RowRange::Rows(c.first, c.last)), c.expected) << c.first << "," << c.last;
  // Open ends at the edges of the row space.
  EXPECT_EQ(CompareRanges(RowRange::Rows(0, 4), RowRange{0, RangeEnd::Below(), RangeEnd::Below()}), 2);
  EXPECT_EQ(CompareRanges(RowRange::Rows(0, 0xFFFFFFFF), RowRange{0, RangeEnd::Above(), RangeEnd::Above()}), 4);
}

TEST(RowRangeSet, EqualityLooksAtTheSplitNotOnlyTheRows) {
  EXPECT_TRUE(Set({{1, 2}, {3, 4}}).Differs(Set({{1, 4}})));
  EXPECT_TRUE(RowRangeSet().Add(RowRange::Rows(1, 2)).Add(RowRange::Rows(3, 4)).Equals(Set({{1, 4}})));
  RowRangeSet s = Set({{1, 4}});
  s.Assign(s);
  EXPECT_EQ(Text(s), "{[1,4]}");
  EXPECT_TRUE(s.Contains(4));
  EXPECT_FALSE(s.Contains(5));
}

// Sets built from random ranges on rows 0..63 against a 64-bit model of the same rows.
using Bits = std::bitset<64>;

Bits BitsOf(const RowRangeSet& s) {
  Bits b;
  for (const RowRange& r : s.Ranges())
    for (std::uint32_t v = r.begin.value; v <= r.end.value && v < 64; ++v) b.set(v);
  return b;
}

Bits BitsOf(std::uint32_t a, std::uint32_t b) {
  Bits bits;
  for (std::uint32_t v = std::min(a, b); v <= std::max(a, b); ++v) bits.set(v);
  return bits;
}

// Ascending, finite, apart; merged (no two adjacent) when asked.
void ExpectWellFormed(const RowRangeSet& s, bool merged, const std::string& what) {
  const auto& r = s.Ranges();
  for (std::size_t i = 0; i < r.size(); ++i) {
    ASSERT_TRUE(r[i].begin.IsFinite() && r[i].end.IsFinite()) << what << " " << Text(s);
    ASSERT_LE(r[i].begin.value, r[i].end.value) << what << " " << Text(s);
    if (i) {
      ASSERT_LT(r[i - 1].end.value, r[i].begin.value) << what << " " << Text(s);
      if (merged) {
        ASSERT_LT(r[i - 1].end.value + 1, r[i].begin.value) << what << " " << Text(s);
      }
    }
  }
}

TEST(RowRangeSet, MatchesABitModelOnRandomSets) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<std::uint32_t> row(0, 63);
  auto randomSet = [&](RowRangeSet& set, Bits& bits) {
    const int steps = static_cast<int>(random() % 6);
    for (int i = 0; i < steps; ++i) {
      const std::uint32_t a = row(random), b = row(random);
      if (random() % 2) {
        set.Add(RowRange::Rows(a, b));
        bits |= BitsOf(a, b);
      } else {
        set.Toggle(RowRange::Rows(a, b));
        bits ^= BitsOf(a, b);
      }
      ExpectWellFormed(set, true, "built");
    }
  };
  for (int round = 0; round < 3000; ++round) {
    RowRangeSet a, b;
    Bits ba, bb;
    randomSet(a, ba);
    randomSet(b, bb);
    ASSERT_EQ(BitsOf(a), ba) << Text(a);
    ASSERT_EQ(BitsOf(b), bb) << Text(b);
    const RowRangeSet i = a.IntersectSet(b), u = a.UnionSet(b), x = a.XorSet(b);
    ExpectWellFormed(i, false, "intersection");
    ExpectWellFormed(u, true, "union");
    ExpectWellFormed(x, true, "xor");
    ASSERT_EQ(BitsOf(i), ba & bb) << Text(a) << " & " << Text(b);
    ASSERT_EQ(BitsOf(u), ba | bb) << Text(a) << " | " << Text(b);
    ASSERT_EQ(BitsOf(x), ba ^ bb) << Text(a) << " ^ " << Text(b);
    ASSERT_EQ(a.Equals(b), ba == bb) << Text(a) << " == " << Text(b);
    for (std::uint32_t r = 0; r < 64; ++r) ASSERT_EQ(a.Contains(r), ba.test(r));
    // The complement, cut back to the model's rows, holds exactly the other rows.
    ASSERT_EQ(BitsOf(a.Complement().IntersectRange(RowRange::Rows(0, 63))), ~ba) << Text(a);
  }
}

}  // namespace
