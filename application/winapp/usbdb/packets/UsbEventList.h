// Bus events and the bus event list. The list keeps, in the stream "Stream" of its storage,
// one u32 (little-endian) per event: the atom index of the event's atom; event i lies at byte
// 4 x i. Events are decoded from their atoms on every read.
//
// Saved snapshot ("EVLSS"), little-endian:
//   0   6   "EVLSS" and a zero byte
//   6   u64 size of "Stream" when the snapshot was taken
//   14  u32 event count
//   18  4   padding (ignored when read)
#pragma once

#include <cstdint>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/SinkList.h"
#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

namespace UsbDB {

struct IUsbEvent : IUnknown {
  static constexpr IID iid = MakeGuid("B5AD6119-A1D9-430F-9EFE-66DF3D9AF1E7");
  virtual HRESULT Init(ULONG atomIndex, const BYTE* payload, ULONG length) = 0;
  virtual HRESULT GetCode(WORD* code) = 0;
  virtual HRESULT GetAtomIndex(ULONG* index) = 0;
  // Copies `size` bytes of the value as the code's layout has it (see UsbEvent).
  virtual HRESULT GetValue(WORD code, void* buffer, ULONG size) = 0;

 protected:
  ~IUsbEvent() = default;
};

// One bus event. Its value, by code, decoded only from the bytes present after the code:
//   192       u16 little-endian, widened to u32      (GetValue size 4)
//   197       the bytes after the code, at most 8    (size 5)
//   201       4 bytes as they are                     (size 4)
//   208, 209  40-bit little-endian, widened to u64   (size 8)
//   216, 217  u16 little-endian                       (size 2)
//   224       u32 big-endian                          (size 4)
class UsbEvent : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbEvent {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbEvent, IUsbEvent, IUnknown>::Find(this, iid); }

  HRESULT Init(ULONG atomIndex, const BYTE* payload, ULONG length) override;
  HRESULT GetCode(WORD* code) override;
  HRESULT GetAtomIndex(ULONG* index) override;
  HRESULT GetValue(WORD code, void* buffer, ULONG size) override;

 protected:
  UsbEvent() = default;
  ~UsbEvent() = default;

 private:
  WORD code_ = 0;
  ULONG atomIndex_ = 0;
  BYTE value_[8] = {};
};

bool CreateUsbEvent(IUsbEvent** out);
// The GetValue size of a code; 0 for a code without a value.
ULONG EventValueSizeOf(WORD code);

struct IUsbEventList : IUnknown {
  static constexpr IID iid = MakeGuid("FE25FFD7-5881-49D6-97CB-A5B186FC901E");
  virtual HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbAtomList* atomList) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT AddEvent(ULONG atomIndex) = 0;
  virtual HRESULT GetEvent(ULONG index, IUsbEvent** out) = 0;
  virtual HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) = 0;
  virtual HRESULT RestoreStorage(IBackupStorages* backup) = 0;

 protected:
  ~IUsbEventList() = default;
};

class UsbEventList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbEventList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbEventList, IUsbEventList, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbAtomList* atomList) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) override;
  HRESULT GetCount(ULONG* count) override;
  HRESULT AddEvent(ULONG atomIndex) override;
  HRESULT GetEvent(ULONG index, IUsbEvent** out) override;
  HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) override;
  HRESULT RestoreStorage(IBackupStorages* backup) override;

 protected:
  UsbEventList() : sinkPart_(this) {}
  ~UsbEventList() { Close(); }

 private:
  class X_Sink final : public IUsbEventSink {
   public:
    explicit X_Sink(UsbEventList* o) : o_(o) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return E_NOTIMPL;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void OnEvent(DWORD code, DWORD value) override {
      o_->sink_.ForEach([&](IUsbEventSink* s) { s->OnEvent(code, value); });
    }
    void OnFailure(HRESULT code) override {
      o_->failed_ = true;
      o_->sink_.ForEach([&](IUsbEventSink* s) { s->OnFailure(code); });
    }

   private:
    UsbEventList* o_;
  };

  HRESULT Restore(class UsbEventListSnapshot* s);

  X_Sink sinkPart_;
  pelmor::win::CriticalSection lock_;
  bool failed_ = false;
  bool modified_ = false;
  ULONG count_ = 0;
  ComPtr<IStorage> storage_;
  ComPtr<IStream> stream_;
  ComPtr<IUsbAtomList> atomList_;
  SinkList<IUsbEventSink> sink_;  // the owner's: one at most
  ComPtr<IUsbDBSnapshot> snapshot_;
};

class UsbEventListSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbEventListSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONGLONG streamSize = 0;
  ULONG count = 0;

 protected:
  UsbEventListSnapshot() = default;
  ~UsbEventListSnapshot() = default;
};

}  // namespace UsbDB
