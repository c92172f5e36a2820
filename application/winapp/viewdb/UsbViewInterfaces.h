// Interfaces of the view side of the packet database: view items, the blocks and list of view
// rows.
#pragma once

#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "application/winapp/viewdb/UsbViewRow.h"

namespace UsbDB {

struct IUsbDataBase;
struct ITransactionList;
struct IUsbTransaction;
struct IUsbItem;
struct IUsbItemFilter;
struct IUsbViewList;
struct TransactionRecord;

// One view row as it travels between the composer, the view list and the log view.
struct IUsbViewItem : IUnknown {
  static constexpr IID iid = MakeGuid("6A28A1D4-B7AD-4C3A-A7B0-6A919BCDBB88");
  virtual HRESULT Init(ULONG rowIndex, IUsbViewList* list, ITransactionList* transactions) = 0;
  virtual HRESULT GetRecord(ViewRowRecord* record) = 0;
  virtual HRESULT SetRecord(const ViewRowRecord* record) = 0;
  // 1 when the row is not a transaction row.
  virtual HRESULT GetTransaction(IUsbTransaction** out) = 0;
  // 1 at the last row / row 0.
  virtual HRESULT GetNext(IUsbViewItem** out) = 0;
  virtual HRESULT GetPrevious(IUsbViewItem** out) = 0;
  // The capture time of the row (exact) or, when none can be had, its bus time.
  virtual HRESULT GetTimeStamp(BOOL* exact, ULONGLONG* time, ULONG* busTime) = 0;

 protected:
  ~IUsbViewItem() = default;
};

// One block of up to 4096 view rows. Slots are indices within the block; a true mark sets the
// block's modified flag.
struct IUsbViewCache : IUnknown {
  static constexpr IID iid = MakeGuid("3AB7B57A-98C3-4A2C-9830-67EB6F88BB06");
  virtual ULONG GetCount() = 0;
  virtual HRESULT Append(const ViewRowRecord* record, BOOL mark) = 0;
  virtual HRESULT UpdateLast(const ViewRowRecord* record, BOOL mark) = 0;
  virtual HRESULT Update(ULONG slot, const ViewRowRecord* record, BOOL mark) = 0;
  virtual HRESULT Get(ULONG slot, ViewRowRecord* record) = 0;
  virtual HRESULT GetItem(ULONG rowIndex, ULONG slot, IUsbViewItem** out, BOOL computeHeight) = 0;
  virtual HRESULT GetRange(ULONG firstSlot, ViewRowRecord* records, ULONG* count) = 0;

 protected:
  ~IUsbViewCache() = default;
};

// The rows of one view database, stored in blocks of 4096.
struct IUsbViewList : IUnknown {
  static constexpr IID iid = MakeGuid("A377F2AA-9A26-489B-946D-0101158A643D");
  virtual HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbDataBase* database) = 0;
  virtual HRESULT GetDatabase(IUsbDataBase** out) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT Append(IUsbViewItem* item) = 0;
  // Appends `count` rows in order, under one lock and one block look-up per block of rows; the
  // list numbers them.
  virtual HRESULT AppendRows(const ViewRowRecord* records, ULONG count) = 0;
  virtual HRESULT UpdateLast(IUsbViewItem* item) = 0;
  virtual HRESULT Update(ULONG row, IUsbViewItem* item) = 0;
  virtual HRESULT GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) = 0;
  virtual HRESULT GetItems(ULONG first, ULONG* count, IUsbViewItem** out, BOOL computeHeight) = 0;
  // 1 when no row starts with that transaction.
  virtual HRESULT FindTransactionRow(ULONG transaction, ULONG* row) = 0;

 protected:
  ~IUsbViewList() = default;
};

// Turns items into view rows: folds repeated NAK/NYET transactions, merges SOF runs and keeps
// the bus time of the last SOF.
struct IUsbViewItemComposer : IUnknown {
  static constexpr IID iid = MakeGuid("5CB750A3-19B0-4DB3-9D78-14A8A3ABE69B");
  virtual HRESULT Init(IUsbDataBase* database, BOOL fold) = 0;
  virtual HRESULT Reset(ULONG firstItem) = 0;
  // 0: the item started a new row; 1: merged into the current row (or composed again).
  virtual HRESULT Compose(IUsbItem* item, BOOL* changed, IUsbViewItem** row) = 0;
  // Compose for a reader that already holds the record of a transaction item (record null:
  // the composer reads it, as Compose does). The caller keeps `row` from item to item: it is
  // left as it is while it already holds the row the item went into, so that many items folded
  // into one row cost no reference each (null on failure).
  virtual HRESULT ComposeWithRecord(IUsbItem* item, const TransactionRecord* record, BOOL* changed,
                                    ComPtr<IUsbViewItem>& row) = 0;
  // 0 when the hidden item changed the bus time, 1 when not.
  virtual HRESULT Skip(IUsbItem* item) = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;

 protected:
  ~IUsbViewItemComposer() = default;
};

inline constexpr CLSID CLSID_UsbViewItemComposer = MakeGuid("CFE47446-4DFD-4DCB-B2AF-586F334EC8ED");
inline constexpr CLSID CLSID_UsbViewDatabase = MakeGuid("44CFD099-8A97-43B2-BCEA-8213C7AB343B");

// The rows of one log view over a packet database, extended by a job in time slices.
struct IUsbViewDatabase : IUnknown {
  static constexpr IID iid = MakeGuid("12882BF2-25D1-40ED-BDF7-B48C2C737685");
  virtual HRESULT SetName(const OLECHAR* name) = 0;
  virtual HRESULT Open(IUsbDataBase* database, IStorage* storage, const BYTE* key) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT GetProgress(ULONG* done, ULONG* total) = 0;
  virtual HRESULT SetItemFilter(IUsbItemFilter* filter) = 0;
  virtual HRESULT SetComposer(IUsbViewItemComposer* composer) = 0;
  virtual HRESULT ExtendRows(ULONG budgetMs, BOOL* more) = 0;
  virtual HRESULT SuspendJob(BOOL suspend) = 0;
  virtual HRESULT Reserved(void* ignored) = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual ULONG GetRowCount() = 0;
  virtual HRESULT GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) = 0;
  virtual HRESULT GetItems(ULONG first, ULONG* count, IUsbViewItem** out, BOOL computeHeight) = 0;
  virtual HRESULT UpdateRow(ULONG row, IUsbViewItem* item) = 0;
  virtual HRESULT FindTransactionRow(ULONG transaction, ULONG* row) = 0;
  virtual HRESULT Start(ULONG budgetMs, IUsbEventSink* owner) = 0;
  virtual HRESULT PostJob(BOOL urgent) = 0;

 protected:
  ~IUsbViewDatabase() = default;
};

}  // namespace UsbDB
