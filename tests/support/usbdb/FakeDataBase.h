// A packet database double for the view tests: transactions from a table; everything else
// answers E_NOTIMPL unless a test fills it in.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/comptr.h"

namespace usbdbtest {

// Stands in for the packet database so that view code can run on tables a test fills in, without a
// stream, a storage or a job. The test sets the public vectors and maps of FakeDataBase; its
// getters look up an index, make a new object and copy the row into it, so later changes to a
// table do not reach objects already handed out. An index missing from its table is answered with
// S_FALSE, not with an error. Items are the exception among the objects: they come from
// CreateUsbItem, not from a fake class. Nothing locks the tables, so fill them before another
// thread reads them.
class FakeTransaction : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbTransaction {
 public:
  // Finds just the interfaces named in this list; a further base interface has to be added here
  // too, or queries for it fail.
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeTransaction, UsbDB::IUsbTransaction, IUnknown>::Find(this, iid);
  }
  // Accepted and ignored: the record is held here, and GetPacket has no source to read from.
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
  // All zero until GetTransaction of the database or SetRecord fills it.
  UsbDB::TransactionRecord record{};
};

// An event whose code, atom and single value are set from outside, since Init decodes nothing.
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
  // The WORD that selects a value is ignored, so every selector gets the same 4 bytes. Any other
  // size is refused before the buffer is touched.
  HRESULT GetValue(WORD, void* buffer, ULONG size) override {
    if (size != 4) return E_INVALIDARG;
    std::memcpy(buffer, &value, 4);
    return S_OK;
  }
  WORD code = 0;
  ULONG value = 0;
  ULONG atom = 0;
};

