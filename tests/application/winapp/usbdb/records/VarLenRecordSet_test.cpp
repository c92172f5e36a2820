#include "application/winapp/usbdb/records/VarLenRecordSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "tests/support/testutil.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace {
using testutil::CapturedReports;
using Bytes = std::vector<BYTE>;

// The client interface of the test blocks.
struct ITestBlock : IUnknown {
  static constexpr IID iid = MakeGuid("D3C1A0E2-7B44-4F2A-9E61-0A5C3B7D9E11");
  virtual void SetContent(const Bytes& bytes, bool full) = 0;
  virtual Bytes Content() = 0;
  virtual ULONG Key() = 0;

 protected:
  ~ITestBlock() = default;
};

// Where each Save wrote, in order.
struct SaveLog {
  ULONG key;
  std::uint64_t offset;
  ULONG size;
};
std::vector<SaveLog> g_saves;

constexpr ULONG kTestHeader = 4;  // the block's size as a u32
constexpr ULONG kTestCapacity = 4096;

// A block of up to 4096 bytes with a 4-byte header, built like the lists' blocks: a client part
// and a cache-entry part sharing one use count, and the record part on the goods' count.
class TestBlock final : public RentalGoods {
 public:
  TestBlock() : client_(this), record_(this), entry_(this) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == ITestBlock::iid) {
      client_.AddRef();
      *out = static_cast<ITestBlock*>(&client_);
    } else if (iid == ICacheEntry::iid) {
      client_.AddRef();
      *out = static_cast<ICacheEntry*>(&entry_);
    } else if (iid == IVarLenRecord::iid) {
      RentalGoods::AddRef();
      *out = static_cast<IVarLenRecord*>(&record_);
    } else {
      return RentalGoods::QueryInterface(iid, out);
    }
    return S_OK;
  }
  void OnRent() override {
    bytes_.clear();
    modified_ = full_ = false;
  }
  void OnReturn() override { owner_.Reset(); }

 private:
  struct Client final : ITestBlock {
    TestBlock* o;
    explicit Client(TestBlock* b) : o(b) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o->QueryInterface(iid, out); }
    ULONG AddRef() override {
      ++o->use_;
      return o->RentalGoods::AddRef();
    }
    ULONG Release() override {
      if (--o->use_ == 0 && o->owner_) o->owner_->OnRecordReleased(&o->record_);
      return o->RentalGoods::Release();
    }
    void SetContent(const Bytes& bytes, bool full) override {
      o->bytes_ = bytes;
      o->full_ = full;
      o->modified_ = true;
    }
    Bytes Content() override { return o->bytes_; }
    ULONG Key() override { return o->key_; }
  };
  struct Record final : IVarLenRecord {
    TestBlock* o;
    explicit Record(TestBlock* b) : o(b) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o->QueryInterface(iid, out); }
    ULONG AddRef() override { return o->RentalGoods::AddRef(); }
    ULONG Release() override { return o->RentalGoods::Release(); }
    HRESULT SetRecordInfo(ULONG key, IVarLenRecordSetSink* owner) override {
      o->key_ = key;
      o->owner_ = owner;
      return S_OK;
    }
    ULONG GetKey() override { return o->key_; }
    ULONG GetHeaderSize() override { return kTestHeader; }
    HRESULT Load(IStream* stream, ULONG size, const BYTE* header, ULONG h) override {
      ULONG stored = 0;
      std::memcpy(&stored, header, 4);
      if (size > kTestCapacity || stored != size) return STG_E_INVALIDHEADER;
      o->bytes_.assign(size, 0);
      ULONG read = 0;
      if (FAILED(stream->Read(o->bytes_.data(), size, &read)) || read != size) return STG_E_READFAULT;
      o->full_ = true;
      o->modified_ = false;
      return S_OK;
    }
    HRESULT Save(BYTE* header, ULONG h, IStream* stream, ULONG maxSize, ULONG* written) override {
      if (!o->modified_) return S_FALSE;
      const auto size = static_cast<ULONG>(o->bytes_.size());
      if (size > maxSize) return STG_E_WRITEFAULT;
      ULARGE_INTEGER here{};
      stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &here);
      ULONG done = 0;
      if (FAILED(stream->Write(o->bytes_.data(), size, &done)) || done != size) return STG_E_WRITEFAULT;
      std::memcpy(header, &size, 4);
      *written = size;
      o->modified_ = false;
      g_saves.push_back({o->key_, here.QuadPart, size});
      return S_OK;
    }
    BOOL IsOpen() override { return o->modified_ || !o->full_; }
  };
  struct Entry final : ICacheEntry {
    TestBlock* o;
    explicit Entry(TestBlock* b) : o(b) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o->QueryInterface(iid, out); }
    ULONG AddRef() override { return o->client_.AddRef(); }
    ULONG Release() override { return o->client_.Release(); }
    int GetKey() override { return static_cast<int>(o->key_); }
  };

  Client client_;
  Record record_;
  Entry entry_;
  long use_ = 0;
  ULONG key_ = 0;
  bool modified_ = false, full_ = false;
  Bytes bytes_;
  ComPtr<IVarLenRecordSetSink> owner_;
};

