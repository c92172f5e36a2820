// The CDC-NCM analyser over generated transfer blocks: the header and pointer-table chunk and the
// datagram chunk, across transactions.
#include "plugins/ncmdec/Ncmdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/plugins/shared/AnalyserTestSupport.h"
#include "tests/plugins/shared/DescribedAnalysis.h"

namespace {

using namespace analysertest;
using namespace capturegen;
using Bytes = std::vector<std::uint8_t>;
using Runs = std::vector<analysertest::Run>;

constexpr std::uint8_t kDevice = 8, kOut = 0x02;

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A block of `size` bytes: the 16-bit transfer header at 0 and a pointer table at tableAt with the
// entries given (a terminating (0, 0) is not added).
Bytes Block(std::size_t size, std::uint16_t tableAt, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries,
            const char* signature = "NCMH", const char* tableSignature = "NCM0", std::uint16_t tableLength = 0) {
  Bytes b = Counting(size, 0x80);
  std::memcpy(b.data(), signature, 4);
  Put16(b, 4, 12), Put16(b, 6, 1), Put16(b, 8, static_cast<std::uint16_t>(size)), Put16(b, 10, tableAt);
  std::memcpy(b.data() + tableAt, tableSignature, 4);
  Put16(b, tableAt + 4, tableLength ? tableLength : static_cast<std::uint16_t>(8 + 4 * entries.size()));
  Put16(b, tableAt + 6, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Put16(b, tableAt + 8 + 4 * i, entries[i].first);
    Put16(b, tableAt + 10 + 4 * i, entries[i].second);
  }
  return b;
}

class Ncmdec : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ncmdec::CreateTransferBlock(Service().Get(), nullptr, nullptr, &analyser_)); }
  // The block split at the given offsets, one OUT transaction per piece.
  Outcome Run(const Bytes& block, std::vector<std::size_t> cuts = {}) {
    CaptureWriter w;
    cuts.push_back(block.size());
    std::size_t from = 0;
    for (std::size_t to : cuts) {
      w.Token(kPidOut, kDevice, kOut);
      w.Data(kPidData0, Bytes(block.begin() + from, block.begin() + to));
      w.Handshake(kPidAck);
      from = to;
    }
    capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
    return Analyse(analyser_.Get(), *capture_, 0, kDevice, kOut, nullptr, true);
  }
  ComPtr<ICmdStructAnalyzer> analyser_;
  std::unique_ptr<CapturedTransactions> capture_;
};

TEST_F(Ncmdec, TwoDatagramsOverThreeTransactions) {
  // Header 0..11, datagrams at 12 (20 bytes) and 32 (30 bytes), the table at 64; transactions of
  // 40, 30 and 14 bytes.
  for (const char* tableSignature : {"NCM0", "NCM1"}) {
    SCOPED_TRACE(tableSignature);
    const Bytes block = Block(84, 64, {{12, 20}, {32, 30}, {0, 0}}, "NCMH", tableSignature);
    const Outcome o = Run(block, {40, 70});
    ASSERT_TRUE(o.accepted);
    ASSERT_EQ(o.chunks.size(), 2u);
    EXPECT_EQ(o.chunks[0].runs, (Runs{{0, 0, 12}, {1, 24, 6}, {2, 0, 14}}));
    Bytes headers(block.begin(), block.begin() + 12);
    headers.insert(headers.end(), block.begin() + 64, block.end());
    EXPECT_EQ(o.chunks[0].bytes, headers);
    EXPECT_EQ(o.chunks[1].runs, (Runs{{0, 12, 28}, {1, 0, 22}}));
    EXPECT_EQ(o.chunks[1].bytes, Bytes(block.begin() + 12, block.begin() + 62));
  }
}

