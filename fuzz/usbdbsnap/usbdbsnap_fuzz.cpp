// Fuzz target of the packet database's loaders that read counts and sizes from storage: the
// record-set snapshot ("VLRSS"), the atom list's snapshot ("ATLSS"), a stored atom block, a
// record set of atom blocks opened over saved index and data streams, and an atom list opened
// over a saved "Index" stream, data stream and snapshot.
//
// Byte 0 of the input chooses the mode (modulo 6). Modes 3 and 4 split the rest into parts:
// a 2-byte little-endian length and that many bytes of snapshot, the same for the index
// stream, and the rest as the data stream. Mode 5 writes a valid atom list first and patches
// its saved snapshot and index before opening it again. A snapshot that loads is saved and
// loaded again and must give the same fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/packets/UsbAtomCache.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "fuzz/FuzzSupport.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"

using namespace UsbDB;

namespace {

constexpr ULONG kMaxAtomsVisited = 3 * kAtomsPerBlock;
constexpr ULONG kMaxRecordsVisited = 8;

using fuzzsupport::Check;
using fuzzsupport::StreamOn;

struct Part {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

Part TakePart(const std::uint8_t*& d, const std::uint8_t* end) {
  Part p;
  if (end - d < 2) {
    d = end;
    return p;
  }
  const std::size_t n = std::min<std::size_t>(std::size_t(d[0]) | std::size_t(d[1]) << 8, end - d - 2);
  p.data = d + 2;
  p.size = n;
  d += 2 + n;
  return p;
}

ComPtr<IUsbDBSnapshot> LoadSnapshot(REFCLSID clsid, const std::uint8_t* d, std::size_t n) {
  ComPtr<IUsbDBSnapshot> snap;
  if (FAILED(CreateComponentInstance(clsid, nullptr, 0, IUsbDBSnapshot::iid, snap.PutVoid()))) return {};
  ComPtr<IStream> s = StreamOn(d, n);
  if (!s || FAILED(snap->Load(s.Get()))) return {};
  return snap;
}

// Saves the snapshot, loads the saved form and answers the new object.
ComPtr<IUsbDBSnapshot> RoundTrip(REFCLSID clsid, IUsbDBSnapshot* snap) {
  const std::vector<std::uint8_t> bytes = fuzzsupport::SavedBytes(snap);
  ComPtr<IUsbDBSnapshot> again = LoadSnapshot(clsid, bytes.data(), bytes.size());
  Check(again.Get() != nullptr);
  return again;
}

void CheckSameRecordSnapshot(IUsbDBSnapshot* a, IUsbDBSnapshot* b) {
  auto* x = dynamic_cast<VarLenRecordSetSnapshot*>(a);
  auto* y = dynamic_cast<VarLenRecordSetSnapshot*>(b);
  Check(x && y);
  Check(x->dataSize == y->dataSize && x->indexSize == y->indexSize && x->recordCount == y->recordCount &&
        x->writtenCount == y->writtenCount && x->headerSize == y->headerSize && x->lastEntry == y->lastEntry &&
        x->lastRecord == y->lastRecord);
}

void VisitAtom(IUsbAtom* atom) {
  const BYTE* record = nullptr;
  const BYTE* payload = nullptr;
  ULONG recordLength = 0, payloadLength = 0;
  BYTE kind = 0xFF;
  if (SUCCEEDED(atom->GetRecord(&record, &recordLength)) && SUCCEEDED(atom->GetPayload(&payload, &payloadLength))) {
    Check(recordLength >= 1 && payloadLength < recordLength && payload + payloadLength == record + recordLength);
    volatile BYTE sum = 0;
    for (ULONG i = 0; i < recordLength; ++i) sum = sum + record[i];  // every byte is readable
  }
  atom->GetKind(&kind);
}

void VisitBlock(IUsbAtomCache* block) {
  const ULONG count = block->GetCount();
  Check(count <= kAtomsPerBlock);
  ULONGLONG previous = 0;
  for (ULONG i = 0; i <= count; ++i) {
    ULONGLONG at = 0;
    if (SUCCEEDED(block->GetStreamPosition(i, &at)) && i) Check(at > previous || at == kUnknownStreamPosition);
    previous = at;
  }
  for (ULONG i = 0; i < count; ++i) {
    ComPtr<IUsbAtom> atom;
    if (SUCCEEDED(block->GetAtom(i, &atom))) VisitAtom(atom.Get());
  }
  IUsbAtom* several[64] = {};
  ULONG n = 64;
  if (count && SUCCEEDED(block->GetAtoms(count / 2, &n, several))) {
    Check(n <= 64 && n <= count - count / 2);
    for (ULONG i = 0; i < n; ++i) {
      if (several[i]) {
        VisitAtom(several[i]);
        several[i]->Release();
      }
    }
  }
}

ComPtr<IClassFactory> AtomBlockFactory() {
  ComPtr<IClassFactory> factory;
  CreateRentalFactory(CLSID_UsbAtomCache, nullptr, 0, IID_IClassFactory, factory.PutVoid());
  return factory;
}

void LoadAtomBlock(const std::uint8_t* d, std::size_t n) {
  ComPtr<IClassFactory> factory = AtomBlockFactory();
  ComPtr<IVarLenRecord> record;
  if (!factory || FAILED(factory->CreateInstance(nullptr, IVarLenRecord::iid, record.PutVoid()))) return;
  ComPtr<IUsbAtomCache> block;
  if (FAILED(record->QueryInterface(IUsbAtomCache::iid, block.PutVoid()))) return;
  // The first byte tells how the record's size (told separately from the stream) differs from
  // the bytes there: a few less (bit 0, by bits 1-2) or five more (bit 7).
  if (n == 0) return;
  const std::uint8_t control = *d++;
  --n;
  std::size_t told = n;
  if (control & 1) told -= std::min<std::size_t>(n, (control >> 1) & 3);
  if (control & 0x80) told += 5;
  ComPtr<IStream> s = StreamOn(d, n);
  if (!s) return;
  if (SUCCEEDED(record->Load(s.Get(), static_cast<ULONG>(told), nullptr, 0))) VisitBlock(block.Get());
}

void OpenRecordSet(const std::uint8_t* d, const std::uint8_t* end) {
  const Part snapPart = TakePart(d, end);
  const Part indexPart = TakePart(d, end);
  ComPtr<IUsbDBSnapshot> snap = LoadSnapshot(CLSID_VarLenRecordSetSnapshot, snapPart.data, snapPart.size);
  ComPtr<IStream> index = StreamOn(indexPart.data, indexPart.size);
  ComPtr<IStream> data = StreamOn(d, end - d);
  ComPtr<IClassFactory> factory = AtomBlockFactory();
  ComPtr<IVarLenRecordSet> set;
  if (!index || !data || !factory ||
      FAILED(CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, set.PutVoid())))
    return;
  if (FAILED(set->Open(data.Get(), index.Get(), factory.Get(), snap.Get()))) return;
  const ULONG count = set->GetCount();
  for (ULONG k = 0; k < std::min(count, kMaxRecordsVisited); ++k) {
    ComPtr<IUsbAtomCache> block;
    if (SUCCEEDED(set->GetRecord(k, IUsbAtomCache::iid, block.PutVoid()))) VisitBlock(block.Get());
  }
  if (count) {
    ComPtr<IUsbAtomCache> last;
    if (SUCCEEDED(set->GetRecord(count - 1, IUsbAtomCache::iid, last.PutVoid()))) VisitBlock(last.Get());
  }
  {
    // A new block appended behind the loaded ones, written when released.
    ULONG key = 0;
    ComPtr<IUsbAtomCache> fresh;
    if (SUCCEEDED(set->AppendRecord(&key, IUsbAtomCache::iid, fresh.PutVoid())) && SUCCEEDED(fresh->InitNew())) {
      const BYTE atoms[] = {0x82, 0xD2, 0x00, 0x80, 0x01, 0x05};
      ULONG length = 0;
      for (ULONG at = 0; at < sizeof atoms && fresh->AppendRaw(atoms + at, sizeof atoms - at, &length, FALSE) == S_OK;)
        at += length;
    }
  }
  set->Flush();
  ComPtr<IUsbDBSnapshot> made;
  if (SUCCEEDED(set->CreateSnapshot(&made))) {
    ComPtr<IUsbDBSnapshot> again = RoundTrip(CLSID_VarLenRecordSetSnapshot, made.Get());
    CheckSameRecordSnapshot(made.Get(), again.Get());
    set->RestoreSnapshot(again.Get());
  }
  set->Close();
}

void OpenAtomListOn(Part snapPart, Part indexPart, Part dataPart) {
  ComPtr<IUsbDBSnapshot> snap;
  if (snapPart.size) {
    snap = LoadSnapshot(CLSID_UsbAtomListSnapshot, snapPart.data, snapPart.size);
    if (!snap) return;  // refused: the list would not be opened with it
  }
  ComPtr<IStorage> root, storage;
  if (FAILED(fuzzsupport::CreateScratchStorage(1, &root))) return;
  if (FAILED(CreateOrOpenSubStorage(root.Get(), u"Atom", &storage, true))) return;
  {
    ComPtr<IStream> index;
    if (FAILED(CreateOrOpenStream(storage.Get(), u"Index", &index, true))) return;
    ULONG w = 0;
    if (indexPart.size) index->Write(indexPart.data, static_cast<ULONG>(indexPart.size), &w);
  }
  ComPtr<IStream> data = dataPart.size ? StreamOn(dataPart.data, dataPart.size) : ComPtr<IStream>();
  ComPtr<IUsbAtomList> list;
  if (FAILED(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, list.PutVoid()))) return;
  if (FAILED(list->Open(storage.Get(), data.Get(), snap.Get()))) return;