ComPtr<IStream> NewStream() {
  ComPtr<IMemoryStream> s;
  EXPECT_TRUE(CreateMemoryStream(&s));
  EXPECT_EQ(s->Reserve(4096), S_OK);  // a body without a buffer answers no Stat
  return ComPtr<IStream>(s.Get());
}

std::uint64_t SizeOf(IStream* s) {
  std::uint64_t n = 0;
  EXPECT_EQ(UsbDB::StreamSize(s, &n), S_OK);
  return n;
}

Bytes ReadRange(IStream* s, std::uint64_t offset, ULONG n) {
  Bytes b(n);
  EXPECT_EQ(UsbDB::SeekTo(s, offset), S_OK);
  EXPECT_EQ(UsbDB::ReadAll(s, b.data(), n), S_OK);
  return b;
}

void WriteRange(IStream* s, std::uint64_t offset, const Bytes& b) {
  ASSERT_EQ(UsbDB::SeekTo(s, offset), S_OK);
  ASSERT_EQ(UsbDB::WriteAll(s, b.data(), static_cast<ULONG>(b.size())), S_OK);
}

constexpr ULONG kTestEntry = 20 + kTestHeader;  // offset, size, digest, header
struct IndexEntry {
  std::uint64_t offset;
  ULONG size;
  ULONG header;
};
IndexEntry ReadIndexEntry(IStream* index, ULONG key) {
  Bytes b = ReadRange(index, std::uint64_t(key) * kTestEntry, kTestEntry);
  IndexEntry e{};
  std::memcpy(&e.offset, b.data(), 8);
  std::memcpy(&e.size, b.data() + 8, 4);
  std::memcpy(&e.header, b.data() + 20, 4);
  return e;
}

Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed * 31 + i * 7);
  return b;
}

// A set over two memory streams with a rental factory of test blocks.
struct SetFixture : ::testing::Test {
  testutil::RecordingSink sink;  // outlives the set that holds it
  ComPtr<IStream> data = NewStream(), index = NewStream();
  ComPtr<IClassFactory> factory;
  ComPtr<IVarLenRecordSet> set;

  void SetUp() override {
    UsbDB::RegisterUsbDbClasses();
    g_saves.clear();
    factory = ComPtr<IClassFactory>(MakeRentalFactory<TestBlock>());
    ASSERT_TRUE(factory);
    ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, set.PutVoid()), S_OK);
    ASSERT_EQ(set->Open(data.Get(), index.Get(), factory.Get(), nullptr), S_OK);
    set->SetSink(&sink, TRUE);
  }
  void TearDown() override {
    if (set) set->Close();
  }

  ComPtr<ITestBlock> Append(const Bytes& content, bool full, ULONG expectedKey) {
    ComPtr<ITestBlock> b;
    ULONG key = 0xFFFF;
    EXPECT_EQ(set->AppendRecord(&key, ITestBlock::iid, b.PutVoid()), S_OK);
    EXPECT_EQ(key, expectedKey);
    if (b) b->SetContent(content, full);
    return b;
  }
  ComPtr<ITestBlock> Get(ULONG key) {
    ComPtr<ITestBlock> b;
    EXPECT_EQ(set->GetRecord(key, ITestBlock::iid, b.PutVoid()), S_OK);
    return b;
  }
  VarLenRecordSet* Impl() { return static_cast<VarLenRecordSet*>(set.Get()); }
};
}  // namespace

