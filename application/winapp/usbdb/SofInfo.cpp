/*
 * Turns the start-of-frame packets of a capture into run records: neighbouring SOFs whose frame
 * numbers follow on share one record with a count, a length and a start time. AddSof asks the
 * tracker how the new number relates to the earlier ones, then lengthens the last record or
 * appends another through the block cache in core_. Times and lengths count microframes, so a
 * frame takes 8 and a microframe 1. A run is first stored as whole frames; once a number repeats
 * early enough, the records listed in window_ are rewritten as high speed. current_ mirrors the
 * last stored record, and snapshots carry it together with the count and the tracker.
 */
#include "application/winapp/usbdb/SofInfo.h"

#include <cstring>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/usbdb/VarLenRecordSet.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "SofInfo.cpp";
constexpr char kTag[6] = "SOFSS";
constexpr ULONG kFixedBytes = 48;
}  // namespace

// ---- SofFrameTracker --------------------------------------------------------------------

void SofFrameTracker::StartOver(std::uint16_t f) {
  // The SOF given here counts as the first of the new run, so sofCount starts at 1 and not at 0.
  runStartFrame = f;
  microframeMode = frameChangeSeen = startMicroframe = 0;
  sofCount = 1;
  lastFrame = f;
  microframe = 0;
}

// Classifies a frame number against the run so far and updates the tracker before returning. The
// caller must pass each SOF exactly once and in order, because a repeated call with the same
// number counts as another microframe.
SofFrameTracker::Verdict SofFrameTracker::Track(std::uint16_t f) {
  if (f == lastFrame) {
    if (!microframeMode) {
      // Only the first or second number of a run may reveal high speed. In 5, 6, 7, 7 the number 6
      // came just once, which eight SOFs per frame rule out, so the repeat begins a new run.
      if (sofCount >= 3) {
        StartOver(f);
        return New;
      }
      microframeMode = 1;
      // With 5, 5 the run is taken to start at microframe 0. With 5, 6, 6 the lone 5 must have
      // been the last microframe of its frame, so the start is 7. Either way the present SOF is
      // microframe 1 of its number.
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
  // The mask leaves out bit 11, so the 11-bit number may wrap: after 0x7FF the sum is 0x800, which
  // matches 0. The upper bits still count, which lets a lastFrame outside the 11-bit range match
  // nothing.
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

// Sets the state of an empty list; core_ is not touched. Zeroing windowCount_ is enough to drop
// the entries of window_, since they are read only below that count.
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

// Opens an empty list, or one that continues from a snapshot. A snapshot of another class is
// refused before the storage is touched. The members are set only after core_ has opened, so a
// failed open leaves them as they were.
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
  }
  return S_OK;
}

HRESULT SofInfo::Flush() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  core_.DropHeld();
  return core_.records->Flush();
}

HRESULT SofInfo::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  ComPtr<IUsbDBSnapshot> nested;
  core_.DropHeld();
  const HRESULT hr = core_.records->CreateSnapshot(&nested);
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
  // A restore only goes back: a snapshot holding more records than the list has now is refused.
  if (s->count > count_) return E_INVALIDARG;
  core_.DropHeld();
  core_.records->Flush();
  const HRESULT hr = core_.records->RestoreSnapshot(s->records.Get());
  if (FAILED(hr)) return hr;
  count_ = s->count;
  reserved_ = s->reserved;
  current_ = s->current;
  tracker_ = s->tracker;
  // The window may name records past the restored count, so it is emptied.
  windowCount_ = 0;
  core_.snapshot = snapshot;
  return S_OK;
}

HRESULT SofInfo::Close() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  core_.Close();
  return S_OK;
}

HRESULT SofInfo::Clear() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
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

