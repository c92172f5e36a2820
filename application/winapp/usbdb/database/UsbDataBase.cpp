#include "application/winapp/usbdb/UsbDataBase.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/database/InputSpill.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/database/VBusList.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/packets/RoutedPacket.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/records/JobList.h"
#include "application/winapp/usbdb/records/PacketStreamQueue.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"
#include "platform/win/sync.h"
#include "platform/win/tick.h"

namespace UsbDB {

void RegisterUsbDbClasses();

namespace {

constexpr const OLECHAR* kListNames[6] = {u"Atom", u"Packet", u"Event", u"Trans", u"Sof", u"ItemLst"};
constexpr const OLECHAR* kKeyStreamName = u"KeyAndSnapshot";
constexpr BYTE kSnapshotTag[6] = {'U', 'D', 'B', 'S', 'S', 0};
constexpr ULONG kJobKey = 4;
constexpr int kJobThreadPriority = -1;
constexpr std::uint32_t kIdleCheckDelay = 5000;
constexpr ULONG kDefaultJobBudget = 50;
constexpr ULONG kAtomBatch = 4096;


// Packet class of a SOF.
constexpr BYTE kClassSof = 3;

// Event codes the job routes.
constexpr WORD kCodeStartTime = 208;
constexpr WORD kCodeEndTime = 209;
constexpr WORD kCodeVbusSample = 201;
constexpr WORD kCodeTimeBase = 224;

std::atomic<int> g_scannerSerial{0};
std::atomic<DeviceClassScannerMaker> g_scannerMaker{nullptr};

GUID NewRandomKey() {
  std::random_device rd;
  GUID g{};
  std::uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t v = rd();
    std::memcpy(b + i, &v, 4);
  }
  b[7] = static_cast<std::uint8_t>((b[7] & 0x0F) | 0x40);  // version 4 (Data3's high nibble)
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  std::memcpy(&g, b, 16);
  return g;
}

HRESULT WriteExactly(IStream* s, const void* bytes, ULONG n) {
  ULONG written = 0;
  const HRESULT hr = s->Write(bytes, n, &written);
  if (FAILED(hr) || written != n) return STG_E_WRITEFAULT;
  return S_OK;
}

}  // namespace

// ---- the database's snapshot ----

// Answered only by the database's own snapshot objects, so that RestoreSnapshot can tell them
// from the lists' snapshots.
// No time event is held (an index no atom reaches).
constexpr ULONG kNoHeldAtom = 0xFFFFFFFFu;

constexpr IID kDataBaseSnapshotClass = MakeGuid("E7C1A3B5-2D49-4F60-8B1E-93A5C7D20F48");

class UsbDataBaseSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    if (iid == kDataBaseSnapshotClass) return this;
    return InterfaceMap<UsbDataBaseSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface() { ReportInternalError("UsbDataBase", __LINE__); }

  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    BYTE tag[6];
    ULONG read = 0;
    if (FAILED(stream->Read(tag, 6, &read)) || read != 6 || std::memcmp(tag, kSnapshotTag, 6) != 0)
      return STG_E_INVALIDHEADER;
    static constexpr const CLSID* kClasses[6] = {&CLSID_UsbAtomListSnapshot, &CLSID_UsbPacketListSnapshot,
                                                 &CLSID_UsbEventListSnapshot, &CLSID_SofInfoSnapshot,
                                                 &CLSID_TransactionListSnapshot, &CLSID_UsbItemListSnapshot};
    ComPtr<IUsbDBSnapshot> loaded[6];
    for (int i = 0; i < 6; ++i) {
      HRESULT hr = CreateComponentInstance(*kClasses[i], nullptr, 1, IUsbDBSnapshot::iid, loaded[i].PutVoid());
      if (FAILED(hr)) {
        ReportInternalError("UsbDataBase", __LINE__);
        return hr;
      }
      hr = loaded[i]->Load(stream);
      if (FAILED(hr)) return hr;
    }
    atom = loaded[0];
    packet = loaded[1];
    event = loaded[2];
    sof = loaded[3];
    transaction = loaded[4];
    item = loaded[5];
    start = end = kNoHeldAtom;
    return S_OK;
  }

  HRESULT Save(IStream* stream) override {
    if (!stream) return E_POINTER;
    if (!atom || !packet || !event || !sof || !transaction || !item) return E_UNEXPECTED;
    HRESULT hr = WriteExactly(stream, kSnapshotTag, 6);
    if (FAILED(hr)) return hr;
    for (IUsbDBSnapshot* s : {atom.Get(), packet.Get(), event.Get(), sof.Get(), transaction.Get(), item.Get()})
      if (FAILED(hr = s->Save(stream))) return hr;
    return S_OK;
  }

  ULONG start = kNoHeldAtom, end = kNoHeldAtom;
  ComPtr<IUsbDBSnapshot> atom, packet, event, sof, transaction, item;

 protected:
  UsbDataBaseSnapshot() = default;
  ~UsbDataBaseSnapshot() = default;
};

// ---- a view of one atom in a buffer of raw records ----