TEST_F(SetFixture, EmptySetAnswersUnknownKeysWithAFailure) {
  EXPECT_EQ(set->GetCount(), 0u);
  ComPtr<ITestBlock> b;
  EXPECT_EQ(set->GetRecord(0, ITestBlock::iid, b.PutVoid()), E_INVALIDARG);
  EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{kUsbFailure});
  EXPECT_EQ(set->Open(data.Get(), index.Get(), factory.Get(), nullptr), E_FAIL);
}

TEST_F(SetFixture, BlocksLetGoInReverseAreWrittenInKeyOrder) {
  const Bytes c0 = Pattern(300, 0), c1 = Pattern(200, 1), c2 = Pattern(500, 2);
  auto b0 = Append(c0, true, 0), b1 = Append(c1, true, 1), b2 = Append(c2, true, 2);
  ASSERT_EQ(set->Flush(), S_OK);  // the cache lets go; the clients still hold all three
  EXPECT_TRUE(g_saves.empty());
  b2.Reset();
  b1.Reset();
  EXPECT_EQ(Impl()->PendingCount(), 2u);
  EXPECT_TRUE(g_saves.empty());
  b0.Reset();
  ASSERT_EQ(g_saves.size(), 3u);
  for (ULONG k = 0; k < 3; ++k) EXPECT_EQ(g_saves[k].key, k);
  EXPECT_EQ(g_saves[0].offset, 0u);
  EXPECT_EQ(g_saves[1].offset, 300u);
  EXPECT_EQ(g_saves[2].offset, 500u);
  EXPECT_EQ(Impl()->WrittenCount(), 3u);
  EXPECT_EQ(Impl()->PendingCount(), 0u);
  EXPECT_EQ(SizeOf(index.Get()), 3u * kTestEntry);
  EXPECT_EQ(ReadIndexEntry(index.Get(), 2).offset, 500u);
  EXPECT_EQ(ReadIndexEntry(index.Get(), 2).size, 500u);
  EXPECT_EQ(ReadIndexEntry(index.Get(), 2).header, 500u);
  Bytes all = c0;
  all.insert(all.end(), c1.begin(), c1.end());
  all.insert(all.end(), c2.begin(), c2.end());
  EXPECT_EQ(ReadRange(data.Get(), 0, 1000), all);

  // Read back through fresh blocks.
  EXPECT_EQ(Get(1)->Content(), c1);
  EXPECT_TRUE(sink.Failures().empty());
}

TEST_F(SetFixture, TwentyPendingBlocksForceTheNextInKeyOrderOut) {
  auto b0 = Append(Pattern(10, 0), true, 0);
  ASSERT_EQ(set->SetCacheLimit(5), S_OK);
  for (ULONG k = 1; k <= 20; ++k) {
    Append(Pattern(10 + k, int(k)), true, k);  // the client lets go at once; the cache keeps it
    Get(0);                                     // block 0 stays the most recently used
    EXPECT_EQ(Impl()->WrittenCount(), 0u) << k;
  }
  // Blocks 1..16 have left the cache by now and wait: 16 pending.
  EXPECT_EQ(Impl()->PendingCount(), 16u);
  for (ULONG k = 21; k <= 24; ++k) {
    Append(Pattern(10 + k, int(k)), true, k);
    Get(0);
  }
  // The twentieth pending block forced block 0 (held by its client) out, then all twenty.
  EXPECT_EQ(Impl()->PendingCount(), 0u);
  EXPECT_EQ(Impl()->WrittenCount(), 21u);
  ASSERT_GE(g_saves.size(), 21u);
  std::uint64_t offset = 0;
  for (ULONG k = 0; k <= 20; ++k) {
    EXPECT_EQ(g_saves[k].key, k);
    EXPECT_EQ(g_saves[k].offset, offset);
    offset += g_saves[k].size;
  }
  b0.Reset();
  EXPECT_EQ(set->Flush(), S_OK);
  EXPECT_EQ(Impl()->WrittenCount(), 25u);
}

