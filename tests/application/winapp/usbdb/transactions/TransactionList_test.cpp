#include "application/winapp/usbdb/transactions/TransactionList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "application/winapp/usbdb/transactions/TransactionCache.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

TransactionRecord Rec(std::uint32_t first, BYTE flags, BYTE token = 0, BYTE address = 0, BYTE endpoint = 0,
                      BYTE lengthClass = 0, BYTE handshake = 0, BYTE prefix = 0) {
  TransactionRecord r{};
  r.firstPacket = first;
  r.flags = flags;
  r.tokenPid = token;
  r.address = address;
  r.endpoint = endpoint;
  r.dataLengthClass = lengthClass;
  r.handshakePid = handshake;
  r.prefixPid = prefix;
  if (flags & TRF_DATA_PREFIX) r.dataPrefixPid = 0x3C;
  if (flags & TRF_HANDSHAKE_PREFIX) r.handshakePrefixPid = 0x3C;
  r.packetCount = (flags & 0xC0) ? 1 : static_cast<std::uint16_t>(std::popcount(unsigned(flags)));
  return r;
}

Bytes Encoded(const std::vector<TransactionRecord>& records, Bytes* header = nullptr) {
  BYTE h[kTransactionHeaderSize];
  std::vector<BYTE> out;
  TransactionCache::Encode(records.data(), static_cast<ULONG>(records.size()), h, out);
  if (header) header->assign(h, h + sizeof h);
  return Bytes(out.begin(), out.end());
}

std::vector<TransactionRecord> Decoded(const Bytes& header, const Bytes& bytes) {
  std::vector<TransactionRecord> records(kTransactionsPerBlock);
  ULONG n = 0;
  EXPECT_EQ(TransactionCache::Decode(header.data(), bytes.data(), static_cast<ULONG>(bytes.size()), records.data(), &n),
            S_OK);
  records.resize(n);
  return records;
}

