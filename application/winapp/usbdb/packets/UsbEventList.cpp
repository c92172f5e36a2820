/*
 * Keeps the bus event list as a growing run of atom indexes in a storage stream and turns an entry
 * back into an event object when it is read. AddEvent writes only the index; GetEvent reads it
 * back, fetches the atom from the atom list given to Open and lets UsbEvent decode the payload.
 * The event count lives in memory, so it survives a reopen only through a snapshot passed to Open.
 * A failed read or write sets a shared failure flag that makes further reads, writes and snapshots
 * return E_ACCESSDENIED until Clear or a new Open resets it.
 */
#include "application/winapp/usbdb/packets/UsbEventList.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "SegmentInfo.cpp";
// Five letters and the terminating zero fill the six tag bytes of a saved snapshot, so the array
// size is part of the format.
constexpr char kTag[6] = "EVLSS";
const OLECHAR kStreamName[] = u"Stream";
}  // namespace

// ---- UsbEvent ---------------------------------------------------------------------------

ULONG EventValueSizeOf(WORD code) {
  // The size decides how much of the eight-byte value GetValue hands out: 192 and 216 are decoded
  // alike, but 192 yields four bytes and 216 only two.
  switch (code) {
    case 192:
    case 201:
    case 224:
      return 4;
    case 197:
      return 5;
    case 208:
    case 209:
      return 8;
    case 216:
    case 217:
      return 2;
    default:
      return 0;
  }
}

HRESULT UsbEvent::Init(ULONG atomIndex, const BYTE* payload, ULONG length) {
  atomIndex_ = atomIndex;
  // Clearing first makes value bytes the payload lacks read as zero, also when an object is
  // initialised again.
  std::memset(value_, 0, sizeof value_);
  code_ = length ? payload[0] : 0;
  // The value bytes present after the code; never more than the value holds.
  const BYTE* v = length ? payload + 1 : nullptr;
  const ULONG n = length ? length - 1 : 0;
  // The 64-bit result matters: the fifth byte of a 40-bit value is shifted by 32, which a 32-bit
  // operand could not take.
  auto byteAt = [&](ULONG i) -> std::uint64_t { return i < n ? v[i] : 0; };
  std::uint64_t x = 0;
  switch (code_) {
    case 192:
    case 216:
    case 217:
      x = byteAt(0) | byteAt(1) << 8;
      PutLE64(value_, x);
      break;
    case 197:
    case 201:
      // A nonzero code means the payload had at least one byte, so v is not null here; the limits
      // keep the copy inside value_.
      std::memcpy(value_, v, std::min<ULONG>(n, code_ == 201 ? 4 : 8));
      break;
    case 208:
    case 209:
      // Payload D0 01 02 gives 0x0201, the three absent bytes counting as zero.
      for (ULONG i = 0; i < 5; ++i) x |= byteAt(i) << (8 * i);
      PutLE64(value_, x);
      break;
    case 224:
      // Payload E0 12 34 56 78 gives 0x12345678; PutLE64 then stores it low byte first, so the
      // first four bytes of value_ read as a little-endian number.
      x = byteAt(0) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3);
      PutLE64(value_, x);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT UsbEvent::GetCode(WORD* code) {
  if (!code) return E_POINTER;
  *code = code_;
  return S_OK;
}

HRESULT UsbEvent::GetAtomIndex(ULONG* index) {
  if (!index) return E_POINTER;
  *index = atomIndex_;
  return S_OK;
}

HRESULT UsbEvent::GetValue(WORD code, void* buffer, ULONG size) {
  const ULONG want = EventValueSizeOf(code);
  if (want == 0) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  // The size must match exactly; a larger buffer is refused too, not partly filled.
  if (size != want) return E_INVALIDARG;
  if (!buffer) return E_POINTER;
  std::memcpy(buffer, value_, size);
  return S_OK;
}

bool CreateUsbEvent(IUsbEvent** out) { return RCObject2<UsbEvent>::Create(out); }

// ---- UsbEventList -----------------------------------------------------------------------

void UsbEventList::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbEventList::Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbAtomList* atomList) {
  pelmor::win::CriticalSectionLock lock(lock_);
  // storage_ doubles as the mark of an open list, so Close must succeed before another Open.
  if (storage_) return E_FAIL;
  if (!storage) return E_POINTER;
  UsbEventListSnapshot* snap = nullptr;
  if (snapshot && !(snap = dynamic_cast<UsbEventListSnapshot*>(snapshot))) return E_INVALIDARG;
  ComPtr<IStream> stream;
  HRESULT hr = CreateOrOpenStream(storage, kStreamName, &stream, snapshot == nullptr);
  if (FAILED(hr)) return hr;
  std::uint64_t size = 0;
  if (FAILED(hr = StreamSize(stream.Get(), &size))) return hr;
  if (FAILED(hr = SeekTo(stream.Get(), 0))) return hr;
  storage_ = storage;
  stream_ = stream;
  atomList_ = atomList;
  modified_ = failed_ = false;
  // Without a snapshot the list starts empty whatever the stream already holds, and the first
  // AddEvent writes at byte 0.
  count_ = 0;
  snapshot_.Reset();
  if (snap) {
    // The stream may have grown since the snapshot but must not be shorter. Dividing the size
    // avoids overflow: 40 bytes allow a count of 10, and 11 is refused.
    if (size < snap->streamSize || snap->count > snap->streamSize / 4) {
      // Letting go of all three returns the list to the closed state, so Open can be tried again.
      stream_.Reset();
      storage_.Reset();
      atomList_.Reset();
      return STG_E_INVALIDHEADER;
    }
    hr = Restore(snap);
    if (FAILED(hr)) {
      stream_.Reset();
      storage_.Reset();
      atomList_.Reset();
      return hr;
    }
  }
  return S_OK;
}

