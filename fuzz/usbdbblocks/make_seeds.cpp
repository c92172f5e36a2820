// Writes the seed inputs of usbdbblocks_fuzz into a folder: blocks of each kind made through the
// classes' own append and save paths, a view-list snapshot and an event list with its snapshot.
// Built with the fuzz preset beside the target; run by hand when a format changes:
//   build/fuzz/fuzz/usbdbblocks_seeds fuzz/usbdbblocks/seeds
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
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

std::string g_folder;
int g_failures = 0;

using fuzzsupport::ReadAllOf;

void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(g_folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Mode byte, control byte 0, the saved header, the saved record bytes.
template <class I>
void SaveBlock(const std::string& name, std::uint8_t mode, IClassFactory* factory, void (*fill)(I*)) {
  ComPtr<IVarLenRecord> record;
  ComPtr<I> block;
  if (!factory || FAILED(factory->CreateInstance(nullptr, IVarLenRecord::iid, record.PutVoid())) ||
      FAILED(record->QueryInterface(I::iid, block.PutVoid()))) {
    ++g_failures;
    return;
  }
  fill(block.Get());
  std::vector<BYTE> header(record->GetHeaderSize(), 0);
  ComPtr<IMemoryStream> out;
  ULONG written = 0;
  HRESULT hr = E_OUTOFMEMORY;
  if (!CreateMemoryStream(&out) ||
      (hr = record->Save(header.data(), static_cast<ULONG>(header.size()), out.Get(), 1u << 24, &written)) != S_OK) {
    std::fprintf(stderr, "%s: the block did not save (0x%08X)\n", name.c_str(), static_cast<unsigned>(hr));
    ++g_failures;
    return;
  }
  std::vector<std::uint8_t> seed{mode, 0};
  seed.insert(seed.end(), header.begin(), header.end());
  const std::vector<std::uint8_t> body = ReadAllOf(out.Get());
  seed.insert(seed.end(), body.begin(), body.end());
  Write(name, seed);
}

ComPtr<IClassFactory> Rental(REFCLSID clsid) {
  ComPtr<IClassFactory> factory;
  CreateRentalFactory(clsid, nullptr, 0, IID_IClassFactory, factory.PutVoid());
  return factory;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_folder = argv[1];
  fuzzsupport::StartUp();

  SaveBlock<IUsbPacketCache>("packet-block", 0, Rental(CLSID_UsbPacketCache).Get(), [](IUsbPacketCache* b) {
    for (ULONG i = 0; i < 40; ++i) b->AppendPacket(i % 3 == 0 ? 1u : 0u, i * 2 + (i > 20 ? 5 : 0));
  });
  SaveBlock<ITransactionCache>("transaction-block", 1, Rental(CLSID_TransactionCache).Get(),
                               [](ITransactionCache* b) {
                                 for (std::uint32_t i = 0; i < 12; ++i) {
                                   TransactionRecord r{};
                                   r.firstPacket = i * 3;
                                   r.packetCount = 3;
                                   r.tokenPid = i % 2 ? 0x69 : 0xE1;
                                   r.address = 5;
                                   r.endpoint = static_cast<std::uint8_t>(i % 3);
                                   r.dataLengthClass = DataLengthClass(i * 8);
                                   r.handshakePid = 0xD2;
                                   b->Append(&r, TRUE);
                                 }
                               });
  SaveBlock<ISofBlockCache>("sof-block", 2, Rental(CLSID_SofBlockCache).Get(), [](ISofBlockCache* b) {
    for (std::uint32_t i = 0; i < 10; ++i) {
      SofFrameRecord r{};
      r.time = i * 8;
      r.length = 8;
      r.frame = static_cast<std::uint16_t>(100 + i);
      r.highSpeed = i > 5;
      r.firstPacket = i * 4;
      r.count = 1 + i % 3;
      b->Append(&r, TRUE);
    }
  });
  SaveBlock<IUsbItemBlockCache>("item-block", 3, Rental(CLSID_UsbItemBlockCache).Get(), [](IUsbItemBlockCache* b) {
    for (ULONG i = 0; i < 30; ++i) b->Push(i % 3, i * 7);
  });
  {
    ComPtr<IClassFactory> factory(MakeRentalFactory<UsbViewCache>());
    SaveBlock<IUsbViewCache>("view-block", 4, factory.Get(), [](IUsbViewCache* b) {
      for (std::uint32_t i = 0; i < 20; ++i) {
        ViewRowRecord r{};
        r.itemNumber = i;
        r.rowIndex = i;
        r.kind = static_cast<std::uint8_t>(1 + i % 3);  // transaction, SOF run, event
        r.sofCount = 1;
        r.first = i * 2;
        r.busTime = i * 8;
        r.count = 2;
        b->Append(&r, TRUE);
      }
    });
  }
  {
    // "UDBSS", a zero byte, the row count, then a record set's snapshot.
    ComPtr<IUsbDBSnapshot> records;
    ComPtr<IMemoryStream> out;
    if (SUCCEEDED(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid,
                                          records.PutVoid())) &&
        CreateMemoryStream(&out) && records->Save(out.Get()) == S_OK) {
      std::vector<std::uint8_t> seed{5, 'U', 'D', 'B', 'S', 'S', 0, 20, 0, 0, 0};
      const auto body = ReadAllOf(out.Get());
      seed.insert(seed.end(), body.begin(), body.end());
      Write("view-snapshot", seed);
    } else {
      std::fprintf(stderr, "view-snapshot: the record set's snapshot did not save\n");
      ++g_failures;
    }
  }
  {
    // An event list of three events: its snapshot, then its stream.
    ComPtr<IStorage> root;
    ComPtr<IUsbEventList> list;
    ComPtr<IUsbDBSnapshot> snap;
    ComPtr<IMemoryStream> saved;
    if (SUCCEEDED(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                   0, &root)) &&
        SUCCEEDED(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, list.PutVoid())) &&
        SUCCEEDED(list->Open(root.Get(), nullptr, nullptr)) && SUCCEEDED(list->AddEvent(2)) &&
        SUCCEEDED(list->AddEvent(3)) && SUCCEEDED(list->AddEvent(1)) && SUCCEEDED(list->Flush()) &&
        SUCCEEDED(list->CreateSnapshot(&snap)) && CreateMemoryStream(&saved) && snap->Save(saved.Get()) == S_OK) {
      const auto snapBytes = ReadAllOf(saved.Get());
      // The stream holds one little-endian atom index per event.
      const std::vector<std::uint8_t> streamBytes = {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
      std::vector<std::uint8_t> seed{6, static_cast<std::uint8_t>(snapBytes.size()),
                                     static_cast<std::uint8_t>(snapBytes.size() >> 8)};
      seed.insert(seed.end(), snapBytes.begin(), snapBytes.end());
      seed.insert(seed.end(), streamBytes.begin(), streamBytes.end());
      Write("event-list", seed);
    } else {
      std::fprintf(stderr, "event-list: the list did not save\n");
      ++g_failures;
    }
    if (list) list->Close();
  }
  return g_failures ? 1 : 0;
}