TEST(TransactionBlock, EncodesToTheStoredBytes) {
  const BYTE kSetup = 0x2D, kIn = 0x69, kAck = 0xD2, kNak = 0x5A;
  struct Case {
    const char* what;
    std::vector<TransactionRecord> records;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"SETUP DATA0 ACK to 3/0 first in the block", {Rec(500, 0x2A, kSetup, 3, 0, 0, kAck)}, {0x01, 0x00, 0x02}},
      {"IN NAK, a SOF, IN NAK", {Rec(0, 0x22, kIn, 1, 2, 0, kNak), Rec(3, 0x22, kIn, 1, 2, 0, kNak)},
       {0x42, 0x04, 0x62, 0x04}},
      {"300 packets between", {Rec(0, 0x22, kIn, 1, 2, 0, kNak), Rec(302, 0x22, kIn, 1, 2, 0, kNak)},
       {0x42, 0x04, 0xE1, 0x2C, 0x42, 0x04}},
      {"0x1F00 packets between", {Rec(0, 0x22, kIn, 1, 2, 0, kNak), Rec(2 + 0x1F00, 0x22, kIn, 1, 2, 0, kNak)},
       {0x42, 0x04, 0xFF, 0x00, 0x00, 0x1F, 0x00, 0x42, 0x04}},
      {"lone PRE one packet later takes a gap code", {Rec(0, 0x20, 0, 0, 0, 0, kAck), Rec(2, 0x40, 0, 0, 0, 0, 0, 0x3C)},
       {0x80, 0x00, 0x00, 0x00, 0x02, 0xE0, 0x01, 0xC8, 0x80}},
      {"lone SPLIT and an irregular packet", {Rec(0, 0x40, 0, 0, 0, 0, 0, 0x78), Rec(1, 0x80, 0, 0, 0, 5)},
       {0xD0, 0x80, 0xC0, 0x05}},
      {"SPLIT IN DATA0 ACK with CRC error", {[&] {
         TransactionRecord r = Rec(0, 0x2B, kIn, 9, 1, 1, kAck, 0x78);
         r.crcError = 1;
         return r;
       }()},
       {0x12, 0x01, 0x03}},
      {"PRE chain", {Rec(0, 0x3F, 0xE1, 2, 1, 0, kAck, 0x3C)}, {0x0B, 0x80, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes header;
    EXPECT_EQ(Encoded(c.records, &header), c.bytes);
    EXPECT_EQ(GetLE32(header.data()), c.records[0].firstPacket);
    EXPECT_EQ(GetLE32(header.data() + 4), c.records.size());
    const auto back = Decoded(header, c.bytes);
    ASSERT_EQ(back.size(), c.records.size());
    for (std::size_t k = 0; k < back.size(); ++k) EXPECT_EQ(std::memcmp(&back[k], &c.records[k], 16), 0) << k;
  }
  Bytes header;
  Encoded({Rec(500, 0x2A, 0x2D, 3, 0, 0, 0xD2)}, &header);
  EXPECT_EQ(GetLE16(header.data() + 8), 0x030);
}

TEST(TransactionBlock, NinthAddressEndpointPairTakesTheFullForm) {
  std::vector<TransactionRecord> records;
  for (BYTE a = 0; a < 9; ++a) records.push_back(Rec(2 * a, 0x22, 0x69, a, 1, 0, 0x5A));
  Bytes header;
  const Bytes bytes = Encoded(records, &header);
  EXPECT_EQ(bytes.size(), 8 * 2 + 5u);
  EXPECT_EQ(Bytes(bytes.end() - 5, bytes.end()), (Bytes{0x82, 0x08, 0x10, 0x00, 0x04}));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(GetLE16(header.data() + 8 + 2 * k), (k << 4) | 1);
  EXPECT_EQ(Decoded(header, bytes).size(), 9u);
}

TEST(TransactionBlock, UnreadableTokenFieldsComeBackAs15AndFF) {
  for (int pairs = 0; pairs < 2; ++pairs) {  // dictionary form, then full form
    std::vector<TransactionRecord> records;
    for (BYTE a = 0; a < (pairs ? 8 : 0); ++a) records.push_back(Rec(2 * a, 0x22, 0x69, a, 1, 0, 0x5A));
    records.push_back(Rec(100, 0x22, 0x69, 0xFF, 0xFF, 0, 0x5A));
    Bytes header;
    const Bytes bytes = Encoded(records, &header);
    const auto back = Decoded(header, bytes);
    EXPECT_EQ(back.back().address, 0xFF);
    EXPECT_EQ(back.back().endpoint, 15);
  }
}

// Random record sequences as the builder makes them (in packet order, never overlapping, only
// the fields of present parts set) survive encoding.
TEST(TransactionBlock, RandomRecordSequencesRoundTrip) {
  static constexpr BYTE kShapes[] = {0x02, 0x22, 0x2A, 0x0A, 0x08, 0x20, 0x23, 0x2B, 0x03, 0x3F, 0x2E, 0x3A, 0x40, 0x80};
  static constexpr BYTE kTokens[] = {0x2D, 0x69, 0xE1, 0xB4};
  static constexpr BYTE kHandshakes[] = {0xD2, 0x5A, 0x1E, 0x96, 0x3C};
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    std::vector<TransactionRecord> records;
    std::uint32_t next = rng() % 100000;
    const ULONG n = 1 + rng() % kTransactionsPerBlock;
    for (ULONG k = 0; k < n; ++k) {
      const std::uint32_t gapKind = rng() % 10;
      next += gapKind < 5 ? 0 : gapKind < 7 ? 1 : gapKind < 9 ? rng() % 300 : rng() % 100000;
      const BYTE flags = kShapes[rng() % sizeof kShapes];
      TransactionRecord r{};
      r.firstPacket = next;
      r.flags = flags;
      if (flags & (TRF_LONE_PREFIX | TRF_IRREGULAR)) {
        r.packetCount = 1;
        if (flags & TRF_LONE_PREFIX) r.prefixPid = rng() % 2 ? 0x3C : 0x78;
        else r.dataLengthClass = rng() % 128;
      } else {
        r.packetCount = static_cast<std::uint16_t>(std::popcount(unsigned(flags)));
        if (flags & TRF_PREFIX) r.prefixPid = rng() % 2 ? 0x3C : 0x78;
        if (flags & TRF_TOKEN) {
          r.tokenPid = kTokens[rng() % 4];
          r.address = static_cast<BYTE>(rng() % 12);
          r.endpoint = static_cast<BYTE>(rng() % 16);
        }
        if (flags & TRF_DATA_PREFIX) r.dataPrefixPid = 0x3C;
        if (flags & TRF_DATA) r.dataLengthClass = rng() % 128;
        if (flags & TRF_HANDSHAKE_PREFIX) r.handshakePrefixPid = 0x3C;
        if (flags & TRF_HANDSHAKE) r.handshakePid = kHandshakes[rng() % 5];
        if (flags & (TRF_TOKEN | TRF_DATA | TRF_PREFIX)) r.crcError = rng() % 50 == 0;
      }
      records.push_back(r);
      next += r.packetCount;
    }
    Bytes header;
    const Bytes bytes = Encoded(records, &header);
    EXPECT_LE(bytes.size(), records.size() * 10);
    const auto back = Decoded(header, bytes);
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t k = 0; k < back.size(); ++k)
      ASSERT_EQ(std::memcmp(&back[k], &records[k], 16), 0) << "round " << round << " record " << k;
  }
}

