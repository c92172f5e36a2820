// Fuzz target of the loaders of the derived lists' stored blocks and of the view list's snapshot:
// a packet, transaction, SOF, item or view-row block read from its index header and its record
// bytes, the view list's snapshot ("UDBSS"), and the event list opened over a stored event stream
// with a stored snapshot.
//
// Byte 0 of the input chooses the mode (modulo 7):
//   0-4  a block (packet, transaction, SOF, item, view row): a control byte (bit 0: the told
//        record size is up to three bytes short of what the stream holds, by bits 1-2; bit 7: it
//        is five bytes more), the block's index header (as many bytes as the class asks for,
//        zeros when the input is shorter), then the record bytes. A block that loads is read
//        slot by slot.
//   5    a view-list snapshot; one that loads is saved, loaded and saved again, and both saved
//        forms must be equal.
//   6    a 2-byte little-endian length and that many bytes of event-list snapshot, the rest the
//        event stream; the list is opened over a small fixed atom list and every event is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/TransactionCache.h"
#include "application/winapp/viewdb/UsbViewCache.h"
#include "application/winapp/viewdb/UsbViewList.h"
#include "fuzz/FuzzSupport.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"

using namespace UsbDB;

namespace {

using fuzzsupport::Check;
using fuzzsupport::StreamOn;

constexpr std::uint64_t kReadLimit = 16u << 20;

// A fresh block of the factory's class, loaded from the input; null when the loader refused it.
ComPtr<IVarLenRecord> LoadBlock(IClassFactory* factory, const std::uint8_t* d, std::size_t n) {
  ComPtr<IVarLenRecord> record;
  if (!factory || n == 0 || FAILED(factory->CreateInstance(nullptr, IVarLenRecord::iid, record.PutVoid()))) return {};
  const std::uint8_t control = *d++;
  --n;
  std::vector<BYTE> header(record->GetHeaderSize(), 0);
  const std::size_t given = std::min(header.size(), n);
  std::copy(d, d + given, header.begin());
  d += given;
  n -= given;
  std::size_t told = n;
  if (control & 1) told -= std::min<std::size_t>(n, (control >> 1) & 3);
  if (control & 0x80) told += 5;
  ComPtr<IStream> s = StreamOn(d, n);
  if (!s || FAILED(record->Load(s.Get(), static_cast<ULONG>(told), header.data(), static_cast<ULONG>(header.size()))))
    return {};
  return record;
}

ComPtr<IClassFactory> RentalFactory(REFCLSID clsid) {
  ComPtr<IClassFactory> factory;
  CreateRentalFactory(clsid, nullptr, 0, IID_IClassFactory, factory.PutVoid());
  return factory;
}

void PacketBlock(const std::uint8_t* d, std::size_t n) {
  ComPtr<IVarLenRecord> record = LoadBlock(RentalFactory(CLSID_UsbPacketCache).Get(), d, n);
  ComPtr<IUsbPacketCache> block;
  if (!record || FAILED(record->QueryInterface(IUsbPacketCache::iid, block.PutVoid()))) return;
  const ULONG count = block->GetCount();
  Check(count <= kPacketsPerBlock);
  for (ULONG i = 0; i <= count; ++i) {
    ULONG atom = 0;
    block->GetPacketAtomIndex(i, &atom);
  }
}

void TransactionBlock(const std::uint8_t* d, std::size_t n) {
  ComPtr<IVarLenRecord> record = LoadBlock(RentalFactory(CLSID_TransactionCache).Get(), d, n);
  ComPtr<ITransactionCache> block;
  if (!record || FAILED(record->QueryInterface(ITransactionCache::iid, block.PutVoid()))) return;
  const ULONG count = block->GetCount();
  for (ULONG i = 0; i <= count; ++i) {
    TransactionRecord r{};
    block->Get(i, &r);
  }
}

void SofBlock(const std::uint8_t* d, std::size_t n) {
  ComPtr<IVarLenRecord> record = LoadBlock(RentalFactory(CLSID_SofBlockCache).Get(), d, n);
  ComPtr<ISofBlockCache> block;
  if (!record || FAILED(record->QueryInterface(ISofBlockCache::iid, block.PutVoid()))) return;
  const ULONG count = block->GetCount();
  for (ULONG i = 0; i <= count; ++i) {
    ComPtr<IUsbFrameInfo> frame;
    if (SUCCEEDED(block->Get(i, &frame))) {
      Check(i < count);
      SofFrameRecord r{};
      frame->GetRecord(&r);
    }
  }
}

void ItemBlock(const std::uint8_t* d, std::size_t n) {
  ComPtr<IVarLenRecord> record = LoadBlock(RentalFactory(CLSID_UsbItemBlockCache).Get(), d, n);
  ComPtr<IUsbItemBlockCache> block;
  if (!record || FAILED(record->QueryInterface(IUsbItemBlockCache::iid, block.PutVoid()))) return;
  const ULONG count = block->GetCount();
  for (ULONG i = 0; i <= count; ++i) {
    ULONG kind = 0, value = 0;
    if (SUCCEEDED(block->GetAt(i, &kind, &value))) Check(i < count);
  }
}

void ViewBlock(const std::uint8_t* d, std::size_t n) {
  ComPtr<IClassFactory> factory(MakeRentalFactory<UsbViewCache>());
  ComPtr<IVarLenRecord> record = LoadBlock(factory.Get(), d, n);
  ComPtr<IUsbViewCache> block;
  if (!record || FAILED(record->QueryInterface(IUsbViewCache::iid, block.PutVoid()))) return;
  const ULONG count = block->GetCount();
  Check(count <= kViewRowsPerBlock);
  for (ULONG i = 0; i <= count; ++i) {
    ViewRowRecord r{};
    if (SUCCEEDED(block->Get(i, &r))) Check(i < count);
  }
  std::vector<ViewRowRecord> rows(64);
  ULONG got = static_cast<ULONG>(rows.size());
  if (count && SUCCEEDED(block->GetRange(count / 2, rows.data(), &got))) Check(got <= rows.size());
}

ComPtr<IUsbDBSnapshot> LoadViewSnapshot(const std::uint8_t* d, std::size_t n) {
  ComPtr<IUsbDBSnapshot> snap;
  if (!CreateUsbViewListSnapshot(&snap)) return {};
  ComPtr<IStream> s = StreamOn(d, n);
  if (!s || FAILED(snap->Load(s.Get()))) return {};
  return snap;
}

std::vector<std::uint8_t> Saved(IUsbDBSnapshot* snap) { return fuzzsupport::SavedBytes(snap, kReadLimit); }

void ViewSnapshot(const std::uint8_t* d, std::size_t n) {
  ComPtr<IUsbDBSnapshot> snap = LoadViewSnapshot(d, n);
  if (!snap) return;
  const std::vector<std::uint8_t> first = Saved(snap.Get());
  ComPtr<IUsbDBSnapshot> again = LoadViewSnapshot(first.data(), first.size());
  Check(again.Get() != nullptr);
  Check(Saved(again.Get()) == first);
}

// A small atom list the event list's events point into (made once).
IUsbAtomList* FixedAtomList() {
  static IUsbAtomList* list = [] {
    IUsbAtomList* made = nullptr;
    ComPtr<IStorage> root;
    if (FAILED(fuzzsupport::CreateScratchStorage(2, &root)) ||
        FAILED(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid,
                                       reinterpret_cast<void**>(&made))) ||
        FAILED(made->Open(root.Get(), nullptr, nullptr)))
      std::abort();
    // Four atoms: two SOF packets and two bus events.
    static const BYTE atoms[] = {0x83, 0xA5, 0x01, 0x08, 0x83, 0xA5, 0x02, 0x10, 0x82, 0xD2, 0x00, 0x80, 0x01, 0x05};
    ComPtr<IStream> chunk = StreamOn(atoms, sizeof atoms);
    if (!chunk || FAILED(made->AppendChunk(chunk.Get()))) std::abort();
    for (int i = 0; i < 100 && made->IndexStep(50) == S_FALSE; ++i) {
    }
    return made;
  }();
  return list;
}