TEST_F(Ncmdec, RefusesWhatIsNoReadable16BitBlock) {
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      {"32-bit header", Block(64, 16, {{40, 4}, {0, 0}}, "ncmh")},
      {"another signature", Block(64, 16, {{40, 4}, {0, 0}}, "NCMX")},
      {"a table of another signature", Block(64, 16, {{40, 4}, {0, 0}}, "NCMH", "ncm0")},
      {"a datagram past the capture", Block(64, 16, {{40, 4}, {300, 10}, {0, 0}})},
      {"a table past the capture", Block(64, 16, {{40, 4}}, "NCMH", "NCM0") },
      {"a table that announces no entry", Block(64, 16, {{40, 4}}, "NCMH", "NCM0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = c.block;
    if (std::string(c.name) == "a table past the capture") Put16(block, 10, 200);
    const Outcome o = Run(block);
    EXPECT_FALSE(o.accepted);
    EXPECT_TRUE(o.chunks.empty());
  }
}

TEST_F(Ncmdec, ATableOfOnlyTheTerminatorGivesNoDatagramBytes) {
  const Outcome o = Run(Block(40, 12, {{0, 0}}));
  ASSERT_TRUE(o.accepted);
  ASSERT_EQ(o.chunks.size(), 2u);
  EXPECT_EQ(o.chunks[0].runs, (Runs{{0, 0, 24}}));
  EXPECT_TRUE(o.chunks[1].bytes.empty());
}

// A table announcing 40 entries is read up to 32; what it says beyond is not followed.
TEST_F(Ncmdec, ATableAnnouncingMoreThan32EntriesStopsThere) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> entries(40, {0, 0});
  entries[0] = {400, 4};
  entries[35] = {420, 4};  // past the 32 read
  const Outcome o = Run(Block(512, 12, entries));
  ASSERT_TRUE(o.accepted);
  ASSERT_EQ(o.chunks.size(), 2u);
  EXPECT_EQ(o.chunks[0].runs, (Runs{{0, 0, 12 + 8 + 32 * 4}}));
  EXPECT_EQ(o.chunks[1].runs, (Runs{{0, 400, 4}}));
}

// Traffic of one device described transaction by transaction, and what the analyser must answer
// when started at each of them: the bytes it may read are those of the start transaction and of
// the acknowledged data transactions of the context endpoint that follow, at most 4096
// transactions in all; the block is parsed from that byte stream.
struct Tx {
  std::uint8_t endpoint;  // 0x80 | n for IN
  bool acknowledged = true;
  bool data = true;  // a data packet (of any length, even 0)
  Bytes payload;
};
using Traffic = std::vector<Tx>;

struct Expected {
  bool accepted = false;
  std::vector<Chunk> chunks;
};

// Byte positions of a chunk as runs of consecutive bytes of one transaction.
struct StreamByte {
  std::uint32_t transaction;
  std::uint32_t offset;
  std::uint8_t value;
};
void AppendRange(const std::vector<StreamByte>& stream, std::size_t from, std::size_t to, Chunk& chunk) {
  for (std::size_t i = from; i < to; ++i) {
    const StreamByte& b = stream[i];
    if (!chunk.runs.empty() && chunk.runs.back().transaction == b.transaction &&
        chunk.runs.back().first + chunk.runs.back().count == b.offset)
      ++chunk.runs.back().count;
    else
      chunk.runs.push_back(analysertest::Run{b.transaction, b.offset, 1});
    chunk.bytes.push_back(b.value);
  }
}