TEST_F(SetFixture, OpenLastBlockIsRewrittenInPlace) {
  const Bytes c0 = Pattern(100, 0);
  Append(c0, true, 0);
  auto b1 = Append(Pattern(40, 1), false, 1);
  b1.Reset();
  ASSERT_EQ(set->Flush(), S_OK);
  EXPECT_EQ(Impl()->WrittenCount(), 1u);  // the open block keeps the count at its key
  EXPECT_EQ(ReadIndexEntry(index.Get(), 1).offset, 100u);

  for (std::size_t size : {400u, 1000u}) {  // grows past its first size: no limit
    auto b = Get(1);
    b->SetContent(Pattern(size, 9), size == 1000);
    b.Reset();
    ASSERT_EQ(set->Flush(), S_OK);
    EXPECT_EQ(ReadIndexEntry(index.Get(), 1).offset, 100u);
    EXPECT_EQ(ReadIndexEntry(index.Get(), 1).size, size);
  }
  EXPECT_EQ(Impl()->WrittenCount(), 2u);
  EXPECT_EQ(SizeOf(data.Get()), 1100u);
  EXPECT_EQ(ReadRange(data.Get(), 0, 100), c0);
}

TEST_F(SetFixture, FlushWhileAClientHoldsTheNextBlockFails) {
  auto b0 = Append(Pattern(10, 0), true, 0);
  Append(Pattern(10, 1), true, 1);
  Append(Pattern(10, 2), true, 2);
  EXPECT_EQ(set->Flush(), E_FAIL);
  EXPECT_EQ(Impl()->PendingCount(), 2u);
  EXPECT_TRUE(g_saves.empty());
  b0.Reset();
  EXPECT_EQ(Impl()->WrittenCount(), 3u);
  EXPECT_EQ(set->Flush(), S_OK);

  // Closing while a block waits for an earlier one loses it: the sink and the caller hear so.
  auto b3 = Append(Pattern(10, 3), true, 3);
  Append(Pattern(10, 4), true, 4);
  EXPECT_TRUE(sink.Failures().empty());
  EXPECT_EQ(set->Close(), E_FAIL);
  EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{kUsbFailure});
  b3.Reset();  // let go after the close: nothing is written any more
  EXPECT_EQ(g_saves.size(), 3u);
}

TEST_F(SetFixture, EmptySnapshotSavesThirtyEightBytesAndReloads) {
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(set->CreateSnapshot(&snap), S_OK);
  auto saved = NewStream();
  ASSERT_EQ(snap->Save(saved.Get()), S_OK);
  EXPECT_EQ(SizeOf(saved.Get()), 38u);
  Bytes form = ReadRange(saved.Get(), 0, 6);
  EXPECT_EQ(std::string(form.begin(), form.end()), std::string("VLRSS\0", 6));

  ComPtr<IUsbDBSnapshot> loaded;
  ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, loaded.PutVoid()),
            S_OK);
  UsbDB::SeekTo(saved.Get(), 0);
  ASSERT_EQ(loaded->Load(saved.Get()), S_OK);
  auto* s = dynamic_cast<VarLenRecordSetSnapshot*>(loaded.Get());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->recordCount, 0u);
  EXPECT_TRUE(s->lastEntry.empty());
  EXPECT_EQ(set->RestoreSnapshot(loaded.Get()), S_OK);
}

TEST_F(SetFixture, SnapshotRestoredOntoALongerStreamTruncatesAndRewritesTheLastRecord) {
  const Bytes c0 = Pattern(600, 0), c1 = Pattern(400, 1);
  Append(c0, true, 0);
  Append(c1, false, 1);
  ASSERT_EQ(set->Flush(), S_OK);
  ASSERT_EQ(SizeOf(data.Get()), 1000u);
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(set->CreateSnapshot(&snap), S_OK);

  // A later state refuses nothing; a snapshot taken later than the state is refused.
  auto b1 = Get(1);
  b1->SetContent(Pattern(900, 7), true);
  b1.Reset();
  Append(Pattern(50, 2), true, 2);
  ASSERT_EQ(set->Flush(), S_OK);
  ASSERT_EQ(SizeOf(data.Get()), 1550u);
  ComPtr<IUsbDBSnapshot> later;
  ASSERT_EQ(set->CreateSnapshot(&later), S_OK);

  // Round trip through the saved form.
  auto saved = NewStream();
  ASSERT_EQ(snap->Save(saved.Get()), S_OK);
  EXPECT_EQ(SizeOf(saved.Get()), 38u + kTestEntry + 400);
  ComPtr<IUsbDBSnapshot> loaded;
  ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, loaded.PutVoid()),
            S_OK);
  UsbDB::SeekTo(saved.Get(), 0);
  ASSERT_EQ(loaded->Load(saved.Get()), S_OK);

  ASSERT_EQ(set->RestoreSnapshot(loaded.Get()), S_OK);
  EXPECT_EQ(set->GetCount(), 2u);
  EXPECT_EQ(Impl()->WrittenCount(), 1u);
  EXPECT_EQ(SizeOf(data.Get()), 1000u);
  EXPECT_EQ(SizeOf(index.Get()), 2u * kTestEntry);
  EXPECT_EQ(ReadRange(data.Get(), 600, 400), c1);
  EXPECT_EQ(ReadIndexEntry(index.Get(), 1).size, 400u);
  EXPECT_EQ(set->RestoreSnapshot(later.Get()), E_INVALIDARG);
  EXPECT_EQ(SizeOf(data.Get()), 1000u);
}

