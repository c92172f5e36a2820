// The CDC-NCM analyser over generated transfer blocks: the header and pointer-table chunk and the
// datagram chunk, across transactions.
#include "plugins/ncmdec/Ncmdec.h"

#include <gtest/gtest.h>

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
