// Variable-length record sets: a numbered sequence of records of any byte size kept in two
// streams. The data stream holds the records' bytes back to back in key order; the index stream
// holds one entry of 20 + H bytes per record:
//   offset 0  u64  offset of the record's bytes in the data stream
//   offset 8  u32  byte size of the record
//   offset 12 u64  digest: XXH3-64 of (XXH3-64 of the record's bytes, as u64) and the header
//   offset 20 H    the record's header, written and read by the block class
// A record is loaded only when the bytes its block reads and its header give the digest again;
// otherwise the set fails with kUsbFailureMismatch.
// Record 0 starts at offset 0 and record k at offset(k - 1) + size(k - 1); records never move.
//
// Blocks are kept in a most-recently-used cache and written behind, in key order, when their
// last user lets them go. A block that leaves the cache while a client still holds it stays
// known to the set, so that every request for its key answers that one instance until it is
// written. The set describes its state in a snapshot ("VLRSS"):
//   0   6       "VLRSS" and a zero byte
//   6   u64     data stream size
//   14  u64     index stream size
//   22  u32     record count
//   26  u32     written count
//   30  u32     H
//   34  u32     reserved
//   38  20 + H  last index entry          (only when the record count is not 0)
//   58+H n      last record's bytes       (n = the size in that entry)
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "application/winapp/foundation/CacheManager.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

// The largest header a block class may keep in the index.
inline constexpr ULONG kMaxRecordHeader = 1024;
// Out-of-order releases parked before the set forces the next block in key order out.
inline constexpr std::size_t kMaxPendingBlocks = 20;