TEST_F(SetFixture, CorruptIndexEntriesAreRefused) {
  Append(Pattern(100, 0), true, 0);
  Append(Pattern(100, 1), true, 1);
  ASSERT_EQ(set->Flush(), S_OK);
  struct Case {
    const char* name;
    std::uint64_t offset;
    ULONG size;
    ULONG header;
    HRESULT expected;
  };
  const Case cases[] = {
      {"past the data", 150, 100, 100, STG_E_READFAULT},
      {"far past the data", 1ull << 40, 100, 100, STG_E_READFAULT},
      {"larger than a block", 0, 0xFFFFFFF0u, 0xFFFFFFF0u, STG_E_INVALIDHEADER},
      // The block refuses it, and its bytes and header are not the ones the digest was made of.
      {"header disagrees", 100, 100, 7, kUsbFailureMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes e(kTestEntry);
    std::memcpy(e.data(), &c.offset, 8);
    std::memcpy(e.data() + 8, &c.size, 4);
    std::memcpy(e.data() + 20, &c.header, 4);
    WriteRange(index.Get(), kTestEntry, e);
    sink.Clear();
    ComPtr<ITestBlock> b;
    EXPECT_EQ(set->GetRecord(1, ITestBlock::iid, b.PutVoid()), c.expected);
    EXPECT_FALSE(b);
    EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{c.expected == kUsbFailureMismatch ? kUsbFailureMismatch : kUsbFailure});
  }
  // A short index: the entry cannot be read.
  ASSERT_EQ(UsbDB::SetStreamSize(index.Get(), kTestEntry + 10), S_OK);
  ComPtr<ITestBlock> b;
  EXPECT_EQ(set->GetRecord(1, ITestBlock::iid, b.PutVoid()), STG_E_READFAULT);
}

// A record whose bytes, header or kept digest changed after it was written is never handed out:
// the set answers and reports the mismatch, and the record reads again once it is put back.
TEST_F(SetFixture, RecordsThatNoLongerMatchTheirDigestAreRefused) {
  Append(Pattern(100, 0), true, 0);
  Append(Pattern(300, 1), true, 1);
  Append(Pattern(50, 2), false, 2);
  ASSERT_EQ(set->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(set->CreateSnapshot(&snap), S_OK);
  ASSERT_EQ(set->Close(), S_OK);
  const Bytes goodData = ReadRange(data.Get(), 0, 450), goodIndex = ReadRange(index.Get(), 0, 3 * kTestEntry);
  struct Case {
    const char* name;
    bool inIndex;
    std::uint64_t at;
  };
  const Case cases[] = {
      {"first byte of the record", false, 100},
      {"last byte of the record", false, 399},
      {"digest", true, kTestEntry + 12},
      {"digest's last byte", true, kTestEntry + 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = c.inIndex ? goodIndex : goodData;
    changed[c.at] ^= 0x20;
    WriteRange(c.inIndex ? index.Get() : data.Get(), 0, changed);
    set.Reset();
    ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, set.PutVoid()), S_OK);
    ASSERT_EQ(set->Open(data.Get(), index.Get(), factory.Get(), snap.Get()), S_OK);
    set->SetSink(&sink, TRUE);
    sink.Clear();
    ComPtr<ITestBlock> b;
    EXPECT_EQ(set->GetRecord(1, ITestBlock::iid, b.PutVoid()), kUsbFailureMismatch);
    EXPECT_FALSE(b);
    EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{kUsbFailureMismatch});
    // The records around it still read.
    EXPECT_EQ(Get(0)->Content(), Pattern(100, 0));
    WriteRange(c.inIndex ? index.Get() : data.Get(), 0, c.inIndex ? goodIndex : goodData);
    EXPECT_EQ(Get(1)->Content(), Pattern(300, 1));
    EXPECT_EQ(sink.Failures(), std::vector<HRESULT>{kUsbFailureMismatch});
    set->Close();
  }
}

