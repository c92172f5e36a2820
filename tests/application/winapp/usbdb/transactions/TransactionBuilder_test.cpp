#include <gtest/gtest.h>

#include "application/winapp/usbdb/packets/RoutedPacket.h"
#include "application/winapp/usbdb/transactions/TransactionBuilder.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

Bytes Vec(const std::vector<std::uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// Applies the builder's writes to a plain list, as the transaction list does.
struct RecordList final : ITransactionRecordWriter {
  std::vector<TransactionRecord> records;
  std::vector<bool> writes;  // true append, false replace
  HRESULT WriteRecord(const TransactionRecord& r, bool append) override {
    writes.push_back(append);
    if (append) {
      records.push_back(r);
    } else {
      if (records.empty()) return E_FAIL;
      records.back() = r;
    }
    return S_OK;
  }
};

// One element of a packet sequence: a packet, a skipped packet index, or a SOF (FlushPending).
struct Item {
  enum Kind { kPacket, kGap, kFlush } kind;
  Bytes wire;
};
Item P(const Bytes& wire) { return {Item::kPacket, wire}; }
const Item kGap{Item::kGap, {}};
const Item kSof{Item::kFlush, {}};

const Bytes kSetup = Vec(capturegen::TokenWire(0x2D, 3, 0));
const Bytes kIn = Vec(capturegen::TokenWire(0x69, 1, 2));
const Bytes kInBad = Vec(capturegen::TokenWire(0x69, 1, 2, true));
const Bytes kOut = Vec(capturegen::TokenWire(0xE1, 4, 1));
const Bytes kPing = Vec(capturegen::TokenWire(0xB4, 4, 1));
const Bytes kData0 = Vec(capturegen::DataWire(0xC3, Bytes(8, 0x11)));
const Bytes kData1 = Vec(capturegen::DataWire(0x4B, Bytes(20, 0x22)));
const Bytes kData1Bad = Vec(capturegen::DataWire(0x4B, Bytes(20, 0x22), true));
const Bytes kAck = {0xD2}, kNak = {0x5A}, kStall = {0x1E}, kNyet = {0x96}, kPre = {0x3C};
const Bytes kSplit = Vec(capturegen::SplitWire(2, false, 1, false, false, 2));
const Bytes kSplitBad = Vec(capturegen::SplitWire(2, false, 1, false, false, 2, true));
const Bytes kUnknown = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

struct Want {
  BYTE flags;
  std::uint16_t count;
  std::uint32_t first;
  int prefixPid = -1, tokenPid = -1, handshakePid = -1, crc = 0, lengthClass = -1;
};

struct BuilderCase {
  const char* what;
  std::vector<Item> items;
  std::vector<Want> records;
  std::vector<HRESULT> flushResults = {};
};

TEST(TransactionBuilder, PacketSequencesGiveTheirRecords) {
  const std::vector<BuilderCase> cases = {
      {"SETUP DATA0 ACK", {P(kSetup), P(kData0), P(kAck)}, {{0x2A, 3, 0, -1, 0x2D, 0xD2, 0, 0}}},
      {"IN NAK", {P(kIn), P(kNak)}, {{0x22, 2, 0, -1, 0x69, 0x5A}}},
      {"IN DATA1 ACK", {P(kIn), P(kData1), P(kAck)}, {{0x2A, 3, 0, -1, 0x69, 0xD2, 0, 2}}},
      {"OUT DATA0 NYET", {P(kOut), P(kData0), P(kNyet)}, {{0x2A, 3, 0, -1, 0xE1, 0x96}}},
      {"OUT DATA0 STALL", {P(kOut), P(kData0), P(kStall)}, {{0x2A, 3, 0, -1, 0xE1, 0x1E}}},
      {"PING NAK", {P(kPing), P(kNak)}, {{0x22, 2, 0, -1, 0xB4, 0x5A}}},
      {"SPLIT IN DATA0 ACK", {P(kSplit), P(kIn), P(kData0), P(kAck)}, {{0x2B, 4, 0, 0x78, 0x69, 0xD2}}},
      {"SPLIT IN then ERR", {P(kSplit), P(kIn), P(kPre)}, {{0x23, 3, 0, 0x78, 0x69, 0x3C}}},
      {"PRE chain of a low-speed OUT",
       {P(kPre), P(kOut), P(kPre), P(kData0), P(kPre), P(kAck)},
       {{0x3F, 6, 0, 0x3C, 0xE1, 0xD2}}},
      {"PRE before a token", {P(kPre), P(kIn), P(kData0), P(kAck)}, {{0x2B, 4, 0, 0x3C, 0x69, 0xD2}}},
      {"a 0x3C after a plain token is a PRE", {P(kIn), P(kPre), kSof},
       {{0x02, 1, 0, -1, 0x69}, {0x40, 1, 1, 0x3C}}, {S_OK}},
      {"SPLIT then data", {P(kSplit), P(kData0)}, {{0x40, 1, 0, 0x78}, {0x08, 1, 1}}},
      {"SPLIT then handshake", {P(kSplit), P(kAck)}, {{0x40, 1, 0, 0x78}, {0x20, 1, 1, -1, -1, 0xD2}}},
      {"SPLIT then SPLIT", {P(kSplit), P(kSplit), kSof}, {{0x40, 1, 0, 0x78}, {0x40, 1, 1, 0x78}}, {S_OK}},
      {"SPLIT then PRE", {P(kSplit), P(kPre), kSof}, {{0x40, 1, 0, 0x78}, {0x40, 1, 1, 0x3C}}, {S_OK}},
      {"SPLIT with a bad CRC", {P(kSplitBad), kSof}, {{0x40, 1, 0, 0x78, -1, -1, 1}}, {S_OK}},
      {"PRE then NYET", {P(kPre), P(kNyet)}, {{0x40, 1, 0, 0x3C}, {0x20, 1, 1, -1, -1, 0x96}}},
      {"lone data", {P(kData0)}, {{0x08, 1, 0}}},
      {"lone handshake", {P(kAck)}, {{0x20, 1, 0, -1, -1, 0xD2}}},
      {"IN NAK then SOF", {P(kIn), P(kNak), kSof}, {{0x22, 2, 0}}, {S_FALSE}},
      {"IN without answer then SOF", {P(kIn), kSof, P(kNak)}, {{0x02, 1, 0}, {0x20, 1, 2}}, {S_FALSE}},
      {"held SPLIT at a SOF", {P(kSplit), kSof}, {{0x40, 1, 0, 0x78}}, {S_OK}},
      {"SOF with nothing open", {kSof}, {}, {S_FALSE}},
      {"unknown PID between transactions",
       {P(kIn), P(kNak), P(kUnknown), P(kIn)},
       {{0x22, 2, 0}, {0x80, 1, 2, -1, -1, -1, 0, 1}, {0x02, 1, 3}}},
      {"unknown PID inside a transaction", {P(kIn), P(kUnknown)}, {{0x02, 1, 0}, {0x80, 1, 1}}},
      {"unknown PID after a held SPLIT", {P(kSplit), P(kUnknown)}, {{0x40, 1, 0, 0x78}, {0x80, 1, 1}}},
      {"bad length is irregular", {P({0xD2, 0x00})}, {{0x80, 1, 0, -1, -1, -1, 0, 0}}},
      {"gap closes", {P(kIn), kGap, P(kNak)}, {{0x02, 1, 0}, {0x20, 1, 2}}},
      {"second token closes", {P(kIn), P(kOut)}, {{0x02, 1, 0}, {0x02, 1, 1, -1, 0xE1}}},
      {"second data closes", {P(kOut), P(kData0), P(kData1)}, {{0x0A, 2, 0}, {0x08, 1, 2}}},
      {"data after the handshake starts anew", {P(kIn), P(kNak), P(kData0)}, {{0x22, 2, 0}, {0x08, 1, 2}}},
      {"second handshake starts anew", {P(kOut), P(kData0), P(kAck), P(kAck)}, {{0x2A, 3, 0}, {0x20, 1, 3}}},
      {"bad token CRC", {P(kInBad), P(kNak)}, {{0x22, 2, 0, -1, 0x69, 0x5A, 1}}},
      {"bad data CRC", {P(kOut), P(kData1Bad), P(kAck)}, {{0x2A, 3, 0, -1, 0xE1, 0xD2, 1}}},
      {"SPLIT with bad CRC prefixes a token", {P(kSplitBad), P(kIn), P(kAck)}, {{0x23, 3, 0, 0x78, 0x69, 0xD2, 1}}},
  };
  // Each sequence is offered as packet objects and as the database job's packets.
  for (const bool routed : {false, true})
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(routed ? "job packets" : "packet objects");
    TransactionBuilder b{};
    RecordList out;
    std::vector<HRESULT> flushes;
    ULONG index = 0;
    for (const Item& item : c.items) {
      if (item.kind == Item::kGap) {
        ++index;
      } else if (item.kind == Item::kFlush) {
        flushes.push_back(b.FlushPending(out));
        ++index;  // the SOF takes a packet index
      } else {
        if (routed) {
          ComPtr<IUsbAtom> atom = MakeAtom(true, item.wire);
          const BYTE* payload = nullptr;
          ULONG length = 0;
          ASSERT_EQ(atom->GetPayload(&payload, &length), S_OK);
          ComPtr<IUsbPacket2> inner;
          ASSERT_TRUE(CreateUsbPacket(&inner));
          RoutedPacket p;
          p.Set(inner.Get(), index, index, atom.Get(), payload, length);
          ASSERT_EQ(b.AddPacket(index, &p, out), S_OK);
        } else {
          ComPtr<IUsbPacket2> p = MakePacket(item.wire, index);
          ASSERT_EQ(b.AddPacket(index, p.Get(), out), S_OK);
        }
        ++index;
      }
    }
    EXPECT_EQ(flushes, c.flushResults);
    ASSERT_EQ(out.records.size(), c.records.size());
    for (std::size_t k = 0; k < c.records.size(); ++k) {
      SCOPED_TRACE(k);
      const TransactionRecord& r = out.records[k];
      const Want& w = c.records[k];
      EXPECT_EQ(r.flags, w.flags);
      EXPECT_EQ(r.packetCount, w.count);
      EXPECT_EQ(r.firstPacket, w.first);
      if (w.prefixPid >= 0) {
        EXPECT_EQ(r.prefixPid, w.prefixPid);
      }
      if (w.tokenPid >= 0) {
        EXPECT_EQ(r.tokenPid, w.tokenPid);
      }
      if (w.handshakePid >= 0) {
        EXPECT_EQ(r.handshakePid, w.handshakePid);
      }
      EXPECT_EQ(r.crcError, w.crc);
      if (w.lengthClass >= 0) {
        EXPECT_EQ(r.dataLengthClass, w.lengthClass);
      }
    }
  }
}

