/*
 * Keeps the packets of a capture as small entries in blocks and turns them into packet objects on
 * demand. The list takes its lock, picks the block with index / 8192 and the entry with index %
 * 8192, borrows that block from core_, hands it the atom list and lets it append or build. A block
 * holds its entries unpacked in memory; SaveBlock packs them into runs and gaps, and LoadBlock
 * reverses that. The list's own count decides which indexes are valid and where the next packet
 * goes, so a snapshot carries it beside the record set's state.
 */
#include "application/winapp/usbdb/packets/UsbPacketList.h"

#include <algorithm>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "PacketList.cpp";
constexpr char kTag[6] = "PKLSS";
// The longest record: a run word and then a gap and a run word for every further packet.
constexpr ULONG kMaxPacketBlockBytes = 4 + (kPacketsPerBlock - 1) * 8;

// Length of a packet's atom group: the packet atom plus one atom per flag set, so flags 0 give 1
// and flags 3 give 3.
inline ULONG StepOf(ULONG flags) { return 1 + (flags & 1) + ((flags >> 1) & 1); }
}  // namespace

// ---- UsbPacketCache ---------------------------------------------------------------------

void UsbPacketCache::OnRent() {
  // entries_ keeps its old values; with count_ at zero the checks of i against count_ put them out
  // of reach.
  count_ = 0;
  nextAtom_ = 0;
  modified_ = false;
}

void UsbPacketCache::OnReturn() {
  for (ULONG i = 0; i < kPacketsPerBlock; ++i) packets_[i].Reset();
  atomList_.Reset();
  RecordBlockBase::OnReturn();
}

// Writes at the block's own count, not at an index from the caller, so packets must arrive in
// order. A full block refuses and stays unchanged; the list moves to a new block at each multiple
// of 8192.
HRESULT UsbPacketCache::X_Cache::AppendPacket(ULONG flags, ULONG firstAtomIndex) {
  if (o_->count_ >= kPacketsPerBlock) return E_INVALIDARG;
  o_->entries_[o_->count_++] = {flags & 3, firstAtomIndex};
  o_->nextAtom_ = firstAtomIndex + StepOf(flags & 3);
  o_->modified_ = true;
  return S_OK;
}

// The packet atom is the last of its group, behind the time events. With firstAtom 10 and both
// flags set the group is 10, 11, 12 and the answer is 12.
HRESULT UsbPacketCache::X_Cache::GetPacketAtomIndex(ULONG i, ULONG* atomIndex) {
  if (!atomIndex) return E_POINTER;
  if (i >= o_->count_) return E_INVALIDARG;
  const Entry& e = o_->entries_[i];
  *atomIndex = e.firstAtom + StepOf(e.flags) - 1;
  return S_OK;
}

// Builds a new object on every call, even if packets_[i] already holds one, and then replaces that
// slot. It does not check i, so callers must first compare it with count_.
HRESULT UsbPacketCache::MakePacket(ULONG packetIndex, ULONG i, IUsbPacket2** out) {
  IUsbPacket2* p = nullptr;
  if (!CreateUsbPacket(&p)) return E_OUTOFMEMORY;
  const HRESULT hr = p->Init(packetIndex, entries_[i].firstAtom, entries_[i].flags, atomList_.Get());
  if (FAILED(hr)) {
    p->Release();
    return hr;
  }
  packets_[i] = p;
  *out = p;
  return S_OK;
}

HRESULT UsbPacketCache::X_Cache::GetPacket(ULONG packetIndex, ULONG i, IUsbPacket2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (i >= o_->count_) return E_INVALIDARG;
  return o_->MakePacket(packetIndex, i, out);
}

