#include "application/winapp/usbdb/transactions/SofInfo.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "SofInfo.cpp";
constexpr char kTag[6] = "SOFSS";
constexpr ULONG kFixedBytes = 48;
// Room kept in a full block the detection window covers: every run of the window may be
// rewritten larger.
constexpr ULONG kWindowRoom = 9 * kSofRunRewriteBytes;

// Whether the tracker may still turn the runs of its window into high-speed runs: a repeated
// frame number within the first two SOFs, or a frame change before the first frame was seen in
// full.
bool MayConvert(const SofFrameTracker& t) {
  if (!t.microframeMode) return t.sofCount <= 2;
  return !t.frameChangeSeen && t.sofCount < 8 && t.microframe < 7;
}
}  // namespace

// ---- SofFrameTracker --------------------------------------------------------------------

void SofFrameTracker::StartOver(std::uint16_t f) {
  runStartFrame = f;
  microframeMode = frameChangeSeen = startMicroframe = 0;
  sofCount = 1;
  lastFrame = f;
  microframe = 0;
}

SofFrameTracker::Verdict SofFrameTracker::Track(std::uint16_t f) {
  if (f == lastFrame) {
    if (!microframeMode) {
      if (sofCount >= 3) {
        StartOver(f);
        return New;
      }
      microframeMode = 1;
      startMicroframe = sofCount == 1 ? 0 : 7;
      sofCount = sofCount == 1 ? 2 : 3;
      lastFrame = f;
      microframe = 1;
      return Detected;
    }
    if (microframe >= 7) {  // a ninth SOF with one number
      StartOver(f);
      return TooMany;
    }
    ++sofCount;
    ++microframe;
    return NextMicroframe;
  }
  if (((f ^ (std::uint32_t(lastFrame) + 1)) & 0xF7FF) == 0) {
    if (!microframeMode) {
      ++sofCount;
      lastFrame = f;
      return NextFrame;
    }
    if (microframe >= 7) {
      frameChangeSeen = 1;
      ++sofCount;
      lastFrame = f;
      microframe = 0;
      return NextMicroframe;
    }
    if (sofCount < 8 && !frameChangeSeen) {  // the first frame was only partly seen
      frameChangeSeen = 1;
      ++sofCount;
      lastFrame = f;
      microframe = 0;
      return PartialFirstFrame;
    }
  }
  StartOver(f);
  return New;
}

// ---- SofInfo ----------------------------------------------------------------------------

void SofInfo::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

void SofInfo::ResetState() {
  count_ = 0;
  reserved_ = 0;
  current_ = SofFrameRecord{};
  tracker_ = SofFrameTracker{};
  timeBase_ = 0;
  timeBasePending_ = false;
  break_ = false;
  windowCount_ = 0;
}

bool SofInfo::WindowOpen() const { return windowCount_ != 0 && count_ != 0 && MayConvert(tracker_); }

// The window's blocks come first: a held block is the newest copy of its runs.
HRESULT SofInfo::Block(ULONG b, bool append, ISofBlockCache** out) {
  for (WindowBlock& w : windowBlocks_) {
    if (w.block && w.key == b) {
      *out = w.block.Get();
      return S_OK;
    }
  }
  return core_.Borrow(b, append, out);
}

// Holds the blocks of the open window (with room kept) and lets go of those it has passed.
void SofInfo::HoldWindow() {
  const bool open = WindowOpen();
  const ULONG first = open ? window_[0] / kSofRecordsPerBlock : 0;
  const ULONG last = open ? std::min((count_ - 1) / kSofRecordsPerBlock, first + 1) : 0;
  for (WindowBlock& w : windowBlocks_) {
    if (w.block && (!open || w.key < first || w.key > last)) {
      w.block->KeepRoom(0);
      w.block.Reset();
    }
  }
  if (!open) return;
  for (ULONG b = first; b <= last; ++b) {
    auto held = [b](const WindowBlock& w) { return w.block && w.key == b; };
    if (held(windowBlocks_[0]) || held(windowBlocks_[1])) continue;
    ISofBlockCache* block = nullptr;
    if (FAILED(core_.Borrow(b, false, &block))) {
      core_.Fail();
      return;
    }
    block->KeepRoom(kWindowRoom);
    WindowBlock& w = windowBlocks_[0].block ? windowBlocks_[1] : windowBlocks_[0];
    w.key = b;
    w.block = block;
  }
}

// Lets go of the window's blocks so the record set can write them (before a flush, restore,
// clear, close or storage switch); the next SOF holds them again. With `keepRoom` the blocks are
// written with their room.
void SofInfo::LetGoWindow(bool keepRoom) {
  for (WindowBlock& w : windowBlocks_) {
    if (!w.block) continue;
    if (!keepRoom) w.block->KeepRoom(0);
    w.block.Reset();
  }
}

