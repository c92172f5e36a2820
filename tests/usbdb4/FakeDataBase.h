// A packet database double for the view tests: transactions from a table; everything else
// answers E_NOTIMPL unless a test fills it in.
#pragma once

#include <cstring>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/SofBlockCache.h"
#include "application/winapp/usbdb/Transaction.h"
#include "application/winapp/usbdb/UsbEventList.h"
#include "application/winapp/usbdb/UsbItemList.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"

namespace usbdb4_test {

// A transaction that is nothing but its record, copied in and out by value. Code that goes on to
// ask for its packets gets E_NOTIMPL.
class FakeTransaction : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbTransaction {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeTransaction, UsbDB::IUsbTransaction, IUnknown>::Find(this, iid);
  }
  // Accepted and ignored, because the record does not depend on a source.
  HRESULT SetSource(IUnknown*) override { return S_OK; }
  HRESULT GetRecord(UsbDB::TransactionRecord* r) override {
    *r = record;
    return S_OK;
  }
  HRESULT SetRecord(const UsbDB::TransactionRecord* r) override {
    record = *r;
    return S_OK;
  }
  HRESULT GetPacket(BYTE, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  UsbDB::TransactionRecord record{};
};

// An event with fixed answers; GetEvent fills in the fields after creation, so Init is not needed.
class FakeEvent : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbEvent {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeEvent, UsbDB::IUsbEvent, IUnknown>::Find(this, iid); }
  HRESULT Init(ULONG, const BYTE*, ULONG) override { return E_NOTIMPL; }
  HRESULT GetCode(WORD* c) override {
    *c = code;
    return S_OK;
  }
  HRESULT GetAtomIndex(ULONG* index) override {
    *index = atom;
    return S_OK;
  }
  // The same value is given whichever WORD is asked for, and a size other than 4 is refused before
  // the buffer is touched.
  HRESULT GetValue(WORD, void* buffer, ULONG size) override {
    if (size != 4) return E_INVALIDARG;
    std::memcpy(buffer, &value, 4);
    return S_OK;
  }
  WORD code = 0;
  ULONG value = 0;
  ULONG atom = 0;
};

// One row of the events table, from which GetEvent builds a new FakeEvent at each call.
struct EventSpec {
  WORD code;
  ULONG value;
  ULONG atom;
};