// The job walks the raw bytes of new atoms instead of making an atom object per atom; packets
// made from an atom only read its record through this view while they are being routed.
class RawAtomView final : public IUsbAtom {
 public:
  void Set(const BYTE* record, ULONG length, ULONG headerLength) {
    record_ = record;
    length_ = length;
    header_ = headerLength;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IUsbAtom::iid || iid == IID_IUnknown) {
      *out = static_cast<IUsbAtom*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Unused() override { return E_NOTIMPL; }
  HRESULT Init(IUsbAtomDataBlock*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetRecord(const BYTE** record, ULONG* length) override {
    if (record) *record = record_;
    if (length) *length = length_;
    return S_OK;
  }
  HRESULT GetPayload(const BYTE** payload, ULONG* length) override {
    if (payload) *payload = record_ + header_;
    if (length) *length = length_ - header_;
    return S_OK;
  }
  HRESULT GetKind(BYTE* kind) override {
    if (!kind) return E_POINTER;
    *kind = length_ == header_ ? 0 : (record_[0] & 0x80) ? 1 : 2;
    return S_OK;
  }
  HRESULT CreateEvent(ULONG, IUsbEvent**) override { return E_NOTIMPL; }
  HRESULT CreatePacket(ULONG, ULONG, IUsbPacket2**) override { return E_NOTIMPL; }

 private:
  const BYTE* record_ = nullptr;
  ULONG length_ = 0;
  ULONG header_ = 0;
};

// ---- the database ----

class UsbDataBase final : public IUsbDataBase,
                          public IPacketStreamRecipient,
                          public IUsbRecordRanges,
                          public IUsbSofSettling,
                          public IUsbInputState,
                          public IUsbInputStart {
 public:
  UsbDataBase() : sinkPart_(this), queuePart_(this), job_(new X_JobListEntry(this)), idle_(new X_JobListEntryDiscard(this)) {}

  ~UsbDataBase() {
    Close();
    StopEntry(job_);
    StopEntry(idle_);
    delete job_;
    delete idle_;
  }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUsbDataBase::iid || iid == IID_IUnknown) {
      *out = static_cast<IUsbDataBase*>(this);
    } else if (iid == IPacketStreamRecipient::iid) {
      *out = static_cast<IPacketStreamRecipient*>(this);
    } else if (iid == IUsbRecordRanges::iid) {
      *out = static_cast<IUsbRecordRanges*>(this);
    } else if (iid == IUsbSofSettling::iid) {
      *out = static_cast<IUsbSofSettling*>(this);
    } else if (iid == IUsbInputState::iid) {
      *out = static_cast<IUsbInputState*>(this);
    } else if (iid == IUsbInputStart::iid) {
      *out = static_cast<IUsbInputStart*>(this);
    } else if (iid == INotifyQueueUpdate::iid) {
      queuePart_.AddRef();
      *out = static_cast<INotifyQueueUpdate*>(&queuePart_);
      return S_OK;
    } else if (iid == ITransactionList::iid) {
      // Null, with S_OK, while the database is closed.
      pelmor::win::CriticalSectionLock lock(stateLock_);
      if (transactions_) {
        transactions_->AddRef();
        *out = transactions_.Get();
      }
      return S_OK;
    } else {
      ReportInternalError("UsbDataBase", __LINE__);
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refCount_); }
  ULONG Release() override {
    const long n = --refCount_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IUsbDataBase
  HRESULT Open(IStream* records, IStorage* root, const GUID* key) override;
  HRESULT Flush() override;
  HRESULT Close() override;
  HRESULT Clear() override;
  BOOL HasReceivedData() override { return dataReceived_.load() ? TRUE : FALSE; }
  HRESULT GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) override {
    if (failed_.load()) return E_FAIL;
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->GetIndexProgress(indexed, length) : E_FAIL;
  }
  HRESULT SetByteLimit(ULONG low, ULONG high, INotifyLimitation* notifier) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->SetByteLimit(static_cast<ULONGLONG>(high) << 32 | low, notifier) : E_FAIL;
  }
  BOOL SetIdleCheck(BOOL enable) override { return idleCheck_.exchange(enable != FALSE) ? TRUE : FALSE; }
  BOOL SetItemCountNotice(BOOL enable) override { return itemNotice_.exchange(enable != FALSE) ? TRUE : FALSE; }
  HRESULT SetStreamQueue(IPacketStreamQueue* queue) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    if (!atoms) return E_FAIL;
    // Fed from before the queue is attached until after the last chunks were taken from it.
    if (queue) fed_.store(true);
    const bool set = atoms->SetStreamQueue(queue);
    if (!queue) fed_.store(false);
    return set ? S_OK : E_FAIL;
  }
  HRESULT AdviseSink(ULONG budgetMs, IUsbEventSink* sink) override;
  HRESULT UnadviseSink(IUsbEventSink* sink) override;
  HRESULT ProcessInput(ULONG budgetMs, BOOL* more) override;
  HRESULT SuspendJob(BOOL suspend) override {
    ComPtr<IJobListController> jobs = Jobs();
    if (!jobs) return S_OK;
    if (suspend)
      jobs->Suspend(job_);
    else
      jobs->Resume(job_);
    return S_OK;
  }
  HRESULT SetKey(const GUID* key) override {
    if (!key) return E_POINTER;
    pelmor::win::CriticalSectionLock lock(stateLock_);
    key_ = *key;
    return S_OK;
  }
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT GetAtomCount(ULONG* count) override {
    if (!count) return E_POINTER;
    ComPtr<IUsbAtomList> atoms = Atoms();
    if (!atoms) return E_FAIL;
    UsbAtomListStatus status{};
    const HRESULT hr = atoms->GetStatus(&status);
    if (hr == S_OK) *count = status.atomCount;
    return hr;
  }
  HRESULT GetAtom(ULONG index, IUsbAtom** out) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->GetAtom(index, out) : E_FAIL;
  }
  HRESULT GetAtoms(ULONG first, ULONG* count, IUsbAtom** out) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->GetAtoms(first, count, out) : E_FAIL;
  }
  HRESULT GetAtomRangeStream(ULONG first, ULONG count, IStream** out) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->GetAtomRangeStream(first, count, out) : E_FAIL;
  }
  HRESULT GetPacketCount(ULONG* count) override {
    ComPtr<IUsbPacketList> packets = Packets();
    return packets ? packets->GetCount(count) : E_FAIL;
  }
  HRESULT GetPacket(ULONG index, IUsbPacket2** out) override {
    ComPtr<IUsbPacketList> packets = Packets();
    return packets ? packets->GetPacket(index, out) : E_FAIL;
  }
  HRESULT GetPackets(ULONG first, ULONG* count, IUsbPacket2** out) override {
    ComPtr<IUsbPacketList> packets = Packets();
    return packets ? packets->GetPackets(first, count, out) : E_FAIL;
  }
  HRESULT GetTransactionCount(ULONG* count) override {
    ComPtr<ITransactionList> t = Transactions();
    return t ? t->GetCount(count) : E_FAIL;
  }
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override {
    ComPtr<ITransactionList> t = Transactions();
    return t ? t->GetTransaction(index, out) : E_FAIL;
  }
  HRESULT CreateTransactionWalker(ULONG index, BYTE address, ITransactionWalker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<ITransactionList> t = Transactions();
    if (!t) return E_FAIL;
    return CreateTransactionListWalker(t.Get(), index, address, out) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetSofCount(ULONG* count) override {
    ComPtr<ISofInfo> s = Sof();
    return s ? s->GetCount(count) : E_FAIL;
  }
  HRESULT GetSofRecord(ULONG index, SofFrameRecord* out) override {
    ComPtr<ISofInfo> s = Sof();
    return s ? s->GetSofRecord(index, out) : E_FAIL;
  }
  HRESULT GetEventCount(ULONG* count) override {
    ComPtr<IUsbEventList> e = Events();
    return e ? e->GetCount(count) : E_FAIL;
  }
  HRESULT GetEvent(ULONG index, IUsbEvent** out) override {
    ComPtr<IUsbEventList> e = Events();
    return e ? e->GetEvent(index, out) : E_FAIL;
  }
  HRESULT GetItemCount(ULONG* count) override {
    ComPtr<IUsbItemList> items = Items();
    return items ? items->GetCount(count) : E_FAIL;
  }
  HRESULT GetItem(ULONG index, IUsbItem** out) override {
    if (failed_.load()) return E_ACCESSDENIED;
    ComPtr<IUsbItemList> items = Items();
    return items ? items->GetItem(index, out) : E_FAIL;
  }
  HRESULT GetEventTime(ULONG atomIndex, ULONGLONG* time) override;

  // IUsbRecordRanges
  HRESULT GetItemInfos(ULONG first, ULONG count, ULONG* kinds, ULONG* values, ULONG* got) override {
    if (!got) return E_POINTER;
    *got = 0;
    if (failed_.load()) return E_ACCESSDENIED;
    ComPtr<IUsbItemList> items = Items();
    return items ? items->GetItemInfos(first, count, kinds, values, got) : E_FAIL;
  }
  HRESULT GetSettledTransactions(ULONG first, ULONG count, TransactionRecord* records, ULONG* got) override {
    if (!got) return E_POINTER;
    *got = 0;
    if (failed_.load()) return E_ACCESSDENIED;
    ComPtr<ITransactionList> t = Transactions();
    // The list this database makes reads a range under one lock; with another one (a test's)
    // the reader goes one transaction at a time.
    if (auto* list = dynamic_cast<TransactionList*>(t.Get())) return list->GetSettledRecords(first, count, records, got);
    return E_NOTIMPL;
  }

  // IUsbSofSettling
  HRESULT GetSettledSofCount(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (failed_.load()) return E_ACCESSDENIED;
    ComPtr<ISofInfo> s = Sof();
    if (auto* sof = dynamic_cast<SofInfo*>(s.Get())) return sof->GetSettledCount(count);
    return s ? s->GetCount(count) : E_FAIL;
  }

  // IUsbInputState
  HRESULT IsInputComplete() override {
    if (failed_.load()) return S_OK;  // a failed database takes nothing more
    if (fed_.load()) return S_FALSE;
    // A step indexes its atoms before it makes their transactions: while one runs (on another
    // thread, or on this one below it) the atoms may be indexed and the transactions not yet.
    std::unique_lock<pelmor::win::CriticalSection> step(dbLock_, std::try_to_lock);
    if (!step.owns_lock() || inStep_) return S_FALSE;
    // Every byte indexed, or the indexing stopped before a last atom that is not whole.
    ComPtr<IUsbAtomList> atoms = Atoms();
    UsbAtomListStatus status{};
    if (!atoms || FAILED(atoms->GetStatus(&status))) return S_OK;
    return status.caughtUp || atoms->GetIndexProgress(nullptr, nullptr) == S_FALSE ? S_OK : S_FALSE;
  }

  // IUsbInputStart
  HRESULT StartInput() override;

  HRESULT DetachDataStream(IStream** out) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->DetachDataStream(out) : E_FAIL;
  }
  HRESULT AttachDataStream(IStream* stream) override {
    ComPtr<IUsbAtomList> atoms = Atoms();
    return atoms ? atoms->AttachDataStream(stream) : E_FAIL;
  }
  HRESULT GetStorage(IStorage** out) override {
    if (!out) return E_POINTER;
    pelmor::win::CriticalSectionLock lock(stateLock_);
    *out = root_.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT SwitchStorage(IStorage* root) override;
  HRESULT GetDeviceClassScanner(IUsbDeviceClassScanner2** out) override;
  HRESULT PostJob(BOOL urgent) override {
    if (ComPtr<IJobListController> jobs = Jobs()) jobs->Post(job_, urgent ? 2 : 0);
    return S_OK;
  }

  // IPacketStreamRecipient
  HRESULT PutStream(IStream* chunk) override;
  // The busy query: kReceiveBusy while 4 MiB or more wait to be indexed, else 0.
  HRESULT EndOfStream() override { return GetReceiveStatus(); }
  HRESULT GetReceiveStatus();
  ComPtr<IVBusList> VBus() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return vbus_;
  }

  // Sinks
  void NotifyEvent(DWORD code, DWORD value);
  void NotifyFailure(HRESULT code);

 private:
  class X_Sink final : public IUsbEventSink {
   public:
    explicit X_Sink(UsbDataBase* o) : o_(o) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOTIMPL;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void OnEvent(DWORD code, DWORD value) override { o_->NotifyEvent(code, value); }
    void OnFailure(HRESULT code) override { o_->NotifyFailure(code); }

   private:
    UsbDataBase* o_;
  };

  class X_QueueNotice final : public RCObjectWithoutDeleting<INotifyQueueUpdate> {
   public:
    explicit X_QueueNotice(UsbDataBase* o) : o_(o) {}
    bool QueueUpdated() override { return o_->OnQueueUpdated(); }

   private:
    UsbDataBase* o_;
  };

  class X_JobListEntry final : public JobListEntry {
   public:
    explicit X_JobListEntry(UsbDataBase* o) : o_(o) { SetBaseLevel(1); }
    int Run() override { return o_->RunJob(); }

   private:
    UsbDataBase* o_;
  };

  class X_JobListEntryDiscard final : public JobListEntry {
   public:
    explicit X_JobListEntryDiscard(UsbDataBase* o) : o_(o) { SetBaseLevel(2); }
    // The check runs `delay` ms after `now`: the first run after the post only waits out the
    // rest (the controller then keeps the entry for that long).
    int Run() override {
      const std::uint32_t elapsed = pelmor::win::GetTickCount() - armedAt_.load();
      if (elapsed < delay_.load()) return static_cast<int>(delay_.load() - elapsed);
      return o_->RunIdleCheck();
    }
    void Arm(std::uint32_t now, std::uint32_t delay) {
      armedAt_.store(now);
      delay_.store(delay);
    }

   private:
    UsbDataBase* o_;
    std::atomic<std::uint32_t> armedAt_{0};
    std::atomic<std::uint32_t> delay_{0};
  };

  // Counters of one job step: the next item value of each kind.
  struct StepCounters {
    ULONG packets = 0, events = 0, sofItems = 0, transactionItems = 0;
  };

  bool OnQueueUpdated() {
    dataReceived_.store(true);
    if (ComPtr<IJobListController> jobs = Jobs()) jobs->Post(job_, 2);
    return true;
  }
  int RunJob();
  // The storage's saved key stays until the lists are first changed: a storage that was opened
  // with its key and never changed still answers to it, however the program ended. The first
  // change overwrites it with a random key, and Close writes the key back with the lists' state.
  void ForgetStoredKey();
  HRESULT RouteAtoms(IUsbAtomList* atoms, ULONG n0, ULONG n1, StepCounters& c);
  // Routes the atoms of raw_ from the k-th (at byte `at`) on, up to the n-th or the first one
  // that asks for an item-count notice; k and at advance.
  HRESULT RouteBatch(ULONG first, ULONG n, ULONG& k, std::size_t& at, IUsbAtomList* atoms, StepCounters& c);
  int RunIdleCheck();
  HRESULT RoutePacket(ULONG atomIndex, IUsbAtomList* atoms, StepCounters& c);
  HRESULT RouteEvent(ULONG atomIndex, const BYTE* payload, ULONG length, StepCounters& c);
  // An event object for the atom: a spare one (never one a snapshot holds), else a new one.
  HRESULT MakeEvent(ULONG atomIndex, const BYTE* payload, ULONG length, ComPtr<IUsbEvent>& out);
  HRESULT AddNewTransactionItems(StepCounters& c);
  // Waits until the entry is not running and leaves it in no queue, still usable.
  void StopEntry(JobListEntry* entry);
  void ReleaseLists();

  ComPtr<IUsbAtomList> Atoms() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return atoms_;
  }
  ComPtr<IUsbPacketList> Packets() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return packets_;
  }
  ComPtr<IUsbEventList> Events() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return events_;
  }
  ComPtr<ITransactionList> Transactions() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return transactions_;
  }
  ComPtr<ISofInfo> Sof() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return sof_;
  }
  ComPtr<IUsbItemList> Items() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return items_;
  }
  ComPtr<IJobListController> Jobs() {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    return jobs_;
  }

  X_Sink sinkPart_;
  X_QueueNotice queuePart_;
  // The atoms of the start-time and end-time events that came after the last packet or event:
  // the next packet takes them when they are the atoms right before it.
  ULONG heldStart_ = kNoHeldAtom, heldEnd_ = kNoHeldAtom;
  std::atomic<long> refCount_{0};
  pelmor::win::CriticalSection dbLock_;     // the job step, snapshots and their restore
  pelmor::win::CriticalSection stateLock_;  // the members below while they are replaced
  std::atomic<bool> failed_{false};
  GUID key_{};
  ComPtr<IUsbDBSnapshot> pending_;
  ComPtr<IStorage> root_;
  ComPtr<IStream> keyStream_;
  ComPtr<IUsbAtomList> atoms_;
  ComPtr<IUsbEventList> events_;
  ComPtr<IUsbPacketList> packets_;
  ComPtr<ITransactionList> transactions_;
  ComPtr<ISofInfo> sof_;
  ComPtr<IUsbItemList> items_;
  ComPtr<IVBusList> vbus_;
  std::atomic<ULONG> budget_{kDefaultJobBudget};
  SinkList<IUsbEventSink> sinks_;
  ComPtr<IUsbDeviceClassScanner2> scanner_;
  ComPtr<IJobListController> jobs_;
  X_JobListEntry* job_;
  std::atomic<bool> idleCheck_{true};
  X_JobListEntryDiscard* idle_;
  std::atomic<bool> dataReceived_{false};
  bool storedKeyHeld_ = false;  // under stateLock_: the key stream still holds the saved key
  std::mutex putLock_;  // PutStream's copy and append, one chunk at a time
  TransactionList* heldTransactions_ = nullptr;  // while RouteBatch holds its append lock
  InputSpill spill_;
  std::atomic<bool> itemNotice_{false};
  std::atomic<bool> fed_{false};  // a capture's queue is attached
  bool inStep_ = false;           // under dbLock_: a job step is making transactions
  // The job's working set: raw bytes of the atoms being routed, a view of the current atom, and
  // packet and event objects that are used again while nobody else holds them.
  std::vector<BYTE> raw_;
  RawAtomView view_;
  RoutedPacket routed_;
  ComPtr<IUsbPacket2> packetObject_;
  std::vector<ComPtr<IUsbEvent>> spareEvents_;  // at most two
  // Items made by the job wait here and go to the item list after each batch of atoms, under
  // one lock; they are all in the list when a job step ends. Only the job adds items, so the
  // list's count plus the waiting ones is the count the items would have now.
  std::vector<ULONG> itemKinds_, itemValues_;
  ULONG itemsListed_ = 0;
  // An item-count notice raised inside a batch, sent with its count once the batch is done.
  bool noticeDue_ = false;
  ULONG noticeCount_ = 0;
  HRESULT QueueItem(ULONG kind, ULONG value) {
    itemKinds_.push_back(kind);
    itemValues_.push_back(value);
    return S_OK;
  }
  HRESULT FlushItems() {
    HRESULT hr = S_OK;
    if (!itemKinds_.empty())
      hr = static_cast<UsbItemList*>(items_.Get())
               ->AddItems(itemKinds_.data(), itemValues_.data(), static_cast<ULONG>(itemKinds_.size()));
    itemKinds_.clear();
    itemValues_.clear();
    items_->GetCount(&itemsListed_);
    if (noticeDue_ && SUCCEEDED(hr)) NotifyEvent(kUsbEventItemCount, noticeCount_ >= 2 ? noticeCount_ - 2 : 0);
    noticeDue_ = false;
    return hr;
  }
  void Spare(ComPtr<IUsbEvent>& e) {
    if (e && spareEvents_.size() < 2) spareEvents_.push_back(std::move(e));
    e.Reset();
  }
};

