// Pieces shared by the lists of the packet database and the view list: the three-part record-set
// block (atoms, packets, transactions, SOF runs, items, view rows), the list core (record set,
// failed flag, sink, storage switch) and the saved form of a list snapshot (tag, fixed fields,
// nested snapshot).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

namespace UsbDB {

inline void PutLE16(BYTE* p, std::uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutLE32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutLE64(BYTE* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutBE32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}
inline std::uint16_t GetLE16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t GetLE32(const BYTE* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t GetLE64(const BYTE* p) { return GetLE32(p) | std::uint64_t(GetLE32(p + 4)) << 32; }
inline std::uint32_t GetBE32(const BYTE* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// A block of a record set with three faces: the class's own interface part (whose references
// are the block's users), its IVarLenRecord part for the record set and its ICacheEntry part for
// the cache manager (counted with the users). When the last user goes the block tells its owner
// record set, which writes it behind.
class RecordBlockBase : public RentalGoods {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  void OnReturn() override;

  ULONG AddUse();
  ULONG ReleaseUse();
  ULONG Key() const { return key_; }

 protected:
  RecordBlockBase() : recordPart_(this), entryPart_(this) {}

  // The class's own interface part for iid (no reference taken), or null.
  virtual IUnknown* UsePart(REFIID iid) = 0;
  virtual const char* ReportSource() const = 0;
  virtual ULONG HeaderSize() = 0;
  virtual HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) = 0;
  virtual HRESULT SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) = 0;
  virtual bool IsOpenBlock() = 0;

  ULONG key_ = 0;
  ComPtr<IVarLenRecordSetSink> owner_;

 private:
  class X_Record final : public IVarLenRecord {
   public:
    explicit X_Record(RecordBlockBase* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o_->QueryInterface(iid, out); }
    ULONG AddRef() override { return o_->RentalGoods::AddRef(); }
    ULONG Release() override { return o_->RentalGoods::Release(); }
    HRESULT SetRecordInfo(ULONG key, IVarLenRecordSetSink* owner) override {
      o_->key_ = key;
      o_->owner_ = owner;
      return S_OK;
    }
    ULONG GetKey() override { return o_->key_; }
    ULONG GetHeaderSize() override { return o_->HeaderSize(); }
    HRESULT Load(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override {
      return o_->LoadBlock(stream, size, header, headerSize);
    }
    HRESULT Save(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override {
      return o_->SaveBlock(header, headerSize, stream, maxSize, written);
    }
    BOOL IsOpen() override { return o_->IsOpenBlock(); }

   private:
    RecordBlockBase* o_;
  };

  class X_Entry final : public ICacheEntry {
   public:
    explicit X_Entry(RecordBlockBase* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o_->QueryInterface(iid, out); }
    ULONG AddRef() override { return o_->AddUse(); }
    ULONG Release() override { return o_->ReleaseUse(); }
    int GetKey() override { return static_cast<int>(o_->key_); }

   private:
    RecordBlockBase* o_;
  };

  X_Record recordPart_;
  X_Entry entryPart_;
  std::atomic<long> useCount_{0};
};

// The use-counted interface part of a block class: IUnknown's three go to the block.
template <class Owner, class I>
class BlockPart : public I {
 public:
  explicit BlockPart(Owner* o) : o_(o) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return o_->QueryInterface(iid, out); }
  ULONG AddRef() override { return o_->AddUse(); }
  ULONG Release() override { return o_->ReleaseUse(); }

 protected:
  Owner* o_;
};

// What every list over a record set keeps: its lock, failed flag, storage, record set, the
// owner's sink and the snapshot it was last restored from. The nested sink part is what the
// record set reports to; a failure notice marks the list failed and goes on to the owner.
class RecordListCore {
 public:
  RecordListCore() : sinkPart_(this) {}
  ~RecordListCore() { Close(); }

  pelmor::win::CriticalSection lock;
  bool failed = false;
  ComPtr<IStorage> storage;
  ComPtr<IVarLenRecordSet> records;
  SinkList<IUsbEventSink> sink;  // the owner's: one at most
  ComPtr<IUsbDBSnapshot> snapshot;

  bool IsOpen() const { return static_cast<bool>(records); }
  IUsbEventSink* SinkPart() { return &sinkPart_; }

  // Creates the block factory and the record set, creates (no snapshot) or opens "Index" and
  // "Stream" and opens the record set over them with a cache of 20 blocks. Nothing is kept on
  // failure.
  HRESULT Open(IStorage* storage, const CLSID& blockClass, IUsbDBSnapshot* nested, bool create);
  // Flushes (result ignored) and closes the record set, drops everything but the sink.
  void Close();
  // Empties the record set; the failed flag tells whether that failed. E_FAIL or 0.
  HRESULT Clear();
  HRESULT SwitchStorage(IStorage* newStorage, IBackupStorages** backup);
  HRESULT RestoreStorage(IBackupStorages* backup);
  // Returns once no notice runs in the sink it replaces.
  void SetEventSink(IUsbEventSink* s, BOOL enable) { sink.Set(enable ? s : nullptr); }

  // Marks the list failed and tells the owner.
  void Fail(HRESULT code = kUsbFailure);

  // The steps every list's Flush and CreateSnapshot share. Both run under the list lock, which
  // the caller holds: E_ACCESSDENIED for a failed list, E_FAIL for a closed one, else the held
  // blocks are let go and the record set flushes or saves its state into *nested.
  HRESULT FlushRecords();
  HRESULT SnapshotRecords(IUsbDBSnapshot** nested);

  // Block b as interface I, borrowed: no reference is handed out; the pointer stays valid under
  // the list lock until the next call of Borrow or DropHeld. The list holds the two blocks it
  // used last, so appends and reads near the end take no trip through the record set; every
  // other access of the list's blocks goes through here, so no block is ever read while the
  // list holds a newer copy. With `append`, a block past the record set's end is appended.
  template <class I>
  HRESULT Borrow(ULONG b, bool append, I** out) {
    // Inline: nearly every call of an append or a read near the end finds its block here.
    for (Held& h : held_) {
      if (h.key == b && h.iid == &uuidof<I>() && h.holder) {
        *out = static_cast<I*>(h.part);
        return S_OK;
      }
    }
    return BorrowNew(b, append, out);
  }
  // Borrow of a block that is not held: fetched (or appended) and held in place of the older one.
  template <class I>
  [[gnu::noinline]] HRESULT BorrowNew(ULONG b, bool append, I** out) {
    ComPtr<I> block;
    const HRESULT hr = append ? BlockFor(b, &block) : GetBlock(b, &block);
    if (FAILED(hr)) return hr;
    // The block this replaces is let go only once the slot describes the new one: its release
    // runs the record set's write-behind, which must not meet a half-filled slot.
    Held previous = std::move(held_[nextHeld_]);
    Held& h = held_[nextHeld_];
    nextHeld_ ^= 1;
    h.key = b;
    h.part = block.Get();
    h.iid = &uuidof<I>();
    h.holder = static_cast<IUnknown*>(block.Get());
    *out = block.Get();
    return S_OK;
  }
  // Lets go of the held blocks (before the record set flushes, snapshots, clears or switches).
  void DropHeld() {
    Held previous[2] = {std::move(held_[0]), std::move(held_[1])};
    for (Held& h : held_) {
      h.holder.Reset();
      h.part = nullptr;
    }
  }

  // Block b as interface I: fetched when it exists, else appended.
  template <class I>
  HRESULT BlockFor(ULONG b, I** out) {
    if (!records) return E_FAIL;
    if (b < records->GetCount()) return records->GetRecord(b, uuidof<I>(), reinterpret_cast<void**>(out));
    ULONG key = 0;
    return records->AppendRecord(&key, uuidof<I>(), reinterpret_cast<void**>(out));
  }
  template <class I>
  HRESULT GetBlock(ULONG b, I** out) {
    if (!records) return E_FAIL;
    return records->GetRecord(b, uuidof<I>(), reinterpret_cast<void**>(out));
  }

 private:
  struct Held {
    ULONG key = 0;
    ComPtr<IUnknown> holder;
    void* part = nullptr;
    const IID* iid = nullptr;
  };
  Held held_[2];
  int nextHeld_ = 0;

  class X_Sink final : public IUsbEventSink {
   public:
    explicit X_Sink(RecordListCore* o) : o_(o) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOTIMPL;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void OnEvent(DWORD code, DWORD value) override {
      o_->sink.ForEach([&](IUsbEventSink* s) { s->OnEvent(code, value); });
    }
    void OnFailure(HRESULT code) override {
      o_->failed = true;
      o_->sink.ForEach([&](IUsbEventSink* s) { s->OnFailure(code); });
    }

   private:
    RecordListCore* o_;
  };
  X_Sink sinkPart_;
};

// Saved form of a list snapshot: the tag and its zero byte, `n` fixed bytes, then the nested
// snapshot's own form (when there is one).
HRESULT SaveListSnapshot(IStream* stream, const char (&tag)[6], const BYTE* fixed, ULONG n, IUsbDBSnapshot* nested);
// Reads the tag (STG_E_INVALIDHEADER when it differs), `n` fixed bytes (STG_E_READFAULT when
// short) and, when `nested` is given, a record-set snapshot (created by class id; a creation
// failure is reported against `source`).
HRESULT LoadListSnapshot(IStream* stream, const char (&tag)[6], BYTE* fixed, ULONG n,
                         IUsbDBSnapshot** nested, const char* source);

// Reads the whole of a stored record into `buffer` (at most `capacity` bytes): sizes above the
// capacity are STG_E_INVALIDHEADER, a failing read its code, a short one STG_E_READFAULT.
HRESULT ReadRecordBytes(IStream* stream, ULONG size, BYTE* buffer, ULONG capacity);
// The same into `bytes`, sized to the record first (E_OUTOFMEMORY when it cannot be); for blocks
// that decode their record after reading it whole. The caller checks the size against its limit.
HRESULT ReadRecordBytes(IStream* stream, ULONG size, std::vector<BYTE>& bytes);
// The load step of the blocks whose record codes fixed-size records (transactions, SOF runs): a
// header shorter than `minHeader` or a record above `maxBytes` is STG_E_INVALIDHEADER, else the
// record is read whole and `decode` fills `records` and *count.
template <class Record>
HRESULT LoadCodedRecords(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize, ULONG minHeader,
                         ULONG maxBytes, HRESULT (*decode)(const BYTE*, const BYTE*, ULONG, Record*, ULONG*),
                         Record* records, ULONG* count) {
  if (headerSize < minHeader || size > maxBytes) return STG_E_INVALIDHEADER;
  std::vector<BYTE> bytes;
  const HRESULT hr = ReadRecordBytes(stream, size, bytes);
  if (FAILED(hr)) return hr;
  return decode(header, bytes.data(), size, records, count);
}

// Writes the bytes: a failing write its code, a short one STG_E_WRITEFAULT.
HRESULT WriteRecordBytes(IStream* stream, const BYTE* bytes, ULONG n);

}  // namespace UsbDB
