// Interfaces shared by the lists of the packet database: event sinks, snapshots, the
// variable-length record set and its blocks, and the atom list with its blocks and atoms.
#pragma once

#include <cstdint>
#include <memory>

#include "application/winapp/foundation/CacheManager.h"
#include "platform/com/objidl.h"
#include "plugins/shared/sdk/PacketConverter.h"

struct IChainedStream;
struct IPacketStreamQueue;
struct INotifyLimitation;

namespace UsbDB {
struct IUsbEvent;
struct IUsbPacket2;
}  // namespace UsbDB

// Notices of a list or database to its owner: the one sink interface that plug-ins use too.
using pelmor::sdk::IUsbEventSink;

inline constexpr DWORD kUsbEventNewData = 0;
inline constexpr DWORD kUsbEventLimitReached = 1;
inline constexpr DWORD kUsbEventInputStopped = 2;
inline constexpr HRESULT kUsbFailureMediumFull = static_cast<HRESULT>(0x80000000u);
inline constexpr HRESULT kUsbFailure = static_cast<HRESULT>(0x80000001u);
// A stored block whose bytes do not match the digest its index entry keeps: the index (or the
// data under it) is not the one that was written.
inline constexpr HRESULT kUsbFailureMismatch = static_cast<HRESULT>(0x80000002u);

// An immutable copy of one layer's state. Saved form: a tag of five capital letters and a zero
// byte, the layer's fixed fields (little-endian), then the nested snapshots in a fixed order.
struct IUsbDBSnapshot : IUnknown {
  static constexpr IID iid = MakeGuid("2AF3814D-6E16-473D-A877-062348BC2FB6");
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream) = 0;

 protected:
  ~IUsbDBSnapshot() = default;
};

// What a layer used before a storage switch: a storage and two streams (any may be none).
struct IBackupStorages : IUnknown {
  static constexpr IID iid = MakeGuid("7C2E4A91-3D58-4B0F-A6E2-85F1C9D07B34");
  virtual HRESULT GetAll(IStorage** storage, IStream** first, IStream** second) = 0;

 protected:
  ~IBackupStorages() = default;
};

// A record set's block as an item of its cache manager.
struct ICacheEntry : ICacheItem {
  static constexpr IID iid = MakeGuid("E3A4C9F8-8163-4290-B9E1-B74F91E9593A");

 protected:
  ~ICacheEntry() = default;
};

struct IVarLenRecord;

// The record set as the owner of its blocks.
struct IVarLenRecordSetSink : IUnknown {
  static constexpr IID iid = MakeGuid("E61F0B3C-52A7-4C89-9D14-7B3A6E2F8C05");
  // No client holds the block any more.
  virtual HRESULT OnRecordReleased(IVarLenRecord* record) = 0;

 protected:
  ~IVarLenRecordSetSink() = default;
};

// What a record set requires of its block class.
struct IVarLenRecord : IUnknown {
  static constexpr IID iid = MakeGuid("69BC037F-5F3D-40A4-A1B8-C0ECC670A9B4");
  virtual HRESULT SetRecordInfo(ULONG key, IVarLenRecordSetSink* owner) = 0;
  virtual ULONG GetKey() = 0;
  // Bytes of header the block keeps in its index entry; the same for every block of a class.
  virtual ULONG GetHeaderSize() = 0;
  // Reads exactly `size` bytes from the stream's position and rebuilds the block.
  virtual HRESULT Load(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) = 0;
  // S_FALSE when there is nothing to write; S_OK after writing the block at the stream's
  // position (never more than maxSize bytes), filling the header and reporting the byte count.
  virtual HRESULT Save(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) = 0;
  // Nonzero while the block may still change.
  virtual BOOL IsOpen() = 0;

 protected:
  ~IVarLenRecord() = default;
};

// A numbered sequence of records of any size in a data stream and a fixed-entry index stream.
struct IVarLenRecordSet : IUnknown {
  static constexpr IID iid = MakeGuid("9ECD60AA-5BE9-4BA2-A964-9CFB68471C46");
  virtual HRESULT Open(IStream* data, IStream* index, IClassFactory* factory, IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetSink(IUsbEventSink* sink, BOOL enable) = 0;
  virtual HRESULT SetCacheLimit(ULONG blocks) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Reserved(void* ignored) = 0;
  virtual ULONG GetCount() = 0;
  virtual HRESULT GetRecord(ULONG key, REFIID iid, void** out) = 0;
  virtual HRESULT AppendRecord(ULONG* key, REFIID iid, void** out) = 0;
  virtual HRESULT GetStreams(IStream** data, IStream** index) = 0;
  virtual HRESULT BeginBackup(IStream* newData, IStream* newIndex, IBackupStorages** out) = 0;
  virtual HRESULT EndBackup(IBackupStorages* backup) = 0;
  virtual HRESULT DetachDataStream(IStream** out) = 0;
  virtual HRESULT SetDataStream(IStream* data) = 0;

 protected:
  ~IVarLenRecordSet() = default;
};

namespace UsbDB {

// A growable byte buffer shared by an atom block and the atoms it hands out.
struct IUsbAtomDataBlock : IUnknown {
  static constexpr IID iid = MakeGuid("6E2FCFF3-4EBF-4F91-8CED-9C05D69D19E0");
  virtual HRESULT Append(const BYTE* bytes, ULONG n) = 0;
  virtual HRESULT Reserve(ULONG wanted, BOOL keep) = 0;
  // Stores the buffer pointer and returns the size.
  virtual ULONG GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT SetSize(ULONG n) = 0;
  virtual ULONG GetSize() = 0;
  // The buffer as its atoms keep it: growth moves the block to a new buffer while the indexing
  // thread appends, and an atom handed out before reads on in the old one, which lives as long
  // as the atom.
  virtual std::shared_ptr<const BYTE[]> ShareBuffer() = 0;