// ---- opening and closing ----

HRESULT UsbDataBase::Open(IStream* records, IStorage* root, const GUID* key) {
  if (!records || !root) return E_INVALIDARG;
  pelmor::win::CriticalSectionLock dbLock(dbLock_);
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    if (packets_) return STG_E_INUSE;
    key_ = GUID{};
  }
  RegisterUsbDataBaseClass();
  const bool create = key == nullptr;

  ComPtr<IStorage> sub[6];
  ComPtr<IStream> keyStream;
  HRESULT hr;
  for (int i = 0; i < 6; ++i)
    if (FAILED(hr = CreateOrOpenSubStorage(root, kListNames[i], &sub[i], create))) return hr;
  if (FAILED(hr = CreateOrOpenStream(root, kKeyStreamName, &keyStream, create))) return hr;

  ComPtr<IUsbAtomList> atoms;
  ComPtr<IUsbEventList> events;
  ComPtr<IUsbPacketList> packets;
  ComPtr<ITransactionList> transactions;
  ComPtr<ISofInfo> sof;
  ComPtr<IUsbItemList> items;
  if (FAILED(hr = CreateComponentInstance(CLSID_UsbAtomList, nullptr, 1, IUsbAtomList::iid, atoms.PutVoid())) ||
      FAILED(hr = CreateComponentInstance(CLSID_UsbEventList, nullptr, 1, IUsbEventList::iid, events.PutVoid())) ||
      FAILED(hr = CreateComponentInstance(CLSID_UsbPacketList, nullptr, 1, IUsbPacketList::iid, packets.PutVoid())) ||
      FAILED(hr = CreateComponentInstance(CLSID_TransactionList, nullptr, 1, ITransactionList::iid,
                                          transactions.PutVoid())) ||
      FAILED(hr = CreateComponentInstance(CLSID_SofInfo, nullptr, 1, ISofInfo::iid, sof.PutVoid())) ||
      FAILED(hr = CreateComponentInstance(CLSID_UsbItemList, nullptr, 1, IUsbItemList::iid, items.PutVoid())))
    return hr;
  ComPtr<IVBusList> vbus;
  if (!CreateVBusTempList(&vbus)) return E_OUTOFMEMORY;

  ComPtr<UsbDataBaseSnapshot> loaded;
  if (!create) {
    BYTE stored[16];
    ULONG read = 0;
    LARGE_INTEGER zero{};
    if (FAILED(keyStream->Seek(zero, STREAM_SEEK_SET, nullptr)) || FAILED(keyStream->Read(stored, 16, &read)) ||
        read != 16 || std::memcmp(stored, key, 16) != 0)
      return STG_E_INVALIDHEADER;
    UsbDataBaseSnapshot* s = nullptr;
    if (!RCObject2<UsbDataBaseSnapshot>::Create(&s)) return E_OUTOFMEMORY;
    loaded = ComPtr<UsbDataBaseSnapshot>::Attach(s);
    if (FAILED(hr = loaded->Load(keyStream.Get()))) return hr;
  }
  auto part = [&](ComPtr<IUsbDBSnapshot> UsbDataBaseSnapshot::*m) -> IUsbDBSnapshot* {
    return loaded ? (loaded.Get()->*m).Get() : nullptr;
  };

  // Opened lists are closed again when a later step fails.
  std::vector<IUnknown*> opened;
  auto fail = [&](HRESULT code) {
    if (items && std::find(opened.begin(), opened.end(), items.Get()) != opened.end()) items->Close();
    if (sof && std::find(opened.begin(), opened.end(), sof.Get()) != opened.end()) sof->Close();
    if (std::find(opened.begin(), opened.end(), transactions.Get()) != opened.end()) transactions->Close();
    if (std::find(opened.begin(), opened.end(), packets.Get()) != opened.end()) packets->Close();
    if (std::find(opened.begin(), opened.end(), events.Get()) != opened.end()) events->Close();
    if (std::find(opened.begin(), opened.end(), atoms.Get()) != opened.end()) atoms->Close();
    return code;
  };
  if (FAILED(hr = atoms->Open(sub[0].Get(), records, part(&UsbDataBaseSnapshot::atom)))) return fail(hr);
  opened.push_back(atoms.Get());
  atoms->SetEventSink(&sinkPart_, TRUE);
  if (FAILED(hr = events->Open(sub[2].Get(), part(&UsbDataBaseSnapshot::event), atoms.Get()))) return fail(hr);
  opened.push_back(events.Get());
  events->SetEventSink(&sinkPart_, TRUE);
  if (FAILED(hr = packets->Open(sub[1].Get(), atoms.Get(), part(&UsbDataBaseSnapshot::packet)))) return fail(hr);
  opened.push_back(packets.Get());
  packets->SetEventSink(&sinkPart_, TRUE);
  if (FAILED(hr = transactions->Open(sub[3].Get(), part(&UsbDataBaseSnapshot::transaction), packets.Get())))
    return fail(hr);
  opened.push_back(transactions.Get());
  transactions->SetEventSink(&sinkPart_, TRUE);
  if (FAILED(hr = sof->Open(sub[4].Get(), part(&UsbDataBaseSnapshot::sof)))) return fail(hr);
  opened.push_back(sof.Get());
  sof->SetEventSink(&sinkPart_, TRUE);
  if (FAILED(hr = items->Open(sub[5].Get(), part(&UsbDataBaseSnapshot::item), transactions.Get(), sof.Get(),
                              events.Get())))
    return fail(hr);
  opened.push_back(items.Get());
  items->SetEventSink(&sinkPart_, TRUE);

  failed_.store(false);
  ComPtr<IJobListController> jobs;
  if (!GetJobListController(kJobKey, kJobThreadPriority, &jobs)) return fail(E_OUTOFMEMORY);

  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    root_ = root;
    atoms_ = atoms;
    events_ = events;
    packets_ = packets;
    transactions_ = transactions;
    sof_ = sof;
    items_ = items;
    vbus_ = vbus;
    keyStream_ = keyStream;
    jobs_ = jobs;
    key_ = create ? GUID{} : *key;
    pending_ = loaded ? ComPtr<IUsbDBSnapshot>(static_cast<IUsbDBSnapshot*>(loaded.Get())) : nullptr;
    heldStart_ = heldEnd_ = kNoHeldAtom;
    storedKeyHeld_ = true;
  }
  // A new storage answers to no saved key from the start.
  if (create) ForgetStoredKey();
  dataReceived_.store(false);
  atoms->MarkNewData();
  jobs->Post(job_, 0);
  return S_OK;
}