TEST(TransactionBuilder, RecordIsWrittenAsItGrows) {
  TransactionBuilder b{};
  RecordList out;
  const Bytes seq[] = {kSetup, kData0, kAck};
  for (ULONG i = 0; i < 3; ++i) ASSERT_EQ(b.AddPacket(i, MakePacket(seq[i], i).Get(), out), S_OK);
  EXPECT_EQ(out.writes, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(out.records[0].address, 3);
  EXPECT_EQ(out.records[0].endpoint, 0);
  EXPECT_EQ(b.nextPacket, 3u);
  EXPECT_EQ(b.record.flags, 0);  // closed by the handshake
}

TEST(TransactionBuilder, UnreadablePidWritesAnEmptyRecordAndReports) {
  CapturedReports reports;
  TransactionBuilder b{};
  RecordList out;
  ASSERT_EQ(b.AddPacket(0, MakePacket({}).Get(), out), S_OK);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].flags, 0);
  EXPECT_EQ(out.records[0].packetCount, 0);
  EXPECT_EQ(reports.texts.size(), 1u);
  // Inside an open transaction it first closes it, then is offered again on its own.
  ASSERT_EQ(b.AddPacket(1, MakePacket(kIn, 1).Get(), out), S_OK);
  ASSERT_EQ(b.AddPacket(2, MakePacket({}, 2).Get(), out), S_OK);
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(out.records[1].flags, 0x02);
  EXPECT_EQ(out.records[2].flags, 0);
}

