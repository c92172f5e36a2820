// View items: the object one view row travels in, from the composer to the view list and from
// the view list to the log view. An item carries a full copy of its row record.
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace UsbDB {

class UsbViewItem : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbViewItem {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbViewItem, IUsbViewItem, IUnknown>::Find(this, iid); }

  HRESULT Init(ULONG rowIndex, IUsbViewList* list, ITransactionList* transactions) override;
  HRESULT GetRecord(ViewRowRecord* record) override {
    *record = record_;
    return S_OK;
  }
  HRESULT SetRecord(const ViewRowRecord* record) override {
    record_ = *record;
    return S_OK;
  }
  HRESULT GetTransaction(IUsbTransaction** out) override;
  HRESULT GetNext(IUsbViewItem** out) override;
  HRESULT GetPrevious(IUsbViewItem** out) override;
  HRESULT GetTimeStamp(BOOL* exact, ULONGLONG* time, ULONG* busTime) override;

  // Direct access for the view list and the composer, which made the item.
  ViewRowRecord& Record() { return record_; }

 protected:
  UsbViewItem() = default;
  ~UsbViewItem() = default;

 private:
  HRESULT Database(IUsbDataBase** out);

  ULONG rowIndex_ = 0;
  ViewRowRecord record_{};
  ComPtr<IUsbViewList> list_;
};

// A new item with one reference, no list and an empty record; false when memory ran out.
bool CreateUsbViewItem(IUsbViewItem** out);

}  // namespace UsbDB