// A packet that knows only its start time. Code that asks for its PID, data or CRC gets E_NOTIMPL.
class FakePacket : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbPacket2 {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakePacket, UsbDB::IUsbPacket2, IUnknown>::Find(this, iid); }
  HRESULT InitFromAtom(ULONG, ULONG, UsbDB::IUsbAtom*) override { return E_NOTIMPL; }
  HRESULT Init(ULONG, ULONG, ULONG, UsbDB::IUsbAtomList*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG*, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  // Cannot report an error, so it answers 0 whatever index the packet was fetched with.
  ULONG GetPacketIndex() override { return 0; }
  HRESULT GetClass(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetPid(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetFrameNumber(WORD*) override { return E_NOTIMPL; }
  HRESULT GetAddressEndpoint(BYTE*, BYTE*) override { return E_NOTIMPL; }
  HRESULT GetData(const BYTE**, WORD*) override { return E_NOTIMPL; }
  HRESULT HasError() override { return E_NOTIMPL; }
  HRESULT CheckCrc() override { return E_NOTIMPL; }
  HRESULT GetCrc5(WORD*) override { return E_NOTIMPL; }
  HRESULT GetCrc16(WORD*) override { return E_NOTIMPL; }
  HRESULT GetSplitFields(WORD*, BYTE*, WORD*, BYTE*, BYTE*, BYTE*) override { return E_NOTIMPL; }
  // Writes through all four pointers without a null check, so a caller must pass every one. The
  // end is reported as absent: kNoAtomIndex with time 0.
  HRESULT GetTimes(ULONG* startAtom, ULONGLONG* startTime, ULONG* endAtom, ULONGLONG* endTime) override {
    *startAtom = atom;
    *startTime = time;
    *endAtom = UsbDB::kNoAtomIndex;
    *endTime = 0;
    return S_OK;
  }
  ULONG atom = 0;
  ULONGLONG time = 0;
};

class FakeAtom : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbAtom {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FakeAtom, UsbDB::IUsbAtom, IUnknown>::Find(this, iid); }
  HRESULT Unused() override { return E_NOTIMPL; }
  HRESULT Init(UsbDB::IUsbAtomDataBlock*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetRecord(const BYTE**, ULONG*) override { return E_NOTIMPL; }
  // The pointer leads into this object's own vector: it holds only while the atom is referenced
  // and the payload unchanged. For an empty payload the size is 0 and the pointer must not be
  // read.
  HRESULT GetPayload(const BYTE** p, ULONG* n) override {
    *p = payload.data();
    *n = static_cast<ULONG>(payload.size());
    return S_OK;
  }
  HRESULT GetKind(BYTE* k) override {
    *k = kind;
    return S_OK;
  }
  HRESULT CreateEvent(ULONG, UsbDB::IUsbEvent**) override { return E_NOTIMPL; }
  HRESULT CreatePacket(ULONG, ULONG, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  BYTE kind = 0;
  std::vector<BYTE> payload;
};

// One row of the events table. The atom is also the key for the event's time: an event with atom 7
// finds it in eventTimes under 7, whatever its position in the table. The fields have no defaults,
// so set all three.
struct EventSpec {
  WORD code;
  ULONG value;
  ULONG atom;
};

// The tables are independent of each other, and nothing checks that an index in one exists in
// another; a test has to keep them in step.
class FakeDataBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDataBase {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeDataBase, UsbDB::IUsbDataBase, IUnknown>::Find(this, iid);
  }
  std::vector<UsbDB::TransactionRecord> transactions;
  std::vector<UsbDB::SofFrameRecord> sofs;
  std::vector<EventSpec> events;
  // The row number is the item's own index. With {kItemSof, 2} in row 7, item 7 refers to sofs[2].
  std::vector<std::pair<ULONG, ULONG>> items;  // kind, index in its list
  // Lets a test see how often a view really fetched a transaction, for example whether it reads
  // one again on a repaint.
  int transactionReads = 0;
  // A map, so a test can fill in packet 1000 without the thousand before it.
  std::map<ULONG, std::pair<ULONG, ULONGLONG>> packetTimes;  // packet: start atom, start time
  std::map<ULONG, std::pair<BYTE, std::vector<BYTE>>> atoms;  // atom: kind, payload
  std::map<ULONG, ULONGLONG> eventTimes;                     // atom: time

  HRESULT GetPacket(ULONG index, UsbDB::IUsbPacket2** out) override {
    *out = nullptr;
    auto it = packetTimes.find(index);
    if (it == packetTimes.end()) return S_FALSE;
    FakePacket* p = nullptr;
    // No AddRef follows, so the packet goes out with the reference count that Create gave it.
    RCObject2<FakePacket>::Create(&p);
    p->atom = it->second.first;
    p->time = it->second.second;
    *out = p;
    return S_OK;
  }
  HRESULT GetAtom(ULONG index, UsbDB::IUsbAtom** out) override {
    *out = nullptr;
    auto it = atoms.find(index);
    if (it == atoms.end()) return S_FALSE;
    FakeAtom* a = nullptr;
    RCObject2<FakeAtom>::Create(&a);
    a->kind = it->second.first;
    // A copy, so the pointer from GetPayload does not depend on the map entry.
    a->payload = it->second.second;
    *out = a;
    return S_OK;
  }
  HRESULT GetEventTime(ULONG atom, ULONGLONG* time) override {
    auto it = eventTimes.find(atom);
    // Leaves the time as it was, so a caller has to look at the result before using it.
    if (it == eventTimes.end()) return S_FALSE;
    *time = it->second;
    return S_OK;
  }
  HRESULT itemError = S_OK;  // answered by GetItem when set
  // Nothing in this class calls the sinks; a test sends its own notices through this vector.
  std::vector<ComPtr<IUsbEventSink>> sinks;

  HRESULT GetSofRecord(ULONG index, UsbDB::SofFrameRecord* out) override {
    if (index >= sofs.size()) return S_FALSE;
    *out = sofs[index];
    return S_OK;
  }
  HRESULT GetEvent(ULONG index, UsbDB::IUsbEvent** out) override {
    *out = nullptr;
    if (index >= events.size()) return S_FALSE;
    FakeEvent* e = nullptr;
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
    // Checked before the range, so a set error strikes every index. Success codes such as S_FALSE
    // have no effect here.
    if (FAILED(itemError)) return itemError;
    if (index >= items.size()) return S_FALSE;
    UsbDB::IUsbItem* item = nullptr;
    if (!UsbDB::CreateUsbItem(&item)) return E_OUTOFMEMORY;
    // The first number picks the Init call below, and any kind other than transaction or SOF ends
    // up as an event. The position goes in as the item's index, the second number as the index in
    // its list.
    const auto [kind, value] = items[index];
    if (kind == UsbDB::kItemTransaction) item->InitTransaction(index, value);
    else if (kind == UsbDB::kItemSof) item->InitSof(index, value);
    else item->InitEvent(index, value);
    *out = item;
    return S_OK;
  }

  HRESULT GetTransaction(ULONG index, UsbDB::IUsbTransaction** out) override {
    // Counted before the range check, so a call past the end counts too.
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

  // Most methods from here on have no table behind them. They fail with E_NOTIMPL, so code that
  // comes to depend on one sees an error instead of invented data.
  HRESULT Open(IStream*, IStorage*, const GUID*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  // The BOOL methods have no way to report E_NOTIMPL and answer FALSE instead.
  BOOL HasReceivedData() override { return FALSE; }
  HRESULT GetIndexProgress(ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetByteLimit(ULONG, ULONG, INotifyLimitation*) override { return E_NOTIMPL; }
  BOOL SetIdleCheck(BOOL) override { return FALSE; }
  BOOL SetItemCountNotice(BOOL) override { return FALSE; }
  HRESULT SetStreamQueue(IPacketStreamQueue*) override { return E_NOTIMPL; }
  // The ULONG is ignored: sinks stay in the order they were added, and one added twice is held
  // twice.
  HRESULT AdviseSink(ULONG, IUsbEventSink* sink) override {
    sinks.push_back(sink);
    return S_OK;
  }
  HRESULT UnadviseSink(IUsbEventSink* sink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
      if (it->Get() == sink) {
        // Removes the first match only, so a sink added twice needs two calls. erase invalidates
        // the iterator, which is why the loop is left at once.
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
  HRESULT GetAtoms(ULONG, ULONG*, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtomRangeStream(ULONG, ULONG, IStream**) override { return E_NOTIMPL; }
  // Packets come from a sparse map, so there is no count to give, although GetPacket works.
  HRESULT GetPacketCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetPackets(ULONG, ULONG*, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT CreateTransactionWalker(ULONG, BYTE, UsbDB::ITransactionWalker**) override { return E_NOTIMPL; }
  // This count and the event count fail even when sofs and events are filled; a view reaches those
  // rows through the items.
  HRESULT GetSofCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetEventCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT DetachDataStream(IStream**) override { return E_NOTIMPL; }
  HRESULT AttachDataStream(IStream*) override { return E_NOTIMPL; }
  HRESULT GetStorage(IStorage**) override { return E_NOTIMPL; }
  HRESULT SwitchStorage(IStorage*) override { return E_NOTIMPL; }
  HRESULT GetDeviceClassScanner(UsbDB::IUsbDeviceClassScanner2**) override { return E_NOTIMPL; }
  HRESULT PostJob(BOOL) override { return E_NOTIMPL; }
};

}  // namespace usbdbtest
