#include "application/winapp/usbdb/packets/UsbAtomCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"
#include "tests/support/capturegen/CaptureGen.h"

using namespace UsbDB;

namespace {
using Bytes = std::vector<BYTE>;

struct Block {
  ComPtr<IClassFactory> factory;
  ComPtr<IVarLenRecord> record;
  ComPtr<IUsbAtomCache> cache;
  Block() {
    RegisterUsbDbClasses();
    EXPECT_EQ(CreateRentalFactory(CLSID_UsbAtomCache, nullptr, 0, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IVarLenRecord::iid, record.PutVoid()), S_OK);
    EXPECT_EQ(record->QueryInterface(IUsbAtomCache::iid, cache.PutVoid()), S_OK);
  }
};

ComPtr<IStream> StreamOn(const Bytes& b) {
  ComPtr<IMemoryStream> s;
  EXPECT_TRUE(CreateMemoryStreamOnBytes(b.data(), static_cast<ULONG>(b.size()), &s));
  return ComPtr<IStream>(s.Get());
}

// `n` atoms of the given payload size, back to back.
Bytes Atoms(int n, std::size_t payload) {
  capturegen::CaptureWriter w;
  Bytes p(payload, 0x5A);
  for (int i = 0; i < n; ++i) w.Packet(p);
  return w.Bytes();
}
}  // namespace

TEST(UsbAtomCache, AppendRawTakesOnlyCompleteAtoms) {
  Block b;
  ASSERT_EQ(b.cache->InitNew(), S_OK);
  const BYTE half[] = {0xF3};
  ULONG length = 77;
  EXPECT_EQ(b.cache->AppendRaw(half, 1, &length, FALSE), S_FALSE);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(b.cache->GetCount(), 0u);
  const BYTE two[] = {0x82, 0xD2, 0x00, 0x00};
  ASSERT_EQ(b.cache->AppendRaw(two, 4, &length, FALSE), S_OK);
  EXPECT_EQ(length, 3u);
  ASSERT_EQ(b.cache->AppendRaw(two + 3, 1, &length, FALSE), S_OK);  // an empty atom
  EXPECT_EQ(b.cache->GetCount(), 2u);
  ComPtr<IUsbAtom> atom;
  ASSERT_EQ(b.cache->GetAtom(1, &atom), S_OK);
  BYTE kind = 9;
  atom->GetKind(&kind);
  EXPECT_EQ(kind, 0);
  // Built in memory and never placed: the position is unknown.
  ULONGLONG pos = 0;
  EXPECT_EQ(b.cache->GetStreamPosition(0, &pos), E_FAIL);
  SetAtomBlockStreamPosition(b.cache.Get(), 1000);
  ASSERT_EQ(b.cache->GetStreamPosition(2, &pos), S_OK);
  EXPECT_EQ(pos, 1004u);
}

// A fresh data block has no buffer: appending nothing (as an empty captured chunk does) leaves it
// empty and is no copy into a null buffer (the sanitizer builds catch one).
TEST(UsbAtomCache, DataBlockTakesEmptyAppends) {
  ComPtr<IUsbAtomDataBlock> block;
  ASSERT_TRUE(CreateUsbAtomDataBlock(&block));
  const Bytes none;
  EXPECT_EQ(block->Append(none.data(), 0), S_OK);
  EXPECT_EQ(block->GetSize(), 0u);
  const BYTE three[] = {1, 2, 3};
  ASSERT_EQ(block->Append(three, 3), S_OK);
  EXPECT_EQ(block->Append(none.data(), 0), S_OK);
  BYTE* buffer = nullptr;
  ASSERT_EQ(block->GetBuffer(&buffer), 3u);
  EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes(three, three + 3));
}

// While a capture runs, the indexing thread appends to the last block and grows its buffer;
// the window thread still draws packets of atoms it took from that block before. Their bytes
// stay as they were: the old buffer lives as long as its atoms (not freed and reused by the next
// allocations of its size, which the churn below makes likely).
TEST(UsbAtomCache, AtomsKeepTheirBytesWhileTheBlockGrows) {
  Block b;
  ASSERT_EQ(b.cache->InitNew(), S_OK);
  auto append = [&](const Bytes& bytes) {
    ULONG at = 0;
    while (at < bytes.size()) {
      ULONG atoms = 0, length = 0;
      ASSERT_EQ(b.cache->AppendRawRun(bytes.data() + at, static_cast<ULONG>(bytes.size() - at), kAtomsPerBlock,
                                      &atoms, &length, FALSE),
                S_OK);
      at += length;
    }
  };
  append(Atoms(4, 8));
  ComPtr<IUsbAtom> atom;
  ASSERT_EQ(b.cache->GetAtom(0, &atom), S_OK);
  const BYTE* record = nullptr;
  ULONG length = 0;
  ASSERT_EQ(atom->GetRecord(&record, &length), S_OK);
  const Bytes before(record, record + length);

  append(Atoms(400, 1000));  // past the first buffer's 100 kB, twice over
  std::vector<Bytes> churn;
  for (int i = 0; i < 64; ++i) churn.emplace_back(101044 + i * 16, 0xEE);

  ASSERT_EQ(atom->GetRecord(&record, &length), S_OK);
  EXPECT_EQ(Bytes(record, record + length), before);
  // The block itself holds every atom at its place in the grown buffer.
  ComPtr<IUsbAtom> again;
  ASSERT_EQ(b.cache->GetAtom(0, &again), S_OK);
  ASSERT_EQ(again->GetRecord(&record, &length), S_OK);
  EXPECT_EQ(Bytes(record, record + length), before);
  EXPECT_EQ(b.cache->GetCount(), 404u);
}