TEST(TransactionBuilder, FailedWriteKeepsTheBuilderState) {
  struct Failing final : ITransactionRecordWriter {
    HRESULT WriteRecord(const TransactionRecord&, bool) override { return STG_E_WRITEFAULT; }
  } failing;
  TransactionBuilder b{};
  EXPECT_EQ(b.AddPacket(0, MakePacket(kIn).Get(), failing), STG_E_WRITEFAULT);
  EXPECT_EQ(b.record.flags, TRF_TOKEN);
}

TEST(TransactionBuilder, DataLengthClasses) {
  const std::pair<std::uint32_t, int> table[] = {{0, 0}, {1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2},
                                                 {1016, 126}, {1017, 127}, {1024, 127}, {4095, 127}};
  for (auto [n, c] : table) EXPECT_EQ(DataLengthClass(n), c) << n;
  TransactionBuilder b{};
  RecordList out;
  b.AddPacket(0, MakePacket(kOut).Get(), out);
  b.AddPacket(1, MakePacket(Vec(capturegen::DataWire(0xC3, Bytes(1024, 1))), 1).Get(), out);
  EXPECT_EQ(out.records[0].dataLengthClass, 127);
}

TEST(TransactionBuilder, PacketIndexOfEachPart) {
  TransactionRecord r{};
  r.firstPacket = 100;
  r.flags = 0x3F;
  const std::pair<BYTE, std::uint32_t> all[] = {{0x01, 100}, {0x02, 101}, {0x04, 102}, {0x08, 103}, {0x10, 104},
                                                {0x20, 105}};
  for (auto [bit, index] : all) EXPECT_EQ(GetTransactionPacketIndex(r, bit), index) << int(bit);
  r.flags = 0x2B;  // SPLIT IN DATA ACK
  EXPECT_EQ(GetTransactionPacketIndex(r, 0x08), 102u);
  EXPECT_EQ(GetTransactionPacketIndex(r, 0x20), 103u);
  r.flags = TRF_LONE_PREFIX;
  EXPECT_EQ(GetTransactionPacketIndex(r, TRF_LONE_PREFIX), 100u);
  r.flags = TRF_IRREGULAR;
  EXPECT_EQ(GetTransactionPacketIndex(r, TRF_IRREGULAR), 100u);
}

}  // namespace
