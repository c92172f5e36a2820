// A view database double for the statistics tests and benchmark: rows from a table, each
// transaction row pointing into a table of transactions with their payload lengths. Rows can
// also be produced by a function (for ten-million-row runs without storage).
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "platform/com/comptr.h"

namespace stats_test {

// Lets statistics code read view rows without a real log. A row number goes into
// FakeViewDatabase::GetItem, which builds a row item; the item's GetTransaction builds a
// transaction object, and that object's GetPacket builds a packet that knows only its payload
// length. The transaction and packet objects hold copies, but a row item points into the
// database's transaction table, so fill the tables before handing out items and keep the database
// alive while they are used. Many calls off this path answer E_NOTIMPL.
struct FakeTransactionSpec {
  UsbDB::TransactionRecord record{};
  WORD payload = 0;
  // Makes GetPacket answer E_FAIL for the data phase although the record's flags still announce
  // one.
  bool unreadablePacket = false;
};

class FakeDataPacket : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbPacket2 {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeDataPacket, UsbDB::IUsbPacket2, IUnknown>::Find(this, iid); }
  HRESULT InitFromAtom(ULONG, ULONG, UsbDB::IUsbAtom*) override { return E_NOTIMPL; }
  HRESULT Init(ULONG, ULONG, ULONG, UsbDB::IUsbAtomList*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG*, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  ULONG GetPacketIndex() override { return 0; }
  HRESULT GetClass(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetPid(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetFrameNumber(WORD*) override { return E_NOTIMPL; }
  HRESULT GetAddressEndpoint(BYTE*, BYTE*) override { return E_NOTIMPL; }
  // Reports a length with a null data pointer, so a caller may count the bytes but must not read
  // them. Either out pointer may be null.
  HRESULT GetData(const BYTE** data, WORD* count) override {
    if (data) *data = nullptr;
    if (count) *count = payload;
    return S_OK;
  }
  HRESULT HasError() override { return E_NOTIMPL; }
  HRESULT CheckCrc() override { return E_NOTIMPL; }
  HRESULT GetCrc5(WORD*) override { return E_NOTIMPL; }
  HRESULT GetCrc16(WORD*) override { return E_NOTIMPL; }
  HRESULT GetSplitFields(WORD*, BYTE*, WORD*, BYTE*, BYTE*, BYTE*) override { return E_NOTIMPL; }
  HRESULT GetTimes(ULONG*, ULONGLONG*, ULONG*, ULONGLONG*) override { return E_NOTIMPL; }
  WORD payload = 0;
};

class FakeTransactionObject : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbTransaction {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeTransactionObject, UsbDB::IUsbTransaction, IUnknown>::Find(this, iid);
  }
  HRESULT SetSource(IUnknown*) override { return S_OK; }
  HRESULT GetRecord(UsbDB::TransactionRecord* r) override {
    *r = specific.record;
    return S_OK;
  }
  HRESULT SetRecord(const UsbDB::TransactionRecord*) override { return E_NOTIMPL; }
  // S_FALSE means the record has no such phase and E_FAIL that the phase exists but can't be read.
  // S_FALSE passes SUCCEEDED, so callers must test for S_OK or a non-null packet. With only
  // TRF_TOKEN set in the flags, asking for TRF_DATA gives S_FALSE and asking for TRF_TOKEN gives
  // E_FAIL.
  HRESULT GetPacket(BYTE part, UsbDB::IUsbPacket2** out) override {
    *out = nullptr;
    if (!(specific.record.flags & part)) return S_FALSE;
    // Only the data phase has a packet object here; a token or handshake has to be read from the
    // record.
    if (part != UsbDB::TRF_DATA || specific.unreadablePacket) return E_FAIL;
    FakeDataPacket* p = nullptr;
    RCObject2<FakeDataPacket>::Create(&p);
    p->payload = specific.payload;
    *out = p;
    return S_OK;
  }
  FakeTransactionSpec specific;
};

class FakeRowItem : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbViewItem {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeRowItem, UsbDB::IUsbViewItem, IUnknown>::Find(this, iid); }
  HRESULT Init(ULONG, UsbDB::IUsbViewList*, UsbDB::ITransactionList*) override { return S_OK; }
  HRESULT GetRecord(UsbDB::ViewRowRecord* r) override {
    *r = record;
    return S_OK;
  }
  HRESULT SetRecord(const UsbDB::ViewRowRecord* r) override {
    record = *r;
    return S_OK;
  }
  // Other kinds of row give S_FALSE, while a transaction row whose index matched no table entry
  // gives E_FAIL. Both leave the out pointer null.
  HRESULT GetTransaction(UsbDB::IUsbTransaction** out) override {
    *out = nullptr;
    if (record.kind != UsbDB::kViewRowTransaction) return S_FALSE;
    if (!transaction) return E_FAIL;
    FakeTransactionObject* t = nullptr;
    RCObject2<FakeTransactionObject>::Create(&t);
    // Copied, so the transaction object no longer depends on the row item or the table.
    t->specific = *transaction;
    *out = t;
    return S_OK;
  }
  HRESULT GetNext(UsbDB::IUsbViewItem**) override { return E_NOTIMPL; }
  HRESULT GetPrevious(UsbDB::IUsbViewItem**) override { return E_NOTIMPL; }
  HRESULT GetTimeStamp(BOOL*, ULONGLONG*, ULONG*) override { return E_NOTIMPL; }
  UsbDB::ViewRowRecord record{};
  // Borrowed from the database's transaction table and null when there is no entry. Growing that
  // vector can move its elements, which would leave this pointer dangling.
  const FakeTransactionSpec* transaction = nullptr;
};

class FakeViewDatabase : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbViewDatabase {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeViewDatabase, UsbDB::IUsbViewDatabase, IUnknown>::Find(this, iid);
  }

