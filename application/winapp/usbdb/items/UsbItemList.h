// The item list: everything a log view can show, in the order the database produced it. An item
// is a kind (0 transaction, 1 SOF run, 2 bus event) and the index of the thing in its own list;
// the items of one kind carry consecutive values. Item i lives in block i / 8192, slot i mod 8192.
//
// Block header (16 bytes): u32 item count, then the value of the block's first item of kind 0, 1
// and 2 (undefined for a kind the block does not hold). Block bytes: (count + 3) / 4 bytes, two
// bits per item, the first item of a byte in its lowest bits; the n-th item of kind k has the
// value first_k + n.
//
// Saved snapshot ("ITMSS"): tag and zero byte, u32 all items, u32 bus-event items, u32
// transaction items, u32 SOF items, then the record set's snapshot.
#pragma once

#include <array>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/items/ViewFilterSettings.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"

namespace UsbDB {

enum ItemKind : ULONG { kItemTransaction = 0, kItemSof = 1, kItemEvent = 2 };
inline constexpr ULONG kItemsPerBlock = 8192;
inline constexpr ULONG kItemHeaderSize = 16;

struct IUsbItemBlockCache : IUnknown {
  static constexpr IID iid = MakeGuid("C96C7862-47E7-42CD-AC7D-D2633FC8E775");
  virtual ULONG GetCount() = 0;
  virtual HRESULT Push(ULONG kind, ULONG value) = 0;
  virtual HRESULT GetAt(ULONG slot, ULONG* kind, ULONG* value) = 0;

 protected:
  ~IUsbItemBlockCache() = default;
};

class UsbItemBlockCache final : public RecordBlockBase {
 public:
  UsbItemBlockCache() : cachePart_(this) {}
  void OnRent() override {
    count_ = 0;
    modified_ = false;
  }
  void OnReturn() override {
    count_ = 0;
    RecordBlockBase::OnReturn();
  }

 protected:
  IUnknown* UsePart(REFIID iid) override { return iid == IUsbItemBlockCache::iid ? &cachePart_ : nullptr; }
  const char* ReportSource() const override { return "UsbItemList.cpp"; }
  ULONG HeaderSize() override { return kItemHeaderSize; }
  HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override;
  HRESULT SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override;
  bool IsOpenBlock() override { return modified_ || count_ != kItemsPerBlock; }

 private:
  class X_Cache final : public BlockPart<UsbItemBlockCache, IUsbItemBlockCache> {
   public:
    using BlockPart::BlockPart;
    ULONG GetCount() override { return o_->count_; }
    HRESULT Push(ULONG kind, ULONG value) override;
    HRESULT GetAt(ULONG slot, ULONG* kind, ULONG* value) override;
  };

  X_Cache cachePart_;
  ULONG count_ = 0;
  bool modified_ = false;
  std::array<ULONG, kItemsPerBlock> kinds_{};
  std::array<ULONG, kItemsPerBlock> values_{};
};

struct IUsbItem : IUnknown {
  static constexpr IID iid = MakeGuid("0359FB61-9A64-4661-ACE2-EBAA1CB5025A");
  virtual HRESULT InitEvent(ULONG itemIndex, ULONG eventIndex) = 0;
  virtual HRESULT InitSof(ULONG itemIndex, ULONG sofIndex) = 0;
  virtual HRESULT InitTransaction(ULONG itemIndex, ULONG transactionIndex) = 0;
  virtual HRESULT GetItemIndex(ULONG* index) = 0;
  virtual HRESULT GetKind(ULONG* kind) = 0;
  virtual HRESULT GetEventIndex(ULONG* index) = 0;
  virtual HRESULT GetSofIndex(ULONG* index) = 0;
  virtual HRESULT GetTransactionIndex(ULONG* index) = 0;

 protected:
  ~IUsbItem() = default;
};

class UsbItem : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItem {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbItem, IUsbItem, IUnknown>::Find(this, iid); }

  HRESULT InitEvent(ULONG itemIndex, ULONG eventIndex) override;
  HRESULT InitSof(ULONG itemIndex, ULONG sofIndex) override;
  HRESULT InitTransaction(ULONG itemIndex, ULONG transactionIndex) override;
  HRESULT GetItemIndex(ULONG* index) override;
  HRESULT GetKind(ULONG* kind) override;
  HRESULT GetEventIndex(ULONG* index) override;
  HRESULT GetSofIndex(ULONG* index) override;
  HRESULT GetTransactionIndex(ULONG* index) override;

 protected:
  UsbItem() = default;
  ~UsbItem() = default;

 private:
  ULONG itemIndex_ = 0;
  ULONG kind_ = 0;
  ULONG eventIndex_ = 0;
  ULONG sofIndex_ = 0;
  ULONG transactionIndex_ = 0;
};

bool CreateUsbItem(IUsbItem** out);
// The same, for an owner that reuses the object while it holds the only reference (RefCount).
bool CreateUsbItem(UsbItem** out);