// The callers check that the stream is at least as long as the snapshot says; this cuts off what
// was appended later. Truncation comes before count_ is set, so if it fails the count still
// stands.
HRESULT UsbEventList::Restore(UsbEventListSnapshot* s) {
  std::uint64_t size = 0;
  HRESULT hr = StreamSize(stream_.Get(), &size);
  if (FAILED(hr)) return hr;
  if (size > s->streamSize && FAILED(hr = SetStreamSize(stream_.Get(), s->streamSize))) return hr;
  count_ = s->count;
  snapshot_ = s;
  return S_OK;
}

HRESULT UsbEventList::Flush() {
  pelmor::win::CriticalSectionLock lock(lock_);
  return failed_ ? E_ACCESSDENIED : S_OK;
}

HRESULT UsbEventList::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(lock_);
  if (failed_) return E_ACCESSDENIED;
  if (!stream_) return E_FAIL;
  std::uint64_t size = 0;
  const HRESULT hr = StreamSize(stream_.Get(), &size);
  if (FAILED(hr)) return hr;
  UsbEventListSnapshot* s = nullptr;
  if (!RCObject2<UsbEventListSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  s->streamSize = size;
  s->count = count_;
  *out = s;
  return S_OK;
}

HRESULT UsbEventList::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(lock_);
  if (failed_) return E_ACCESSDENIED;
  // The cast yields null both for a null pointer and for a snapshot of another kind, and both end
  // in E_INVALIDARG.
  auto* s = dynamic_cast<UsbEventListSnapshot*>(snapshot);
  if (!s || !stream_) return E_INVALIDARG;
  std::uint64_t size = 0;
  const HRESULT hr = StreamSize(stream_.Get(), &size);
  if (FAILED(hr)) return hr;
  // Restoring only goes back: a snapshot with more bytes or events than the list has now is
  // refused.
  if (size < s->streamSize || count_ < s->count) return E_INVALIDARG;
  return Restore(s);
}

HRESULT UsbEventList::Close() {
  pelmor::win::CriticalSectionLock lock(lock_);
  if (!storage_) return S_OK;
  // The stream is trimmed to the counted events, 12 bytes for three. If that fails the list stays
  // open with modified_ set, so Close can be called again.
  if (modified_ && stream_) {
    const HRESULT hr = SetStreamSize(stream_.Get(), std::uint64_t(count_) * 4);
    if (FAILED(hr)) return hr;
    modified_ = false;
  }
  snapshot_.Reset();
  atomList_.Reset();
  stream_.Reset();
  storage_.Reset();
  return S_OK;
}

HRESULT UsbEventList::Clear() {
  pelmor::win::CriticalSectionLock lock(lock_);
  count_ = 0;
  // An emptied stream already matches a count of zero, so Close has nothing left to trim. The
  // storage, stream and atom list stay open for new events.
  modified_ = false;
  const HRESULT hr = stream_ ? SetStreamSize(stream_.Get(), 0) : S_OK;
  snapshot_.Reset();
  // A successful truncation also lifts an earlier failure; a failed one puts the list in the
  // failed state.
  failed_ = FAILED(hr);
  return failed_ ? E_FAIL : S_OK;
}

HRESULT UsbEventList::SetEventSink(IUsbEventSink* sink, BOOL enable) {
  sink_.Set(enable ? sink : nullptr);
  return S_OK;
}

HRESULT UsbEventList::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(lock_);
  *count = count_;
  return S_OK;
}

