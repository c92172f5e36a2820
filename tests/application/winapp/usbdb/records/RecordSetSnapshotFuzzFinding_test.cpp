// Inputs found by the fuzz targets, reduced to their point.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/packets/UsbAtomCache.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"

namespace {

using Bytes = std::vector<BYTE>;

// The saved form of a record-set snapshot with no record header and one last record of
// `recordBytes` bytes at `entryOffset` (when count is not 0).
Bytes SavedSnapshot(ULONG count, std::uint64_t dataSize, std::uint64_t indexSize, std::uint64_t entryOffset,
                    ULONG recordBytes) {
  Bytes b{'V', 'L', 'R', 'S', 'S', 0};
  auto put = [&b](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  put(dataSize, 8);
  put(indexSize, 8);
  put(count, 4);
  put(0, 4);  // written count
  put(0, 4);  // header size
  put(0, 4);
  if (count) {
    put(entryOffset, 8);
    put(recordBytes, 4);
    put(0, 8);  // digest
    b.insert(b.end(), recordBytes, 0x80);
  }
  return b;
}

Bytes ContentOf(IMemoryStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  Bytes b(static_cast<std::size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER start{};
  ULONG read = 0;
  EXPECT_EQ(s->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s->Read(b.data(), static_cast<ULONG>(b.size()), &read), S_OK);
  b.resize(read);
  return b;
}

std::uint64_t SizeOf(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  return st.cbSize.QuadPart;
}

}  // namespace

// A saved snapshot describes streams longer than the ones the set is opened over (the file was
// cut short, or the snapshot belongs to another file). Applying it would write its last index
// entry and record far behind the streams' ends - growing a compound-file stream by as much as
// the snapshot claims - and leave a record count that points past the index. The set refuses
// it and leaves the streams as they were.
TEST(FuzzRegressions, RecordSetRefusesASnapshotOfLongerStreams) {
  UsbDB::RegisterUsbDbClasses();
  struct Case {
    const char* name;
    std::uint64_t indexBytes;  // in the stream
    std::uint64_t dataBytes;
    Bytes snapshot;
  };
  const Case cases[] = {
      // 65536 records claimed over an empty index: the last entry would go to 1310700.
      {"index shorter", 0, 64, SavedSnapshot(0x10000, 64, 0x10000 * 20, 0, 64)},
      // The last record claimed at 1 MB in a 64-byte data stream.
      {"data shorter", 20, 64, SavedSnapshot(1, (1u << 20) + 10, 20, 1u << 20, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                               0, &root),
              S_OK);
    ComPtr<IStream> index, data;
    ASSERT_EQ(CreateOrOpenStream(root.Get(), u"Index", &index, true), S_OK);
    ASSERT_EQ(CreateOrOpenStream(root.Get(), u"Stream", &data, true), S_OK);
    ASSERT_EQ(UsbDB::SetStreamSize(index.Get(), c.indexBytes), S_OK);
    ASSERT_EQ(UsbDB::SetStreamSize(data.Get(), c.dataBytes), S_OK);

    ComPtr<IMemoryStream> saved;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(c.snapshot.data(), static_cast<ULONG>(c.snapshot.size()), &saved));
    ComPtr<IUsbDBSnapshot> snap;
    ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, snap.PutVoid()),
              S_OK);
    ASSERT_EQ(snap->Load(saved.Get()), S_OK);  // consistent in itself

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateRentalFactory(CLSID_UsbAtomCache, nullptr, 0, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IVarLenRecordSet> set;
    ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, set.PutVoid()), S_OK);
    EXPECT_EQ(set->Open(data.Get(), index.Get(), factory.Get(), snap.Get()), E_INVALIDARG);
    EXPECT_EQ(SizeOf(index.Get()), c.indexBytes);
    EXPECT_EQ(SizeOf(data.Get()), c.dataBytes);

    // The same set opens over the streams without the snapshot.
    EXPECT_EQ(set->Open(data.Get(), index.Get(), factory.Get(), nullptr), S_OK);
    EXPECT_EQ(set->GetCount(), 0u);
    set->Close();
  }
}

// An index stream holding an entry the set does not count (opened without a snapshot over
// streams with old contents): a new block 0 is "rewritten in place" where that entry says.
// An entry outside the data stream had the seek clamp its offset, so the block overwrote the
// data stream's first bytes (or landed at its end) while the index kept the offset from the
// file - and the snapshot taken then could not be loaded again. The write is refused as
// corrupt and neither stream changes.
TEST(FuzzRegressions, RecordSetWritesNoBlockWhereAnEntryOutsideTheDataPoints) {
  UsbDB::RegisterUsbDbClasses();
  struct Case {
    const char* name;
    std::uint64_t offset;
    ULONG size;
  };
  const Case cases[] = {
      {"offset past 2^63", ~std::uint64_t{0}, 6},
      {"offset past the end", 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes indexBytes(20, 0xFF);  // offset, size and digest
    for (int i = 0; i < 8; ++i) indexBytes[i] = static_cast<BYTE>(c.offset >> (8 * i));
    for (int i = 0; i < 4; ++i) indexBytes[8 + i] = static_cast<BYTE>(c.size >> (8 * i));
    const Bytes dataBytes(127, 0xFF);
    ComPtr<IMemoryStream> index, data;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(indexBytes.data(), static_cast<ULONG>(indexBytes.size()), &index));
    ASSERT_TRUE(CreateMemoryStreamOnBytes(dataBytes.data(), static_cast<ULONG>(dataBytes.size()), &data));

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateRentalFactory(CLSID_UsbAtomCache, nullptr, 0, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IVarLenRecordSet> set;
    ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, set.PutVoid()), S_OK);
    ASSERT_EQ(set->Open(data.Get(), index.Get(), factory.Get(), nullptr), S_OK);
    {
      ULONG key = 1;
      ComPtr<UsbDB::IUsbAtomCache> block;
      ASSERT_EQ(set->AppendRecord(&key, UsbDB::IUsbAtomCache::iid, block.PutVoid()), S_OK);
      EXPECT_EQ(key, 0u);
      ASSERT_EQ(block->InitNew(), S_OK);
      const BYTE atoms[] = {0x82, 0xD2, 0x00, 0x80, 0x01, 0x05};
      ULONG length = 0;
      ASSERT_EQ(block->AppendRaw(atoms, sizeof atoms, &length, FALSE), S_OK);
    }  // released: written behind
    set->Flush();
    EXPECT_EQ(ContentOf(data.Get()), dataBytes);
    EXPECT_EQ(ContentOf(index.Get()), indexBytes);

    ComPtr<IUsbDBSnapshot> made;
    EXPECT_TRUE(FAILED(set->CreateSnapshot(&made)));  // its last entry is not a record's
    set->Close();
  }
}
