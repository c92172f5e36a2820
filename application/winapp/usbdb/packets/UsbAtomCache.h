// Atom blocks: one record of the atom list's record set holds up to 4096 consecutive atoms. The
// stored record is exactly the atoms' raw bytes; in memory a block keeps a copy of them (a data
// block shared with the atom objects it hands out) and the offset of every atom.
#pragma once

#include <array>
#include <cstdint>

#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "platform/com/comptr.h"

namespace UsbDB {

// The largest stored atom block: 4096 atoms of the longest form.
inline constexpr ULONG kMaxAtomBlockBytes = kAtomsPerBlock * (4095 + 2);
inline constexpr ULONG kUnknownPosition32 = 0xFFFFFFFF;
inline constexpr ULONGLONG kUnknownStreamPosition = ~0ull;

class UsbAtomDataBlock : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbAtomDataBlock {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbAtomDataBlock, IUsbAtomDataBlock, IUnknown>::Find(this, iid);
  }

  HRESULT Append(const BYTE* bytes, ULONG n) override;
  HRESULT Reserve(ULONG wanted, BOOL keep) override;
  ULONG GetBuffer(BYTE** buffer) override {
    *buffer = buffer_.get();
    return size_;
  }
  HRESULT SetSize(ULONG n) override;
  ULONG GetSize() override { return size_; }
  std::shared_ptr<const BYTE[]> ShareBuffer() override { return buffer_; }

  const BYTE* Data() const { return buffer_.get(); }

 protected:
  UsbAtomDataBlock() = default;
  ~UsbAtomDataBlock() = default;

 private:
  std::shared_ptr<BYTE[]> buffer_;
  ULONG capacity_ = 0;
  ULONG size_ = 0;
};

bool CreateUsbAtomDataBlock(IUsbAtomDataBlock** out);

class UsbAtom : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbAtom {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbAtom, IUsbAtom, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT Unused() override;
  HRESULT Init(IUsbAtomDataBlock* block, ULONG offset, ULONG* atomLength) override;
  HRESULT GetRecord(const BYTE** record, ULONG* length) override;
  HRESULT GetPayload(const BYTE** payload, ULONG* length) override;
  HRESULT GetKind(BYTE* kind) override;
  HRESULT CreateEvent(ULONG atomIndex, IUsbEvent** out) override;
  HRESULT CreatePacket(ULONG atomIndex, ULONG packetIndex, IUsbPacket2** out) override;

 protected:
  UsbAtom() = default;
  ~UsbAtom() = default;

 private:
  BYTE kind_ = 0;
  std::shared_ptr<const BYTE[]> buffer_;  // the block's buffer when the atom was made
  ULONG offset_ = 0;
  ULONG atomLength_ = 0;
  ULONG payloadOffset_ = 0;
  ULONG payloadLength_ = 0;
};

bool CreateUsbAtom(IUsbAtom** out);

// One block of the atom list: a rented record-set block whose use part is IUsbAtomCache.
class UsbAtomCache final : public RecordBlockBase {
 public:
  UsbAtomCache() : cachePart_(this) {}

  void OnRent() override;
  void OnReturn() override;

  // The position of the block's first byte in the data stream, for a block built in memory.
  void SetStreamPosition(ULONGLONG position) { streamPosition_ = position; }

 protected:
  IUnknown* UsePart(REFIID iid) override { return iid == IUsbAtomCache::iid ? &cachePart_ : nullptr; }
  const char* ReportSource() const override;
  ULONG HeaderSize() override { return 0; }
  HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE*, ULONG) override { return Load(stream, size); }
  HRESULT SaveBlock(BYTE*, ULONG, IStream* stream, ULONG maxSize, ULONG* written) override {
    return Save(stream, maxSize, written);
  }
  bool IsOpenBlock() override { return modified_ || dataDirty_ || count_ != kAtomsPerBlock; }

 private:
  class X_Cache final : public BlockPart<UsbAtomCache, IUsbAtomCache> {
   public:
    using BlockPart::BlockPart;
    UsbAtomCache* Owner() const { return o_; }
    HRESULT InitNew() override { return o_->InitNew(); }
    ULONG GetCount() override { return o_->count_; }
    HRESULT AppendAtom(IUsbAtom* atom, BOOL notInStream) override { return o_->AppendAtom(atom, notInStream); }
    HRESULT AppendRaw(const BYTE* bytes, ULONG available, ULONG* atomLength, BOOL notInStream) override {
      return o_->AppendRaw(bytes, available, atomLength, notInStream);
    }
    HRESULT AppendRawRun(const BYTE* bytes, ULONG available, ULONG maxAtoms, ULONG* atoms, ULONG* length,
                         BOOL notInStream) override {
      return o_->AppendRawRun(bytes, available, maxAtoms, atoms, length, notInStream);
    }
    HRESULT GetAtom(ULONG i, IUsbAtom** out) override { return o_->GetAtom(i, out); }
    HRESULT GetAtoms(ULONG i, ULONG* n, IUsbAtom** out) override { return o_->GetAtoms(i, n, out); }
    HRESULT GetPayloads(ULONG i, ULONG* n, AtomPayload* out) override { return o_->GetPayloads(i, n, out); }
    HRESULT GetStreamPosition(ULONG i, ULONGLONG* position) override { return o_->GetStreamPosition(i, position); }
  };

  friend void SetAtomBlockStreamPosition(IUsbAtomCache* block, ULONGLONG position);

  HRESULT EnsureDataBlock();
  HRESULT InitNew();
  HRESULT AppendAtom(IUsbAtom* atom, BOOL notInStream);
  HRESULT AppendRaw(const BYTE* bytes, ULONG available, ULONG* atomLength, BOOL notInStream);
  HRESULT AppendRawRun(const BYTE* bytes, ULONG available, ULONG maxAtoms, ULONG* atoms, ULONG* length,
                       BOOL notInStream);
  HRESULT GetAtom(ULONG i, IUsbAtom** out);
  HRESULT GetAtoms(ULONG i, ULONG* n, IUsbAtom** out);
  HRESULT GetPayloads(ULONG i, ULONG* n, AtomPayload* out);
  HRESULT GetStreamPosition(ULONG i, ULONGLONG* position);
  HRESULT Load(IStream* stream, ULONG size);
  HRESULT Save(IStream* stream, ULONG maxSize, ULONG* written);
  HRESULT MakeAtom(ULONG i, IUsbAtom** out);

  X_Cache cachePart_;
  ULONG count_ = 0;
  bool modified_ = false;
  bool dataDirty_ = false;
  ComPtr<IUsbAtomDataBlock> data_;
  UsbAtomDataBlock* dataImpl_ = nullptr;  // the same object, for appends without a virtual call
  ULONGLONG streamPosition_ = kUnknownStreamPosition;
  std::array<ULONG, kAtomsPerBlock + 1> offsets_{};
};

// The position of a block built in memory (the atom list knows where its atoms lie).
void SetAtomBlockStreamPosition(IUsbAtomCache* block, ULONGLONG position);

}  // namespace UsbDB