Expected Model(const Traffic& traffic, std::uint32_t start, std::uint8_t endpoint) {
  std::vector<StreamByte> s;
  std::uint32_t taken = 0;
  for (std::uint32_t t = start; t < traffic.size() && taken < ncmdec::CMX_NCMTransferBlock::kMaxTransactions; ++t) {
    const Tx& tx = traffic[t];
    if (t != start && (tx.endpoint != endpoint || !tx.acknowledged || !tx.data)) continue;
    ++taken;
    if (!tx.data) continue;
    for (std::uint32_t i = 0; i < tx.payload.size(); ++i) s.push_back(StreamByte{t, i, tx.payload[i]});
  }
  auto at = [&](std::size_t i) { return s[i].value; };
  auto le16 = [&](std::size_t i) { return static_cast<std::uint16_t>(at(i) | at(i + 1) << 8); };
  auto is = [&](std::size_t i, const char* signature) {
    for (int k = 0; k < 4; ++k)
      if (at(i + k) != static_cast<std::uint8_t>(signature[k])) return false;
    return true;
  };
  Expected e;
  if (s.size() < 12 || !is(0, "NCMH")) return e;
  const std::size_t table = le16(10);
  if (table + 8 > s.size() || !(is(table, "NCM0") || is(table, "NCM1"))) return e;
  const std::uint32_t tableLength = le16(table + 4);
  Chunk headers, datagrams;
  AppendRange(s, 0, 12, headers);
  AppendRange(s, table, table + 8, headers);
  std::vector<std::pair<std::size_t, std::size_t>> entries;
  for (std::size_t p = table + 8; entries.size() < ncmdec::CMX_NCMTransferBlock::kMaxEntries &&
                                  8 + 4 * entries.size() < tableLength;
       p += 4) {
    // An entry cut by the end of the bytes ends the table; the bytes it had still count as read.
    AppendRange(s, p, std::min(p + 4, s.size()), headers);
    if (p + 4 > s.size()) break;
    entries.emplace_back(le16(p), le16(p + 2));
  }
  if (entries.empty()) return e;
  for (const auto& [offset, length] : entries) {
    if (length == 0) continue;
    if (offset + length > s.size()) return e;
    AppendRange(s, offset, offset + length, datagrams);
  }
  e.accepted = true;
  e.chunks = {headers, datagrams};
  return e;
}

