/*
 * Checks a block of view rows through two interfaces of one object: the cache side appends,
 * updates and reads rows by slot, and the record side saves and loads the block as a whole. An
 * empty block counts as open and is not written. A full one stays open until a save succeeds, and
 * a later update opens it again. The bytes and header from the save then fill a second block,
 * which must show the same rows.
 */
#include "application/winapp/viewdb/UsbViewCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/testutil.h"

namespace UsbDB {
namespace {
using testutil::VectorStream;

ViewRowRecord Row(std::uint32_t item, std::uint32_t tx) {
  ViewRowRecord r{};
  r.itemNumber = item;
  r.kind = kViewRowTransaction;
  r.first = tx;
  r.count = 1;
  return r;
}

struct Block {
  // Declared first so that it is released last, after both pointers to the object it made.
  ComPtr<IClassFactory> factory;
  ComPtr<IUsbViewCache> cache;
  ComPtr<IVarLenRecord> record;
  Block() {
    factory = ComPtr<IClassFactory>(MakeRentalFactory<UsbViewCache>());
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IUsbViewCache::iid, cache.PutVoid()));
    EXPECT_EQ(S_OK, cache->QueryInterface(IVarLenRecord::iid, record.PutVoid()));
    // With key 2, slot i of this block is row 2 * 4096 + i, which SaveAndLoad checks after
    // loading.
    record->SetRecordInfo(2, nullptr);
  }
};

TEST(UsbViewCache, SlotsAndHeights) {
  Block b;
  ViewRowRecord r = Row(0, 0);
  // With no rows there is no last one to replace, and slot 0 is already out of range.
  EXPECT_EQ(E_FAIL, b.cache->UpdateLast(&r, TRUE));
  EXPECT_EQ(E_INVALIDARG, b.cache->Get(0, &r));
  for (ULONG i = 0; i < kViewRowsPerBlock; ++i) {
    r = Row(i, i);
    ASSERT_EQ(S_OK, b.cache->Append(&r, TRUE));
  }
  EXPECT_EQ(E_INVALIDARG, b.cache->Append(&r, TRUE));
  EXPECT_EQ(kViewRowsPerBlock, b.cache->GetCount());

  r = Row(5, 5);
  r.heightKnown = 1;
  r.height = 8;
  r.expanded = 1;
  EXPECT_EQ(S_OK, b.cache->Update(5, &r, TRUE));
  ViewRowRecord got{};
  EXPECT_EQ(S_OK, b.cache->Get(5, &got));
  // An expanded row shows its known height; collapsed, the same row shows as 1.
  EXPECT_EQ(8, got.shownHeight);
  r.expanded = 0;
  b.cache->Update(5, &r, TRUE);
  b.cache->Get(5, &got);
  EXPECT_EQ(1, got.shownHeight);
  EXPECT_EQ(E_INVALIDARG, b.cache->Update(kViewRowsPerBlock, &r, TRUE));

  std::vector<ViewRowRecord> range(10);
  // In: the rows wanted; out: the rows copied. From slot 4090 only 4096 - 4090 = 6 are left.
  ULONG n = 10;
  EXPECT_EQ(S_OK, b.cache->GetRange(4090, range.data(), &n));
  EXPECT_EQ(6u, n);
  EXPECT_EQ(4095u, range[5].first);
  EXPECT_EQ(E_INVALIDARG, b.cache->GetRange(kViewRowsPerBlock, range.data(), &n));
}

TEST(UsbViewCache, SaveAndLoad) {
  Block b;
  BYTE header[kViewBlockHeaderSize] = {};
  VectorStream s;
  ULONG written = 0;
  EXPECT_EQ(S_FALSE, b.record->Save(header, kViewBlockHeaderSize, &s, ~0u, &written));
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_TRUE(b.record->IsOpen());
  for (ULONG i = 0; i < kViewRowsPerBlock; ++i) {
    ViewRowRecord r = Row(100 + i, 7 + i);
    b.cache->Append(&r, TRUE);
  }
  EXPECT_TRUE(b.record->IsOpen());  // modified

  // Rewriting a closed block in a place too small for it changes nothing.
  EXPECT_EQ(STG_E_WRITEFAULT, b.record->Save(header, kViewBlockHeaderSize, &s, 100, &written));
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_EQ(S_OK, b.record->Save(header, kViewBlockHeaderSize, &s, ~0u, &written));
  // The count is in rows, not bytes.
  EXPECT_EQ(kViewRowsPerBlock, written);
  EXPECT_FALSE(b.record->IsOpen());
  EXPECT_EQ(S_FALSE, b.record->Save(header, kViewBlockHeaderSize, &s, ~0u, &written));

  // A block whose write fails stays modified.
  ViewRowRecord r = Row(100, 7);
  r.expanded = 1;
  b.cache->Update(0, &r, TRUE);
  VectorStream failing;
  failing.failWriteAfter = 0;
  EXPECT_EQ(STG_E_MEDIUMFULL, b.record->Save(header, kViewBlockHeaderSize, &failing, ~0u, &written));
  EXPECT_TRUE(b.record->IsOpen());

  // The change to slot 0 went only to the failing stream, so s still holds the first save.
  Block c;
  s.pos = 0;
  EXPECT_EQ(S_OK, c.record->Load(&s, static_cast<ULONG>(s.bytes.size()), header, kViewBlockHeaderSize));
  EXPECT_EQ(kViewRowsPerBlock, c.cache->GetCount());
  ViewRowRecord got{};
  c.cache->Get(4095, &got);
  EXPECT_EQ(100u + 4095, got.itemNumber);
  EXPECT_EQ(7u + 4095, got.first);
  EXPECT_EQ(2 * kViewRowsPerBlock + 4095, got.rowIndex);  // key 2
  EXPECT_FALSE(c.record->IsOpen());
  EXPECT_EQ(32u, c.record->GetHeaderSize());
}

}  // namespace
}  // namespace UsbDB
