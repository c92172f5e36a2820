/*
 * Turns the text of a template unit into a list of pattern entries, each packing a value, a mask
 * and a wildcard byte, together with a count of bits. The number compilers append entries with the
 * least significant byte first and answer 0 for a text they reject. The creators make a unit, let
 * the matching compiler fill its entries and then store the bit count. A finished unit splits the
 * entries into separate value and mask arrays when its bits are first asked for.
 */
#include "application/winapp/search/FindPatternUnit.h"

#include <cstdint>
#include <memory>

#include "application/winapp/foundation/RCObject.h"

namespace search {

// For example "1A?" with wildcards allowed gives a first entry of value 0xA0, mask 0xFF and
// wildcard 0x0F, then the single nibble 1 with mask 0x0F: 12 bits in all.
int CompileHexPattern(std::string_view text, bool allowWildcard, std::vector<PatternEntry>& entries) {
  if (text.empty()) return 0;
  struct Nibble {
    unsigned value, mask, wildcard;
  };
  auto read = [allowWildcard](char c, Nibble& n) {
    if (c >= '0' && c <= '9') n = {unsigned(c - '0'), 0xF, 0};
    else if (c >= 'A' && c <= 'F') n = {unsigned(c - 'A' + 10), 0xF, 0};
    else if (c >= 'a' && c <= 'f') n = {unsigned(c - 'a' + 10), 0xF, 0};
    else if (c == '*' || c == '.') n = {0, 0, 0};
    else if (c == '?' && allowWildcard) n = {0, 0xF, 0xF};
    else return false;
    return true;
  };
  int bits = 0;
  std::size_t i = text.size();
  while (i >= 2) {
    Nibble low{}, high{};
    // A bad character may be met after entries were already appended, which is why the caller has
    // to discard the list when the answer is 0.
    if (!read(text[i - 1], low) || !read(text[i - 2], high)) return 0;
    entries.push_back(MakePatternEntry(low.value | high.value << 4, low.mask | high.mask << 4,
                                       low.wildcard | high.wildcard << 4));
    bits += 8;
    i -= 2;
  }
  // An odd number of characters leaves the first one over; it gets an entry of its own but counts
  // for only 4 bits.
  if (i == 1) {
    Nibble n{};
    if (!read(text[0], n)) return 0;
    entries.push_back(MakePatternEntry(n.value, n.mask, n.wildcard));
    bits += 4;
  }
  return bits;
}

// The width follows the number of digits, not the value: "300" gives the bytes 0x2C and 0x01, and
// "007" also takes two bytes, 0x07 and 0x00.
int CompileDecimalPattern(std::string_view text, bool, std::vector<PatternEntry>& entries) {
  if (text.empty()) return 0;
  std::uint32_t number = 0, p = 1;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10u + static_cast<std::uint32_t>(c - '0');
    p *= 10u;
  }
  int bits = 0;
  // p holds 10 to the number of digits and is shifted along with the number: for three digits 1000
  // becomes 3, then 0, so two bytes are written. From 32 digits on, p has wrapped to 0 and no byte
  // is written.
  while (p != 0) {
    entries.push_back(MakePatternEntry(number & 0xFF, 0xFF, 0));
    number >>= 8;
    p >>= 8;
    bits += 8;
  }
  return bits;
}

// For example "1?0" gives one entry with value 4, mask 5 and wildcard 2, and answers 3 bits.
int CompileBinaryPattern(std::string_view text, bool, std::vector<PatternEntry>& entries) {
  if (text.empty()) return 0;
  unsigned value = 0, mask = 0, wildcard = 0;
  int k = 0, bits = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    const unsigned bit = 1u << k;
    switch (text[i]) {
      case '0': mask |= bit; break;
      case '1': value |= bit; mask |= bit; break;
      case '?': wildcard |= bit; break;
      // An ignored bit sets nothing in the entry, but it still takes up its position and is
      // counted.
      case '*':
      case '.': break;
      default: return 0;
    }
    if (++k == 8) {
      entries.push_back(MakePatternEntry(value, mask, wildcard));
      value = mask = wildcard = 0;
      k = 0;
      bits += 8;
    }
  }
  if (k > 0) {
    entries.push_back(MakePatternEntry(value, mask, wildcard));
    bits += k;
  }
  return bits;
}