// After a restore: the window is the tracker's last SOFs, which are all the SOFs of the last runs
// (a window starts with a run). Only an open window is needed again.
//
// The restored record set holds the last block as it was, but an earlier block keeps what was
// written into it since: a window run there may have been turned into a high-speed run after the
// snapshot was taken. Such runs are put back as the tracker had them: full-speed runs before
// detection, else high-speed runs from the tracker's start microframe on, each timed from the end
// of the run before.
void SofInfo::FindWindow() {
  windowCount_ = 0;
  const ULONG n = tracker_.sofCount;
  if (!MayConvert(tracker_) || n == 0 || n > 9 || count_ == 0) return;
  ULONG entries[9];
  ULONG runIndex[9];
  SofFrameRecord runs[9];
  ULONG runCount = 0;
  ULONG k = n;
  ULONG index = count_;
  while (k > 0) {
    if (index == 0) return;
    --index;
    SofFrameRecord r;
    if (FAILED(ReadRecord(index, &r))) return;
    if (r.count == 0 || r.count > k) return;  // runs that do not match the tracker: no window
    for (ULONG j = 0; j < r.count; ++j) entries[--k] = index;
    runIndex[runCount] = index;
    runs[runCount++] = r;
  }
  const ULONG lastBlock = (count_ - 1) / kSofRecordsPerBlock;
  std::uint32_t microframe = tracker_.startMicroframe;
  // The window's first run starts the time line; each later run follows on from the one before.
  std::uint32_t time = runs[runCount - 1].time;
  for (ULONG i = runCount; i-- > 0;) {
    SofFrameRecord want = runs[i];
    want.time = time;
    if (!tracker_.microframeMode) {
      want.highSpeed = 0;
      want.microframe = 0;
      want.length = 8 * want.count;
    } else {
      want.highSpeed = 1;
      want.microframe = static_cast<std::uint8_t>(microframe % 8);
      want.length = want.count;
      microframe += want.count;
    }
    time += want.length;
    const ULONG b = runIndex[i] / kSofRecordsPerBlock;
    if (b == lastBlock || std::memcmp(&want, &runs[i], sizeof want) == 0) continue;
    ISofBlockCache* block = nullptr;
    HRESULT hr = Block(b, false, &block);
    if (SUCCEEDED(hr)) hr = block->Replace(runIndex[i] % kSofRecordsPerBlock, &want, TRUE);
    if (FAILED(hr)) {
      core_.Fail();
      return;
    }
  }
  std::copy(entries, entries + n, window_);
  windowCount_ = n;
}

HRESULT SofInfo::Open(IStorage* storage, IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.IsOpen()) return E_FAIL;
  SofInfoSnapshot* snap = nullptr;
  if (snapshot && !(snap = dynamic_cast<SofInfoSnapshot*>(snapshot))) return E_INVALIDARG;
  const HRESULT hr = core_.Open(storage, CLSID_SofBlockCache, snap ? snap->records.Get() : nullptr, snap == nullptr);
  if (FAILED(hr)) return hr;
  ResetState();
  if (snap) {
    count_ = snap->count;
    reserved_ = snap->reserved;
    current_ = snap->current;
    tracker_ = snap->tracker;
    core_.snapshot = snapshot;
    FindWindow();
    HoldWindow();
  }
  return S_OK;
}

HRESULT SofInfo::Flush() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  core_.DropHeld();
  LetGoWindow(true);
  return core_.records->Flush();
}

HRESULT SofInfo::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = core_.SnapshotRecords(&nested);
  if (FAILED(hr)) return hr;
  SofInfoSnapshot* s = nullptr;
  if (!RCObject2<SofInfoSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  s->count = count_;
  s->reserved = reserved_;
  s->current = current_;
  s->tracker = tracker_;
  s->records = nested;
  *out = s;
  return S_OK;
}

HRESULT SofInfo::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  auto* s = dynamic_cast<SofInfoSnapshot*>(snapshot);
  if (!s || !core_.records) return E_INVALIDARG;
  if (s->count > count_) return E_INVALIDARG;
  core_.DropHeld();
  LetGoWindow(true);
  core_.records->Flush();
  const HRESULT hr = core_.records->RestoreSnapshot(s->records.Get());
  if (FAILED(hr)) return hr;
  count_ = s->count;
  reserved_ = s->reserved;
  current_ = s->current;
  tracker_ = s->tracker;
  core_.snapshot = snapshot;
  FindWindow();
  HoldWindow();
  return S_OK;
}

HRESULT SofInfo::Close() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  LetGoWindow(true);
  core_.Close();
  return S_OK;
}

