// What the display settings dialog decides without a window: which parts of a view's display
// settings an edit changed (the bits the view acts on), the point sizes it offers, and the
// filter page's address and endpoint texts.
#pragma once

#include <string>
#include <vector>

#include "application/winapp/devicemodel/AddrEndpCriteria.h"
#include "application/winapp/render/ViewDisplaySettings.h"

namespace displaysettings {

inline constexpr unsigned kChangeFilter = 1;
inline constexpr unsigned kChangeFont = 2;
inline constexpr unsigned kChangeColors = 4;
inline constexpr unsigned kChangeAdvanced = 8;

// Every filter value, the bitmap entry by entry.
bool FilterEquals(const ViewFilterSettings& a, const ViewFilterSettings& b);
// 1 filter, 2 face name (case-sensitive) or point size, 4 colours, 8 the two advanced values the
// dialog edits (prefetch analysis and the request-window method).
unsigned ChangeBits(const ViewDisplaySettings& before, const ViewDisplaySettings& after);

// "6" to "96", in the order offered.
const std::vector<int>& PointSizes();
// The entry of `entries` that begins with `prefix` (the first), or -1.
int FindEntryStartingWith(const std::vector<std::string>& entries, const std::string& prefix);

// The Show/Hide pair beside the address text and beside the endpoint text: Hide stands for the
// negated form of the list, "~(" list ")", which selects everything the list does not name; Show
// for the list as written. An empty text (everything) ticks neither box.
enum class PairChoice { None, Show, Hide };
PairChoice PairChoiceOf(const std::string& text);
// The text after the user ticked Show or Hide beside `text`: the same list in the form the box
// stands for. `listBegin` and `listLength` receive where the list stands in it, for the edit to
// select (between the parentheses of an empty "~()", which still wants its list).
std::string TextForPair(const std::string& text, PairChoice choice, std::size_t* listBegin, std::size_t* listLength);

// The filter page's criteria: the bitmap with its two texts. The endpoint text may also be
// written in the negated form, "~(" list ")" (as Hide writes it): then the endpoints it names are
// the ones left out. The bitmap never gives that form back: its texts are the plain lists. A bitmap without a text form shows
// "---" in both edits and stays as it is until the user types.
class FilterTexts {
 public:
  void SetBitmap(const AddrEndpBitmap& bitmap);
  const std::string& AddressText() const { return address_; }
  const std::string& EndpointText() const { return endpoint_; }
  bool TextsValid() const { return valid_; }
  // The user typed: the texts become valid (they will be parsed from now on).
  void SetTexts(const std::string& address, const std::string& endpoint);
  // Parses valid texts into the bitmap; false when they do not parse (the bitmap then stays).
  bool Commit();
  const AddrEndpBitmap& Bitmap() const { return bitmap_; }

 private:
  AddrEndpCriteria criteria_;
  AddrEndpBitmap bitmap_{};
  std::string address_, endpoint_;
  bool valid_ = true;
};

}  // namespace displaysettings