  // Rows from the table, or from `generate` (row index, out record) when it is set.
  std::vector<UsbDB::ViewRowRecord> rows;
  std::vector<FakeTransactionSpec> transactions;
  // While this is set, `rows` is ignored. The rows it produces can still refer to `transactions`
  // by index.
  std::function<void(ULONG, UsbDB::ViewRowRecord*)> generate;
  // Set this together with `generate`; left at 0, every GetItem call is refused with E_INVALIDARG.
  ULONG generatedRows = 0;
  // Searched from start to end on each in-range read, so keep it short in large runs.
  std::vector<ULONG> failingRows;  // GetItem answers E_FAIL for these
  std::atomic<ULONG> reads{0};

  // Appends a transaction row standing for `repeat` copies of the transaction.
  void AddTransactionRow(const FakeTransactionSpec& t, ULONG repeat = 1) {
    UsbDB::ViewRowRecord r{};
    r.kind = UsbDB::kViewRowTransaction;
    // Taken before the push, so it is the index of the new entry: with two transactions stored,
    // the third gets first = 2.
    r.first = static_cast<ULONG>(transactions.size());
    r.count = repeat;
    transactions.push_back(t);
    rows.push_back(r);
  }
  // Leaves first and count at 0. A transaction kind passed here would therefore point at
  // transaction 0.
  void AddOtherRow(BYTE kind) {
    UsbDB::ViewRowRecord r{};
    r.kind = kind;
    rows.push_back(r);
  }

  ULONG GetRowCount() override { return generate ? generatedRows : static_cast<ULONG>(rows.size()); }
  HRESULT GetItem(ULONG row, UsbDB::IUsbViewItem** out, BOOL) override {
    *out = nullptr;
    // Counted before the checks, so refused and failing reads are included.
    reads.fetch_add(1, std::memory_order_relaxed);
    if (row >= GetRowCount()) return E_INVALIDARG;
    for (ULONG f : failingRows)
      if (f == row) return E_FAIL;
    FakeRowItem* item = nullptr;
    RCObject2<FakeRowItem>::Create(&item);
    if (generate) generate(row, &item->record);
    else item->record = rows[row];
    // An index past the table leaves the pointer null, and the failure shows only later, as E_FAIL
    // from GetTransaction.
    if (item->record.kind == UsbDB::kViewRowTransaction && item->record.first < transactions.size())
      item->transaction = &transactions[item->record.first];
    *out = item;
    return S_OK;
  }

  HRESULT SetName(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT Open(UsbDB::IUsbDataBase*, IStorage*, const BYTE*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetProgress(ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT SetItemFilter(UsbDB::IUsbItemFilter*) override { return E_NOTIMPL; }
  HRESULT SetComposer(UsbDB::IUsbViewItemComposer*) override { return E_NOTIMPL; }
  HRESULT ExtendRows(ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT SuspendJob(BOOL) override { return E_NOTIMPL; }
  HRESULT Reserved(void*) override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(::IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(::IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT GetItems(ULONG, ULONG*, UsbDB::IUsbViewItem**, BOOL) override { return E_NOTIMPL; }
  HRESULT UpdateRow(ULONG, UsbDB::IUsbViewItem*) override { return E_NOTIMPL; }
  HRESULT FindTransactionRow(ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Start(ULONG, ::IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT PostJob(BOOL) override { return E_NOTIMPL; }
};

inline ComPtr<FakeViewDatabase> NewFakeView() {
  FakeViewDatabase* v = nullptr;
  RCObject2<FakeViewDatabase>::Create(&v);
  // Attach takes over the reference that Create left, without adding another.
  return ComPtr<FakeViewDatabase>::Attach(v);
}

// A transaction record with the given phases.
inline UsbDB::TransactionRecord Record(BYTE flags, BYTE token, BYTE address, BYTE endpoint, BYTE handshake,
                                       BYTE error = 0) {
  // Fields not set below stay zero, firstPacket among them; a test that needs packet times fills
  // it in afterwards.
  UsbDB::TransactionRecord r{};
  r.flags = flags;
  r.tokenPid = token;
  r.address = address;
  r.endpoint = endpoint;
  r.handshakePid = handshake;
  r.crcError = error;
  return r;
}

}  // namespace stats_test