HRESULT SofInfo::Clear() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  LetGoWindow(false);
  ResetState();
  return core_.Clear();
}

HRESULT SofInfo::SetEventSink(IUsbEventSink* sink, BOOL enable) {
  core_.SetEventSink(sink, enable);
  return S_OK;
}

HRESULT SofInfo::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  *count = count_;
  return S_OK;
}

HRESULT SofInfo::GetSettledCount(ULONG* count) {
  if (!count) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  *count = WindowOpen() ? std::min(window_[0], count_) : count_;
  return S_OK;
}

HRESULT SofInfo::WriteNew() {
  ISofBlockCache* block = nullptr;
  HRESULT hr = Block(count_ / kSofRecordsPerBlock, true, &block);
  if (SUCCEEDED(hr)) hr = block->Append(&current_, TRUE);
  if (FAILED(hr)) {
    core_.Fail();
    return hr;
  }
  ++count_;
  return S_OK;
}

HRESULT SofInfo::Rewrite() {
  if (count_ == 0) return WriteNew();
  const ULONG p = count_ - 1;
  ISofBlockCache* block = nullptr;
  HRESULT hr = Block(p / kSofRecordsPerBlock, false, &block);
  if (SUCCEEDED(hr)) hr = block->Replace(p % kSofRecordsPerBlock, &current_, TRUE);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

HRESULT SofInfo::ReadRecord(ULONG index, SofFrameRecord* record) {
  ISofBlockCache* block = nullptr;
  HRESULT hr = Block(index / kSofRecordsPerBlock, false, &block);
  ComPtr<IUsbFrameInfo> info;
  if (SUCCEEDED(hr)) hr = block->Get(index % kSofRecordsPerBlock, &info);
  if (SUCCEEDED(hr)) hr = info->GetRecord(record);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

// A stored record becomes a high-speed run starting at the given microframe (and, when given, at
// another time).
HRESULT SofInfo::Convert(ULONG index, std::uint8_t microframe, const std::uint32_t* time) {
  SofFrameRecord r;
  HRESULT hr = ReadRecord(index, &r);
  if (FAILED(hr)) return hr;
  r.highSpeed = 1;
  r.microframe = microframe;
  r.length = r.count;
  if (time) r.time = *time;
  ISofBlockCache* block = nullptr;
  hr = Block(index / kSofRecordsPerBlock, false, &block);
  if (SUCCEEDED(hr)) hr = block->Replace(index % kSofRecordsPerBlock, &r, TRUE);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

HRESULT SofInfo::AddSof(ULONG a, WORD f, BOOL crcError, BOOL* extended) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (extended) *extended = FALSE;
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  HoldWindow();  // again after a flush, restore or storage switch let go of its blocks
  if (core_.failed) return E_ACCESSDENIED;
  const std::uint8_t c = crcError ? 1 : 0;
  const SofFrameTracker::Verdict verdict = tracker_.Track(static_cast<std::uint16_t>(f & 0x7FF));
  const bool brk = break_;
  break_ = false;
  SofFrameRecord& r = current_;
  auto canJoin = [&] { return count_ != 0 && a == r.firstPacket + r.count && !c && !r.crcError && !brk; };
  auto fresh = [&](std::uint32_t time, std::uint32_t length, std::uint8_t highSpeed, std::uint8_t microframe) {
    r = SofFrameRecord{};
    r.time = time;
    r.length = length;
    r.frame = f & 0x7FF;
    r.crcError = c;
    r.highSpeed = highSpeed;
    r.microframe = microframe;
    r.firstPacket = a;
    r.count = 1;
  };
  HRESULT hr = S_OK;
  bool microframeStep = false;
  switch (verdict) {
    case SofFrameTracker::New:
      fresh(timeBasePending_ ? timeBase_ : 0, 8, 0, 0);
      hr = WriteNew();
      timeBasePending_ = false;
      windowCount_ = 0;
      break;
    case SofFrameTracker::TooMany:
      fresh(0, 8, 0, 0);
      hr = WriteNew();
      windowCount_ = 0;
      break;
    case SofFrameTracker::NextFrame:
      if (canJoin()) {
        if (extended) *extended = TRUE;
        r.length += 8;
        ++r.count;
        hr = Rewrite();
      } else {
        fresh(r.time + 8 * r.count, 8, 0, 0);
        hr = WriteNew();
      }
      break;
    case SofFrameTracker::Detected:
      if (windowCount_ == 1) {
        hr = Convert(window_[0], 0);
        r.length = r.count;
        r.highSpeed = 1;
      } else if (windowCount_ >= 2) {
        std::uint8_t last = 7;
        hr = Convert(window_[0], 7);
        if (SUCCEEDED(hr) && window_[1] > window_[0]) {
          // The second run (the current one) was timed a frame after the first; it starts one
          // microframe after it, as the stored form reads it back.
          SofFrameRecord first;
          hr = ReadRecord(window_[0], &first);
          if (SUCCEEDED(hr)) {
            r.time = first.time + first.count;
            hr = Convert(window_[1], 0, &r.time);
          }
          last = 0;
        }
        r.length = r.count;
        r.highSpeed = 1;
        r.microframe = last;
      }
      microframeStep = true;
      break;
    case SofFrameTracker::PartialFirstFrame: {
      const std::uint8_t first = static_cast<std::uint8_t>(8 - windowCount_);
      std::uint32_t mf = first;
      ULONG previous = 0;
      bool any = false;
      SofFrameRecord prev{};
      for (ULONG k = 0; k < windowCount_ && SUCCEEDED(hr); ++k) {
        const ULONG index = window_[k];
        if (any && index <= previous) continue;  // repeats an earlier record
        if (any) mf = prev.microframe + prev.count;
        hr = ReadRecord(index, &prev);
        if (FAILED(hr)) break;
        hr = Convert(index, static_cast<std::uint8_t>(mf));
        prev.microframe = static_cast<std::uint8_t>(mf);
        previous = index;
        any = true;
      }
      r.microframe = static_cast<std::uint8_t>(r.microframe + first);
      microframeStep = true;
      break;
    }
    case SofFrameTracker::NextMicroframe:
      microframeStep = true;
      break;
  }
  if (SUCCEEDED(hr) && microframeStep) {
    if (canJoin()) {
      if (extended) *extended = TRUE;
      r.length += 1;
      ++r.count;
      hr = Rewrite();
    } else {
      const std::uint32_t time = r.time + r.count;
      const std::uint8_t microframe = static_cast<std::uint8_t>((r.microframe + r.count) % 8);
      fresh(time, 1, 1, microframe);
      hr = WriteNew();
    }
  }
  if (FAILED(hr)) return hr;
  if (windowCount_ < 9) window_[windowCount_++] = count_ - 1;
  HoldWindow();
  return S_OK;
}

HRESULT SofInfo::BreakRun() {
  break_ = true;
  return S_OK;
}

HRESULT SofInfo::ResetFrameTracking() {
  tracker_.lastFrame = 0xEFFF;
  return S_OK;
}

HRESULT SofInfo::GetSofRecord(ULONG index, SofFrameRecord* record) {
  if (!record) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (index >= count_) return E_INVALIDARG;
  return ReadRecord(index, record);
}

HRESULT SofInfo::SetTimeBase(ULONG value) {
  timeBase_ = value;
  timeBasePending_ = true;
  return S_OK;
}

HRESULT SofInfo::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  LetGoWindow(true);
  return core_.SwitchStorage(storage, backup);
}

HRESULT SofInfo::RestoreStorage(IBackupStorages* backup) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  LetGoWindow(true);
  return core_.RestoreStorage(backup);
}