void UsbDataBase::ForgetStoredKey() {
  pelmor::win::CriticalSectionLock dbLock(dbLock_);  // the storage is written under it
  pelmor::win::CriticalSectionLock lock(stateLock_);
  if (!storedKeyHeld_ || !keyStream_) return;
  storedKeyHeld_ = false;
  LARGE_INTEGER zero{};
  if (SUCCEEDED(keyStream_->Seek(zero, STREAM_SEEK_SET, nullptr))) {
    const GUID fresh = NewRandomKey();
    WriteExactly(keyStream_.Get(), &fresh, 16);
  }
}

void UsbDataBase::StopEntry(JobListEntry* entry) {
  // Suspend waits for a running step and holds the entry; unlinked and enabled again it is in
  // no queue and can be posted anew (a cancelled entry would never be put back after a run).
  ComPtr<IJobListController> jobs = Jobs();
  if (!jobs) return;
  jobs->Suspend(entry);
  jobs->Remove(entry);
  jobs->Resume(entry);
}

HRESULT UsbDataBase::Close() {
  if (!Packets()) return S_OK;
  StopEntry(job_);
  StopEntry(idle_);
  pelmor::win::CriticalSectionLock dbLock(dbLock_);

  ComPtr<IUsbDBSnapshot> pending;
  ComPtr<IStream> keyStream;
  GUID key;
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    pending = std::move(pending_);
    keyStream = keyStream_;
    key = key_;
  }
  if (pending) {
    LARGE_INTEGER zero{};
    HRESULT hr = keyStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = WriteExactly(keyStream.Get(), &key, 16);
    if (SUCCEEDED(hr) && FAILED(pending->Save(keyStream.Get()))) hr = STG_E_WRITEFAULT;
    if (FAILED(hr)) {
      // The database stays open, without sinks and jobs.
      sinks_.Clear();
      return hr;
    }
  }

  // The lists close first, so that a failure of their last writes still reaches the sinks.
  HRESULT first = S_OK;
  HRESULT hr;
  if (FAILED(hr = Items()->Close()) && first == S_OK) first = hr;
  if (FAILED(hr = Events()->Close()) && first == S_OK) first = hr;
  if (FAILED(hr = Sof()->Close()) && first == S_OK) first = hr;
  if (FAILED(hr = Transactions()->Close()) && first == S_OK) first = hr;
  if (FAILED(hr = Packets()->Close()) && first == S_OK) first = hr;
  if (FAILED(hr = Atoms()->Close()) && first == S_OK) first = hr;
  sinks_.Clear();
  ReleaseLists();
  spill_.Reset();
  return first;
}