// Appends current_ as the next record. count_ grows only after the append succeeded, so it never
// includes a record that failed to be written.
HRESULT SofInfo::WriteNew() {
  ISofBlockCache* block = nullptr;
  HRESULT hr = core_.Borrow(count_ / kSofRecordsPerBlock, true, &block);
  if (SUCCEEDED(hr)) hr = block->Append(&current_, TRUE);
  if (FAILED(hr)) {
    core_.Fail();
    return hr;
  }
  ++count_;
  return S_OK;
}

// Stores current_ over the last record, after a SOF has joined it. An empty list has nothing to
// replace, so the record is appended instead.
HRESULT SofInfo::Rewrite() {
  if (count_ == 0) return WriteNew();
  const ULONG p = count_ - 1;
  ISofBlockCache* block = nullptr;
  HRESULT hr = core_.Borrow(p / kSofRecordsPerBlock, false, &block);
  if (SUCCEEDED(hr)) hr = block->Replace(p % kSofRecordsPerBlock, &current_, TRUE);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

// The caller holds the lock and passes an index below count_, because a failed read here also
// calls Fail on core_.
HRESULT SofInfo::ReadRecord(ULONG index, SofFrameRecord* record) {
  ISofBlockCache* block = nullptr;
  HRESULT hr = core_.Borrow(index / kSofRecordsPerBlock, false, &block);
  ComPtr<IUsbFrameInfo> info;
  if (SUCCEEDED(hr)) hr = block->Get(index % kSofRecordsPerBlock, &info);
  if (SUCCEEDED(hr)) hr = info->GetRecord(record);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

// A stored record becomes a high-speed run starting at the given microframe.
HRESULT SofInfo::Convert(ULONG index, std::uint8_t microframe) {
  SofFrameRecord r;
  HRESULT hr = ReadRecord(index, &r);
  if (FAILED(hr)) return hr;
  r.highSpeed = 1;
  r.microframe = microframe;
  // Each SOF now stands for one microframe: a record of 2 SOFs goes from length 16 to 2. current_
  // is not changed here, so a caller converting the last record must adjust it too.
  r.length = r.count;
  ISofBlockCache* block = nullptr;
  hr = core_.Borrow(index / kSofRecordsPerBlock, false, &block);
  if (SUCCEEDED(hr)) hr = block->Replace(index % kSofRecordsPerBlock, &r, TRUE);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

// Adds one SOF, where a is its packet index. extended reports TRUE when the SOF joined the last
// record and FALSE when it needed its own.
HRESULT SofInfo::AddSof(ULONG a, WORD f, BOOL crcError, BOOL* extended) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (extended) *extended = FALSE;
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  const std::uint8_t c = crcError ? 1 : 0;
  const SofFrameTracker::Verdict verdict = tracker_.Track(static_cast<std::uint16_t>(f & 0x7FF));
  const bool brk = break_;
  // A requested break is used up by the next SOF, whatever its verdict.
  break_ = false;
  SofFrameRecord& r = current_;
  // A record describes consecutive packets by its first index and count alone, so the SOF must be
  // the very next packet: a record from 100 with 3 SOFs takes only 103. A SOF with a CRC error
  // stays alone in its record.
  auto canJoin = [&] { return count_ != 0 && a == r.firstPacket + r.count && !c && !r.crcError && !brk; };
  // The arguments are taken by value because r is cleared first, while callers compute them from
  // the old r.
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
      // A new run starts its time at the pending time base, which is used once, or at 0. The
      // length 8 assumes a whole frame until a repeated number shows otherwise.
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
        // The time continues behind the last record even though the packets do not: time 16 with 3
        // frames gives 40.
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
        // Both window entries name the same record when the second SOF had joined the first; that
        // record then starts at 7 and runs on into 0. Otherwise the second record is converted
        // separately, starting at 0.
        if (SUCCEEDED(hr) && window_[1] > window_[0]) {
          hr = Convert(window_[1], 0);
          last = 0;
        }
        r.length = r.count;
        r.highSpeed = 1;
        r.microframe = last;
      }
      microframeStep = true;
      break;
    case SofFrameTracker::PartialFirstFrame: {
      // The window has one entry for each SOF seen before the number changed, and these must end
      // at microframe 7. For 5, 5, 5, 6 it holds 3, so the run really began at microframe 5 and
      // the new SOF is microframe 0.
      const std::uint8_t first = static_cast<std::uint8_t>(8 - windowCount_);
      std::uint32_t mf = first;
      ULONG previous = 0;
      bool any = false;
      SofFrameRecord prev{};
      for (ULONG k = 0; k < windowCount_ && SUCCEEDED(hr); ++k) {
        const ULONG index = window_[k];
        if (any && index <= previous) continue;  // repeats an earlier record
        // A further record starts where the one before it ended: from 5 with 2 SOFs, the next
        // starts at 7.
        if (any) mf = prev.microframe + prev.count;
        hr = ReadRecord(index, &prev);
        if (FAILED(hr)) break;
        hr = Convert(index, static_cast<std::uint8_t>(mf));
        prev.microframe = static_cast<std::uint8_t>(mf);
        previous = index;
        any = true;
      }
      // current_ was numbered from an assumed start of 0, so it moves by the same offset as its
      // stored copy.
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
      // Both values are taken from the old record before fresh clears it. Microframe 6 with 3 SOFs
      // is followed by (6 + 3) % 8 = 1.
      const std::uint8_t microframe = static_cast<std::uint8_t>((r.microframe + r.count) % 8);
      fresh(time, 1, 1, microframe);
      hr = WriteNew();
    }
  }
  if (FAILED(hr)) return hr;
  // Notes the record that this SOF ended up in, so joined SOFs repeat an index. Nine entries cover
  // the start of a run, the only part that is converted later.
  if (windowCount_ < 9) window_[windowCount_++] = count_ - 1;
  return S_OK;
}

