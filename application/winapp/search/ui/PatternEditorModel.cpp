#include "application/winapp/search/ui/PatternEditorModel.h"

namespace search::ui {

bool PatternEditorModel::OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify* source) {
  if (position < 0 || static_cast<std::uint32_t>(position) >= max_ || position >= static_cast<int>(kMaxPatternBytes))
    return false;
  const auto p = static_cast<std::uint32_t>(position);
  if (p + 1 >= record_->length) record_->length = p + 1;
  record_->values[p] = value;
  record_->masks[p] = mask;
  for (IDataMaskChangeNotify* page : pages_)
    if (page != source) page->OnByteChanged(position, value, mask, this);
  return true;
}

bool PatternEditorModel::OnBytesRemoved(int start, int count, IDataMaskChangeNotify* source) {
  if (start < 0 || count <= 0 || start + count > static_cast<int>(kMaxPatternBytes)) return false;
  if (static_cast<std::uint32_t>(start + count) == record_->length) record_->length = static_cast<std::uint32_t>(start);
  for (int i = start; i < start + count; ++i) record_->values[i] = record_->masks[i] = 0;
  for (IDataMaskChangeNotify* page : pages_)
    if (page != source) page->OnBytesRemoved(start, count, this);
  return true;
}

}  // namespace search::ui