void UsbDataBase::ReleaseLists() {
  ComPtr<IJobListController> jobs;
  ComPtr<IStream> keyStream;
  ComPtr<IUsbItemList> items;
  ComPtr<IUsbEventList> events;
  ComPtr<ISofInfo> sof;
  ComPtr<ITransactionList> transactions;
  ComPtr<IUsbPacketList> packets;
  ComPtr<IUsbAtomList> atoms;
  ComPtr<IStorage> root;
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    key_ = GUID{};
    jobs = std::move(jobs_);
    keyStream = std::move(keyStream_);
    items = std::move(items_);
    events = std::move(events_);
    sof = std::move(sof_);
    transactions = std::move(transactions_);
    packets = std::move(packets_);
    atoms = std::move(atoms_);
    root = std::move(root_);
    heldStart_ = heldEnd_ = kNoHeldAtom;
  }
  // Released in this order: the job thread, the key stream, then the lists and the storage.
  jobs.Reset();
  keyStream.Reset();
  items.Reset();
  events.Reset();
  sof.Reset();
  transactions.Reset();
  packets.Reset();
  atoms.Reset();
  root.Reset();
}

HRESULT UsbDataBase::Flush() {
  if (failed_.load()) return E_ACCESSDENIED;
  if (!Packets()) return E_FAIL;
  HRESULT hr;
  if (FAILED(hr = Items()->Flush())) return hr;
  if (FAILED(hr = Events()->Flush())) return hr;
  if (FAILED(hr = Sof()->Flush())) return hr;
  if (FAILED(hr = Transactions()->Flush())) return hr;
  if (FAILED(hr = Packets()->Flush())) return hr;
  return Atoms()->Flush();
}

HRESULT UsbDataBase::Clear() {
  if (!Packets()) return E_FAIL;
  // A running step ends before the lists are emptied, and none starts while they are.
  StopEntry(job_);
  pelmor::win::CriticalSectionLock dbLock(dbLock_);
  ForgetStoredKey();
  bool anyFailed = false;
  anyFailed |= FAILED(Atoms()->Clear());
  spill_.Reset();
  anyFailed |= FAILED(Events()->Clear());
  anyFailed |= FAILED(Packets()->Clear());
  anyFailed |= FAILED(Transactions()->Clear());
  anyFailed |= FAILED(Sof()->Clear());
  anyFailed |= FAILED(Items()->Clear());
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    heldStart_ = heldEnd_ = kNoHeldAtom;
    pending_.Reset();
  }
  dataReceived_.store(false);
  failed_.store(anyFailed);
  return anyFailed ? E_FAIL : S_OK;
}

// ---- snapshots ----

HRESULT UsbDataBase::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (failed_.load()) return E_ACCESSDENIED;
  pelmor::win::CriticalSectionLock dbLock(dbLock_);
  if (!Packets()) return E_FAIL;
  HRESULT hr = Flush();
  if (FAILED(hr)) return hr;
  UsbDataBaseSnapshot* raw = nullptr;
  if (!RCObject2<UsbDataBaseSnapshot>::Create(&raw)) return E_OUTOFMEMORY;
  auto s = ComPtr<UsbDataBaseSnapshot>::Attach(raw);
  ComPtr<IUsbDBSnapshot> item, transaction, sof, event, packet, atom;
  if (FAILED(hr = Items()->CreateSnapshot(&item)) || FAILED(hr = Transactions()->CreateSnapshot(&transaction)) ||
      FAILED(hr = Sof()->CreateSnapshot(&sof)) || FAILED(hr = Events()->CreateSnapshot(&event)) ||
      FAILED(hr = Packets()->CreateSnapshot(&packet)) || FAILED(hr = Atoms()->CreateSnapshot(&atom)))
    return hr;
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    s->start = heldStart_;
    s->end = heldEnd_;
  }
  s->item = item;
  s->transaction = transaction;
  s->sof = sof;
  s->event = event;
  s->packet = packet;
  s->atom = atom;
  *out = static_cast<IUsbDBSnapshot*>(s.Detach());
  return S_OK;
}

