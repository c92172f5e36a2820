/*
 * Reads and rewrites the "~(" list ")" form of a filter text, compares display settings group by
 * group, and keeps the address and endpoint bitmap in step with its two texts. FilterTexts runs
 * both ways: SetBitmap derives the texts from a bitmap, while SetTexts only stores typed text and
 * leaves the parsing to Commit. Until a Commit succeeds, Bitmap() still returns the previous
 * bitmap.
 */
#include "application/winapp/mainwnd/DisplaySettingsModel.h"

#include <cstdint>

namespace displaysettings {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  // A non-blank exists here, so the second search finds one too: in "  5 " both land on index 2
  // and the length is 2 + 1 - 2 = 1.
  return text.substr(a, text.find_last_not_of(" \t") + 1 - a);
}

// The list of a text in the negated form "~(" list ")" (blanks around it allowed, what follows
// the ")" ignored, as the list reader does); false for a text in another form.
bool NegatedList(const std::string& text, std::string* list) {
  const std::string t = Trimmed(text);
  // "~(" must stand together; "~()" with its empty list is the shortest text accepted.
  if (t.size() < 3 || t.compare(0, 2, "~(") != 0) return false;
  const std::size_t close = t.find(')', 2);
  if (close == std::string::npos) return false;
  *list = t.substr(2, close - 2);
  return true;
}

}  // namespace

PairChoice PairChoiceOf(const std::string& text) {
  std::string list;
  if (NegatedList(text, &list)) return PairChoice::Hide;
  return Trimmed(text).empty() ? PairChoice::None : PairChoice::Show;
}

// Any negation is stripped first, so choosing Hide twice does not nest it: "~(3)" with Hide stays
// "~(3)", with Show it becomes "3". In the negated form the list begins at 2, just past "~(".
std::string TextForPair(const std::string& text, PairChoice choice, std::size_t* listBegin, std::size_t* listLength) {
  std::string list;
  if (!NegatedList(text, &list)) list = Trimmed(text);
  if (choice != PairChoice::Hide) {
    *listBegin = 0;
    *listLength = list.size();
    return list;
  }
  *listBegin = 2;
  *listLength = list.size();
  return "~(" + list + ")";
}

bool FilterEquals(const ViewFilterSettings& a, const ViewFilterSettings& b) {
  return a.HideIdleSOF == b.HideIdleSOF && a.DisplayData == b.DisplayData && a.DisplayHandshake == b.DisplayHandshake &&
         a.DisplaySOF == b.DisplaySOF && a.DisplayToken == b.DisplayToken &&
         a.HideInNakTransaction == b.HideInNakTransaction &&
         a.HideOutSetupNakTransaction == b.HideOutSetupNakTransaction &&
         a.HidePingNakTransaction == b.HidePingNakTransaction && a.ReduceRepeatingNak == b.ReduceRepeatingNak &&
         a.ShowSetupOnly == b.ShowSetupOnly && AddrEndpBitmapOps::Equals(a.AddrEndp, b.AddrEndp);
}

unsigned ChangeBits(const ViewDisplaySettings& before, const ViewDisplaySettings& after) {
  unsigned bits = 0;
  if (!FilterEquals(before.filter, after.filter)) bits |= kChangeFilter;
  if (before.font.Facename != after.font.Facename || before.font.PointSize != after.font.PointSize) bits |= kChangeFont;
  if (before.colors != after.colors) bits |= kChangeColors;
  if (before.advanced.EnablePrefetchAnalysis != after.advanced.EnablePrefetchAnalysis ||
      before.advanced.RequestWndDisplayingMethod != after.advanced.RequestWndDisplayingMethod)
    bits |= kChangeAdvanced;
  return bits;
}

const std::vector<int>& PointSizes() {
  static const std::vector<int> sizes = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 48, 56, 64, 96};
  return sizes;
}

// The first match wins, so order matters: in the point sizes the prefix "6" finds "6" before "64".
int FindEntryStartingWith(const std::vector<std::string>& entries, const std::string& prefix) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

void FilterTexts::SetBitmap(const AddrEndpBitmap& bitmap) {
  bitmap_ = bitmap;
  criteria_.SetBitmap(bitmap);
  // When the bitmap has no text form, valid_ turns false and Commit leaves the bitmap alone until
  // SetTexts is called.
  valid_ = criteria_.GetTexts(&address_, &endpoint_);
}

void FilterTexts::SetTexts(const std::string& address, const std::string& endpoint) {
  address_ = address;
  endpoint_ = endpoint;
  valid_ = true;
}

bool FilterTexts::Commit() {
  if (!valid_) return true;  // "---": the bitmap stays as it was
  std::string endpoints;
  if (!NegatedList(endpoint_, &endpoints)) {
    if (!criteria_.SetTexts(address_, endpoint_)) return false;
    criteria_.GetBitmap(&bitmap_);
    return true;
  }
  // Every endpoint but the listed ones, of the addresses the address text selects.
  std::uint16_t in = 0, out = 0;
  // Both parsing steps come before bitmap_ is touched, so a failure in either leaves it as it was.
  if (Trimmed(endpoints).empty() || !ParseEndpointList(endpoints, &in, &out)) return false;
  if (!criteria_.SetTexts(address_, std::string())) return false;
  criteria_.GetBitmap(&bitmap_);
  for (AddrEndpBitmap::Masks& e : bitmap_.entries) {
    // The named bits are cleared and the others kept: 0xFFFF with a list mask of 0x0006 leaves
    // 0xFFF9. The cast is needed because ~ works on int.
    e.in = static_cast<std::uint16_t>(e.in & ~in);
    e.out = static_cast<std::uint16_t>(e.out & ~out);
  }
  return true;
}

}  // namespace displaysettings
