// The transaction list: owns the transaction builder, keeps every record it produces in a
// record set of 4096-record blocks (storage "Index" and "Stream") and hands transactions out by
// index. Transaction i lives in block i / 4096, slot i mod 4096.
//
// Saved snapshot ("TRSSS"), little-endian:
//   0   6   "TRSSS" and a zero byte
//   6   u32 transaction count
//   10  36  the builder's state, padding included
//   46  ... the record set's snapshot
#pragma once

#include <atomic>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/usbdb/transactions/TransactionBuilder.h"

namespace UsbDB {

struct ITransactionList : IUnknown {
  static constexpr IID iid = MakeGuid("A4E60345-5199-4126-BA4A-5D64ABA5C54C");
  virtual HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbPacketList* packetList) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT AddPacket(ULONG packetIndex, IUsbPacket2* packet) = 0;
  virtual HRESULT FlushPending() = 0;
  virtual HRESULT GetTransaction(ULONG index, IUsbTransaction** out) = 0;
  virtual HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) = 0;
  virtual HRESULT RestoreStorage(IBackupStorages* backup) = 0;

 protected:
  ~ITransactionList() = default;
};

class TransactionList : public RCObjectRootEx<RCObjectMultiThreadModel>,
                        public ITransactionList,
                        private ITransactionRecordWriter {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TransactionList, ITransactionList, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbPacketList* packetList) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) override;
  HRESULT GetCount(ULONG* count) override;
  HRESULT AddPacket(ULONG packetIndex, IUsbPacket2* packet) override;
  HRESULT FlushPending() override;
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override;
  HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) override;
  HRESULT RestoreStorage(IBackupStorages* backup) override;

  // The record at an index without making an object.
  HRESULT GetRecord(ULONG index, TransactionRecord* record);
  // Records first, first + 1, ... (at most count) under one lock, only of transactions that no
  // packet changes any more: every one but the last, which waits for its handshake or its
  // neighbour. *got tells how many were read (0 from there on).
  HRESULT GetSettledRecords(ULONG first, ULONG count, TransactionRecord* records, ULONG* got);
  // AddPacket for a writer that holds AppendLock().
  HRESULT AddPacketHeld(ULONG packetIndex, IUsbPacket2* packet);
  HRESULT AddPacketHeld(ULONG packetIndex, RoutedPacket* packet);
  // GetCount for a writer that holds AppendLock().
  ULONG CountHeld() const { return count_.load(std::memory_order_relaxed); }
  // The list's lock, for a writer that adds many packets in a row (see UsbPacketList).
  pelmor::win::CriticalSection& AppendLock() { return core_.lock; }

 protected:
  TransactionList() = default;
  ~TransactionList() { Close(); }

 private:
  HRESULT WriteRecord(const TransactionRecord& record, bool append) override;

  RecordListCore core_;
  // Changed under the list's lock after the record is in place; GetCount reads it without the
  // lock (the job asks after every packet).
  std::atomic<ULONG> count_{0};
  TransactionBuilder builder_{};
  ComPtr<IUsbPacketList> packetList_;
};

class TransactionListSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TransactionListSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG count = 0;
  TransactionBuilder builder{};
  ComPtr<IUsbDBSnapshot> records;

 protected:
  TransactionListSnapshot() = default;
  ~TransactionListSnapshot() = default;
};

}  // namespace UsbDB