HRESULT UsbDataBase::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  if (failed_.load()) return E_ACCESSDENIED;
  if (!snapshot) return E_POINTER;
  pelmor::win::CriticalSectionLock dbLock(dbLock_);
  if (!Packets()) return E_FAIL;
  // Only the database's own snapshot objects, with all six parts, are accepted.
  void* own = nullptr;
  if (FAILED(snapshot->QueryInterface(kDataBaseSnapshotClass, &own)) || !own) return E_INVALIDARG;
  auto* s = static_cast<UsbDataBaseSnapshot*>(own);
  const ComPtr<IUsbDBSnapshot> hold = ComPtr<IUsbDBSnapshot>::Attach(static_cast<IUsbDBSnapshot*>(s));
  if (!s->atom || !s->packet || !s->event || !s->sof || !s->transaction || !s->item) return E_INVALIDARG;
  ForgetStoredKey();
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    heldStart_ = s->start;
    heldEnd_ = s->end;
  }
  HRESULT hr;
  if (FAILED(hr = Items()->RestoreSnapshot(s->item.Get())) || FAILED(hr = Sof()->RestoreSnapshot(s->sof.Get())) ||
      FAILED(hr = Transactions()->RestoreSnapshot(s->transaction.Get())) ||
      FAILED(hr = Packets()->RestoreSnapshot(s->packet.Get())) ||
      FAILED(hr = Events()->RestoreSnapshot(s->event.Get())) || FAILED(hr = Atoms()->RestoreSnapshot(s->atom.Get()))) {
    // Lists restored before the failure would stand at another point than the rest.
    failed_.store(true);
    return hr;
  }
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    pending_ = snapshot;
  }
  // The atoms the snapshot had not indexed yet are indexed from where it stood.
  if (ComPtr<IJobListController> jobs = Jobs()) jobs->Post(job_, 0);
  return S_OK;
}

// ---- storage switch ----

HRESULT UsbDataBase::SwitchStorage(IStorage* root) {
  if (!root) return E_INVALIDARG;
  pelmor::win::CriticalSectionLock dbLock(dbLock_);
  if (!Packets()) return E_FAIL;
  ComPtr<IStorage> sub[6];
  ComPtr<IStream> keyStream;
  HRESULT hr;
  for (int i = 0; i < 6; ++i)
    if (FAILED(hr = CreateOrOpenSubStorage(root, kListNames[i], &sub[i], false))) return hr;
  if (FAILED(hr = CreateOrOpenStream(root, kKeyStreamName, &keyStream, false))) return hr;

  ComPtr<IUsbAtomList> atoms = Atoms();
  ComPtr<IUsbPacketList> packets = Packets();
  ComPtr<IUsbEventList> events = Events();
  ComPtr<ITransactionList> transactions = Transactions();
  ComPtr<ISofInfo> sof = Sof();
  ComPtr<IUsbItemList> items = Items();
  ComPtr<IBackupStorages> backup[6];
  // Order: atom, packet, event, transaction, SOF, item lists.
  const std::function<HRESULT(int)> doSwitch = [&](int i) -> HRESULT {
    switch (i) {
      case 0: return atoms->SwitchStorage(sub[0].Get(), &backup[0]);
      case 1: return packets->SwitchStorage(sub[1].Get(), &backup[1]);
      case 2: return events->SwitchStorage(sub[2].Get(), &backup[2]);
      case 3: return transactions->SwitchStorage(sub[3].Get(), &backup[3]);
      case 4: return sof->SwitchStorage(sub[4].Get(), &backup[4]);
      default: return items->SwitchStorage(sub[5].Get(), &backup[5]);
    }
  };
  const std::function<void(int)> undo = [&](int i) {
    switch (i) {
      case 0: atoms->RestoreStorage(backup[0].Get()); break;
      case 1: packets->RestoreStorage(backup[1].Get()); break;
      case 2: events->RestoreStorage(backup[2].Get()); break;
      case 3: transactions->RestoreStorage(backup[3].Get()); break;
      case 4: sof->RestoreStorage(backup[4].Get()); break;
      default: items->RestoreStorage(backup[5].Get()); break;
    }
  };
  for (int i = 0; i < 6; ++i) {
    if (FAILED(hr = doSwitch(i))) {
      for (int j = i - 1; j >= 0; --j) undo(j);
      return hr;
    }
  }
  {
    pelmor::win::CriticalSectionLock lock(stateLock_);
    keyStream_ = keyStream;
    root_ = root;
    storedKeyHeld_ = true;
  }
  ForgetStoredKey();  // the new storage answers to no saved key until Close
  return S_OK;
}

// ---- sinks ----

HRESULT UsbDataBase::AdviseSink(ULONG budgetMs, IUsbEventSink* sink) {
  if (!sink) return E_POINTER;
  if (!sinks_.Add(sink)) return E_OUTOFMEMORY;
  if (budgetMs != 0xFFFFFFFFu) budget_.store(budgetMs);
  return S_OK;
}

// Returns once no notice runs in the sink any more: its owner may let it go.
HRESULT UsbDataBase::UnadviseSink(IUsbEventSink* sink) {
  if (sinks_.Remove(sink)) return S_OK;
  ReportInternalError("UsbDataBase", __LINE__);
  return S_FALSE;
}

void UsbDataBase::NotifyEvent(DWORD code, DWORD value) {
  sinks_.ForEach([&](IUsbEventSink* s) { s->OnEvent(code, value); });
}

void UsbDataBase::NotifyFailure(HRESULT code) {
  failed_.store(true);
  sinks_.ForEach([&](IUsbEventSink* s) { s->OnFailure(code); });
}

// ---- input ----

namespace {
// Temporary streams and file streams keep their bytes in files, and a window keeps them in the
// stream it looks into: linking these holds no memory of the giver's.
// A memory stream is asked first: it reports interfaces it does not know.
bool LivesInFiles(IStream* chunk) {
  ComPtr<IUnknown> asked;
  if (chunk->QueryInterface(IMemoryStream::iid, asked.PutVoid()) == S_OK) return false;
  return chunk->QueryInterface(IID_TempFileBackedStream, asked.PutVoid()) == S_OK ||
         chunk->QueryInterface(IID_IPersistFile, asked.PutVoid()) == S_OK ||
         chunk->QueryInterface(IPartialStream::iid, asked.PutVoid()) == S_OK;
}
}  // namespace

HRESULT UsbDataBase::PutStream(IStream* chunk) {
  ComPtr<IUsbAtomList> atoms = Atoms();
  if (!atoms) return E_FAIL;
  // Chunks are linked in the order their copies were made.
  std::lock_guard putLock(putLock_);
  // A chunk in memory (a converter's block) is copied into the database's own file when it
  // can be, so the giver's memory is free for its next chunk; a chunk in files already, or one
  // that cannot be copied, is linked itself.
  ComPtr<IStream> copy;
  if (chunk && !LivesInFiles(chunk) && !spill_.Copy(chunk, &copy)) copy.Reset();
  const HRESULT hr = atoms->AppendChunk(copy ? copy.Get() : chunk);
  if (hr != S_OK && copy) spill_.TakeBack(copy.Get());
  if (hr == S_OK) {
    dataReceived_.store(true);
    if (ComPtr<IJobListController> jobs = Jobs()) jobs->Post(job_, 2);
    return S_OK;
  }
  if (hr == S_FALSE) return S_OK;  // the capture limit is reached: nothing appended
  NotifyFailure(kUsbFailure);
  return hr;
}

HRESULT UsbDataBase::StartInput() {
  ComPtr<IUsbAtomList> atoms = Atoms();
  if (!atoms) return E_FAIL;
  // After the chunks linked before.
  std::lock_guard putLock(putLock_);
  return atoms->StartInput();
}

HRESULT UsbDataBase::GetReceiveStatus() {
  // Busy while the raw bytes appended but not yet indexed reach 4 MiB.
  ComPtr<IUsbAtomList> atoms = Atoms();
  if (!atoms) return S_OK;
  ULONGLONG indexed = 0, length = 0;
  if (FAILED(atoms->GetIndexProgress(&indexed, &length)) || length < indexed) return S_OK;
  return length - indexed >= kReceiveBusyBytes ? kReceiveBusy : S_OK;
}