// Makes the next SOF open its own record. The tracker is left alone, so frame numbering and time
// carry on across the break.
HRESULT SofInfo::BreakRun() {
  break_ = true;
  return S_OK;
}

HRESULT SofInfo::ResetFrameTracking() {
  // No 11-bit number equals this value or its successor 0xF000 under the tracker's mask, so the
  // next SOF gets the verdict New.
  tracker_.lastFrame = 0xEFFF;
  return S_OK;
}

HRESULT SofInfo::GetSofRecord(ULONG index, SofFrameRecord* record) {
  if (!record) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  // Checked before reading, so that a bad index from a caller does not mark the list as failed.
  if (index >= count_) return E_INVALIDARG;
  return ReadRecord(index, record);
}

// Holds the start time for the next run that begins with the verdict New; a run begun by TooMany
// starts at 0 and leaves the value pending.
HRESULT SofInfo::SetTimeBase(ULONG value) {
  timeBase_ = value;
  timeBasePending_ = true;
  return S_OK;
}

HRESULT SofInfo::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  return core_.SwitchStorage(storage, backup);
}

HRESULT SofInfo::RestoreStorage(IBackupStorages* backup) { return core_.RestoreStorage(backup); }

// ---- snapshot ---------------------------------------------------------------------------

void SofInfoSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

namespace {
void PutRecord(BYTE* p, const SofFrameRecord& r) { std::memcpy(p, &r, sizeof r); }
}  // namespace

HRESULT SofInfoSnapshot::Save(IStream* stream) {
  // Zeroed first, so the gaps between the fields are written as zeros. The offsets must agree with
  // those in Load.
  BYTE fixed[kFixedBytes] = {};
  PutLE32(fixed, count);
  PutLE16(fixed + 4, reserved);
  // The record is copied as raw memory and has bytes 8 to 31, since the tracker fields start at
  // 32. A larger record would be partly overwritten by them.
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
  // The members change only after the whole load succeeded, so a failed one leaves the snapshot as
  // it was.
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