TEST(VarLenRecordSetSnapshot, CorruptSavedFormsAreRefused) {
  UsbDB::RegisterUsbDbClasses();
  auto form = [](ULONG count, ULONG written, ULONG h, std::uint64_t dataSize, std::uint64_t indexSize,
                 std::uint64_t entryOffset, ULONG entrySize, ULONG recordBytes) {
    Bytes b{'V', 'L', 'R', 'S', 'S', 0};
    auto put = [&b](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    put(dataSize, 8);
    put(indexSize, 8);
    put(count, 4);
    put(written, 4);
    put(h, 4);
    put(0, 4);
    if (count) {
      put(entryOffset, 8);
      put(entrySize, 4);
      put(0, 8);  // digest
      for (ULONG i = 0; i < h; ++i) b.push_back(0);
      for (ULONG i = 0; i < recordBytes; ++i) b.push_back(BYTE(i));
    }
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expected;
  };
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  Bytes badTag = form(0, 0, 0, 0, 0, 0, 0, 0);
  badTag[2] = 'X';
  Bytes noZero = form(0, 0, 0, 0, 0, 0, 0, 0);
  noZero[5] = 'S';
  const Case cases[] = {
      {"valid", form(2, 1, 4, 1000, 48, 600, 400, 400), S_OK},
      {"tag changed", badTag, STG_E_INVALIDHEADER},
      {"tag without its zero", noZero, STG_E_INVALIDHEADER},
      {"shorter than the tag", Bytes{'V', 'L', 'R'}, STG_E_INVALIDHEADER},
      {"ends inside the fixed fields", cut(form(0, 0, 0, 0, 0, 0, 0, 0), 20), STG_E_READFAULT},
      {"record of 0x1000000 bytes", form(1, 0, 0, 0x2000000, 20, 0, 0x1000000, 0), STG_E_INVALIDHEADER},
      {"header larger than 1024", form(1, 0, 1025, 100, 2000, 0, 0, 0), STG_E_INVALIDHEADER},
      {"written count above the count", form(1, 2, 0, 100, 20, 0, 100, 100), STG_E_INVALIDHEADER},
      {"index too short for the count", form(3, 1, 0, 100, 40, 0, 100, 100), STG_E_INVALIDHEADER},
      {"record beyond the data size", form(1, 1, 0, 100, 20, 50, 100, 100), STG_E_INVALIDHEADER},
      {"ends inside the entry", cut(form(1, 1, 0, 100, 20, 0, 100, 100), 44), STG_E_READFAULT},
      {"ends inside the record", cut(form(1, 1, 0, 100, 20, 0, 100, 100), 38 + 20 + 99), STG_E_READFAULT},
      {"claims a record far longer than it holds", form(1, 1, 0, 0x2000000, 20, 0, 0xFFFFFF, 100), STG_E_READFAULT},
      {"record longer than one read", form(1, 1, 0, 300000, 20, 0, 200000, 200000), S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMemoryStream> s;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &s));
    ComPtr<IUsbDBSnapshot> snap;
    ASSERT_EQ(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, snap.PutVoid()),
              S_OK);
    EXPECT_EQ(snap->Load(s.Get()), c.expected);
    // What loaded holds the record's bytes, all of them.
    const auto* loaded = dynamic_cast<VarLenRecordSetSnapshot*>(snap.Get());
    ASSERT_NE(loaded, nullptr);
    std::size_t told = 0;  // the size in the saved entry, when the form loads and has a record
    if (c.expected == S_OK && c.bytes.size() >= 50) std::memcpy(&told, c.bytes.data() + 46, 4);
    ASSERT_EQ(loaded->lastRecord.size(), told);
    for (std::size_t i = 0; i < told; ++i)
      if (loaded->lastRecord[i] != BYTE(i)) FAIL() << "byte " << i;
  }
}

