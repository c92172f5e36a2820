#include "application/winapp/mainwnd/DisplaySettingsModel.h"

namespace displaysettings {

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

int FindEntryStartingWith(const std::vector<std::string>& entries, const std::string& prefix) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

void FilterTexts::SetBitmap(const AddrEndpBitmap& bitmap) {
  bitmap_ = bitmap;
  criteria_.SetBitmap(bitmap);
  valid_ = criteria_.GetTexts(&address_, &endpoint_);
}

void FilterTexts::SetTexts(const std::string& address, const std::string& endpoint) {
  address_ = address;
  endpoint_ = endpoint;
  valid_ = true;
}

bool FilterTexts::Commit() {
  if (!valid_) return true;  // "---": the bitmap stays as it was
  if (!criteria_.SetTexts(address_, endpoint_)) return false;
  criteria_.GetBitmap(&bitmap_);
  return true;
}

}  // namespace displaysettings
