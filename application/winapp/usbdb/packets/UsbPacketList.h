// The packet list numbers the packets of a capture and maps each packet index to its atoms. Per
// packet it stores only two flags (a start-time and an end-time event precede the packet atom)
// and the index of the packet's first atom. Packet i lives in block i >> 13, entry i & 0x1FFF of
// a record set in the storage's "Index" and "Stream".
//
// Block record (little-endian u32 words):
//   index header: the first atom index of the block's first packet
//   body:         a run word, then (gap word, run word) pairs
//     run word: bits 31-30 the flags shared by the run, bits 29-0 the number of packets; the
//               packets of a run have consecutive atom groups (each 1 + flag bits long)
//     gap word: atoms between the expected index after the previous run and the next packet
//
// Saved snapshot ("PKLSS"): tag and zero byte, u32 packet count, the record set's snapshot.
#pragma once

#include <array>
#include <cstdint>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/records/ListCommon.h"

namespace UsbDB {

inline constexpr ULONG kPacketsPerBlock = 8192;

struct IUsbPacketCache : IUnknown {
  static constexpr IID iid = MakeGuid("96FF1E45-B1A3-4CB5-A249-DC2A7DEA7801");
  virtual HRESULT SetAtomList(IUsbAtomList* atomList) = 0;
  virtual ULONG GetCount() = 0;
  virtual HRESULT AppendPacket(ULONG flags, ULONG firstAtomIndex) = 0;
  virtual HRESULT GetPacketAtomIndex(ULONG i, ULONG* atomIndex) = 0;
  virtual HRESULT GetPacket(ULONG packetIndex, ULONG i, IUsbPacket2** out) = 0;
  virtual HRESULT GetPackets(ULONG firstPacketIndex, ULONG i, ULONG* n, IUsbPacket2** out) = 0;

 protected:
  ~IUsbPacketCache() = default;
};

class UsbPacketCache final : public RecordBlockBase {
 public:
  UsbPacketCache() : cachePart_(this) {}
  void OnRent() override;
  void OnReturn() override;

 protected:
  IUnknown* UsePart(REFIID iid) override { return iid == IUsbPacketCache::iid ? &cachePart_ : nullptr; }
  const char* ReportSource() const override { return "PacketList.cpp"; }
  ULONG HeaderSize() override { return 4; }
  HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override;
  HRESULT SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override;
  bool IsOpenBlock() override { return modified_ || count_ < kPacketsPerBlock; }

 private:
  struct Entry {
    ULONG flags;
    ULONG firstAtom;
  };
  class X_Cache final : public BlockPart<UsbPacketCache, IUsbPacketCache> {
   public:
    using BlockPart::BlockPart;
    HRESULT SetAtomList(IUsbAtomList* atomList) override {
      if (o_->atomList_.Get() != atomList) o_->atomList_ = atomList;
      return S_OK;
    }
    ULONG GetCount() override { return o_->count_; }
    HRESULT AppendPacket(ULONG flags, ULONG firstAtomIndex) override;
    HRESULT GetPacketAtomIndex(ULONG i, ULONG* atomIndex) override;
    HRESULT GetPacket(ULONG packetIndex, ULONG i, IUsbPacket2** out) override;
    HRESULT GetPackets(ULONG firstPacketIndex, ULONG i, ULONG* n, IUsbPacket2** out) override;
  };
  HRESULT MakePacket(ULONG packetIndex, ULONG i, IUsbPacket2** out);

  X_Cache cachePart_;
  ULONG count_ = 0;
  ULONG nextAtom_ = 0;
  bool modified_ = false;
  ComPtr<IUsbAtomList> atomList_;
  std::array<Entry, kPacketsPerBlock> entries_{};
  std::array<ComPtr<IUsbPacket2>, kPacketsPerBlock> packets_{};  // the last object handed out per entry
};

struct IUsbPacketList : IUnknown {
  static constexpr IID iid = MakeGuid("D1FD7FDC-7758-4728-9C7D-A93F5D7ED38D");
  virtual HRESULT Open(IStorage* storage, IUsbAtomList* atomList, IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL attach) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT AddPacket(IUsbEvent* start, IUsbPacket2* packet, IUsbEvent* end) = 0;
  virtual HRESULT GetPacket(ULONG index, IUsbPacket2** out) = 0;
  virtual HRESULT GetPackets(ULONG first, ULONG* n, IUsbPacket2** out) = 0;
  virtual HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) = 0;
  virtual HRESULT RestoreStorage(IBackupStorages* backup) = 0;

 protected:
  ~IUsbPacketList() = default;
};

class UsbPacketList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbPacketList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbPacketList, IUsbPacketList, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT Open(IStorage* storage, IUsbAtomList* atomList, IUsbDBSnapshot* snapshot) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL attach) override;
  HRESULT GetCount(ULONG* count) override;
  HRESULT AddPacket(IUsbEvent* start, IUsbPacket2* packet, IUsbEvent* end) override;
  HRESULT GetPacket(ULONG index, IUsbPacket2** out) override;
  HRESULT GetPackets(ULONG first, ULONG* n, IUsbPacket2** out) override;
  HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) override;
  HRESULT RestoreStorage(IBackupStorages* backup) override;

  // Adds a packet by its first atom index and flags (the job's path when it has no objects).
  HRESULT AddPacketEntry(ULONG flags, ULONG firstAtomIndex);
  // The same for a writer that holds AppendLock().
  HRESULT AddPacketEntryHeld(ULONG flags, ULONG firstAtomIndex);
  // The list's lock, for a writer that appends many packets in a row: held around them, each
  // append takes it again without waiting, and readers see the whole run at once.
  pelmor::win::CriticalSection& AppendLock() { return core_.lock; }

 protected:
  UsbPacketList() = default;
  ~UsbPacketList() { Close(); }

 private:
  RecordListCore core_;
  ULONG count_ = 0;
  ComPtr<IUsbAtomList> atomList_;
};

class UsbPacketListSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbPacketListSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG count = 0;
  ComPtr<IUsbDBSnapshot> records;

 protected:
  UsbPacketListSnapshot() = default;
  ~UsbPacketListSnapshot() = default;
};

}  // namespace UsbDB