namespace {

// Holds what the unit kinds have in common. The entries have to be complete before the first
// GetBits call, because the arrays built there are not built again.
class FindPatternUnit : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFindPatternUnit {
 public:
  bool HasWildcard() override {
    for (PatternEntry e : entries_)
      if ((e >> 16) & 0xFF) return true;
    return false;
  }
  const char* GetLabel() override { return label_ ? label_.get() : ""; }
  // The pointers handed out lead into the unit's own arrays, so they are usable only while the
  // unit lives. Wildcard bits are not part of the answer; HasWildcard tells whether there are
  // some.
  int GetBits(int* bitOffset, const std::uint8_t** values, const std::uint8_t** masks) override {
    if (values_.empty() && !entries_.empty()) {
      values_.reserve(entries_.size());
      masks_.reserve(entries_.size());
      for (PatternEntry e : entries_) {
        values_.push_back(static_cast<std::uint8_t>(e));
        masks_.push_back(static_cast<std::uint8_t>(e >> 8));
      }
    }
    if (bitOffset) *bitOffset = bitOffset_;
    // A unit of no bits hands out the address of an empty list; nothing may be read there.
    if (values) *values = values_.data();
    if (masks) *masks = masks_.data();
    return bitCount_;
  }

  // The label is copied, so the caller's text need not outlive the call. A null or empty label is
  // stored as none and read back as an empty string.
  void Init(const char* label, int bitOffset) {
    if (label && *label) {
      const std::size_t n = std::char_traits<char>::length(label) + 1;
      label_ = std::make_unique<char[]>(n);
      std::char_traits<char>::copy(label_.get(), label, n);
    }
    bitOffset_ = bitOffset;
  }
  std::vector<PatternEntry>& Entries() { return entries_; }
  void SetBitCount(int bits) { bitCount_ = bits; }

 protected:
  FindPatternUnit() = default;
  ~FindPatternUnit() = default;

 private:
  std::unique_ptr<char[]> label_;
  int bitOffset_ = 0;
  std::vector<PatternEntry> entries_;
  int bitCount_ = 0;
  std::vector<std::uint8_t> values_;
  std::vector<std::uint8_t> masks_;
};

template <int Kind>
class FindPatternUnitOf : public FindPatternUnit {
 public:
  int GetKind() override { return Kind; }

 protected:
  ~FindPatternUnitOf() = default;
};

using FindPatternUnitHex = FindPatternUnitOf<kUnitHex>;
using FindPatternUnitBin = FindPatternUnitOf<kUnitBin>;
using FindPatternUnitDec = FindPatternUnitOf<kUnitDec>;
using FindPatternUnitText = FindPatternUnitOf<kUnitText>;

// Writes out only on success and then hands over the reference from Create; on a rejected text
// that reference is released, which discards the half-filled entries too.
template <class Unit, class Fill>
bool CreateUnit(IFindPatternUnit** out, const char* label, int bitOffset, Fill fill) {
  Unit* unit = nullptr;
  if (!RCObject2<Unit>::Create(&unit)) return false;
  unit->Init(label, bitOffset);
  const int bits = fill(unit->Entries());
  // Zero bits means a rejected number, but for a text unit it is simply an empty text, which is
  // allowed.
  if (bits == 0 && !std::is_same_v<Unit, FindPatternUnitText>) {
    unit->Release();
    return false;
  }
  unit->SetBitCount(bits);
  *out = unit;
  return true;
}

}  // namespace

bool CreateFindPatternUnitText(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text) {
  return CreateUnit<FindPatternUnitText>(out, label, bitOffset, [text](std::vector<PatternEntry>& e) {
    // Without the cast to unsigned char, a character from 0x80 up could be negative and set bits
    // above the value byte.
    for (char c : text) e.push_back(MakePatternEntry(static_cast<unsigned char>(c), 0xFF, 0));
    return static_cast<int>(text.size() * 8);
  });
}

bool CreateFindPatternUnitHex(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text) {
  return CreateUnit<FindPatternUnitHex>(out, label, bitOffset,
                                        [text](std::vector<PatternEntry>& e) { return CompileHexPattern(text, true, e); });
}

bool CreateFindPatternUnitDec(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text) {
  return CreateUnit<FindPatternUnitDec>(out, label, bitOffset, [text](std::vector<PatternEntry>& e) {
    return CompileDecimalPattern(text, false, e);
  });
}

bool CreateFindPatternUnitBin(IFindPatternUnit** out, const char* label, int bitOffset, std::string_view text) {
  return CreateUnit<FindPatternUnitBin>(out, label, bitOffset, [text](std::vector<PatternEntry>& e) {
    return CompileBinaryPattern(text, false, e);
  });
}

}  // namespace search