 protected:
  ~IUsbAtomDataBlock() = default;
};

// The payload of one atom without an atom object: readable while `buffer` is held.
struct AtomPayload {
  std::shared_ptr<const BYTE[]> buffer;
  const BYTE* payload = nullptr;
  ULONG length = 0;
};

// A view of one atom.
struct IUsbAtom : IUnknown {
  static constexpr IID iid = MakeGuid("FADE9B9E-F51F-4C9E-A264-AD7872CFA669");
  virtual HRESULT Unused() = 0;
  virtual HRESULT Init(IUsbAtomDataBlock* block, ULONG offset, ULONG* atomLength) = 0;
  virtual HRESULT GetRecord(const BYTE** record, ULONG* length) = 0;
  virtual HRESULT GetPayload(const BYTE** payload, ULONG* length) = 0;
  virtual HRESULT GetKind(BYTE* kind) = 0;
  virtual HRESULT CreateEvent(ULONG atomIndex, IUsbEvent** out) = 0;
  virtual HRESULT CreatePacket(ULONG atomIndex, ULONG packetIndex, IUsbPacket2** out) = 0;

 protected:
  ~IUsbAtom() = default;
};

// One block of up to 4096 consecutive atoms.
struct IUsbAtomCache : IUnknown {
  static constexpr IID iid = MakeGuid("32019133-A8C1-42CE-BCB7-F564281652D0");
  virtual HRESULT InitNew() = 0;
  virtual ULONG GetCount() = 0;
  virtual HRESULT AppendAtom(IUsbAtom* atom, BOOL bytesNotInStream) = 0;
  // 1 when the bytes hold no complete atom (nothing changes); 0 with the atom's length.
  virtual HRESULT AppendRaw(const BYTE* bytes, ULONG available, ULONG* atomLength, BOOL bytesNotInStream) = 0;
  // The complete atoms at the start of bytes, at most maxAtoms, as AppendRaw appends them one
  // by one: 1 when the first is incomplete (nothing changes); 0 with their count and length.
  virtual HRESULT AppendRawRun(const BYTE* bytes, ULONG available, ULONG maxAtoms, ULONG* atoms, ULONG* length,
                               BOOL bytesNotInStream) = 0;
  virtual HRESULT GetAtom(ULONG i, IUsbAtom** out) = 0;
  virtual HRESULT GetAtoms(ULONG i, ULONG* n, IUsbAtom** out) = 0;
  // The payloads of atoms i, i + 1, ... (at most *n; *n tells how many were read).
  virtual HRESULT GetPayloads(ULONG i, ULONG* n, AtomPayload* out) = 0;
  // Position of atom i (i = count: the end of the block) in the record set's data stream.
  virtual HRESULT GetStreamPosition(ULONG i, ULONGLONG* position) = 0;

 protected:
  ~IUsbAtomCache() = default;
};

inline constexpr ULONG kAtomsPerBlock = 4096;

struct UsbAtomListStatus {
  ULONG atomCount;
  BYTE caughtUp;
  ULONGLONG unaccountedBytes;  // atom-stream size minus the stream length
};

// The capture's atom stream, indexed in blocks of 4096 atoms.
struct IUsbAtomList : IUnknown {
  static constexpr IID iid = MakeGuid("786C1A9F-5564-4A2E-B125-62CFBEA46700");
  virtual HRESULT Open(IStorage* storage, IStream* data, IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL attach) = 0;
  virtual HRESULT GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) = 0;
  virtual HRESULT SetByteLimit(ULONGLONG limit, INotifyLimitation* notifier) = 0;
  virtual bool IsStoppedAtLimit() = 0;
  virtual bool SetStreamQueue(IPacketStreamQueue* queue) = 0;
  virtual bool PullFromQueue() = 0;
  virtual HRESULT AppendChunk(IStream* chunk) = 0;
  // The chunks appended from now on are a new input: they start behind the last whole atom (the
  // atom the stream ends inside is cut now), each one after the first going on where the one
  // before it ended. S_OK when an atom was cut, S_FALSE when the stream ends with a whole one.
  virtual HRESULT StartInput() = 0;
  virtual HRESULT GetStatus(UsbAtomListStatus* status) = 0;
  virtual HRESULT IndexStep(ULONG budgetMs) = 0;
  virtual HRESULT TrimIncompleteTail() = 0;
  virtual HRESULT GetAtom(ULONG index, IUsbAtom** out) = 0;
  virtual HRESULT GetAtoms(ULONG first, ULONG* n, IUsbAtom** out) = 0;
  // GetAtoms for a reader that wants only the bytes: no atom object is made.
  virtual HRESULT GetPayloads(ULONG first, ULONG* n, AtomPayload* out) = 0;
  virtual HRESULT GetAtomRangeStream(ULONG first, ULONG n, IStream** out) = 0;
  virtual HRESULT MarkNewData() = 0;
  virtual HRESULT GetStreams(IStream** data, IStream** index) = 0;
  virtual HRESULT DetachDataStream(IStream** out) = 0;
  virtual HRESULT AttachDataStream(IStream* stream) = 0;
  virtual HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) = 0;
  virtual HRESULT RestoreStorage(IBackupStorages* backup) = 0;

 protected:
  ~IUsbAtomList() = default;
};

}  // namespace UsbDB
