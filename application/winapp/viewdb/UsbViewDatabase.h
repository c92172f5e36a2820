// The view database: turns the items of one packet database into the rows of one log view. It
// sits on a packet database and owns, in a storage of its own, a view list ("ViewItem"); an item
// filter hides items and a composer makes rows of the items it lets through. Rows are made in
// slices by a job on the views' job thread (beside the packet databases' one), each bounded by a
// time budget; the owner (the log view) hears through its event sink when rows were added and
// when something failed.
//
// Snapshot ("UVDSS"):
//   0  6   "UVDSS" and a zero byte
//   6  16  reserved (never read)
//   22 u32 next item
//   26 u8  reserved, 0
//   27 3   pad
//   30 -   the view list's snapshot ("UDBSS")
//
// Kept rows ("ViewState", a sub-storage its owner keeps beside a packet database's storage, so
// that the same view over the same items is not made again): the sub-storage "ViewItem" copied
// from the view's storage, and the stream "State":
//   0  6   "PVWST" and a zero byte
//   6  u32 format (1)
//   10 u32 stamp length n, then the n stamp bytes (what the owner says the rows were made with)
//   .. u32 the packet database's item count the rows were made from
//   .. u32 next item
//   .. u32 row count
//   .. u32 sizes of the composer state and of a row record (a build that lays them out otherwise
//          makes the view again), u8 open row, u8 previous row, the composer state, the open
//          and previous rows
//   .. -   the record set's snapshot ("VLRSS") of the rows
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/records/JobList.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

namespace UsbDB {

class UsbViewDatabaseSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbViewDatabaseSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG nextItem = 0;
  BYTE reserved = 0;
  ComPtr<IUsbDBSnapshot> list;
  ComPtr<IUsbDBSnapshot> composer;

 protected:
  UsbViewDatabaseSnapshot() = default;
  ~UsbViewDatabaseSnapshot() = default;
};

// The job keeps the last item back this long while its transaction may still get a handshake.
inline constexpr std::uint32_t kHoldLastItemMs = 1000;

class UsbViewDatabase final : public IUsbViewDatabase, private JobListEntry {
 public:
  UsbViewDatabase();
  ~UsbViewDatabase();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT SetName(const OLECHAR* name) override;
  HRESULT Open(IUsbDataBase* database, IStorage* storage, const BYTE* key) override;
  HRESULT Flush() override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT GetProgress(ULONG* done, ULONG* total) override;
  HRESULT SetItemFilter(IUsbItemFilter* filter) override;
  HRESULT SetComposer(IUsbViewItemComposer* composer) override;
  HRESULT ExtendRows(ULONG budgetMs, BOOL* more) override;
  HRESULT SuspendJob(BOOL suspend) override;
  HRESULT Reserved(void* ignored) override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  ULONG GetRowCount() override;
  HRESULT GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) override;
  HRESULT GetItems(ULONG first, ULONG* count, IUsbViewItem** out, BOOL computeHeight) override;
  HRESULT UpdateRow(ULONG row, IUsbViewItem* item) override;
  HRESULT FindTransactionRow(ULONG transaction, ULONG* row) override;
  HRESULT Start(ULONG budgetMs, IUsbEventSink* owner) override;
  HRESULT PostJob(BOOL urgent) override;

  bool IsFailed() const { return failed_ != 0; }

  // Keeps the rows in `parent`'s sub-storage "ViewState", replacing what was there, with `stamp`:
  // only rows made up to the packet database's last item, none changed since by UpdateRow,
  // RestoreSnapshot or a failure; S_FALSE (nothing written) otherwise.
  HRESULT SaveState(IStorage* parent, const std::vector<BYTE>& stamp);
  // Takes the rows kept in `parent`'s "ViewState" into this view database, which was just opened
  // on a new storage and given its filter and composer, before Start: when the stamp and the
  // packet database's item count are the ones kept with them. S_FALSE when nothing is kept or it
  // does not match (the view database is as it was); a failure after the rows began to change
  // leaves it closed: its owner makes a new one.
  HRESULT RestoreState(IStorage* parent, const std::vector<BYTE>& stamp);

 private:
  // Events of the packet database: new data posts the job.
  class X_DbSink final : public IUsbEventSink {
   public:
    explicit X_DbSink(UsbViewDatabase* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return static_cast<ULONG>(++count_); }
    ULONG Release() override { return static_cast<ULONG>(--count_); }
    void OnEvent(DWORD code, DWORD value) override;
    void OnFailure(HRESULT) override {}

   private:
    UsbViewDatabase* o_;
    std::atomic<long> count_{0};
  };

  // Events of the view list, passed on to the owner.
  class X_ListSink final : public IUsbEventSink {
   public:
    explicit X_ListSink(UsbViewDatabase* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void OnEvent(DWORD code, DWORD value) override;
    void OnFailure(HRESULT code) override;

   private:
    UsbViewDatabase* o_;
  };

  int Run() override;
  // The delay until a last item kept back may be composed; -1 when none is kept back.
  int HoldDelay();
  ComPtr<IUsbViewList> List();
  ComPtr<IJobListController> Controller();
  void DropAll();

  X_DbSink dbSink_;
  X_ListSink listSink_;
  std::atomic<long> refCount_{0};
  std::atomic<ULONG> failed_{0};
  // Rows were changed other than by the job (UpdateRow, RestoreSnapshot): they are not kept.
  std::atomic<bool> rowsChanged_{false};
  std::u16string name_;
  ComPtr<IStorage> storage_;
  ComPtr<IUsbDataBase> database_;
  ComPtr<IStream> keyStream_;
  ComPtr<IUsbItemFilter> filter_;
  ComPtr<IUsbViewItemComposer> composer_;
  ComPtr<IUsbViewList> list_;
  std::atomic<ULONG> budget_ = 0;  // set by Start on the caller's thread, read by the job
  // Start's sink; replacing it waits for a notice under way in the one before.
  SinkList<IUsbEventSink> owner_;
  // Guards the list and controller pointers that readers and the packet database's notices use
  // without the database lock (a slice may hold that one for its budget).
  pelmor::win::CriticalSection refsLock_;
  std::array<BYTE, 16> key_{};
  ComPtr<IUsbDBSnapshot> snapshot_;
  pelmor::win::CriticalSection lock_;
  ComPtr<IJobListController> controller_;
  std::atomic<ULONG> nextItem_{0};  // read by GetProgress without the database lock
  BYTE reserved_ = 0;
  ULONG heldItem_ = 0xFFFFFFFF;
  std::uint32_t heldTick_ = 0;
  // SOF runs below this index are made into rows without waiting: a hold on one of them ran out,
  // and the runs there at that time are not waited for again one by one.
  ULONG sofWaitedBelow_ = 0;
  // The packet database's range reads, when it has them: a slice reads the items and settled
  // transaction records ahead in batches, one lock each, instead of an object per item.
  ComPtr<IUsbRecordRanges> ranges_;
  ComPtr<IUsbSofSettling> settling_;  // none: the SOF rows are made without waiting
  ComPtr<UsbItem> itemObject_;  // used again for each item while nobody else holds it
  std::vector<ULONG> batchKinds_, batchValues_;
  std::vector<TransactionRecord> batchRecords_;
  std::vector<ViewRowRecord> newRows_;  // a slice's rows not yet in the list
};

// A new closed view database with one reference; false when memory ran out.
bool CreateUsbViewDatabase(IUsbViewDatabase** out);
// Registers the view database with the component table (CLSID_UsbViewDatabase).
void RegisterUsbViewDatabaseClass();

}  // namespace UsbDB