TEST(TransactionBlock, SaveWritesOnlyWhenModifiedAndClosesAtFullBlocks) {
  RegisterUsbDbClasses();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CreateRentalFactory(CLSID_TransactionCache, nullptr, 0, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<ITransactionCache> block;
  ASSERT_EQ(factory->CreateInstance(nullptr, ITransactionCache::iid, block.PutVoid()), S_OK);
  ComPtr<IVarLenRecord> record = block.As<IVarLenRecord>();
  const TransactionRecord r = Rec(0, 0x22, 0x69, 1, 1, 0, 0x5A);
  for (ULONG i = 0; i < kTransactionsPerBlock - 1; ++i) {
    TransactionRecord x = r;
    x.firstPacket = 2 * i;
    ASSERT_EQ(block->Append(&x, TRUE), S_OK);
  }
  ComPtr<IStream> s = NewMemoryStream();
  BYTE header[kTransactionHeaderSize];
  ULONG written = 0;
  ASSERT_EQ(record->Save(header, sizeof header, s.Get(), 0xFFFFFFFF, &written), S_OK);
  EXPECT_TRUE(record->IsOpen());  // 4095 records
  TransactionRecord last = r;
  last.firstPacket = 2 * (kTransactionsPerBlock - 1);
  ASSERT_EQ(block->Append(&last, TRUE), S_OK);
  EXPECT_EQ(block->Append(&last, TRUE), E_INVALIDARG);
  EXPECT_EQ(block->Replace(kTransactionsPerBlock, &last, TRUE), E_INVALIDARG);
  TransactionRecord got{};
  EXPECT_EQ(block->Get(kTransactionsPerBlock, &got), E_INVALIDARG);
  EXPECT_TRUE(record->IsOpen());  // full but modified
  ASSERT_EQ(record->Save(header, sizeof header, s.Get(), 0xFFFFFFFF, &written), S_OK);
  EXPECT_FALSE(record->IsOpen());
  const Bytes before = ReadWhole(s.Get());
  EXPECT_EQ(record->Save(header, sizeof header, s.Get(), 0xFFFFFFFF, &written), S_FALSE);
  EXPECT_EQ(ReadWhole(s.Get()), before);
}

struct TransactionListFixture : ::testing::Test {
  RecordingSink sink;
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<IStorage> storage = SubStorage(root.Get(), u"Trans");

  ComPtr<ITransactionList> NewList(IUsbDBSnapshot* snapshot = nullptr, HRESULT expected = S_OK) {
    ComPtr<ITransactionList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_TransactionList, nullptr, 0, ITransactionList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(storage.Get(), snapshot, nullptr), expected);
    l->SetEventSink(&sink, TRUE);
    return l;
  }
  static TransactionRecord Get(ITransactionList* l, ULONG i) {
    ComPtr<IUsbTransaction> t;
    EXPECT_EQ(l->GetTransaction(i, &t), S_OK);
    TransactionRecord r{};
    if (t) t->GetRecord(&r);
    return r;
  }
};

