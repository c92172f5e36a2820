/*
 * Keeps blocks of consecutive capture atoms in memory and moves them between a stream and the
 * callers that read or append them. A cache block pairs one growing byte buffer with a table of
 * offsets: appends copy the bytes first and advance the count afterwards, and reads find an atom
 * by its offset and parse its header again. Atoms and payloads handed out share ownership of the
 * buffer, so they outlive its growth and the block's return to its pool. Two flags steer saving:
 * one says the block changed, the other that its bytes are not in the stream yet.
 */
#include "application/winapp/usbdb/packets/UsbAtomCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
// Reports of the atom blocks and atoms name the atom list as their source.
constexpr char kSource[] = "UsbAtomList.cpp";
constexpr ULONG kFirstCapacity = 101044;

// The atom at `offset` of a block's `size` bytes: its whole length and its header's. False (and a
// report) when no whole atom starts there.
bool AtomAt(const BYTE* buffer, ULONG size, ULONG offset, std::uint32_t* length, std::uint32_t* header) {
  // The length passed on is what remains behind the offset, so an atom cut off by the block's end
  // fails here. Callers check offset < size first, as the subtraction is unsigned.
  if (ParseAtomHeader(buffer + offset, size - offset, length, header)) return true;
  ReportInternalError(kSource, __LINE__);
  return false;
}
}  // namespace

// ---- UsbAtomDataBlock -------------------------------------------------------------------