  UsbAtomListStatus status{};
  list->GetStatus(&status);
  ULONGLONG indexed = 0, length = 0;
  list->GetIndexProgress(&indexed, &length);
  for (int i = 0; i < 64 && list->IndexStep(50) == S_FALSE; ++i) {
  }
  list->GetStatus(&status);
  const ULONG count = std::min(status.atomCount, kMaxAtomsVisited);
  for (ULONG i = 0; i < count; i += (i < 64 ? 1 : 61)) {
    ComPtr<IUsbAtom> atom;
    if (SUCCEEDED(list->GetAtom(i, &atom))) VisitAtom(atom.Get());
  }
  if (status.atomCount) {
    ComPtr<IUsbAtom> last;
    if (SUCCEEDED(list->GetAtom(status.atomCount - 1, &last))) VisitAtom(last.Get());
    IUsbAtom* several[32] = {};
    ULONG n = 32;
    if (SUCCEEDED(list->GetAtoms(status.atomCount / 2, &n, several))) {
      Check(n <= 32);
      for (ULONG i = 0; i < n; ++i)
        if (several[i]) several[i]->Release();
    }
    ComPtr<IStream> range;
    if (SUCCEEDED(list->GetAtomRangeStream(0, std::min<ULONG>(status.atomCount, 100), &range))) {
      std::uint8_t buf[4096];
      ULONG got = 0;
      while (SUCCEEDED(range->Read(buf, sizeof buf, &got)) && got) {
      }
    }
  }
  list->TrimIncompleteTail();
  ComPtr<IUsbDBSnapshot> made;
  if (SUCCEEDED(list->CreateSnapshot(&made))) RoundTrip(CLSID_UsbAtomListSnapshot, made.Get());
  list->Close();
}