// Delivers at most up to the last entry of this block and sets *n to the number delivered, so a
// longer range needs another call on the next block. On failure *n keeps its value.
HRESULT UsbPacketCache::X_Cache::GetPackets(ULONG firstPacketIndex, ULONG i, ULONG* n, IUsbPacket2** out) {
  if (!n || !out) return E_POINTER;
  if (i >= o_->count_) return E_INVALIDARG;
  const ULONG want = std::min(*n, o_->count_ - i);
  for (ULONG k = 0; k < want; ++k) {
    const HRESULT hr = o_->MakePacket(firstPacketIndex + k, i + k, &out[k]);
    if (FAILED(hr)) {
      // All or nothing: the objects already stored are released. out[k] needs no release, since
      // MakePacket stores a result only after Init has succeeded.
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

// Packs the entries by extending a run while flags match and atoms follow on. Flags 3 at atoms 0
// and 3, then flags 0 at atom 8, give header 0 and the words C0000002, 2, 1: a run of two, a gap
// from the expected 6 to 8, a run of one. An unmodified block writes nothing and answers S_FALSE.
HRESULT UsbPacketCache::SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) {
  if (!modified_) return S_FALSE;
  if (headerSize < 4) return E_INVALIDARG;
  std::vector<BYTE> words;
  try {
    words.reserve(64);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto put = [&](ULONG w) {
    BYTE b[4];
    PutLE32(b, w);
    words.insert(words.end(), b, b + 4);
  };
  ULONG expected = count_ ? entries_[0].firstAtom : 0;
  PutLE32(header, expected);
  ULONG i = 0;
  while (count_ != 0) {
    const ULONG flags = entries_[i].flags;
    const ULONG step = StepOf(flags);
    ULONG run = 0;
    while (i < count_ && entries_[i].flags == flags && entries_[i].firstAtom == expected) {
      ++run;
      expected += step;
      // The walk passes each entry once, so it also lets go of the packet objects kept for them.
      packets_[i].Reset();
      ++i;
    }
    if (run) put(flags << 30 | run);
    if (i == count_) break;
    // Also written when only the flags change, then as zero, because LoadBlock expects a gap word
    // between two run words.
    put(entries_[i].firstAtom - expected);
    expected = entries_[i].firstAtom;
  }
  const ULONG n = static_cast<ULONG>(words.size());
  if (n > maxSize) return STG_E_WRITEFAULT;
  const HRESULT hr = WriteRecordBytes(stream, words.data(), n);
  if (FAILED(hr)) return hr;
  if (written) *written = n;
  // Cleared only after the write succeeded, so a failed save leaves the block marked as changed.
  modified_ = false;
  return S_OK;
}

HRESULT UsbPacketCache::LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) {
  ProfilerMark(12);
  // Whole words only: this keeps every GetLE32 below inside the bytes read. A size of zero passes
  // and gives an empty block.
  if (headerSize < 4 || size % 4 != 0 || size > kMaxPacketBlockBytes) return STG_E_INVALIDHEADER;
  // The block counts as empty until the whole record is decoded; an error on the way leaves it so,
  // although entries_ may be partly filled.
  count_ = 0;
  std::vector<BYTE> bytes;
  HRESULT hr = ReadRecordBytes(stream, size, bytes);
  if (FAILED(hr)) return hr;
  ULONG expected = GetLE32(header);
  ULONG count = 0;
  for (ULONG pos = 0; pos < size;) {
    const ULONG run = GetLE32(&bytes[pos]);
    pos += 4;
    const ULONG flags = run >> 30;
    const ULONG n = run & 0x3FFFFFFF;
    // A record never holds more packets than a block.
    if (n > kPacketsPerBlock - count) return STG_E_INVALIDHEADER;
    for (ULONG k = 0; k < n; ++k) {
      entries_[count++] = {flags, expected};
      expected += StepOf(flags);
    }
    if (pos >= size) break;
    // expected already stands behind the previous run, so adding the gap gives the next run's
    // first atom: 6 + 2 = 8 in the example at SaveBlock.
    expected += GetLE32(&bytes[pos]);
    pos += 4;
  }
  count_ = count;
  nextAtom_ = expected;
  modified_ = false;
  return S_OK;
}

// ---- UsbPacketList ----------------------------------------------------------------------

void UsbPacketList::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

// A snapshot of another type is refused before anything is opened. Without a snapshot the list
// starts at zero packets; with one, numbering continues at the saved count.
HRESULT UsbPacketList::Open(IStorage* storage, IUsbAtomList* atomList, IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.IsOpen()) return E_FAIL;
  UsbPacketListSnapshot* snap = nullptr;
  if (snapshot && !(snap = dynamic_cast<UsbPacketListSnapshot*>(snapshot))) return E_INVALIDARG;
  HRESULT hr = core_.Open(storage, CLSID_UsbPacketCache, snap ? snap->records.Get() : nullptr, snap == nullptr);
  if (FAILED(hr)) return hr;
  atomList_ = atomList;
  count_ = snap ? snap->count : 0;
  core_.snapshot = snapshot;
  return S_OK;
}

HRESULT UsbPacketList::Flush() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  return core_.FlushRecords();
}

HRESULT UsbPacketList::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = core_.SnapshotRecords(&nested);
  if (FAILED(hr)) return hr;
  UsbPacketListSnapshot* s = nullptr;
  if (!RCObject2<UsbPacketListSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  s->count = count_;
  s->records = nested;
  *out = s;
  return S_OK;
}

HRESULT UsbPacketList::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  auto* s = dynamic_cast<UsbPacketListSnapshot*>(snapshot);
  if (!s || !core_.records) return E_INVALIDARG;
  // A snapshot ahead of the list cannot be restored.
  if (s->count > count_) return E_INVALIDARG;
  core_.DropHeld();
  core_.records->Flush();
  const HRESULT hr = core_.records->RestoreSnapshot(s->records.Get());
  if (FAILED(hr)) return hr;
  // Lowered only once the records are restored. Packets past the snapshot are then out of range,
  // and the next append reuses their indexes.
  count_ = s->count;
  core_.snapshot = snapshot;
  return S_OK;
}

HRESULT UsbPacketList::Close() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  core_.Close();
  atomList_.Reset();
  return S_OK;
}

