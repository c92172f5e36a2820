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

// The filter page's criteria: the bitmap with its two texts. A bitmap without a text form shows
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