// Tests fill the public tables directly, and the getters copy rows into new objects, so a later
// change to a table does not reach an object already handed out. The tables have no lock of their
// own, so they must not be changed while another thread reads them.
class FakeDataBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDataBase {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeDataBase, UsbDB::IUsbDataBase, IUnknown>::Find(this, iid);
  }
  std::vector<UsbDB::TransactionRecord> transactions;
  std::vector<UsbDB::SofFrameRecord> sofs;
  std::vector<EventSpec> events;
  // The position in this list is the item's index. With {kItemSof, 2} at position 5, GetItem(5)
  // gives an SOF item that points to sofs[2]; whether that row exists is not checked.
  std::vector<std::pair<ULONG, ULONG>> items;  // kind, index in its list
  // Counts calls to GetTransaction, those past the end included, so a test can tell whether a view
  // reads again or uses what it kept.
  int transactionReads = 0;
  HRESULT itemError = S_OK;  // answered by GetItem when set
  // Holds a reference to each sink until it is unadvised or the database goes, and lets a test
  // call the sinks itself.
  std::vector<ComPtr<IUsbEventSink>> sinks;

  HRESULT GetSofRecord(ULONG index, UsbDB::SofFrameRecord* out) override {
    // S_FALSE is a success code, so callers must compare with S_OK: SUCCEEDED would also accept an
    // index past the end. Here the output is left untouched in that case, while the getters that
    // return objects set it to null.
    if (index >= sofs.size()) return S_FALSE;
    *out = sofs[index];
    return S_OK;
  }
  HRESULT GetEvent(ULONG index, UsbDB::IUsbEvent** out) override {
    *out = nullptr;
    if (index >= events.size()) return S_FALSE;
    FakeEvent* e = nullptr;
    // The pointer goes to the caller as Create gave it, with no AddRef here, so the caller is the
    // one to release it.
    RCObject2<FakeEvent>::Create(&e);
    e->code = events[index].code;
    e->value = events[index].value;
    e->atom = events[index].atom;
    *out = e;
    return S_OK;
  }
  HRESULT GetItemCount(ULONG* n) override {
    *n = static_cast<ULONG>(items.size());
    return S_OK;
  }
  HRESULT GetItem(ULONG index, UsbDB::IUsbItem** out) override {
    *out = nullptr;
    // Comes before the range check, so a set error is answered for an index past the end too.
    if (FAILED(itemError)) return itemError;
    if (index >= items.size()) return S_FALSE;
    UsbDB::IUsbItem* item = nullptr;
    if (!UsbDB::CreateUsbItem(&item)) return E_OUTOFMEMORY;
    const auto [kind, value] = items[index];
    // The item is told both its place in the whole list and its index in the table of its kind. A
    // kind that is neither transaction nor SOF is taken as an event.
    if (kind == UsbDB::kItemTransaction) item->InitTransaction(index, value);
    else if (kind == UsbDB::kItemSof) item->InitSof(index, value);
    else item->InitEvent(index, value);
    *out = item;
    return S_OK;
  }

  HRESULT GetTransaction(ULONG index, UsbDB::IUsbTransaction** out) override {
    ++transactionReads;
    *out = nullptr;
    if (index >= transactions.size()) return S_FALSE;
    FakeTransaction* t = nullptr;
    RCObject2<FakeTransaction>::Create(&t);
    t->record = transactions[index];
    *out = t;
    return S_OK;
  }
  HRESULT GetTransactionCount(ULONG* n) override {
    *n = static_cast<ULONG>(transactions.size());
    return S_OK;
  }

  // From here on most calls just refuse. Those that return BOOL cannot carry an error code and
  // answer FALSE.
  HRESULT Open(IStream*, IStorage*, const GUID*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  BOOL HasReceivedData() override { return FALSE; }
  HRESULT GetIndexProgress(ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetByteLimit(ULONG, ULONG, INotifyLimitation*) override { return E_NOTIMPL; }
  BOOL SetIdleCheck(BOOL) override { return FALSE; }
  BOOL SetItemCountNotice(BOOL) override { return FALSE; }
  HRESULT SetStreamQueue(IPacketStreamQueue*) override { return E_NOTIMPL; }
  // The first argument is not kept, and a sink advised twice is stored twice.
  HRESULT AdviseSink(ULONG, IUsbEventSink* sink) override {
    sinks.push_back(sink);
    return S_OK;
  }
  // Removes one entry per call, so a sink advised twice needs two calls. The return straight after
  // erase matters, as the iterator is no longer valid. A sink that is not in the list gives
  // S_FALSE.
  HRESULT UnadviseSink(IUsbEventSink* sink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
      if (it->Get() == sink) {
        sinks.erase(it);
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT ProcessInput(ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT SuspendJob(BOOL) override { return E_NOTIMPL; }
  HRESULT SetKey(const GUID*) override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT GetAtomCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtoms(ULONG, ULONG*, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtomRangeStream(ULONG, ULONG, IStream**) override { return E_NOTIMPL; }
  HRESULT GetPacketCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetPacket(ULONG, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT GetPackets(ULONG, ULONG*, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT CreateTransactionWalker(ULONG, BYTE, UsbDB::ITransactionWalker**) override { return E_NOTIMPL; }
  // Refused although the sofs table may be filled, as is the event count below; rows of both are
  // reached by index, for example through the items.
  HRESULT GetSofCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetEventCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetEventTime(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT DetachDataStream(IStream**) override { return E_NOTIMPL; }
  HRESULT AttachDataStream(IStream*) override { return E_NOTIMPL; }
  HRESULT GetStorage(IStorage**) override { return E_NOTIMPL; }
  HRESULT SwitchStorage(IStorage*) override { return E_NOTIMPL; }
  HRESULT GetDeviceClassScanner(UsbDB::IUsbDeviceClassScanner2**) override { return E_NOTIMPL; }
  HRESULT PostJob(BOOL) override { return E_NOTIMPL; }
};

}  // namespace usbdb4_test