void EventList(const std::uint8_t* d, const std::uint8_t* end) {
  std::size_t snapSize = 0;
  if (end - d >= 2) {
    snapSize = std::min<std::size_t>(std::size_t(d[0]) | std::size_t(d[1]) << 8, end - d - 2);
    d += 2;
  }
  const std::uint8_t* snapBytes = d;
  d += snapSize;
  ComPtr<IUsbDBSnapshot> snap;
  if (snapSize) {
    if (FAILED(CreateComponentInstance(CLSID_UsbEventListSnapshot, nullptr, 0, IUsbDBSnapshot::iid, snap.PutVoid())))
      return;
    ComPtr<IStream> s = StreamOn(snapBytes, snapSize);
    if (!s || FAILED(snap->Load(s.Get()))) return;
  }
  ComPtr<IStorage> root;
  if (FAILED(fuzzsupport::CreateScratchStorage(0, &root))) return;
  {
    ComPtr<IStream> stream;
    if (FAILED(CreateOrOpenStream(root.Get(), u"Stream", &stream, true))) return;
    ULONG written = 0;
    if (end > d) stream->Write(d, static_cast<ULONG>(end - d), &written);
  }
  ComPtr<IUsbEventList> list;
  if (FAILED(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, list.PutVoid()))) return;
  if (FAILED(list->Open(root.Get(), snap.Get(), FixedAtomList()))) return;
  ULONG count = 0;
  list->GetCount(&count);
  for (ULONG i = 0; i <= std::min<ULONG>(count, 4096); ++i) {
    ComPtr<IUsbEvent> event;
    if (SUCCEEDED(list->GetEvent(i, &event))) Check(i < count);
  }
  ComPtr<IUsbDBSnapshot> made;
  if (SUCCEEDED(list->CreateSnapshot(&made))) list->RestoreSnapshot(made.Get());
  list->Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 7) {
    case 0: PacketBlock(rest, n); break;
    case 1: TransactionBlock(rest, n); break;
    case 2: SofBlock(rest, n); break;
    case 3: ItemBlock(rest, n); break;
    case 4: ViewBlock(rest, n); break;
    case 5: ViewSnapshot(rest, n); break;
    case 6: EventList(rest, rest + n); break;
  }
  return 0;
}
