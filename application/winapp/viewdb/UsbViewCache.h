// View blocks: one record of the view list's record set holds up to 4096 view rows. The stored
// record is the rows' block code (UsbViewRow.h); the header in the index is a ViewBlockHeader.
#pragma once

#include <array>
#include <atomic>

#include "application/winapp/foundation/Rental.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace UsbDB {

class UsbViewCache final : public RentalGoods {
 public:
  UsbViewCache();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  void OnRent() override;
  void OnReturn() override;

 private:
  class X_Cache final : public IUsbViewCache {
   public:
    explicit X_Cache(UsbViewCache* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o_->QueryInterface(iid, out); }
    ULONG AddRef() override;
    ULONG Release() override;
    ULONG GetCount() override { return o_->count_; }
    HRESULT Append(const ViewRowRecord* record, BOOL mark) override;
    HRESULT UpdateLast(const ViewRowRecord* record, BOOL mark) override;
    HRESULT Update(ULONG slot, const ViewRowRecord* record, BOOL mark) override;
    HRESULT Get(ULONG slot, ViewRowRecord* record) override;
    HRESULT GetItem(ULONG rowIndex, ULONG slot, IUsbViewItem** out, BOOL computeHeight) override;
    HRESULT GetRange(ULONG firstSlot, ViewRowRecord* records, ULONG* count) override;

   private:
    UsbViewCache* o_;
  };

  class X_Record final : public IVarLenRecord {
   public:
    explicit X_Record(UsbViewCache* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o_->QueryInterface(iid, out); }
    ULONG AddRef() override { return o_->RentalGoods::AddRef(); }
    ULONG Release() override { return o_->RentalGoods::Release(); }
    HRESULT SetRecordInfo(ULONG key, IVarLenRecordSetSink* owner) override;
    ULONG GetKey() override { return o_->key_; }
    ULONG GetHeaderSize() override { return kViewBlockHeaderSize; }
    HRESULT Load(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override;
    HRESULT Save(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override;
    BOOL IsOpen() override { return o_->modified_ || o_->count_ < kViewRowsPerBlock; }

   private:
    UsbViewCache* o_;
  };

  class X_Entry final : public ICacheEntry {
   public:
    explicit X_Entry(UsbViewCache* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o_->QueryInterface(iid, out); }
    ULONG AddRef() override { return o_->cachePart_.AddRef(); }
    ULONG Release() override { return o_->cachePart_.Release(); }
    int GetKey() override { return static_cast<int>(o_->key_); }

   private:
    UsbViewCache* o_;
  };

  X_Cache cachePart_;
  X_Record recordPart_;
  X_Entry entryPart_;
  std::atomic<long> useCount_{0};
  ULONG key_ = 0;
  ULONG count_ = 0;
  std::array<ViewRowRecord, kViewRowsPerBlock> rows_;
  bool modified_ = false;
  ComPtr<IVarLenRecordSetSink> owner_;
};

}  // namespace UsbDB