TEST_F(SetFixture, ClearEmptiesTheStreamsWithoutWriting) {
  auto b = Append(Pattern(100, 0), true, 0);
  Append(Pattern(100, 1), true, 1);
  ASSERT_EQ(set->Flush(), E_FAIL);  // block 1 waits for block 0
  EXPECT_EQ(set->Clear(), S_OK);
  EXPECT_EQ(set->GetCount(), 0u);
  EXPECT_EQ(Impl()->PendingCount(), 0u);
  b.Reset();  // released after the clear: written at key 0 of the empty set
  EXPECT_EQ(SizeOf(data.Get()), 100u);
  EXPECT_EQ(set->Close(), S_OK);
  EXPECT_EQ(set->Close(), S_FALSE);
}

TEST_F(SetFixture, UnknownInterfacesAreReported) {
  CapturedReports reports;
  ComPtr<IStream> none;
  EXPECT_EQ(set->QueryInterface(IStream::iid, none.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(set->Reserved(nullptr), E_FAIL);
  EXPECT_EQ(reports.Count(), 2);
}

// A block whose last use ends inside a call of the set (the cache drops it to take another) is
// written behind when the call leaves; the call that takes a parked block up again must not
// see that block written and dropped from under it.
TEST_F(SetFixture, TakingUpAParkedBlockWhileTheCacheDropsTheBlockBeforeIt) {
  ASSERT_EQ(set->SetCacheLimit(2), S_OK);
  const Bytes c0 = Pattern(30, 0), c1 = Pattern(40, 1), c2 = Pattern(50, 2);
  auto b0 = Append(c0, true, 0);
  Append(c1, true, 1);
  Get(0);
  Append(c2, true, 2);  // block 1 leaves the cache and is parked behind block 0
  EXPECT_EQ(Impl()->PendingCount(), 1u);
  Get(0);
  b0.Reset();  // only the cache holds block 0 now
  Get(2);
  // Taking block 1 up drops block 0 from the cache: block 0's write-behind would write block 1
  // next, while it is being handed out.
  auto b1 = Get(1);
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->Key(), 1u);
  EXPECT_EQ(b1->Content(), c1);
  EXPECT_EQ(Impl()->PendingCount(), 0u);
  ASSERT_GE(g_saves.size(), 1u);
  EXPECT_EQ(g_saves[0].key, 0u);
  b1.Reset();
  ASSERT_EQ(set->Flush(), S_OK);
  EXPECT_EQ(Impl()->WrittenCount(), 3u);
  Bytes all = c0;
  all.insert(all.end(), c1.begin(), c1.end());
  all.insert(all.end(), c2.begin(), c2.end());
  EXPECT_EQ(ReadRange(data.Get(), 0, 120), all);
  EXPECT_TRUE(sink.Failures().empty());
}

// A block that leaves the cache while its client still holds it is the block every later request
// for its key gets: not a second copy read from the streams.
TEST_F(SetFixture, HeldBlockOutOfTheCacheComesBackAsTheSameInstance) {
  ASSERT_EQ(set->SetCacheLimit(1), S_OK);
  // The open last block was never written: a read from the streams would fail.
  auto b0 = Append(Pattern(20, 0), false, 0);
  Append(Pattern(20, 1), false, 1);
  auto again = Get(0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Get(), b0.Get());
  EXPECT_EQ(again->Content(), Pattern(20, 0));
  EXPECT_TRUE(sink.Failures().empty());
}

TEST_F(SetFixture, ChangesToAHeldBlockOutOfTheCacheAreNeitherLostNorOverwritten) {
  ASSERT_EQ(set->SetCacheLimit(1), S_OK);
  Append(Pattern(60, 0), true, 0);
  ASSERT_EQ(set->Flush(), S_OK);
  ASSERT_EQ(Impl()->WrittenCount(), 1u);

  auto held = Get(0);
  held->SetContent(Pattern(60, 5), true);  // same size: rewritten in place
  Append(Pattern(10, 1), true, 1);         // block 0 leaves the cache, still held
  auto again = Get(0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Get(), held.Get());
  EXPECT_EQ(again->Content(), Pattern(60, 5));
  held.Reset();
  again.Reset();
  ASSERT_EQ(set->Flush(), S_OK);
  EXPECT_EQ(ReadRange(data.Get(), 0, 60), Pattern(60, 5));
  EXPECT_EQ(Get(0)->Content(), Pattern(60, 5));
  EXPECT_TRUE(sink.Failures().empty());
}