TEST_F(TransactionListFixture, RecordsLiveInBlocksOf4096AndReadBackAfterReload) {
  ComPtr<ITransactionList> list = NewList();
  const Bytes in = {0x69, 0x81, 0x0A}, nak = {0x5A};
  ULONG packet = 0;
  for (ULONG t = 0; t <= kTransactionsPerBlock; ++t) {
    ASSERT_EQ(list->AddPacket(packet, MakePacket(in, packet).Get()), S_OK);
    ++packet;
    ASSERT_EQ(list->AddPacket(packet, MakePacket(nak, packet).Get()), S_OK);
    packet += 2;  // a SOF between
  }
  ULONG count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, kTransactionsPerBlock + 1);
  ComPtr<IUsbTransaction> t;
  EXPECT_EQ(list->GetTransaction(count, &t), E_INVALIDARG);
  ASSERT_EQ(list->Flush(), S_OK);  // every block written and let go
  for (ULONG i : {0u, 4095u, 4096u}) {
    const TransactionRecord r = Get(list.Get(), i);
    EXPECT_EQ(r.firstPacket, 3 * i);
    EXPECT_EQ(r.flags, 0x22);
    EXPECT_EQ(r.address, 1);
    EXPECT_EQ(r.endpoint, 5);
  }
  EXPECT_EQ(list->Open(storage.Get(), nullptr, nullptr), E_FAIL);
  list->Close();
}

// A range read gives the records one by one reads give, across a block edge, and never the
// newest transaction: its handshake (or the next token) may still change it.
TEST_F(TransactionListFixture, SettledRangesStopBeforeTheNewestTransaction) {
  ComPtr<ITransactionList> list = NewList();
  auto* impl = dynamic_cast<TransactionList*>(list.Get());
  ASSERT_NE(impl, nullptr);
  const Bytes in = {0x69, 0x81, 0x0A}, nak = {0x5A};
  ULONG packet = 0;
  for (ULONG t = 0; t < kTransactionsPerBlock + 10; ++t) {
    ASSERT_EQ(list->AddPacket(packet, MakePacket(in, packet).Get()), S_OK);
    ++packet;
    ASSERT_EQ(list->AddPacket(packet, MakePacket(nak, packet).Get()), S_OK);
    ++packet;
  }
  ASSERT_EQ(list->AddPacket(packet, MakePacket(in, packet).Get()), S_OK);  // the newest: IN, no answer yet
  ULONG count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, kTransactionsPerBlock + 11);
  const ULONG settled = count - 1;
  struct Case {
    ULONG first, want, got;
  };
  const Case cases[] = {
      {0, 5, 5},                                 // inside the first block
      {kTransactionsPerBlock - 3, 8, 8},         // across the block edge
      {settled - 4, 100, 4},                     // cut before the newest
      {settled, 10, 0},                          // the newest alone: nothing
      {count + 5, 10, 0},                        // past the end: nothing
  };
  std::vector<TransactionRecord> out(128);
  for (const Case& c : cases) {
    ULONG got = 99;
    ASSERT_EQ(impl->GetSettledRecords(c.first, c.want, out.data(), &got), S_OK) << c.first;
    ASSERT_EQ(got, c.got) << c.first;
    for (ULONG i = 0; i < got; ++i) {
      const TransactionRecord one = Get(list.Get(), c.first + i);
      EXPECT_EQ(std::memcmp(&out[i], &one, sizeof one), 0) << c.first + i;
    }
  }
  // Its answer arrives: now the IN is settled once another transaction follows it.
  ASSERT_EQ(list->AddPacket(packet + 1, MakePacket(nak, packet + 1).Get()), S_OK);
  ULONG got = 0;
  ASSERT_EQ(impl->GetSettledRecords(settled, 1, out.data(), &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(list->AddPacket(packet + 2, MakePacket(in, packet + 2).Get()), S_OK);
  ASSERT_EQ(impl->GetSettledRecords(settled, 1, out.data(), &got), S_OK);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(out[0].handshakePid, 0x5A);
  list->Close();
}

TEST_F(TransactionListFixture, SnapshotWithAnOpenTransactionContinuesAfterRestore) {
  ComPtr<ITransactionList> list = NewList();
  ASSERT_EQ(list->AddPacket(0, MakePacket({0x69, 0x81, 0x0A}, 0).Get()), S_OK);  // IN, no answer yet
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(list->Flush(), S_OK);
  ASSERT_EQ(list->CreateSnapshot(&snap), S_OK);
  const Bytes saved = Saved(snap.Get());
  ASSERT_EQ(saved.size() > 46, true);
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 6), (Bytes{'T', 'R', 'S', 'S', 'S', 0}));
  EXPECT_EQ(GetLE32(&saved[6]), 1u);
  EXPECT_EQ(GetLE32(&saved[10 + 4]), 1u);  // the builder's next packet
  // The list goes on without the snapshot...
  ASSERT_EQ(list->AddPacket(1, MakePacket({0xD2}, 1).Get()), S_OK);
  ASSERT_EQ(list->AddPacket(2, MakePacket({0x69, 0x81, 0x0A}, 2).Get()), S_OK);
  list->Close();

  // ...and a list opened from the saved snapshot continues the open IN with a DATA and ACK.
  HRESULT hr = E_FAIL;
  ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_TransactionListSnapshot, saved, &hr);
  ASSERT_EQ(hr, S_OK);
  list = NewList(loaded.Get());
  ULONG count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(list->AddPacket(1, MakePacket({0xC3, 0x00, 0x00}, 1).Get()), S_OK);
  ASSERT_EQ(list->AddPacket(2, MakePacket({0xD2}, 2).Get()), S_OK);
  list->GetCount(&count);
  ASSERT_EQ(count, 1u);
  const TransactionRecord r = Get(list.Get(), 0);
  EXPECT_EQ(r.flags, 0x2A);
  EXPECT_EQ(r.packetCount, 3);
  list->Close();
}