class VarLenRecordSet : public RCObjectRootEx<RCObjectMultiThreadModel>, public IVarLenRecordSet {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<VarLenRecordSet, IVarLenRecordSet, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Open(IStream* data, IStream* index, IClassFactory* factory, IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetSink(IUsbEventSink* sink, BOOL enable) override;
  HRESULT SetCacheLimit(ULONG blocks) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Reserved(void* ignored) override;
  ULONG GetCount() override { return recordCount_; }
  HRESULT GetRecord(ULONG key, REFIID iid, void** out) override;
  HRESULT AppendRecord(ULONG* key, REFIID iid, void** out) override;
  HRESULT GetStreams(IStream** data, IStream** index) override;
  HRESULT BeginBackup(IStream* newData, IStream* newIndex, IBackupStorages** out) override;
  HRESULT EndBackup(IBackupStorages* backup) override;
  HRESULT DetachDataStream(IStream** out) override;
  HRESULT SetDataStream(IStream* data) override;

  // The write-behind: no client holds the block any more.
  HRESULT OnRecordReleased(IVarLenRecord* record);

  ULONG WrittenCount() const { return writtenCount_; }
  std::size_t PendingCount() const { return pending_.size(); }

 protected:
  VarLenRecordSet() : sinkPart_(this), noticePart_(this) {}
  ~VarLenRecordSet();

 private:
  // The owner part handed to every block; its count is the set's, so blocks keep the set alive.
  class X_Sink final : public IVarLenRecordSetSink {
   public:
    explicit X_Sink(VarLenRecordSet* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT OnRecordReleased(IVarLenRecord* record) override { return owner_->OnRecordReleased(record); }

   private:
    VarLenRecordSet* owner_;
  };

  // The cache manager's notices: a block that falls out of the cache is kept findable (its users
  // may still hold it). Not counted: the set owns the cache manager that holds this part.
  class X_CacheNotices final : public ICacheSink {
   public:
    explicit X_CacheNotices(VarLenRecordSet* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Added(ICacheItem*) override { return S_OK; }
    HRESULT Used(ICacheItem*) override { return S_OK; }
    HRESULT Evicted(ICacheItem* item) override;

   private:
    VarLenRecordSet* owner_;
  };

  // Holds the set's lock for one call: blocks are let go on any thread (the last user of a block
  // may be a reader on the UI thread) while the job appends and flushes.
  class CallGuard;

  HRESULT WriteBehind(IVarLenRecord* record);

  // Writes the parked blocks that are next in key order.

  HRESULT WritePendingInOrder();
  void WriteReleased();
  // A block the set still holds outside its parked ones (in the cache or out of it but in use).
  ComPtr<IVarLenRecord> HeldBlock(ULONG key);
  // Puts a block found outside the cache back into it and hands it out as iid.
  HRESULT TakeUp(IVarLenRecord* block, REFIID iid, void** out);
  HRESULT WriteBlock(IVarLenRecord* block);
  HRESULT ReadEntry(ULONG key, std::uint64_t* offset, ULONG* size, std::uint64_t* digest = nullptr);
  // The digest of `size` data bytes at `offset`, read from the data stream.
  HRESULT DigestOfData(std::uint64_t offset, ULONG size, std::uint64_t* digest);
  HRESULT ApplySnapshot(class VarLenRecordSetSnapshot* snapshot);
  void Fail(HRESULT code);
  void DropPending();

  X_Sink sinkPart_;
  X_CacheNotices noticePart_;
  pelmor::win::CriticalSection cs_;
  int callDepth_ = 0;                   // nested calls holding cs_
  std::vector<HRESULT> failureNotices_;  // given to the sink when the outermost call leaves
  bool clearing_ = false;
  unsigned long failures_ = 0;  // failure notices given, to tell a flush that lost a block
  bool flushing_ = false;        // inside Flush: a full medium is its answer, not a notice
  bool flushFoundFull_ = false;
  ULONG recordCount_ = 0;
  ULONG writtenCount_ = 0;
  ULONG headerSize_ = 0;
  std::vector<BYTE> header_;
  ComPtr<IStream> data_;
  ComPtr<IStream> index_;
  ComPtr<IClassFactory> factory_;
  ComPtr<ICacheManager> cache_;
  std::multimap<ULONG, ComPtr<IVarLenRecord>> pending_;  // by key; equal keys in arrival order
  // Blocks out of the cache that are not parked: still in use, or let go during a call of the set
  // and waiting in released_.
  std::map<ULONG, ComPtr<IVarLenRecord>> loose_;
  // Blocks whose last user let go inside a call of the set (a block the cache dropped to take
  // another): written behind when the outermost call leaves, so no call is cut into by a write
  // that changes the parked blocks or the one it is handing out.
  std::deque<ComPtr<IVarLenRecord>> released_;
  SinkList<IUsbEventSink> sink_;  // the owner's: one at most
  ComPtr<IUsbDBSnapshot> snapshot_;
};

// The saved state of a record set.
class VarLenRecordSetSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<VarLenRecordSetSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  std::uint64_t dataSize = 0;
  std::uint64_t indexSize = 0;
  ULONG recordCount = 0;
  ULONG writtenCount = 0;
  ULONG headerSize = 0;
  ULONG reserved = 0;
  std::vector<BYTE> lastEntry;   // 12 + H bytes
  std::vector<BYTE> lastRecord;  // the size in lastEntry

 protected:
  VarLenRecordSetSnapshot() = default;
  ~VarLenRecordSetSnapshot() = default;
};

// The holder of what a layer used before a storage switch.
class BackupStorages : public RCObjectRootEx<RCObjectMultiThreadModel>, public IBackupStorages {
 public:
  // Not supported: reported as an internal error, E_NOTIMPL.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT GetAll(IStorage** storage, IStream** first, IStream** second) override;

  ComPtr<IStorage> storage;
  ComPtr<IStream> first;
  ComPtr<IStream> second;
};

bool CreateBackupStorages(IStorage* storage, IStream* first, IStream* second, IBackupStorages** out);

// Little-endian helpers shared by the snapshot readers and writers of the database's layers.
namespace UsbDB {
// Writes all bytes or answers STG_E_WRITEFAULT.
HRESULT WriteAll(IStream* stream, const void* bytes, ULONG n);
// Reads all bytes or answers STG_E_READFAULT (a failing read gives its own code when asked).
HRESULT ReadAll(IStream* stream, void* bytes, ULONG n);
HRESULT SeekTo(IStream* stream, std::uint64_t position);
// Seeks to a position taken from a file: STG_E_READFAULT when the stream cannot stand there
// (streams clamp a seek to their ends, and a corrupt offset would read or write other bytes).
HRESULT SeekInside(IStream* stream, std::uint64_t position);
HRESULT StreamSize(IStream* stream, std::uint64_t* size);
HRESULT SetStreamSize(IStream* stream, std::uint64_t size);
// Reads a six-byte snapshot tag: a read failure as it is, anything else than the tag and its
// zero byte STG_E_INVALIDHEADER.
HRESULT ReadSnapshotTag(IStream* stream, const char (&tag)[6]);

// Registers the classes of this library with the component table (once; later calls do nothing).
void RegisterUsbDbClasses();
}  // namespace UsbDB