int UsbDataBase::RunJob() {
  if (ComPtr<IJobListController> jobs = Jobs()) jobs->Remove(idle_);
  if (failed_.load()) return -1;
  BOOL more = FALSE;
  const HRESULT r = ProcessInput(budget_.load(), &more);
  if (r == S_OK) {
    NotifyEvent(kUsbEventNewData, 0);
    return 0;
  }
  if (r == S_FALSE) {
    if (more) return 0;
    if (idleCheck_.load()) {
      if (ComPtr<IJobListController> jobs = Jobs()) {
        idle_->Arm(pelmor::win::GetTickCount(), kIdleCheckDelay);
        jobs->Post(idle_, 0);
      }
    }
    return -1;
  }
  failed_.store(true);
  return 0;
}

int UsbDataBase::RunIdleCheck() {
  ComPtr<IUsbAtomList> atoms = Atoms();
  if (!atoms) return -1;
  // Only bytes behind the indexed ones can be an incomplete tail. A log indexed to its end (one
  // opened from its cache) keeps its stored key, so the cache stays valid however the program
  // ends.
  ULONGLONG indexed = 0, length = 0;
  if (FAILED(atoms->GetIndexProgress(&indexed, &length)) || indexed >= length) return -1;
  ForgetStoredKey();  // trimming the tail changes the lists
  if (atoms->TrimIncompleteTail() == S_OK) NotifyEvent(kUsbEventNewData, 0);
  return -1;
}

HRESULT UsbDataBase::ProcessInput(ULONG budgetMs, BOOL* more) {
  if (more) *more = FALSE;
  ComPtr<IUsbAtomList> atoms = Atoms();
  if (!atoms) return S_FALSE;
  atoms->PullFromQueue();
  UsbAtomListStatus status{};
  HRESULT hr = atoms->GetStatus(&status);
  if (FAILED(hr)) return hr;
  if (status.caughtUp) return S_FALSE;
  const ULONG n0 = status.atomCount;

  pelmor::win::CriticalSectionLock dbLock(dbLock_);
  inStep_ = true;
  struct StepEnd {
    bool& inStep;
    ~StepEnd() { inStep = false; }
  } stepEnd{inStep_};
  ComPtr<IUsbPacketList> packets = Packets();
  ComPtr<IUsbEventList> events = Events();
  ComPtr<ITransactionList> transactions = Transactions();
  ComPtr<ISofInfo> sof = Sof();
  if (!packets) return S_FALSE;
  // Bytes beyond the indexed ones make the step change the lists (a look that finds no more
  // bytes changes nothing).
  ULONGLONG indexed = 0, length = 0;
  if (atoms->GetIndexProgress(&indexed, &length) != S_FALSE) ForgetStoredKey();
  hr = atoms->IndexStep(budgetMs);
  if (FAILED(hr)) return hr;
  if (more) *more = hr != S_OK;
  if (FAILED(hr = atoms->GetStatus(&status))) return hr;
  const ULONG n1 = status.atomCount;

  StepCounters c;
  if (FAILED(hr = packets->GetCount(&c.packets)) || FAILED(hr = events->GetCount(&c.events)) ||
      FAILED(hr = sof->GetCount(&c.sofItems)) || FAILED(hr = transactions->GetCount(&c.transactionItems)))
    return hr;
  if (n1 > n0) dataReceived_.store(true);
  items_->GetCount(&itemsListed_);
  noticeDue_ = false;
  return RouteAtoms(atoms.Get(), n0, n1, c);
}

