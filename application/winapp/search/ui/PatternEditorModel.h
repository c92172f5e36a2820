// The shared state of the data-pattern editor: the host's record, kept current by every form's
// page, and the passing-on of a change made in one page to all the others.
#pragma once

#include <vector>

#include "application/winapp/search/ui/DataConverters.h"

namespace search::ui {

class IDataMaskChangeNotify {
 public:
  virtual bool OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify* source) = 0;
  virtual bool OnBytesRemoved(int start, int count, IDataMaskChangeNotify* source) = 0;

 protected:
  ~IDataMaskChangeNotify() = default;
};

class PatternEditorModel final : public IDataMaskChangeNotify {
 public:
  PatternEditorModel(DataPatternRecord* record, std::uint32_t maxBytes) : record_(record), max_(maxBytes) {}

  void AddPage(IDataMaskChangeNotify* page) { pages_.push_back(page); }
  void ClearPages() { pages_.clear(); }
  std::uint32_t MaxBytes() const { return max_; }
  DataPatternRecord* Record() const { return record_; }

  // Stores the byte (positions outside the record are refused) and tells every other page.
  bool OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify* source) override;
  // Clears the bytes; removing the tail shortens the pattern.
  bool OnBytesRemoved(int start, int count, IDataMaskChangeNotify* source) override;

 private:
  DataPatternRecord* record_;
  std::uint32_t max_;
  std::vector<IDataMaskChangeNotify*> pages_;
};

}  // namespace search::ui
