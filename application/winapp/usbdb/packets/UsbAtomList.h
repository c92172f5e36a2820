// The atom list: the capture's raw record stream kept exactly as received, indexed in blocks
// of 4096 atoms. Received chunks become read-only segments of a chained stream (the atom
// stream); the index is a record set whose data stream is the atom stream itself and whose
// index stream is "Index" in the list's storage, so block k's record is exactly the bytes of
// its atoms where they already lie. Atom i lives in block i >> 12, entry i & 0xFFF.
//
// Saved snapshot ("ATLSS"), little-endian:
//   0   6   "ATLSS" and a zero byte
//   6   u32 atom count
//   10  4   padding (ignored when read)
//   14  u64 stream length
//   22  u64 indexed position
//   30  ... the record set's snapshot ("VLRSS")
#pragma once

#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "application/winapp/usbdb/records/PacketStreamQueue.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

namespace UsbDB {

class UsbAtomList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbAtomList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbAtomList, IUsbAtomList, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT Open(IStorage* storage, IStream* data, IUsbDBSnapshot* snapshot) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL attach) override;
  HRESULT GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) override;
  HRESULT SetByteLimit(ULONGLONG limit, INotifyLimitation* notifier) override;
  bool IsStoppedAtLimit() override;
  bool SetStreamQueue(IPacketStreamQueue* queue) override;
  bool PullFromQueue() override;
  HRESULT AppendChunk(IStream* chunk) override;
  HRESULT StartInput() override;
  HRESULT GetStatus(UsbAtomListStatus* status) override;
  HRESULT IndexStep(ULONG budgetMs) override;
  HRESULT TrimIncompleteTail() override;
  HRESULT GetAtom(ULONG index, IUsbAtom** out) override;
  HRESULT GetAtoms(ULONG first, ULONG* n, IUsbAtom** out) override;
  HRESULT GetPayloads(ULONG first, ULONG* n, AtomPayload* out) override;
  HRESULT GetAtomRangeStream(ULONG first, ULONG n, IStream** out) override;
  HRESULT MarkNewData() override;
  HRESULT GetStreams(IStream** data, IStream** index) override;
  HRESULT DetachDataStream(IStream** out) override;
  HRESULT AttachDataStream(IStream* stream) override;
  HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) override;
  HRESULT RestoreStorage(IBackupStorages* backup) override;

  enum State : ULONG { kRunning = 0, kFailed = 1, kStopped = 2 };
  ULONG StateForTest() const { return state_; }

 protected:
  UsbAtomList() : sinkPart_(this) {}
  // Closes a list its owner left open (its blocks hold the record set).
  ~UsbAtomList() { Close(); }

 private:
  // The record set's sink, and the list's own notices; its count is not kept.
  class X_Sink final : public IUsbEventSink {
   public:
    explicit X_Sink(UsbAtomList* o) : o_(o) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOTIMPL;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void OnEvent(DWORD code, DWORD value) override { o_->OnListEvent(code, value); }
    void OnFailure(HRESULT code) override { o_->OnListFailure(code); }

   private:
    UsbAtomList* o_;
  };

  // The list lock, waiting while the atom stream is detached by another thread.
  class Lock {
   public:
    explicit Lock(UsbAtomList* list);
    ~Lock() { list_->lock_.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    UsbAtomList* list_;
  };

  void OnListEvent(DWORD code, DWORD value);
  void OnListFailure(HRESULT code);
  HRESULT GetBlock(ULONG block, IUsbAtomCache** out);
  // Atoms first, first + 1, ... (at most *n) block by block under one lock: `read(block, slot,
  // &m, done)` reads m atoms of one block into the caller's place `done` of its output.
  template <class Read>
  HRESULT ReadRun(ULONG first, ULONG* n, Read read);
  HRESULT PositionOf(ULONG index, ULONGLONG* position);
  // Cuts the atom the stream ends inside (its input stopped in the middle of a record), found by
  // walking the atoms from the indexed position; true when one was cut. Called under the lock.
  bool CutOpenAtom();
  // Before the first bytes of a capture's queue are appended: they go behind the last whole atom.
  void StartNewInput();

  X_Sink sinkPart_;
  pelmor::win::CriticalSection lock_;
  std::condition_variable_any attached_;  // signalled when a detached stream comes back
  bool detached_ = false;
  std::thread::id detachedBy_;
  ComPtr<IChainedStream> detachedStream_;  // the stream handed out, until one is attached

  bool caughtUp_ = true;
  bool stoppedAtLimit_ = false;
  // The bytes at the stream's end came from an input that has ended (a capture's queue, the log
  // the list was opened on): what the next capture's queue brings starts behind the last whole
  // atom. (Chunks handed in go on where the stream ends: they may carry an atom on.)
  bool inputEnded_ = false;
  // The limit at which the list last stopped (0: none): a capture whose limit is no higher finds
  // the log full at once.
  ULONGLONG fullAt_ = 0;
  // Where atoms that the stream ended inside were cut, in the order cut: a snapshot taken before
  // a cut gives back the stream at most up to it, the bytes behind it being others now.
  std::vector<ULONGLONG> cuts_;
  ULONG state_ = kRunning;
  ULONG count_ = 0;
  ULONGLONG length_ = 0;
  ULONGLONG limit_ = ~0ull;
  ULONGLONG indexed_ = 0;
  ComPtr<IStorage> storage_;
  ComPtr<IChainedStream> stream_;
  ComPtr<IVarLenRecordSet> records_;
  ComPtr<IPacketStreamQueue> queue_;
  ComPtr<INotifyLimitation> notifier_;
  SinkList<IUsbEventSink> sink_;  // the owner's: one at most
  ComPtr<IUsbDBSnapshot> snapshot_;
  std::vector<BYTE> readBuffer_;
};

class UsbAtomListSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbAtomListSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG atomCount = 0;
  ULONGLONG streamLength = 0;
  ULONGLONG indexedPosition = 0;
  ComPtr<IUsbDBSnapshot> records;
  // The number of cuts the list had made when it took the snapshot (not saved).
  std::size_t cutsBefore = 0;

 protected:
  UsbAtomListSnapshot() = default;
  ~UsbAtomListSnapshot() = default;
};

}  // namespace UsbDB