TEST(UsbAtomCache, LoadedFullBlockAnswersPositionsAndBatches) {
  Block b;
  const Bytes bytes = Atoms(4096, 3);
  Bytes withLead(10 + bytes.size(), 0xEE);
  std::copy(bytes.begin(), bytes.end(), withLead.begin() + 10);
  auto s = StreamOn(withLead);
  SeekTo(s.Get(), 10);
  ProfilerBegin(0);
  ASSERT_EQ(b.record->Load(s.Get(), static_cast<ULONG>(bytes.size()), nullptr, 0), S_OK);
  ProfilerMark(0);
  ProfilerEnd();
  EXPECT_EQ(pelmor::app::GetProfilerSection(9).hits, 1u);
  EXPECT_EQ(b.cache->GetCount(), 4096u);
  ULONGLONG pos = 0;
  ASSERT_EQ(b.cache->GetStreamPosition(4096, &pos), S_OK);  // behind the last atom
  EXPECT_EQ(pos, 10u + bytes.size());
  ASSERT_EQ(b.cache->GetStreamPosition(1, &pos), S_OK);
  EXPECT_EQ(pos, 14u);
  EXPECT_FALSE(b.record->IsOpen());

  std::vector<IUsbAtom*> out(100);
  ULONG n = 100;
  ASSERT_EQ(b.cache->GetAtoms(4090, &n, out.data()), S_OK);
  EXPECT_EQ(n, 6u);
  for (ULONG i = 0; i < n; ++i) out[i]->Release();

  // Nothing to write for a clean block; a block whose atoms lie in the stream writes nothing.
  auto target = StreamOn(Bytes{});
  ULONG written = 0;
  EXPECT_EQ(b.record->Save(nullptr, 0, target.Get(), 0xFFFFFFFF, &written), S_FALSE);
}

TEST(UsbAtomCache, SavedBlockReportsItsSizeWithoutWriting) {
  Block b;
  ASSERT_EQ(b.cache->InitNew(), S_OK);
  const Bytes bytes = Atoms(10, 5);
  ULONG length = 0;
  for (std::size_t at = 0; at < bytes.size(); at += length)
    ASSERT_EQ(b.cache->AppendRaw(bytes.data() + at, static_cast<ULONG>(bytes.size() - at), &length, FALSE), S_OK);
  EXPECT_TRUE(b.record->IsOpen());
  auto target = StreamOn(Bytes(100, 0));
  SeekTo(target.Get(), 40);
  ULONG written = 0;
  ASSERT_EQ(b.record->Save(nullptr, 0, target.Get(), 0xFFFFFFFF, &written), S_OK);
  EXPECT_EQ(written, bytes.size());
  std::uint64_t size = 0;
  StreamSize(target.Get(), &size);
  EXPECT_EQ(size, 100u);
  ULONGLONG pos = 0;
  ASSERT_EQ(b.cache->GetStreamPosition(0, &pos), S_OK);  // where it was saved
  EXPECT_EQ(pos, 40u);
}

TEST(UsbAtomCache, CorruptRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    ULONG size;  // as the index entry claims
    HRESULT expected;
  };
  Bytes tooMany = Atoms(4097, 0);
  Bytes cutAtom = Atoms(3, 4);
  cutAtom.pop_back();
  Bytes cutHeader = Atoms(3, 4);
  cutHeader.push_back(0xF1);
  const Case cases[] = {
      {"more than 4096 atoms", tooMany, static_cast<ULONG>(tooMany.size()), STG_E_INVALIDHEADER},
      {"ends inside an atom", cutAtom, static_cast<ULONG>(cutAtom.size()), STG_E_INVALIDHEADER},
      {"ends inside a header", cutHeader, static_cast<ULONG>(cutHeader.size()), STG_E_INVALIDHEADER},
      {"larger than any block", Atoms(1, 1), kMaxAtomBlockBytes + 1, STG_E_INVALIDHEADER},
      {"larger than the stream", Atoms(3, 1), 100, STG_E_READFAULT},
      {"empty", {}, 0, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block b;
    auto s = StreamOn(c.bytes);
    EXPECT_EQ(b.record->Load(s.Get(), c.size, nullptr, 0), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_EQ(b.cache->GetCount(), 0u);
    }
  }
}

TEST(UsbAtomCache, IndexErrorsAndUnknownInterfacesAreReported) {
  std::vector<std::string> texts;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& t) { texts.push_back(t); });
  Block b;
  ComPtr<IUsbAtom> atom;
  EXPECT_EQ(b.cache->GetAtom(0, &atom), E_INVALIDARG);
  ULONGLONG pos = 0;
  EXPECT_EQ(b.cache->GetStreamPosition(1, &pos), E_INVALIDARG);
  ComPtr<IStream> none;
  EXPECT_EQ(b.cache->QueryInterface(IStream::iid, none.PutVoid()), E_NOINTERFACE);
  pelmor::win::SetReporter(previous);
  ASSERT_EQ(texts.size(), 3u);
  for (const auto& t : texts) EXPECT_NE(t.find("'UsbAtomList.cpp'"), std::string::npos) << t;
}
