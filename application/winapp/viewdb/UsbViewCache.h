// View blocks: one record of the view list's record set holds up to 4096 view rows. The stored
// record is the rows' block code (UsbViewRow.h); the header in the index is a ViewBlockHeader.
#pragma once

#include <array>

#include "application/winapp/foundation/Rental.h"
#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace UsbDB {

// A rentable block object that shows two faces on one set of rows: the record set loads and saves
// it through the RecordBlockBase overrides, while the view list reaches the rows through the
// IUsbViewCache part. The part has no rows of its own and works on its owner's fields through o_.
class UsbViewCache final : public RecordBlockBase {
 public:
  UsbViewCache() : cachePart_(this) {}

  void OnRent() override;
  void OnReturn() override;

 protected:
  IUnknown* UsePart(REFIID iid) override { return iid == IUsbViewCache::iid ? &cachePart_ : nullptr; }
  const char* ReportSource() const override { return "UsbViewList.cpp"; }
  ULONG HeaderSize() override { return kViewBlockHeaderSize; }
  HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override;
  HRESULT SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override;
  // A block counts as closed only when it is full and has nothing to save: 4095 rows, or 4096 with
  // a marked change, are still open.
  bool IsOpenBlock() override { return modified_ || count_ < kViewRowsPerBlock; }

 private:
  class X_Cache final : public BlockPart<UsbViewCache, IUsbViewCache> {
   public:
    using BlockPart::BlockPart;
    ULONG GetCount() override { return o_->count_; }
    HRESULT Append(const ViewRowRecord* record, BOOL mark) override;
    HRESULT UpdateLast(const ViewRowRecord* record, BOOL mark) override;
    HRESULT Update(ULONG slot, const ViewRowRecord* record, BOOL mark) override;
    HRESULT Get(ULONG slot, ViewRowRecord* record) override;
    HRESULT GetItem(ULONG rowIndex, ULONG slot, IUsbViewItem** out, BOOL computeHeight) override;
    HRESULT GetRange(ULONG firstSlot, ViewRowRecord* records, ULONG* count) override;
  };

  X_Cache cachePart_;
  ULONG count_ = 0;
  // Only slots below count_ are valid. The array is not wiped between rentals, so the slots above
  // may hold rows of an earlier block.
  std::array<ViewRowRecord, kViewRowsPerBlock> rows_;
  bool modified_ = false;
};

}  // namespace UsbDB
