/*
 * Carries out the arithmetic and comparisons declared for Variant. Addition and multiplication try
 * their text forms first; every other pair of operands goes to NumberOp, which accepts two numbers
 * only. The four ordering functions share Ordered and differ just in the predicate and the message
 * number. Equality stands apart because it also accepts operands without a value.
 */
#include "application/winapp/descparse/Variant.h"

#include <cstring>

#include "application/winapp/descparse/DescMessages.h"

namespace DescParse {

namespace {

// An operand without a value is refused like a text, so one failed step makes the arithmetic built
// on it fail and report as well.
template <class Op>
Variant NumberOp(const Variant& a, const Variant& b, int code, Op op) {
  uint32_t x, y;
  if (!a.GetNumber(&x) || !b.GetNumber(&y)) {
    ReportParseError(code);
    return Variant();
  }
  return Variant(op(x, y));
}

// Byte-wise order of two texts: negative, 0 or positive.
int CompareText(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Ordering comparison: numbers unsigned, texts byte-wise; anything else reports `code`.
template <class Pred>
bool Ordered(const Variant& a, const Variant& b, int code, Pred pred) {
  // Both kinds are reduced to a sign, so one predicate on that sign serves numbers and texts
  // alike.
  if (a.IsNumber() && b.IsNumber()) return pred(a.number() < b.number() ? -1 : a.number() > b.number() ? 1 : 0);
  if (a.IsString() && b.IsString()) return pred(CompareText(a.text(), b.text()));
  ReportParseError(code);
  return false;
}

}  // namespace

Variant VariantAdd(const Variant& a, const Variant& b) {
  if (a.IsString() && b.IsString()) return Variant(a.text() + b.text());
  // Unsigned arithmetic wraps at 32 bits: 0xFFFFFFFF + 1 gives 0, and in VariantSubtract 1 - 2
  // gives 0xFFFFFFFF.
  return NumberOp(a, b, 2001, [](uint32_t x, uint32_t y) { return x + y; });
}

Variant VariantSubtract(const Variant& a, const Variant& b) {
  return NumberOp(a, b, 2002, [](uint32_t x, uint32_t y) { return x - y; });
}

Variant VariantMultiply(const Variant& a, const Variant& b) {
  // Only text times number repeats; number times text falls through to NumberOp and reports 2003.
  if (a.IsString() && b.IsNumber()) {
    // Computed in 64 bits because 65,536 bytes repeated 65,536 times would wrap to 0 in 32 bits
    // and pass the limit.
    const uint64_t total = static_cast<uint64_t>(a.text().size()) * b.number();
    if (total > kMaxRepeatedText) {
      ReportParseError(2003, "A repeated string would be longer than %zu bytes.", kMaxRepeatedText);
      return Variant();
    }
    std::string s;
    s.reserve(static_cast<size_t>(total));
    // An empty text has a total of 0 for any count, so without the second test the loop could run
    // billions of times and add nothing.
    for (uint32_t i = 0; i < b.number() && !a.text().empty(); ++i) s += a.text();
    return Variant(std::move(s));
  }
  return NumberOp(a, b, 2003, [](uint32_t x, uint32_t y) { return x * y; });
}

Variant VariantDivide(const Variant& a, const Variant& b) {
  // Division by zero is no error here: it gives the largest number, and VariantModulo gives 0.
  return NumberOp(a, b, 2004, [](uint32_t x, uint32_t y) { return y == 0 ? 0xFFFFFFFFu : x / y; });
}

Variant VariantModulo(const Variant& a, const Variant& b) {
  return NumberOp(a, b, 2004, [](uint32_t x, uint32_t y) { return y == 0 ? 0u : x % y; });
}

Variant VariantShiftRight(const Variant& a, const Variant& b) {
  // A shift by 32 or more is undefined in C++, so only the low five bits count: 32 leaves x
  // unchanged and 33 shifts by 1.
  return NumberOp(a, b, 2005, [](uint32_t x, uint32_t y) { return x >> (y & 31u); });
}

Variant VariantShiftLeft(const Variant& a, const Variant& b) {
  return NumberOp(a, b, 2006, [](uint32_t x, uint32_t y) { return x << (y & 31u); });
}

Variant VariantAnd(const Variant& a, const Variant& b) {
  return NumberOp(a, b, 2007, [](uint32_t x, uint32_t y) { return x & y; });
}

Variant VariantOr(const Variant& a, const Variant& b) {
  return NumberOp(a, b, 2007, [](uint32_t x, uint32_t y) { return x | y; });
}

bool VariantEqual(const Variant& a, const Variant& b) {
  // Two missing values are equal, and a missing one differs from any number or text without a
  // report. Only number against text reaches 2008.
  if (!a.IsValid() || !b.IsValid()) return !a.IsValid() && !b.IsValid();
  if (a.IsNumber() && b.IsNumber()) return a.number() == b.number();
  if (a.IsString() && b.IsString()) return a.text() == b.text();
  ReportParseError(2008);
  return false;
}

bool VariantGreater(const Variant& a, const Variant& b) {
  return Ordered(a, b, 2009, [](int c) { return c > 0; });
}
bool VariantLess(const Variant& a, const Variant& b) {
  return Ordered(a, b, 2010, [](int c) { return c < 0; });
}
bool VariantGreaterEqual(const Variant& a, const Variant& b) {
  return Ordered(a, b, 2011, [](int c) { return c >= 0; });
}
bool VariantLessEqual(const Variant& a, const Variant& b) {
  return Ordered(a, b, 2012, [](int c) { return c <= 0; });
}

}  // namespace DescParse
