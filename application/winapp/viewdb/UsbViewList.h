// The view list: the rows of one view database, row 0 first, kept in blocks of 4096 rows (view
// blocks, UsbViewCache.h) in a record set over the streams "Index" and "Stream" of the view
// database's sub-storage "ViewItem". Rows are appended by the view database's job and read by
// index by the log view; a row's height is worked out the first time it is asked for.
//
// Snapshot ("UDBSS"):
//   0  6  "UDBSS" and a zero byte
//   6  u32 row count
//   10 -  the record set's snapshot ("VLRSS")
#pragma once

#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

namespace UsbDB {

class UsbViewListSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbViewListSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG rowCount = 0;
  ComPtr<IUsbDBSnapshot> records;

 protected:
  UsbViewListSnapshot() = default;
  ~UsbViewListSnapshot() = default;
};

bool CreateUsbViewListSnapshot(IUsbDBSnapshot** out);

class UsbViewList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbViewList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbViewList, IUsbViewList, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbDataBase* database) override;
  HRESULT GetDatabase(IUsbDataBase** out) override;
  HRESULT Flush() override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT GetCount(ULONG* count) override;
  HRESULT Append(IUsbViewItem* item) override;
  HRESULT AppendRows(const ViewRowRecord* records, ULONG count) override;
  HRESULT UpdateLast(IUsbViewItem* item) override;
  HRESULT Update(ULONG row, IUsbViewItem* item) override;
  HRESULT GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) override;
  HRESULT GetItems(ULONG first, ULONG* count, IUsbViewItem** out, BOOL computeHeight) override;
  HRESULT FindTransactionRow(ULONG transaction, ULONG* row) override;

  static constexpr ULONG kWorking = 0;
  static constexpr ULONG kFailed = 1;
  static constexpr ULONG kStopped = 2;
  ULONG State() const { return state_; }

 protected:
  UsbViewList() : sinkPart_(this) {}
  ~UsbViewList();

 private:
  // Receives the record set's notices; does not count.
  class X_Sink final : public IUsbEventSink {
   public:
    explicit X_Sink(UsbViewList* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void OnEvent(DWORD code, DWORD value) override;
    void OnFailure(HRESULT code) override { o_->RaiseFailure(code); }

   private:
    UsbViewList* o_;
  };

  void RaiseFailure(HRESULT code);
  HRESULT UpdateLocked(ULONG row, IUsbViewItem* item);
  HRESULT Block(ULONG row, IUsbViewCache** out);
  // Height of a row from its transaction's data; the record is written back with its heights.
  HRESULT ComputeHeight(IUsbViewCache* block, ULONG slot, ViewRowRecord* record);
  HRESULT MakeItem(ULONG row, const ViewRowRecord& record, IUsbViewItem** out);
  HRESULT ReadRow(ULONG row, ViewRowRecord* record);
  // The nearest transaction row from `row` forward or backward; S_FALSE when there is none.
  HRESULT NearestTransactionRow(ULONG row, bool forward, ULONG* found, ViewRowRecord* record);

  X_Sink sinkPart_;
  pelmor::win::CriticalSection lock_;
  ULONG state_ = kWorking;
  ULONG rowCount_ = 0;
  ComPtr<IStorage> storage_;
  ComPtr<IVarLenRecordSet> records_;
  ComPtr<IUsbDataBase> database_;
  SinkList<IUsbEventSink> sink_;  // the owner's: one at most
  ComPtr<IUsbDBSnapshot> snapshot_;
  std::vector<ViewRowRecord> range_;  // GetItems' block of records
};

bool CreateUsbViewList(IUsbViewList** out);

}  // namespace UsbDB