TEST_F(TransactionListFixture, RestoreRefusesALaterSnapshot) {
  ComPtr<ITransactionList> list = NewList();
  ComPtr<IUsbDBSnapshot> early, late;
  ASSERT_EQ(list->CreateSnapshot(&early), S_OK);
  ASSERT_EQ(list->AddPacket(0, MakePacket({0x5A}, 0).Get()), S_OK);
  ASSERT_EQ(list->Flush(), S_OK);
  ASSERT_EQ(list->CreateSnapshot(&late), S_OK);
  ASSERT_EQ(list->RestoreSnapshot(early.Get()), S_OK);
  ULONG count = 9;
  list->GetCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list->RestoreSnapshot(late.Get()), E_INVALIDARG);
  list->Close();
}

TEST_F(TransactionListFixture, TransactionsHandOutTheirPackets) {
  ComPtr<IStorage> packetStorage = SubStorage(root.Get(), u"Packet");
  ComPtr<IUsbPacketList> packets;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbPacketList, nullptr, 0, IUsbPacketList::iid, packets.PutVoid()), S_OK);
  ASSERT_EQ(packets->Open(packetStorage.Get(), nullptr, nullptr), S_OK);
  auto* impl = dynamic_cast<UsbPacketList*>(packets.Get());
  for (ULONG i = 0; i < 4; ++i) impl->AddPacketEntry(0, 10 * i);
  ComPtr<ITransactionList> list;
  ASSERT_EQ(CreateComponentInstance(CLSID_TransactionList, nullptr, 0, ITransactionList::iid, list.PutVoid()), S_OK);
  ASSERT_EQ(list->Open(storage.Get(), nullptr, packets.Get()), S_OK);
  const Bytes seq[] = {Bytes{0x78, 0, 0, 0}, Bytes{0x69, 0x81, 0x0A}, Bytes{0xC3, 0, 0}, Bytes{0xD2}};
  for (ULONG i = 0; i < 4; ++i) ASSERT_EQ(list->AddPacket(i, MakePacket(seq[i], i).Get()), S_OK);
  ComPtr<IUsbTransaction> t;
  ASSERT_EQ(list->GetTransaction(0, &t), S_OK);
  ComPtr<IUsbPacket2> p;
  ASSERT_EQ(t->GetPacket(TRF_DATA, &p), S_OK);
  EXPECT_EQ(p->GetPacketIndex(), 2u);
  ULONG first = 0;
  p->GetAtom(&first, nullptr);
  EXPECT_EQ(first, 20u);
  EXPECT_EQ(t->GetPacket(TRF_DATA_PREFIX, &p), S_FALSE);
  EXPECT_EQ(p.Get(), nullptr);
  list->Close();
  packets->Close();
}

}  // namespace
