// The block loaders of the derived lists read counts and sizes from storage: each refuses a
// record it could not have written, without touching memory outside its block.
#include <gtest/gtest.h>

#include "application/winapp/foundation/Rental.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/TransactionCache.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

// Goes through the class factory, so the registration has to come first. The checks are EXPECTs
// because an ASSERT can only return from a void function, and this one hands back the block.
ComPtr<IVarLenRecord> NewBlock(const CLSID& clsid) {
  RegisterUsbDbClasses();
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CreateRentalFactory(clsid, nullptr, 0, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<IVarLenRecord> block;
  EXPECT_EQ(factory->CreateInstance(nullptr, IVarLenRecord::iid, block.PutVoid()), S_OK);
  return block;
}

Bytes LE32s(std::initializer_list<std::uint32_t> words) {
  Bytes b;
  for (std::uint32_t w : words) {
    BYTE x[4];
    PutLE32(x, w);
    b.insert(b.end(), x, x + 4);
  }
  return b;
}

struct LoadCase {
  const char* what;
  const CLSID* clsid;
  Bytes header;
  Bytes body;
  ULONG size;  // the size the index claims (may exceed the body: a short read)
  HRESULT expected;
};

TEST(BlockLoaders, RefuseRecordsTheyCouldNotHaveWritten) {
  // Apart from the count the headers stay zero. Their lengths have to match what each block
  // reports from GetHeaderSize, which the loop checks before it loads.
  Bytes txHeader(24, 0), sofHeader(20, 0), itemHeader(16, 0);
  // Takes the header by value, so each case patches its own copy. The count lies at byte 4 for
  // transactions and at byte 0 for SOF and item blocks.
  auto withCount = [](Bytes h, std::size_t at, std::uint32_t n) {
    PutLE32(h.data() + at, n);
    return h;
  };
  // Most limits are hit by one step. Packet runs of 8000 and 193 add up to 8193, one too many,
  // with the word between them not counted as a run. Item codes take two bits: 4 codes fill one
  // byte, so a size of 2 is refused, while 5 codes need those 2 bytes. The huge packet size
  // 0x7FFFFFFC is a whole number of words, so it must fail on its magnitude and not on alignment.
  const std::vector<LoadCase> cases = {
      {"packets: run longer than a block", &CLSID_UsbPacketCache, LE32s({0}), LE32s({8193}), 4, STG_E_INVALIDHEADER},
      {"packets: two runs over a block", &CLSID_UsbPacketCache, LE32s({0}), LE32s({8000, 0, 193}), 12,
       STG_E_INVALIDHEADER},
      {"packets: size not whole words", &CLSID_UsbPacketCache, LE32s({0}), LE32s({1}), 3, STG_E_INVALIDHEADER},
      {"packets: short read", &CLSID_UsbPacketCache, LE32s({0}), LE32s({1}), 8, STG_E_READFAULT},
      {"packets: huge size", &CLSID_UsbPacketCache, LE32s({0}), {}, 0x7FFFFFFC, STG_E_INVALIDHEADER},
      {"packets: good", &CLSID_UsbPacketCache, LE32s({0}), LE32s({3, 4, 5}), 12, S_OK},
      {"transactions: count over 4096", &CLSID_TransactionCache, withCount(txHeader, 4, 4097), {}, 0,
       STG_E_INVALIDHEADER},
      {"transactions: bytes end inside a record", &CLSID_TransactionCache, withCount(txHeader, 4, 1), {0x80, 1}, 2,
       STG_E_READFAULT},
      {"transactions: fewer records than the count", &CLSID_TransactionCache, withCount(txHeader, 4, 2),
       {0x40, 0x04}, 2, STG_E_READFAULT},
      {"transactions: bytes end inside a gap", &CLSID_TransactionCache, withCount(txHeader, 4, 1), {0xFF, 0, 0}, 3,
       STG_E_READFAULT},
      {"transactions: huge size", &CLSID_TransactionCache, withCount(txHeader, 4, 1), {}, 1u << 30,
       STG_E_INVALIDHEADER},
      {"transactions: good", &CLSID_TransactionCache, withCount(txHeader, 4, 1), {0x42, 0x04}, 2, S_OK},
      {"SOF: extension before any record", &CLSID_SofBlockCache, withCount(sofHeader, 0, 1), {0x81, 0x00}, 2,
       STG_E_READFAULT},
      {"SOF: bytes end inside a full item", &CLSID_SofBlockCache, withCount(sofHeader, 0, 1), {0x60, 1, 2}, 3,
       STG_E_READFAULT},
      {"SOF: more records than the count", &CLSID_SofBlockCache, withCount(sofHeader, 0, 1), {0x00, 0x00}, 2,
       STG_E_INVALIDHEADER},
      {"SOF: count over 4096", &CLSID_SofBlockCache, withCount(sofHeader, 0, 5000), {}, 0, STG_E_INVALIDHEADER},
      {"SOF: good", &CLSID_SofBlockCache, withCount(sofHeader, 0, 2), {0x00, 0x85, 0x00}, 3, S_OK},
      {"items: count over 8192", &CLSID_UsbItemBlockCache, withCount(itemHeader, 0, 8193), Bytes(2049, 0), 2049,
       STG_E_INVALIDHEADER},
      {"items: size above the codes", &CLSID_UsbItemBlockCache, withCount(itemHeader, 0, 4), Bytes(2, 0), 2,
       STG_E_INVALIDHEADER},
      {"items: code 3", &CLSID_UsbItemBlockCache, withCount(itemHeader, 0, 1), {0x03}, 1, STG_E_INVALIDHEADER},
      {"items: short read", &CLSID_UsbItemBlockCache, withCount(itemHeader, 0, 8), {0x00}, 2, STG_E_READFAULT},
      {"items: good", &CLSID_UsbItemBlockCache, withCount(itemHeader, 0, 5), {0x84, 0x00}, 2, S_OK},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IVarLenRecord> block = NewBlock(*c.clsid);
    ASSERT_EQ(block->GetHeaderSize(), c.header.size());
    // The stream holds just the body, while Load is told c.size. One word with a claimed size of 8
    // therefore runs dry after 4 bytes and gives STG_E_READFAULT. The huge sizes come with an
    // empty body and still expect STG_E_INVALIDHEADER, so a loader has to check the size before it
    // reads.
    ComPtr<IStream> s = StreamOf(c.body);
    EXPECT_EQ(block->Load(s.Get(), c.size, c.header.data(), static_cast<ULONG>(c.header.size())), c.expected);
  }
}

}  // namespace