struct IUsbItemList : IUnknown {
  static constexpr IID iid = MakeGuid("8CBB50F9-57E1-4FDA-BB84-D60F0ED50DB8");
  virtual HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, ITransactionList* transactions, ISofInfo* sof,
                       IUsbEventList* events) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT AddItem(ULONG kind, ULONG value) = 0;
  virtual HRESULT GetItem(ULONG index, IUsbItem** out) = 0;
  virtual HRESULT GetItemInfo(ULONG index, ULONG* kind, ULONG* value) = 0;
  // Kinds and values of items first, first + 1, ... (at most count) under one lock; *got tells
  // how many there were (0 from the end on).
  virtual HRESULT GetItemInfos(ULONG first, ULONG count, ULONG* kinds, ULONG* values, ULONG* got) = 0;
  virtual HRESULT GetTransaction(ULONG index, IUsbTransaction** out) = 0;
  virtual HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) = 0;
  virtual HRESULT RestoreStorage(IBackupStorages* backup) = 0;

 protected:
  ~IUsbItemList() = default;
};

class UsbItemList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItemList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbItemList, IUsbItemList, IUnknown>::Find(this, iid); }

  HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, ITransactionList* transactions, ISofInfo* sof,
               IUsbEventList* events) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) override;
  HRESULT GetCount(ULONG* count) override;
  HRESULT AddItem(ULONG kind, ULONG value) override;
  // Appends count items (kinds[i], values[i]) in order under one lock; stops at the first
  // failure, the items before it stay.
  HRESULT AddItems(const ULONG* kinds, const ULONG* values, ULONG count);
  HRESULT GetItem(ULONG index, IUsbItem** out) override;
  HRESULT GetItemInfo(ULONG index, ULONG* kind, ULONG* value) override;
  HRESULT GetItemInfos(ULONG first, ULONG count, ULONG* kinds, ULONG* values, ULONG* got) override;
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override;
  HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) override;
  HRESULT RestoreStorage(IBackupStorages* backup) override;

 protected:
  UsbItemList() = default;
  ~UsbItemList() { Close(); }

 private:
  HRESULT AddItemLocked(ULONG kind, ULONG value);
  RecordListCore core_;
  ULONG all_ = 0;
  ULONG events_ = 0;
  ULONG transactions_ = 0;
  ULONG sofs_ = 0;
  ComPtr<ITransactionList> transactionList_;
  ComPtr<ISofInfo> sofInfo_;
  ComPtr<IUsbEventList> eventList_;
};

class UsbItemListSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbItemListSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG all = 0;
  ULONG events = 0;
  ULONG transactions = 0;
  ULONG sofs = 0;
  ComPtr<IUsbDBSnapshot> records;

 protected:
  UsbItemListSnapshot() = default;
  ~UsbItemListSnapshot() = default;
};

// Decides which items become rows of a view: 0 show, 1 hide, a failure code otherwise.
struct IUsbItemFilter : IUnknown {
  static constexpr IID iid = MakeGuid("5D0E4B7A-93C1-4F62-8A1E-C7B2D6F3A914");
  virtual HRESULT IsHidden(IUsbItem* item) = 0;
  // The same when the caller read the item's transaction record already (null when it did not):
  // a filter that decides by the record spares reading the transaction again.
  virtual HRESULT IsHiddenWithRecord(IUsbItem* item, const TransactionRecord*) { return IsHidden(item); }

 protected:
  ~IUsbItemFilter() = default;
};

struct IUsbDataBase;

// Where a filter reads the transactions and bus events its items refer to: the packet database
// (not counted: the view that holds the filter holds the database), or its lists.
struct ItemSource {
  IUsbDataBase* database = nullptr;
  ComPtr<ITransactionList> transactions;
  ComPtr<IUsbEventList> events;

  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) const;
  HRESULT GetEvent(ULONG index, IUsbEvent** out) const;
};

// Hides only the bus events that carry no news for a reader (time base 224 and trigger 216).
class UsbItemNoFilter : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItemFilter {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbItemNoFilter, IUsbItemFilter, IUnknown>::Find(this, iid); }
  HRESULT IsHidden(IUsbItem* item) override;

  ItemSource source;

 protected:
  UsbItemNoFilter() = default;
  ~UsbItemNoFilter() = default;
};

// Applies a view's display filter: address/endpoint selection, setup-only, the NAK hiding
// rules, idle SOF runs and the silent bus events.
class UsbItemFilter : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItemFilter {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbItemFilter, IUsbItemFilter, IUnknown>::Find(this, iid); }
  HRESULT IsHidden(IUsbItem* item) override;
  HRESULT IsHiddenWithRecord(IUsbItem* item, const TransactionRecord* record) override;
  // Whether a transaction record is hidden by the settings.
  bool HidesTransaction(const TransactionRecord& r) const;

  ItemSource source;
  bool showSof = true;
  AddrEndpBitmap bitmap{};
  bool hideInNak = false;
  bool hideOutSetupNak = false;
  bool hidePingNak = false;
  bool setupOnly = false;

 protected:
  UsbItemFilter() = default;
  ~UsbItemFilter() = default;
};

// The filters of a view over a packet database.
bool CreateUsbItemNoFilter(IUsbItemFilter** out, IUsbDataBase* database);
bool CreateUsbItemFilter(IUsbItemFilter** out, IUsbDataBase* database, ViewFilterSettings settings);
// The same over the database's transaction and event lists.
bool CreateUsbItemNoFilter(IUsbItemFilter** out, ITransactionList* transactions, IUsbEventList* events);
bool CreateUsbItemFilter(IUsbItemFilter** out, ITransactionList* transactions, IUsbEventList* events,
                         ViewFilterSettings settings);

}  // namespace UsbDB