// Traffic pieces.
Traffic Naks(std::size_t n, std::uint8_t endpoint, const Bytes& payload = {}, bool data = false) {
  return Traffic(n, Tx{endpoint, false, data, payload});
}
Traffic Zlps(std::size_t n, std::uint8_t endpoint) { return Traffic(n, Tx{endpoint, true, true, {}}); }
// The bytes split at the given offsets, one acknowledged transaction per piece.
Traffic Split(const Bytes& bytes, std::uint8_t endpoint, std::vector<std::size_t> cuts = {}) {
  Traffic t;
  cuts.push_back(bytes.size());
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    t.push_back(Tx{endpoint, true, true, Bytes(bytes.begin() + from, bytes.begin() + to)});
    from = to;
  }
  return t;
}
Traffic operator+(Traffic a, const Traffic& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class NcmdecTraffic : public Ncmdec {
 protected:
  void Capture(const Traffic& traffic) {
    CaptureWriter w;
    for (const Tx& tx : traffic) {
      const bool in = (tx.endpoint & 0x80) != 0;
      w.Token(in ? kPidIn : kPidOut, kDevice, tx.endpoint & 0x0F);
      if (tx.data) w.Data(kPidData0, tx.payload);
      w.Handshake(tx.acknowledged ? kPidAck : kPidNak);
    }
    capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
    ASSERT_EQ(capture_->TransactionCount(), traffic.size());
  }
};

TEST_F(NcmdecTraffic, EveryStartAnswersAsTheBytesThatFollowIt) {
  constexpr std::uint8_t kIn = 0x81;
  const Bytes block = Block(84, 64, {{12, 20}, {32, 30}, {0, 0}});
  // Header and table in the first transaction; the first datagram runs on into the transaction
  // after the block.
  const Bytes spread = Block(700, 12, {{650, 300}, {20, 8}, {0, 0}}, "NCMH", "NCM1");
  // A table announcing three entries of which the capture holds two and a half.
  Bytes cutTable = Block(32, 12, {{0, 4}, {4, 4}, {0, 0}});
  cutTable.resize(30);
  const Bytes spelled = Block(40, 12, {{24, 10}, {0, 0}});
  Traffic spelledTraffic;  // the block in pieces of 1 to 3 bytes with empty packets between
  for (std::size_t i = 0, n = 1; i < spelled.size(); i += n, n = n % 3 + 1) {
    spelledTraffic.push_back(Tx{kOut, true, true, Bytes(spelled.begin() + i, spelled.begin() + std::min(i + n, spelled.size()))});
    spelledTraffic.push_back(Tx{kOut, true, true, {}});
  }
  struct Case {
    const char* name;
    std::uint8_t endpoint;
    Traffic traffic;
    std::vector<std::uint32_t> starts;  // all when empty
  };
  const Case cases[] = {
      {"a long NAK run before and after a block", kIn,
       Naks(700, kIn) + Split(block, kIn, {40, 70}) + Naks(300, kIn) + Split(block, kIn) + Naks(5, kIn), {}},
      {"NAKed data with pieces of the signature, then a block", kOut,
       Naks(3, kOut, {'N', 'C'}, true) + Naks(2, kOut, {'N'}, true) + Naks(200, kOut, {}, true) +
           Naks(2, kOut, {}, false) + Split(block, kOut, {1, 40}), {}},
      {"other endpoints between the transactions of a block", kOut,
       Split(Bytes(block.begin(), block.begin() + 30), kOut) + Naks(50, kIn) + Split(Counting(9, 1), kIn) +
           Naks(40, kOut, Counting(8, 0x40), true) + Split(Bytes(block.begin() + 30, block.end()), kOut, {20}), {}},
      {"the signature spelled by short transactions", kOut, spelledTraffic + Zlps(3, kOut), {}},
      {"full transactions", kOut,
       Split(Counting(512, 0x4E), kOut) + Split(spread, kOut, {512}) + Split(Counting(512, 7), kOut) +
           Split(Bytes(100, 0), kOut), {}},
      {"blocks that stop short", kOut,
       Split(Bytes(block.begin(), block.begin() + 70), kOut, {12, 16, 64}) + Zlps(2, kOut) + Split(cutTable, kOut), {}},
      {"a run of empty packets longer than the transaction limit before a block", kOut,
       Zlps(4200, kOut) + Split(block, kOut, {40, 70}),
       {0, 1, 103, 104, 105, 106, 107, 108, 109, 2000, 4199, 4200, 4201, 4202}},
      {"a datagram at the last transaction the limit allows and one past it", kOut,
       Split(Block(28, 12, {{28, 4}, {0, 0}}), kOut) + Zlps(4094, kOut) + Split(Counting(4, 9), kOut) +
           Split(Block(28, 12, {{28, 4}, {0, 0}}), kOut) + Zlps(4095, kOut) + Split(Counting(4, 9), kOut),
       {0, 1, 4094, 4095, 4096, 4097, 4098, 8192, 8193}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture(c.traffic);
    std::vector<std::uint32_t> starts = c.starts;
    if (starts.empty())
      for (std::uint32_t i = 0; i < c.traffic.size(); ++i) starts.push_back(i);
    std::size_t accepted = 0;
    for (std::uint32_t start : starts) {
      SCOPED_TRACE(start);
      const Expected e = Model(c.traffic, start, c.endpoint);
      const Outcome o = Analyse(analyser_.Get(), *capture_, start, kDevice, c.endpoint, nullptr, true);
      ASSERT_EQ(o.accepted, e.accepted);
      ASSERT_EQ(o.chunks.size(), e.chunks.size());
      for (std::size_t i = 0; i < e.chunks.size(); ++i) {
        EXPECT_EQ(o.chunks[i].runs, e.chunks[i].runs);
        EXPECT_EQ(o.chunks[i].bytes, e.chunks[i].bytes);
      }
      accepted += o.accepted;
    }
    // Each traffic holds starts of both answers.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, starts.size());
  }
}

}  // namespace

namespace {

TEST_F(Ncmdec, TheDescriptionDecodesTheBlock) {
  ASSERT_TRUE(analysertest::LoadShippedDescription());
  const std::uint8_t ncmData[3] = {0x0A, 0, 1};
  Run(Block(84, 64, {{12, 20}, {32, 30}, {0, 0}}), {40, 70});
  const auto d = analysertest::Describe(ncmData, *capture_, 0, kDevice, kOut, nullptr);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.text, "Transfer block 1 (84 bytes)");
  const std::string tree = ::testing::PrintToString(d.tree);
  EXPECT_NE(tree.find("Datagrams (50 bytes)"), std::string::npos) << tree;
}

}  // namespace