// ---- snapshot ---------------------------------------------------------------------------

void SofInfoSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

namespace {
void PutRecord(BYTE* p, const SofFrameRecord& r) { std::memcpy(p, &r, sizeof r); }
}  // namespace

HRESULT SofInfoSnapshot::Save(IStream* stream) {
  BYTE fixed[kFixedBytes] = {};
  PutLE32(fixed, count);
  PutLE16(fixed + 4, reserved);
  PutRecord(fixed + 8, current);
  PutLE16(fixed + 32, tracker.runStartFrame);
  fixed[34] = tracker.microframeMode;
  fixed[35] = tracker.frameChangeSeen;
  fixed[36] = tracker.startMicroframe;
  PutLE32(fixed + 40, tracker.sofCount);
  PutLE16(fixed + 44, tracker.lastFrame);
  fixed[46] = tracker.microframe;
  if (!records) return E_FAIL;
  return SaveListSnapshot(stream, kTag, fixed, sizeof fixed, records.Get());
}

HRESULT SofInfoSnapshot::Load(IStream* stream) {
  BYTE fixed[kFixedBytes];
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = LoadListSnapshot(stream, kTag, fixed, sizeof fixed, &nested, kSource);
  if (FAILED(hr)) return hr;
  count = GetLE32(fixed);
  reserved = GetLE16(fixed + 4);
  std::memcpy(&current, fixed + 8, sizeof current);
  tracker.runStartFrame = GetLE16(fixed + 32);
  tracker.microframeMode = fixed[34];
  tracker.frameChangeSeen = fixed[35];
  tracker.startMicroframe = fixed[36];
  tracker.sofCount = GetLE32(fixed + 40);
  tracker.lastFrame = GetLE16(fixed + 44);
  tracker.microframe = fixed[46];
  records = nested;
  return S_OK;
}

}  // namespace UsbDB
