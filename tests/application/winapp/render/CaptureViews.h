// A packet database and a view database over a generated or converted capture, filled on the
// calling thread: every atom indexed and every row composed before the constructor returns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace render_test {

class CaptureViews {
 public:
  // The raw record stream of a whole capture. The view shows what a new view shows (every item
  // but the time-base and trigger-point events) unless showEverything.
  explicit CaptureViews(std::span<const std::uint8_t> records, bool showEverything = false);
  ~CaptureViews();
  CaptureViews(const CaptureViews&) = delete;
  CaptureViews& operator=(const CaptureViews&) = delete;

  bool Ok() const { return ok_; }
  UsbDB::IUsbDataBase* Db() const { return db_.Get(); }
  UsbDB::IUsbViewDatabase* View() const { return view_.Get(); }
  ULONG RowCount() const;
  ComPtr<UsbDB::IUsbViewItem> Row(ULONG index) const;
  UsbDB::ViewRowRecord Record(ULONG index) const;

 private:
  std::vector<std::uint8_t> bytes_;
  ComPtr<IStorage> root_;
  ComPtr<IStorage> viewRoot_;
  ComPtr<UsbDB::IUsbDataBase> db_;
  ComPtr<UsbDB::IUsbViewDatabase> view_;
  bool ok_ = false;
};

}  // namespace render_test