HRESULT UsbPacketList::Clear() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  count_ = 0;
  return core_.Clear();
}

HRESULT UsbPacketList::SetEventSink(IUsbEventSink* sink, BOOL attach) {
  core_.SetEventSink(sink, attach);
  return S_OK;
}

HRESULT UsbPacketList::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  *count = count_;
  return S_OK;
}

// Derives flags and first atom by walking back from the packet atom. With the packet at 12, end at
// 11 and start at 10, both flags are set and the entry begins at 10. An event that is not directly
// adjacent is left out without an error.
HRESULT UsbPacketList::AddPacket(IUsbEvent* start, IUsbPacket2* packet, IUsbEvent* end) {
  if (!packet) return E_POINTER;
  ULONG idx = 0;
  HRESULT hr = packet->GetAtom(&idx, nullptr);
  if (FAILED(hr)) return hr;
  ULONG flags = 0;
  ULONG at = 0;
  if (end) {
    if (FAILED(hr = end->GetAtomIndex(&at))) return hr;
    // End is tested before start because it lies next to the packet. The zero check stops idx - 1
    // from wrapping round.
    if (idx != 0 && at == idx - 1) {
      flags |= kPacketHasEndTime;
      --idx;
    }
  }
  if (start) {
    if (FAILED(hr = start->GetAtomIndex(&at))) return hr;
    if (idx != 0 && at == idx - 1) {
      flags |= kPacketHasStartTime;
      --idx;
    }
  }
  return AddPacketEntry(flags, idx);
}

HRESULT UsbPacketList::AddPacketEntry(ULONG flags, ULONG firstAtomIndex) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  return AddPacketEntryHeld(flags, firstAtomIndex);
}

HRESULT UsbPacketList::AddPacketEntryHeld(ULONG flags, ULONG firstAtomIndex) {
  if (core_.failed) return E_ACCESSDENIED;
  IUsbPacketCache* block = nullptr;
  HRESULT hr = core_.Borrow(count_ / kPacketsPerBlock, true, &block);
  if (FAILED(hr)) return hr;
  block->SetAtomList(atomList_.Get());
  if (FAILED(hr = block->AppendPacket(flags, firstAtomIndex))) return hr;
  // Counted only after the block took the entry, so a failed append does not use up an index.
  ++count_;
  return S_OK;
}

HRESULT UsbPacketList::GetPacket(ULONG index, IUsbPacket2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (index >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  IUsbPacketCache* block = nullptr;
  const HRESULT hr = core_.Borrow(index / kPacketsPerBlock, false, &block);
  if (FAILED(hr)) return hr;
  // A block loses its atom list when it is returned, so it is set again before packets are built.
  block->SetAtomList(atomList_.Get());
  return block->GetPacket(index, index % kPacketsPerBlock, out);
}

// Collects a range that may cross blocks. For first 8190 and *n 5 in a long enough list, block 0
// delivers two packets and block 1 the other three. A range past the end is shortened, but a first
// index past the end is an error.
HRESULT UsbPacketList::GetPackets(ULONG first, ULONG* n, IUsbPacket2** out) {
  if (!n || !out) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (first >= count_) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  const ULONG want = std::min(*n, count_ - first);
  ULONG done = 0;
  while (done < want) {
    const ULONG index = first + done;
    IUsbPacketCache* block = nullptr;
    HRESULT hr = core_.Borrow(index / kPacketsPerBlock, false, &block);
    ULONG got = want - done;
    if (SUCCEEDED(hr)) {
      block->SetAtomList(atomList_.Get());
      hr = block->GetPackets(index, index % kPacketsPerBlock, &got, out + done);
    }
    if (FAILED(hr)) {
      // Releases what earlier blocks delivered; the failing block has already cleaned up its own
      // part.
      for (ULONG j = 0; j < done; ++j) {
        out[j]->Release();
        out[j] = nullptr;
      }
      return hr;
    }
    done += got;
  }
  *n = done;
  return S_OK;
}

HRESULT UsbPacketList::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  return core_.SwitchStorage(storage, backup);
}

HRESULT UsbPacketList::RestoreStorage(IBackupStorages* backup) { return core_.RestoreStorage(backup); }

// ---- snapshot ---------------------------------------------------------------------------

void UsbPacketListSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbPacketListSnapshot::Save(IStream* stream) {
  BYTE fixed[4];
  PutLE32(fixed, count);
  if (!records) return E_FAIL;
  return SaveListSnapshot(stream, kTag, fixed, sizeof fixed, records.Get());
}

// Both members change only after the whole snapshot has been read, so a failed load leaves the
// object as it was.
HRESULT UsbPacketListSnapshot::Load(IStream* stream) {
  BYTE fixed[4];
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = LoadListSnapshot(stream, kTag, fixed, sizeof fixed, &nested, kSource);
  if (FAILED(hr)) return hr;
  count = GetLE32(fixed);
  records = nested;
  return S_OK;
}

}  // namespace UsbDB