HRESULT UsbDataBase::RouteAtoms(IUsbAtomList* atoms, ULONG n0, ULONG n1, StepCounters& c) {
  HRESULT hr = S_OK;
  for (ULONG i = n0; i < n1;) {
    // The raw records of the next atoms, read in one piece.
    const ULONG n = std::min(kAtomBatch, n1 - i);
    ComPtr<IStream> range;
    if (FAILED(hr = atoms->GetAtomRangeStream(i, n, &range))) return hr;
    STATSTG st{};
    if (FAILED(hr = range->Stat(&st, STATFLAG_NONAME))) return hr;
    if (st.cbSize.QuadPart > kAtomBatch * 4098ull) return E_FAIL;
    raw_.resize(static_cast<std::size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    if (!raw_.empty() && (FAILED(hr = range->Read(raw_.data(), static_cast<ULONG>(raw_.size()), &got)) ||
                          got != raw_.size()))
      return FAILED(hr) ? hr : STG_E_READFAULT;
    ULONG k = 0;
    std::size_t at = 0;
    while (k < n) {
      hr = RouteBatch(i, n, k, at, atoms, c);
      // The items go to their list after the batch (or after an event that asks for a notice),
      // outside the held locks.
      const HRESULT flushed = FlushItems();
      if (FAILED(hr)) return hr;
      if (FAILED(flushed)) return flushed;
    }
    i += n;
  }
  return S_OK;
}

HRESULT UsbDataBase::RouteBatch(ULONG first, ULONG n, ULONG& k, std::size_t& at, IUsbAtomList* atoms,
                                StepCounters& c) {
  // The transaction list's and the packet list's locks are held for the whole batch (in this
  // order; the item list's lock is not taken meanwhile), so the per-packet appends inside take
  // them again without waiting.
  auto* transactionList = dynamic_cast<TransactionList*>(transactions_.Get());
  auto* packetList = static_cast<UsbPacketList*>(packets_.Get());
  std::unique_lock<pelmor::win::CriticalSection> holdTransactions, holdPackets;
  if (transactionList) holdTransactions = std::unique_lock(transactionList->AppendLock());
  holdPackets = std::unique_lock(packetList->AppendLock());
  // The packet appends below go to the lists directly, without taking the held locks again.
  heldTransactions_ = transactionList;
  struct Unhold {
    TransactionList*& held;
    ~Unhold() { held = nullptr; }
  } unhold{heldTransactions_};
  // The routing below never resizes raw_.
  const BYTE* const raw = raw_.data();
  const std::size_t rawSize = raw_.size();
  while (k < n && !noticeDue_) {
    std::uint32_t length = 0, header = 0;
    if (!ParseAtomHeader(raw + at, rawSize - at, &length, &header) || at + length > rawSize) return STG_E_READFAULT;
    const BYTE* record = raw + at;
    at += length;
    const ULONG index = first + k++;
    if (length == header) continue;  // an empty atom
    HRESULT hr;
    if (record[0] & 0x80) {
      view_.Set(record, length, header);
      hr = RoutePacket(index, atoms, c);
    } else if (record[header] == kCodeStartTime || record[header] == kCodeEndTime) {
      // Held until the next packet or event, as RouteEvent does (the most frequent atoms).
      (record[header] == kCodeStartTime ? heldStart_ : heldEnd_) = index;
      continue;
    } else {
      hr = RouteEvent(index, record + header, length - header, c);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT UsbDataBase::AddNewTransactionItems(StepCounters& c) {
  ULONG count = 0;
  HRESULT hr = S_OK;
  if (heldTransactions_)
    count = heldTransactions_->CountHeld();
  else if (FAILED(hr = transactions_->GetCount(&count)))
    return hr;
  for (; c.transactionItems < count; ++c.transactionItems)
    if (FAILED(hr = QueueItem(kItemTransaction, c.transactionItems))) return hr;
  return S_OK;
}

HRESULT UsbDataBase::RoutePacket(ULONG atomIndex, IUsbAtomList* atoms, StepCounters& c) {
  // The object is checked after each use: when somebody kept it, it was dropped there.
  if (!packetObject_ && !CreateUsbPacket(&packetObject_)) return E_OUTOFMEMORY;
  const BYTE* payload = nullptr;
  ULONG length = 0;
  view_.GetPayload(&payload, &length);
  routed_.Set(packetObject_.Get(), c.packets, atomIndex, &view_, payload, length);
  IUsbPacket2* packet = &routed_;
  // The time events right before the packet's atom become part of the packet.
  ULONG first = atomIndex, flags = 0;
  if (first != 0 && heldEnd_ == first - 1) {
    flags |= kPacketHasEndTime;
    --first;
  }
  if (first != 0 && heldStart_ == first - 1) {
    flags |= kPacketHasStartTime;
    --first;
  }
  // Called only from RouteBatch, which holds the packet list's lock.
  HRESULT hr = static_cast<UsbPacketList*>(packets_.Get())->AddPacketEntryHeld(flags, first);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  const ULONG index = c.packets;
  const BYTE cls = routed_.Class();
  HRESULT result = S_OK;
  if (cls == kClassSof) {
    hr = transactions_->FlushPending();
    if (hr == S_OK) {
      if (FAILED(hr = AddNewTransactionItems(c))) return hr;
    } else if (hr != S_FALSE) {
      return hr;
    }
    WORD frame = 0;
    result = packet->GetFrameNumber(&frame);
    if (SUCCEEDED(result)) {
      BOOL extended = FALSE;
      if (FAILED(hr = sof_->AddSof(index, frame, packet->HasError() == S_FALSE ? TRUE : FALSE, &extended))) return hr;
      ULONG count = 0;
      if (FAILED(hr = sof_->GetCount(&count))) return hr;
      if (count > c.sofItems) {
        if (FAILED(hr = QueueItem(kItemSof, c.sofItems))) return hr;
        ++c.sofItems;
      }
    }
  } else {
    hr = heldTransactions_ ? heldTransactions_->AddPacketHeld(index, &routed_) : transactions_->AddPacket(index, packet);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    if (FAILED(hr = AddNewTransactionItems(c))) return hr;
  }
  // The object came from CreateUsbPacket: its count is read directly, without the increment
  // and decrement of the general check (two interlocked operations per packet).
  if (static_cast<UsbPacket2*>(packetObject_.Get())->RefCount() != 1) {
    // Somebody kept the packet: it gets an atom of its own, and the next packet a new object.
    ComPtr<IUsbAtom> own;
    if (SUCCEEDED(atoms->GetAtom(atomIndex, &own))) packetObject_->InitFromAtom(index, atomIndex, own.Get());
    packetObject_.Reset();
  }
  heldStart_ = heldEnd_ = kNoHeldAtom;
  ++c.packets;
  return result;
}

HRESULT UsbDataBase::MakeEvent(ULONG atomIndex, const BYTE* payload, ULONG length, ComPtr<IUsbEvent>& out) {
  ComPtr<IUsbEvent> e;
  if (!spareEvents_.empty()) {
    e = std::move(spareEvents_.back());
    spareEvents_.pop_back();
  }
  if (!e) {
    e.Reset();
    if (!CreateUsbEvent(&e)) return E_OUTOFMEMORY;
  }
  const HRESULT hr = e->Init(atomIndex, payload, length);
  if (FAILED(hr)) return hr;
  out = std::move(e);
  return S_OK;
}

HRESULT UsbDataBase::RouteEvent(ULONG atomIndex, const BYTE* payload, ULONG length, StepCounters& c) {
  const WORD code = payload[0];
  HRESULT hr;
  // Time events are held until the next packet or event.
  if (code == kCodeStartTime || code == kCodeEndTime) {
    (code == kCodeStartTime ? heldStart_ : heldEnd_) = atomIndex;
    return S_OK;
  }
  if (code == kCodeVbusSample) {
    ComPtr<IUsbEvent> e;
    BYTE value[4] = {};
    if (SUCCEEDED(MakeEvent(atomIndex, payload, length, e)) && SUCCEEDED(e->GetValue(kCodeVbusSample, value, 4)) &&
        vbus_)
      vbus_->Append(value);
  }
  heldStart_ = heldEnd_ = kNoHeldAtom;
  if ((hr = events_->AddEvent(atomIndex)) != S_OK) return FAILED(hr) ? hr : E_FAIL;
  // The listed event is this atom: its code and value are read from the record at hand rather
  // than from an atom fetched back from the list (the same bytes, without an atom object).
  const WORD storedCode = code;
  if (storedCode == kCodeTimeBase) {
    ComPtr<IUsbEvent> e;
    ULONG base = 0;
    if (FAILED(hr = MakeEvent(atomIndex, payload, length, e)) || FAILED(hr = e->GetValue(kCodeTimeBase, &base, 4))) {
      ReportInternalError("UsbDataBase", __LINE__);
      return hr;
    }
    Spare(e);
    sof_->SetTimeBase(base);
  } else if (storedCode >= 192 && storedCode <= 196) {
    sof_->ResetFrameTracking();
  }
  if ((hr = QueueItem(kItemEvent, c.events)) != S_OK) return FAILED(hr) ? hr : E_FAIL;
  ++c.events;
  if (storedCode == 216 || storedCode == 217 || storedCode == 197 || storedCode == 201) {
    sof_->BreakRun();
    if (itemNotice_.exchange(false)) {
      noticeDue_ = true;
      noticeCount_ = itemsListed_ + static_cast<ULONG>(itemKinds_.size());
    }
  }
  return S_OK;
}

// ---- the rest ----

HRESULT UsbDataBase::GetEventTime(ULONG atomIndex, ULONGLONG* time) {
  if (!time) return E_POINTER;
  ComPtr<IUsbAtom> atom;
  if (GetAtom(atomIndex, &atom) != S_OK || !atom) return S_FALSE;
  BYTE kind = 0;
  if (FAILED(atom->GetKind(&kind)) || kind != 2) return S_FALSE;
  const BYTE* payload = nullptr;
  ULONG length = 0;
  if (FAILED(atom->GetPayload(&payload, &length)) || length < 6) return S_FALSE;  // no 40-bit value
  ULONGLONG v = 0;
  for (int i = 5; i >= 1; --i) v = v << 8 | payload[i];
  *time = v;
  return S_OK;
}

HRESULT UsbDataBase::GetDeviceClassScanner(IUsbDeviceClassScanner2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(stateLock_);
  if (!scanner_) {
    const DeviceClassScannerMaker maker = g_scannerMaker.load();
    if (!maker) return E_NOTIMPL;
    const int serial = ++g_scannerSerial;
    IUsbDeviceClassScanner2* s = nullptr;
    if (!maker(this, serial, &s)) return E_OUTOFMEMORY;
    scanner_ = ComPtr<IUsbDeviceClassScanner2>::Attach(s);
  }
  *out = scanner_.Get();
  (*out)->AddRef();
  return S_OK;
}

void SetDeviceClassScannerMaker(DeviceClassScannerMaker maker) { g_scannerMaker.store(maker); }

namespace {
HRESULT CreateUsbDataBase(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* db = new (std::nothrow) UsbDataBase();
  if (!db) return E_OUTOFMEMORY;
  db->AddRef();
  const HRESULT hr = db->QueryInterface(iid, out);
  db->Release();
  return hr;
}
}  // namespace

HRESULT GetUsbDataBaseVBusList(IUsbDataBase* database, IVBusList** out) {
  if (!database || !out) return E_POINTER;
  ComPtr<IVBusList> list = static_cast<UsbDataBase*>(database)->VBus();
  *out = list.Detach();
  return S_OK;
}

void RegisterUsbDataBaseClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterUsbDbClasses();
    RegisterComponentClass(CLSID_UsbDataBase, &CreateUsbDataBase);
  });
}

}  // namespace UsbDB
