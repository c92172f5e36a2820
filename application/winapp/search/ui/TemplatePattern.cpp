#include "application/winapp/search/ui/TemplatePattern.h"

#include "application/winapp/search/FindPatternUnit.h"

namespace search::ui {

std::string WildcardPlaceholder(int kind, int bitCount) {
  switch (kind) {
    case kUnitHex: return std::string(static_cast<std::size_t>(bitCount / 4), '*');
    case kUnitBin: return std::string(static_cast<std::size_t>(bitCount), '*');
    case kUnitDec: return std::string(static_cast<std::size_t>(bitCount * 0.30103 + 0.99999), '*');
    default: return {};
  }
}

bool ParseWildcardValue(int kind, const std::string& text, int bitCount, std::vector<PatternEntry>* out) {
  out->clear();
  if (bitCount <= 0) return false;
  int bits = 0;
  if (kind == kUnitHex) bits = CompileHexPattern(text, false, *out);
  else if (kind == kUnitBin) bits = CompileBinaryPattern(text, false, *out);
  else return false;
  const std::size_t bytes = static_cast<std::size_t>(bitCount + 7) / 8;
  if (bits == 0 || out->size() > bytes) {
    out->clear();
    return false;
  }
  out->resize(bytes, MakePatternEntry(0, 0, 0));
  if (const int rest = bitCount % 8) {
    const PatternEntry keep = MakePatternEntry((1u << rest) - 1, (1u << rest) - 1, (1u << rest) - 1);
    out->back() &= keep;
  }
  return true;
}

void PackBits(std::vector<BYTE>* target, int bitOffset, int bitCount, const std::vector<BYTE>& source) {
  if (bitOffset < 0 || bitCount < 0 || static_cast<std::size_t>(bitOffset + bitCount) > target->size() * 8 ||
      static_cast<std::size_t>(bitCount) > source.size() * 8)
    return;
  for (int i = 0; i < bitCount; ++i) {
    const int at = bitOffset + i;
    const bool bit = (source[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
    BYTE& b = (*target)[static_cast<std::size_t>(at / 8)];
    b = static_cast<BYTE>(bit ? b | (1u << (at % 8)) : b & ~(1u << (at % 8)));
  }
}

ULONG CompileTemplatePattern(IFindPattern* pattern, const std::vector<std::string>& values, std::vector<BYTE>* data,
                             std::vector<BYTE>* masks, bool* anchored) {
  const int bitCount = pattern->GetBitCount();
  if (bitCount <= 0) return 0;
  const std::size_t n = static_cast<std::size_t>(bitCount + 7) / 8;
  data->assign(n, 0);
  masks->assign(n, 0);
  std::uint8_t anchor = 0;
  if (!pattern->ComposeData(data->data(), masks->data(), &anchor)) return 0;
  *anchored = anchor != 0;
  for (unsigned i = 0;; ++i) {
    int kind = 0, offset = 0, count = 0;
    if (!pattern->GetWildcardUnit(i, &kind, &offset, &count)) break;
    std::vector<PatternEntry> entries;
    if (i >= values.size() || !ParseWildcardValue(kind, values[i], count, &entries)) return 0;
    std::vector<BYTE> v, m;
    for (PatternEntry e : entries) {
      v.push_back(static_cast<BYTE>(e & 0xFF));
      m.push_back(static_cast<BYTE>((e >> 8) & 0xFF));
    }
    PackBits(data, offset, count, v);
    PackBits(masks, offset, count, m);
  }
  return static_cast<ULONG>(n);
}

}  // namespace search::ui
