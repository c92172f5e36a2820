// SOF blocks: up to 4096 SOF run records; on disk a run that continues the previous one costs
// one byte, extensions only when needed, and only a run that does not continue carries its
// frame, microframe and time.
//
// Header (20 bytes, in the record set's index entry):
//   0  u32 record count     4  u32 time of the first record
//   8  u16 frame of the first record, 10 u8 its high-speed flag, 11 u8 its microframe
//   12 u32 first packet of the first record
//   16 u32 packet index after the block's last run
// Items (the top bits of the first byte give the type):
//   0x00-0x3F  continued run, packet gap = b & 0x3F
//   0x40-0x5F  continued run with CRC error, packet gap = b & 0x1F
//   0x60-0x7F  full run, 7 bytes: gap = b0 & 0x1F, b1 = frame >> 3,
//              b2 = (frame & 7) << 5 | high speed << 4 | microframe << 1 | CRC error, b3-6 time (u32 BE)
//   0x80-0xBE  last record's count + (b & 0x3F);   0xBF + u32 BE: the same, long form
//   0xC0-0xFE  last record's first packet + ((b0 & 0x3F) << 8 | b1);   0xFF + u32 BE: long form
// (0x80 changes nothing: a full block kept with room for a rewrite ends in 0x80 bytes.)
// The expected state (time, frame, speed, microframe, packet index) starts from the header and
// moves past every record: full speed +8 microframes and +1 frame per SOF, high speed +1
// microframe per SOF; a record continues it when frame, speed, time (and for high speed the
// microframe) match.
#pragma once

#include <array>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/records/ListCommon.h"

namespace UsbDB {

// One SOF run, 24 bytes little-endian (the same in memory, in frame-information objects and in
// the snapshot).
struct SofFrameRecord {
  std::uint32_t time;       // microframes (125 us) since the time line last restarted
  std::uint32_t length;     // 8 per SOF at full speed, 1 per SOF at high speed
  std::uint16_t frame;      // of the run's first SOF
  std::uint8_t crcError;    // the run's single SOF failed its CRC
  std::uint8_t highSpeed;
  std::uint8_t microframe;  // of the run's first SOF
  std::uint8_t pad[3];
  std::uint32_t firstPacket;
  std::uint32_t count;
};
static_assert(sizeof(SofFrameRecord) == 24);

inline constexpr ULONG kSofRecordsPerBlock = 4096;
inline constexpr ULONG kSofHeaderSize = 20;
// The most the bytes of one run can differ between two encodings with the same count and packet
// gap: a continued item becoming a full one (+6) and its gap extension growing (+5).
inline constexpr ULONG kSofRunRewriteBytes = 11;

struct IUsbFrameInfo : IUnknown {
  static constexpr IID iid = MakeGuid("DA9925AF-2254-4C4D-8655-9D5414A1A554");
  virtual HRESULT GetRecord(SofFrameRecord* record) = 0;
  virtual HRESULT SetRecord(const SofFrameRecord* record) = 0;
  virtual HRESULT Unused() = 0;
  virtual HRESULT Clone(IUsbFrameInfo** out) = 0;

 protected:
  ~IUsbFrameInfo() = default;
};

class UsbFrameInfo : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbFrameInfo {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbFrameInfo, IUsbFrameInfo, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT GetRecord(SofFrameRecord* record) override;
  HRESULT SetRecord(const SofFrameRecord* record) override;
  HRESULT Unused() override;
  HRESULT Clone(IUsbFrameInfo** out) override;

 protected:
  UsbFrameInfo() = default;
  ~UsbFrameInfo() = default;

 private:
  SofFrameRecord record_{};
};

bool CreateUsbFrameInfo(IUsbFrameInfo** out);

struct ISofBlockCache : IUnknown {
  static constexpr IID iid = MakeGuid("EF9CFF2F-5EF3-4DE4-A57B-DA899C7223DC");
  virtual HRESULT Clear() = 0;
  virtual ULONG GetCount() = 0;
  virtual HRESULT Unused() = 0;
  virtual HRESULT Append(const SofFrameRecord* record, BOOL markModified) = 0;
  virtual HRESULT Replace(ULONG slot, const SofFrameRecord* record, BOOL markModified) = 0;
  virtual HRESULT Get(ULONG slot, IUsbFrameInfo** out) = 0;
  // While `bytes` is not 0 a full block is saved with that much room after its runs (no-op 0x80
  // bytes), and a rewrite in place keeps all the room it had, so runs near the block's end can
  // still be rewritten larger after a later block was stored behind it.
  virtual HRESULT KeepRoom(ULONG bytes) = 0;

 protected:
  ~ISofBlockCache() = default;
};

class SofBlockCache final : public RecordBlockBase {
 public:
  SofBlockCache() : cachePart_(this) {}
  void OnRent() override {
    count_ = 0;
    modified_ = false;
    room_ = 0;
  }
  void OnReturn() override {
    count_ = 0;
    modified_ = false;
    room_ = 0;
    RecordBlockBase::OnReturn();
  }

  static void Encode(const SofFrameRecord* records, ULONG count, BYTE* header, std::vector<BYTE>& bytes);
  static HRESULT Decode(const BYTE* header, const BYTE* bytes, ULONG size, SofFrameRecord* records, ULONG* count);

 protected:
  IUnknown* UsePart(REFIID iid) override { return iid == ISofBlockCache::iid ? &cachePart_ : nullptr; }
  const char* ReportSource() const override { return "SofInfo.cpp"; }
  ULONG HeaderSize() override { return kSofHeaderSize; }
  HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override;
  HRESULT SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override;
  bool IsOpenBlock() override { return modified_ || count_ < kSofRecordsPerBlock; }

 private:
  class X_Cache final : public BlockPart<SofBlockCache, ISofBlockCache> {
   public:
    using BlockPart::BlockPart;
    HRESULT Clear() override {
      o_->count_ = 0;
      return S_OK;
    }
    ULONG GetCount() override { return o_->count_; }
    HRESULT Unused() override;
    HRESULT Append(const SofFrameRecord* record, BOOL markModified) override;
    HRESULT Replace(ULONG slot, const SofFrameRecord* record, BOOL markModified) override;
    HRESULT Get(ULONG slot, IUsbFrameInfo** out) override;
    HRESULT KeepRoom(ULONG bytes) override;
  };

  X_Cache cachePart_;
  ULONG count_ = 0;
  bool modified_ = false;
  ULONG room_ = 0;
  std::array<SofFrameRecord, kSofRecordsPerBlock> records_{};
};

}  // namespace UsbDB