HRESULT UsbAtomDataBlock::Reserve(ULONG wanted, BOOL keep) {
  if (capacity_ >= wanted) return S_OK;
  // Doubling runs in 64 bits so that it cannot wrap; the clamp below still covers any 32-bit
  // request. With no buffer yet and 250000 bytes wanted, the capacity goes 101044, 202088, 404176.
  std::uint64_t capacity = capacity_ ? capacity_ : kFirstCapacity;
  while (capacity < wanted) capacity *= 2;
  capacity = std::min<std::uint64_t>(capacity, 0xFFFFFFFFu);
  std::shared_ptr<BYTE[]> fresh;
  try {
    // The bytes stay uninitialised, which spares clearing memory about to be overwritten. A failed
    // allocation leaves the old buffer and size as they were.
    fresh = std::make_shared_for_overwrite<BYTE[]>(capacity);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (keep && size_) std::memcpy(fresh.get(), buffer_.get(), size_);
  if (!keep) size_ = 0;
  // Atoms handed out keep the old buffer until they go.
  buffer_ = std::move(fresh);
  capacity_ = static_cast<ULONG>(capacity);
  return S_OK;
}

HRESULT UsbAtomDataBlock::Append(const BYTE* bytes, ULONG n) {
  // The sum is checked in 64 bits; past this line size_ + n fits a ULONG and the plain additions
  // below cannot wrap.
  if (size_ + std::uint64_t(n) > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  if (size_ + n > capacity_) {
    const HRESULT hr = Reserve(size_ + n, TRUE);
    if (FAILED(hr)) return hr;
  }
  if (n) std::memcpy(buffer_.get() + size_, bytes, n);  // an empty block has no buffer yet
  size_ += n;
  return S_OK;
}

// Moves the logical end without touching bytes, for a caller that filled the buffer directly, as
// UsbAtomCache::Load does after reserving.
HRESULT UsbAtomDataBlock::SetSize(ULONG n) {
  if (n > capacity_) return E_FAIL;
  size_ = n;
  return S_OK;
}

bool CreateUsbAtomDataBlock(IUsbAtomDataBlock** out) { return RCObject2<UsbAtomDataBlock>::Create(out); }

// ---- UsbAtom ----------------------------------------------------------------------------

void UsbAtom::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbAtom::Unused() {
  ReportInternalError(kSource, __LINE__);
  return E_FAIL;
}

HRESULT UsbAtom::Init(IUsbAtomDataBlock* block, ULONG offset, ULONG* atomLength) {
  BYTE* buffer = nullptr;
  const ULONG size = block->GetBuffer(&buffer);
  if (offset >= size) return E_INVALIDARG;
  std::uint32_t length = 0, header = 0;
  // The header is parsed before any member is set, so a failed Init leaves the atom unchanged.
  if (!AtomAt(buffer, size, offset, &length, &header)) return E_FAIL;
  buffer_ = block->ShareBuffer();
  offset_ = offset;
  atomLength_ = length;
  // Offsets count from the start of the shared buffer, not from the atom. An atom at 100 with a
  // 4-byte header and 20 bytes in total has its payload at 104, 16 bytes long.
  payloadOffset_ = offset + header;
  payloadLength_ = length - header;
  kind_ = AtomKindOf(buffer[offset], payloadLength_);
  if (atomLength) *atomLength = length;
  return S_OK;
}

// The pointer is borrowed: it stays valid while this atom holds its buffer. GetPayload follows the
// same rule.
HRESULT UsbAtom::GetRecord(const BYTE** record, ULONG* length) {
  if (record) *record = buffer_.get() + offset_;
  if (length) *length = atomLength_;
  return S_OK;
}

HRESULT UsbAtom::GetPayload(const BYTE** payload, ULONG* length) {
  if (payload) *payload = buffer_.get() + payloadOffset_;
  if (length) *length = payloadLength_;
  return S_OK;
}

HRESULT UsbAtom::GetKind(BYTE* kind) {
  if (!kind) return E_POINTER;
  *kind = kind_;
  return S_OK;
}

HRESULT UsbAtom::CreateEvent(ULONG atomIndex, IUsbEvent** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUsbEvent* ev = nullptr;
  if (!CreateUsbEvent(&ev)) return E_OUTOFMEMORY;
  ev->Init(atomIndex, buffer_.get() + payloadOffset_, payloadLength_);
  *out = ev;
  return S_OK;
}

HRESULT UsbAtom::CreatePacket(ULONG atomIndex, ULONG packetIndex, IUsbPacket2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUsbPacket2* p = nullptr;
  if (!CreateUsbPacket(&p)) return E_OUTOFMEMORY;
  // The packet is built from this atom; if that fails, the reference just created is given back
  // and the caller's pointer stays null.
  const HRESULT hr = p->InitFromAtom(packetIndex, atomIndex, this);
  if (FAILED(hr)) {
    p->Release();
    return hr;
  }
  *out = p;
  return S_OK;
}

bool CreateUsbAtom(IUsbAtom** out) { return RCObject2<UsbAtom>::Create(out); }

// ---- UsbAtomCache -----------------------------------------------------------------------

const char* UsbAtomCache::ReportSource() const { return kSource; }

void UsbAtomCache::OnRent() {
  count_ = 0;
  // offsets_[count_] is the end of the last atom and the start of the next, so the appends need
  // this zero as their base.
  offsets_[0] = 0;
  modified_ = dataDirty_ = false;
}

void UsbAtomCache::OnReturn() {
  // Atoms still in use keep the bytes through their own share of the buffer. dataImpl_ is an
  // uncounted pointer to the same object as data_ and has to be cleared with it.
  data_.Reset();
  dataImpl_ = nullptr;
  streamPosition_ = kUnknownStreamPosition;
  RecordBlockBase::OnReturn();
}

HRESULT UsbAtomCache::EnsureDataBlock() {
  if (data_) return S_OK;
  IUsbAtomDataBlock* block = nullptr;
  if (!CreateUsbAtomDataBlock(&block)) return E_OUTOFMEMORY;
  data_ = ComPtr<IUsbAtomDataBlock>::Attach(block);
  dataImpl_ = static_cast<UsbAtomDataBlock*>(block);
  return S_OK;
}

HRESULT UsbAtomCache::InitNew() {
  const HRESULT hr = EnsureDataBlock();
  if (FAILED(hr)) return hr;
  // Marks even an empty new block as changed, so that Save does not skip it.
  modified_ = true;
  return S_OK;
}

HRESULT UsbAtomCache::AppendAtom(IUsbAtom* atom, BOOL notInStream) {
  if (count_ >= kAtomsPerBlock) return E_FAIL;
  if (FAILED(EnsureDataBlock())) return E_OUTOFMEMORY;
  const BYTE* record = nullptr;
  ULONG length = 0;
  atom->GetRecord(&record, &length);
  // Bytes go in before the offset and count; when the copy fails, the block still describes its
  // former atoms.
  if (FAILED(dataImpl_->Append(record, length))) return E_OUTOFMEMORY;
  offsets_[count_ + 1] = offsets_[count_] + length;
  ++count_;
  modified_ = true;
  if (notInStream) dataDirty_ = true;
  return S_OK;
}

HRESULT UsbAtomCache::AppendRaw(const BYTE* bytes, ULONG available, ULONG* atomLength, BOOL notInStream) {
  std::uint32_t length = 0, header = 0;
  // S_FALSE means no whole atom starts at bytes and nothing was added. It passes a SUCCEEDED test,
  // so callers must compare with S_OK.
  if (!ParseAtomHeader(bytes, available, &length, &header)) return S_FALSE;
  if (count_ >= kAtomsPerBlock) return E_FAIL;
  if (!dataImpl_ && FAILED(EnsureDataBlock())) return E_OUTOFMEMORY;
  if (FAILED(dataImpl_->Append(bytes, length))) return E_OUTOFMEMORY;
  offsets_[count_ + 1] = offsets_[count_] + length;
  ++count_;
  modified_ = true;
  if (notInStream) dataDirty_ = true;
  if (atomLength) *atomLength = length;
  return S_OK;
}

HRESULT UsbAtomCache::AppendRawRun(const BYTE* bytes, ULONG available, ULONG maxAtoms, ULONG* atoms, ULONG* length,
                                   BOOL notInStream) {
  if (!atoms || !length) return E_POINTER;
  *atoms = *length = 0;
  if (maxAtoms == 0) return E_INVALIDARG;
  std::uint32_t atom = 0, header = 0;
  if (!ParseAtomHeader(bytes, available, &atom, &header)) return S_FALSE;
  if (count_ >= kAtomsPerBlock) return E_FAIL;
  if (!dataImpl_ && FAILED(EnsureDataBlock())) return E_OUTOFMEMORY;
  // The offsets of the run first, then its bytes in one piece.
  const ULONG base = offsets_[count_];
  // The run ends at maxAtoms, at a full block or at the first incomplete atom, whichever comes
  // first.
  const ULONG last = std::min<ULONG>(kAtomsPerBlock, count_ + maxAtoms);
  ULONG i = count_;
  ULONG at = 0;
  // The first atom is already parsed and has a free slot, so the body runs before the test. With
  // count_ 10, base 500 and atoms of 8, 12 and 8 bytes, entries 11 to 13 become 508, 520 and 528,
  // and at ends at 28.
  do {
    at += atom;
    offsets_[++i] = base + at;
  } while (i < last && ParseAtomHeader(bytes + at, available - at, &atom, &header));
  // Offsets written above lie beyond count_ and mean nothing until it moves, so a failed append
  // needs no undoing.
  if (FAILED(dataImpl_->Append(bytes, at))) return E_OUTOFMEMORY;
  *atoms = i - count_;
  *length = at;
  count_ = i;
  modified_ = true;
  if (notInStream) dataDirty_ = true;
  return S_OK;
}

HRESULT UsbAtomCache::MakeAtom(ULONG i, IUsbAtom** out) {
  IUsbAtom* atom = nullptr;
  if (!CreateUsbAtom(&atom)) return E_OUTOFMEMORY;
  const HRESULT hr = atom->Init(data_.Get(), offsets_[i], nullptr);
  if (FAILED(hr)) {
    atom->Release();
    return hr;
  }
  *out = atom;
  return S_OK;
}

HRESULT UsbAtomCache::GetAtom(ULONG i, IUsbAtom** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (i >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  return MakeAtom(i, out);
}

HRESULT UsbAtomCache::GetAtoms(ULONG i, ULONG* n, IUsbAtom** out) {
  if (!n || !out) return E_POINTER;
  if (i >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  // Clamped to what the block holds: 50 atoms asked from index 90 of 100 give 10, reported through
  // *n.
  const ULONG want = std::min(*n, count_ - i);
  for (ULONG k = 0; k < want; ++k) {
    const HRESULT hr = MakeAtom(i + k, &out[k]);
    if (FAILED(hr)) {
      // All or nothing: atoms made before the failure are released and their slots nulled, and *n
      // keeps the requested number.
      for (ULONG j = 0; j < k; ++j) {
        out[j]->Release();
        out[j] = nullptr;
      }
      return hr;
    }
  }
  *n = want;
  return S_OK;
}

HRESULT UsbAtomCache::GetPayloads(ULONG i, ULONG* n, AtomPayload* out) {
  if (!n || !out) return E_POINTER;
  if (i >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  if (!data_) return E_FAIL;
  BYTE* buffer = nullptr;
  const ULONG size = data_->GetBuffer(&buffer);
  const ULONG want = std::min(*n, count_ - i);
  for (ULONG k = 0; k < want; ++k) {
    const ULONG offset = offsets_[i + k];
    std::uint32_t length = 0, header = 0;
    if (offset >= size) return E_INVALIDARG;
    if (!AtomAt(buffer, size, offset, &length, &header)) return E_FAIL;
    // An entry reused from an earlier call may already hold this buffer; skipping the copy then
    // saves a reference count update. The share keeps the payload pointer valid.
    if (!out[k].buffer || out[k].buffer.get() != buffer) out[k].buffer = data_->ShareBuffer();
    out[k].payload = buffer + offset + header;
    out[k].length = length - header;
  }
  *n = want;
  return S_OK;
}

HRESULT UsbAtomCache::GetStreamPosition(ULONG i, ULONGLONG* position) {
  if (!position) return E_POINTER;
  // i == count_ is allowed and gives the position just behind the last atom. A block at 1000 with
  // offset 40 gives 1040.
  if (i > count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  if (streamPosition_ == kUnknownStreamPosition) return E_FAIL;
  *position = streamPosition_ + offsets_[i];
  return S_OK;
}

HRESULT UsbAtomCache::Load(IStream* stream, ULONG size) {
  ProfilerMark(9);
  // The size comes from the index stream: a block never holds more than 4096 longest atoms.
  if (size > kMaxAtomBlockBytes) return STG_E_INVALIDHEADER;
  // A fresh data block is taken instead of overwriting the old one, whose bytes earlier atoms may
  // still be reading.
  data_.Reset();
  dataImpl_ = nullptr;
  HRESULT hr = EnsureDataBlock();
  if (FAILED(hr)) return hr;
  if (FAILED(data_->Reserve(size, FALSE))) return E_OUTOFMEMORY;
  ULARGE_INTEGER here{};
  LARGE_INTEGER zero{};
  // A zero move reads the current position, the start of the record; it has to be taken before
  // Read advances the stream.
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &here);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  data_->GetBuffer(&buffer);
  ULONG read = 0;
  hr = stream->Read(buffer, size, &read);
  if (FAILED(hr) || read != size) return STG_E_READFAULT;
  data_->SetSize(size);
  modified_ = dataDirty_ = false;
  // Index the atoms; a record that holds more than a block's atoms or ends inside an atom is
  // not one the atom list wrote.
  ULONG pos = 0, count = 0;
  while (pos < size) {
    std::uint32_t length = 0, header = 0;
    // Checking the count first keeps offsets_ within bounds when bytes remain behind a full
    // block's worth of atoms.
    if (count == kAtomsPerBlock || !ParseAtomHeader(buffer + pos, size - pos, &length, &header)) {
      count_ = 0;
      offsets_[0] = 0;
      return STG_E_INVALIDHEADER;
    }
    offsets_[count++] = pos;
    pos += length;
  }
  count_ = count;
  offsets_[count] = size;  // the end, also behind a full block
  streamPosition_ = here.QuadPart;
  return S_OK;
}

HRESULT UsbAtomCache::Save(IStream* stream, ULONG maxSize, ULONG* written) {
  if (!modified_) {
    dataDirty_ = false;
    return S_FALSE;
  }
  const ULONG size = data_ ? data_->GetSize() : 0;
  if (size > maxSize) return STG_E_WRITEFAULT;
  ULARGE_INTEGER here{};
  LARGE_INTEGER zero{};
  const bool knowsHere = SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &here));
  // Bytes already in the stream are not written again; the size is still reported and the position
  // noted. On a failed write both flags stay set, so a later Save tries again.
  if (dataDirty_ && size) {
    BYTE* buffer = nullptr;
    data_->GetBuffer(&buffer);
    ULONG done = 0;
    const HRESULT hr = stream->Write(buffer, size, &done);
    // A full medium keeps its own code so the caller can tell it from other write failures.
    if (FAILED(hr)) return hr == STG_E_MEDIUMFULL ? hr : STG_E_WRITEFAULT;
    if (done != size) return STG_E_WRITEFAULT;
  }
  dataDirty_ = false;
  if (knowsHere) streamPosition_ = here.QuadPart;
  if (written) *written = size;
  modified_ = false;
  return S_OK;
}

void SetAtomBlockStreamPosition(IUsbAtomCache* block, ULONGLONG position) {
  // Sets the position from outside Load and Save; a block of another implementation fails the cast
  // and is left alone.
  if (auto* part = dynamic_cast<UsbAtomCache::X_Cache*>(block)) part->Owner()->streamPosition_ = position;
}

}  // namespace UsbDB