void OpenAtomList(const std::uint8_t* d, const std::uint8_t* end) {
  const Part snapPart = TakePart(d, end);
  const Part indexPart = TakePart(d, end);
  OpenAtomListOn(snapPart, indexPart, Part{d, static_cast<std::size_t>(end - d)});
}

std::vector<std::uint8_t> ReadAllOf(IStream* s) { return fuzzsupport::ReadAllOf(s, 64u << 20); }

// A valid atom list written from the input's atoms (repeated to span several blocks), its
// saved snapshot and "Index" stream patched by the rest of the input, then opened again.
// Input: a repeat count byte, a 2-byte length and that many atom bytes, then groups of four
// bytes: which (bit 0 of byte 0: snapshot or index), a 2-byte offset and the byte to store.
void OpenPatchedAtomList(const std::uint8_t* d, const std::uint8_t* end) {
  if (d == end) return;
  const int repeat = *d++ % 8 + 1;
  const Part atomsPart = TakePart(d, end);
  std::vector<std::uint8_t> atoms;
  for (int i = 0; i < repeat; ++i) atoms.insert(atoms.end(), atomsPart.data, atomsPart.data + atomsPart.size);
  if (atoms.empty()) return;

  std::vector<std::uint8_t> snapshot, index;
  {
    ComPtr<IStorage> root;
    if (FAILED(fuzzsupport::CreateScratchStorage(0, &root))) return;
    ComPtr<IUsbAtomList> list;
    if (FAILED(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, list.PutVoid())) ||
        FAILED(list->Open(root.Get(), nullptr, nullptr)))
      return;
    ComPtr<IStream> chunk = StreamOn(atoms.data(), atoms.size());
    if (!chunk || FAILED(list->AppendChunk(chunk.Get()))) return;
    for (int i = 0; i < 1000 && list->IndexStep(50) == S_FALSE; ++i) {
    }
    list->Flush();
    ComPtr<IUsbDBSnapshot> made;
    ComPtr<IMemoryStream> saved;
    if (FAILED(list->CreateSnapshot(&made)) || !CreateMemoryStream(&saved) || FAILED(made->Save(saved.Get()))) {
      list->Close();
      return;
    }
    snapshot = ReadAllOf(saved.Get());
    ComPtr<IStream> indexStream;
    if (SUCCEEDED(list->GetStreams(nullptr, &indexStream)) && indexStream) index = ReadAllOf(indexStream.Get());
    list->Close();
  }
  for (; end - d >= 4; d += 4) {
    std::vector<std::uint8_t>& target = d[0] & 1 ? index : snapshot;
    if (target.empty()) continue;
    target[(std::size_t(d[1]) | std::size_t(d[2]) << 8) % target.size()] = d[3];
  }
  OpenAtomListOn(Part{snapshot.data(), snapshot.size()}, Part{index.data(), index.size()},
                 Part{atoms.data(), atoms.size()});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 6;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (mode) {
    case 0:
      if (ComPtr<IUsbDBSnapshot> snap = LoadSnapshot(CLSID_VarLenRecordSetSnapshot, rest, n))
        CheckSameRecordSnapshot(snap.Get(), RoundTrip(CLSID_VarLenRecordSetSnapshot, snap.Get()).Get());
      break;
    case 1:
      if (ComPtr<IUsbDBSnapshot> snap = LoadSnapshot(CLSID_UsbAtomListSnapshot, rest, n)) {
        ComPtr<IUsbDBSnapshot> again = RoundTrip(CLSID_UsbAtomListSnapshot, snap.Get());
        auto* x = dynamic_cast<UsbAtomListSnapshot*>(snap.Get());
        auto* y = dynamic_cast<UsbAtomListSnapshot*>(again.Get());
        Check(x && y && x->atomCount == y->atomCount && x->streamLength == y->streamLength &&
              x->indexedPosition == y->indexedPosition);
        CheckSameRecordSnapshot(x->records.Get(), y->records.Get());
      }
      break;
    case 2:
      LoadAtomBlock(rest, n);
      break;
    case 3:
      OpenRecordSet(rest, rest + n);
      break;
    case 4:
      OpenAtomList(rest, rest + n);
      break;
    case 5:
      OpenPatchedAtomList(rest, rest + n);
      break;
  }
  return 0;
}
