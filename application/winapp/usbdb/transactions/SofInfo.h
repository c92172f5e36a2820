// SOF frame information: the SOF packets of a capture as runs (consecutive packet indices,
// frame numbers that continue one another), one SofFrameRecord per run, with high-speed
// detection from the frame numbers alone and a bus time in microframes along the runs. Record i
// lives in block i / 4096, slot i mod 4096 of a record set ("Index", "Stream").
//
// Saved snapshot ("SOFSS"), little-endian:
//   0   6   "SOFSS" and a zero byte
//   6   u32 record count          10  u16 reserved        12  2 padding
//   14  24  the current record
//   38  u16 tracker run start frame   40 u8 microframe mode   41 u8 frame change seen
//   42  u8  tracker start microframe  43 3 padding
//   46  u32 tracker SOF count         50 u16 last frame       52 u8 microframe   53 1 padding
//   54  ... the record set's snapshot
//
// The detection window (the first SOFs of a run, up to nine) may still turn the runs it covers
// into high-speed runs. The list holds the blocks of those runs while that can happen, so they are
// not written behind, and a full one is stored with room for the rewrite (ISofBlockCache::
// KeepRoom). The window is not saved: a restore finds it again from the tracker's SOF count and
// the last runs.
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"

namespace UsbDB {

struct SofFrameTracker {
  std::uint16_t runStartFrame = 0xFFF0;
  std::uint8_t microframeMode = 0;
  std::uint8_t frameChangeSeen = 0;
  std::uint8_t startMicroframe = 0;
  std::uint32_t sofCount = 0;
  std::uint16_t lastFrame = 0xFFF0;  // matches no 11-bit number
  std::uint8_t microframe = 0;

  enum Verdict { New, TooMany, NextFrame, Detected, PartialFirstFrame, NextMicroframe };
  Verdict Track(std::uint16_t frame);

 private:
  void StartOver(std::uint16_t frame);
};

struct ISofInfo : IUnknown {
  static constexpr IID iid = MakeGuid("910D516A-136A-4FCC-843A-C0B2812EA69E");
  virtual HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT AddSof(ULONG packetIndex, WORD frame, BOOL crcError, BOOL* extended) = 0;
  virtual HRESULT BreakRun() = 0;
  virtual HRESULT ResetFrameTracking() = 0;
  virtual HRESULT GetSofRecord(ULONG index, SofFrameRecord* record) = 0;
  virtual HRESULT SetTimeBase(ULONG value) = 0;
  virtual HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) = 0;
  virtual HRESULT RestoreStorage(IBackupStorages* backup) = 0;

 protected:
  ~ISofInfo() = default;
};

class SofInfo : public RCObjectRootEx<RCObjectMultiThreadModel>, public ISofInfo {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<SofInfo, ISofInfo, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface();

  HRESULT Open(IStorage* storage, IUsbDBSnapshot* snapshot) override;
  HRESULT Flush() override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;
  HRESULT Close() override;
  HRESULT Clear() override;
  HRESULT SetEventSink(IUsbEventSink* sink, BOOL enable) override;
  HRESULT GetCount(ULONG* count) override;
  HRESULT AddSof(ULONG packetIndex, WORD frame, BOOL crcError, BOOL* extended) override;
  HRESULT BreakRun() override;
  HRESULT ResetFrameTracking() override;
  HRESULT GetSofRecord(ULONG index, SofFrameRecord* record) override;
  HRESULT SetTimeBase(ULONG value) override;
  HRESULT SwitchStorage(IStorage* storage, IBackupStorages** backup) override;
  HRESULT RestoreStorage(IBackupStorages* backup) override;
  // The number of leading runs that no later SOF changes: all but those of an open detection
  // window, which the next SOFs may still turn into high-speed runs or give other microframes.
  HRESULT GetSettledCount(ULONG* count);

 protected:
  SofInfo() = default;
  ~SofInfo() { Close(); }

 private:
  HRESULT WriteNew();
  HRESULT Rewrite();
  HRESULT Convert(ULONG index, std::uint8_t microframe, const std::uint32_t* time = nullptr);
  HRESULT ReadRecord(ULONG index, SofFrameRecord* record);
  HRESULT Block(ULONG b, bool append, ISofBlockCache** out);
  bool WindowOpen() const;
  void HoldWindow();
  void LetGoWindow(bool keepRoom);
  void FindWindow();
  void ResetState();

  RecordListCore core_;
  ULONG count_ = 0;
  std::uint16_t reserved_ = 0;
  SofFrameRecord current_{};
  SofFrameTracker tracker_;
  ULONG timeBase_ = 0;
  bool timeBasePending_ = false;
  bool break_ = false;
  ULONG windowCount_ = 0;
  ULONG window_[9] = {};
  // The blocks the open window covers (at most two), held with room kept.
  struct WindowBlock {
    ULONG key = 0;
    ComPtr<ISofBlockCache> block;
  };
  WindowBlock windowBlocks_[2];
};

class SofInfoSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<SofInfoSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ULONG count = 0;
  std::uint16_t reserved = 0;
  SofFrameRecord current{};
  SofFrameTracker tracker;
  ComPtr<IUsbDBSnapshot> records;

 protected:
  SofInfoSnapshot() = default;
  ~SofInfoSnapshot() = default;
};

}  // namespace UsbDB