HRESULT UsbEventList::AddEvent(ULONG atomIndex) {
  pelmor::win::CriticalSectionLock lock(lock_);
  if (failed_) return E_ACCESSDENIED;
  if (!stream_) return E_FAIL;
  // GetEvent moves the same stream position, so each append seeks first. The product is taken in
  // 64 bits because 0x40000000 events times 4 would wrap to 0 in 32.
  HRESULT hr = SeekTo(stream_.Get(), std::uint64_t(count_) * 4);
  if (FAILED(hr)) {
    // OnFailure sets failed_ and tells the owner's sink, and it does so while lock_ is held.
    sinkPart_.OnFailure(kUsbFailure);
    return hr;
  }
  BYTE word[4];
  PutLE32(word, atomIndex);
  ULONG done = 0;
  hr = stream_->Write(word, 4, &done);
  if (FAILED(hr)) {
    sinkPart_.OnFailure(hr == STG_E_MEDIUMFULL ? kUsbFailureMediumFull : kUsbFailure);
    return hr;
  }
  // Write can succeed with fewer bytes than asked. The count rises only after a whole word, so a
  // torn entry never becomes an event.
  if (done != 4) {
    sinkPart_.OnFailure(kUsbFailure);
    return STG_E_WRITEFAULT;
  }
  ++count_;
  modified_ = true;
  return S_OK;
}

HRESULT UsbEventList::GetEvent(ULONG index, IUsbEvent** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(lock_);
  if (failed_) return E_ACCESSDENIED;
  if (index >= count_) return E_INVALIDARG;
  HRESULT hr = SeekTo(stream_.Get(), std::uint64_t(index) * 4);
  if (FAILED(hr)) {
    sinkPart_.OnFailure(kUsbFailure);
    return hr;
  }
  BYTE word[4];
  if (FAILED(ReadAll(stream_.Get(), word, 4))) {
    sinkPart_.OnFailure(kUsbFailure);
    return STG_E_READFAULT;
  }
  const ULONG atomIndex = GetLE32(word);
  IUsbEvent* ev = nullptr;
  if (!CreateUsbEvent(&ev)) return E_OUTOFMEMORY;
  // Attach takes over the reference, so the error returns below release the event.
  ComPtr<IUsbEvent> event = ComPtr<IUsbEvent>::Attach(ev);
  ComPtr<IUsbAtom> atom;
  // An atom that cannot be fetched counts as a failure of the whole list, not just of this event.
  hr = atomList_ ? atomList_->GetAtom(atomIndex, &atom) : E_FAIL;
  if (FAILED(hr)) {
    sinkPart_.OnFailure(kUsbFailure);
    return hr;
  }
  const BYTE* payload = nullptr;
  ULONG length = 0;
  atom->GetPayload(&payload, &length);
  // Init copies the value bytes into the event, so the event does not need the atom after this
  // call.
  event->Init(atomIndex, payload, length);
  *out = event.Detach();
  return S_OK;
}

HRESULT UsbEventList::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  if (!backup) return E_POINTER;
  *backup = nullptr;
  ComPtr<IStream> stream;
  const HRESULT hr = CreateOrOpenStream(storage, kStreamName, &stream, false);
  if (FAILED(hr)) return hr;
  // The backup is made from the current storage and stream, so it must come before they are
  // replaced. count_ is not touched, so the new stream has to hold the same events.
  if (!CreateBackupStorages(storage_.Get(), stream_.Get(), nullptr, backup)) return E_OUTOFMEMORY;
  storage_ = storage;
  stream_ = stream;
  return S_OK;
}

// Puts back the pair that SwitchStorage stored in the backup; count_ again stays as it is.
HRESULT UsbEventList::RestoreStorage(IBackupStorages* backup) {
  if (!backup) return E_POINTER;
  ComPtr<IStorage> storage;
  ComPtr<IStream> stream;
  backup->GetAll(&storage, &stream, nullptr);
  storage_ = storage;
  stream_ = stream;
  return S_OK;
}

// ---- snapshot ---------------------------------------------------------------------------

void UsbEventListSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbEventListSnapshot::Save(IStream* stream) {
  // Eight bytes of size and four of count leave four of padding, which the initialiser writes as
  // zeros.
  BYTE fixed[16] = {};
  PutLE64(fixed, streamSize);
  PutLE32(fixed + 8, count);
  return SaveListSnapshot(stream, kTag, fixed, sizeof fixed, nullptr);
}

HRESULT UsbEventListSnapshot::Load(IStream* stream) {
  BYTE fixed[16];
  const HRESULT hr = LoadListSnapshot(stream, kTag, fixed, sizeof fixed, nullptr, kSource);
  if (FAILED(hr)) return hr;
  const std::uint64_t size = GetLE64(fixed);
  const ULONG n = GetLE32(fixed + 8);
  // Four bytes per event: a count the stream could not hold is not one this list wrote.
  if (n > size / 4) return STG_E_INVALIDHEADER;
  // The fields are set only after the check, so a failed load leaves the snapshot as it was.
  streamSize = size;
  count = n;
  return S_OK;
}

}  // namespace UsbDB
