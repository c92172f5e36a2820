// The mass-storage analyser over small generated bulk-only exchanges: which transactions start a
// command, and the command, data and status chunks it hands back.
#include "plugins/storagedec/Storagedec.h"

#include <gtest/gtest.h>

#include "tests/plugins/shared/AnalyserTestSupport.h"

namespace {

using namespace analysertest;
using namespace capturegen;
using Bytes = std::vector<std::uint8_t>;

// Builds small captures in memory and checks which transactions the analyser takes as a command
// and which byte runs it hands back. The helpers write wrappers and bulk transactions into a
// writer, the fixture turns that writer into a transaction list, and the analyser is asked about
// one transaction of it. One Bulk call makes one transaction, so the transaction numbers in the
// expected runs are simply the order of the Bulk calls, counted from 0.
constexpr std::uint8_t kDevice = 3;
constexpr std::uint8_t kOut = 0x01, kIn = 0x82;

// Gives a 31-byte wrapper whose length field is what the command announces, which need not match
// the data a test then sends.
Bytes CommandWrapper(std::uint32_t length, bool in, std::uint8_t operation, std::uint32_t tag = 0x11223344) {
  Bytes b = {'U', 'S', 'B', 'C'};
  // Both fields go out low byte first: tag 0x11223344 becomes 44 33 22 11.
  for (std::uint32_t v : {tag, length})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  b.push_back(in ? 0x80 : 0x00);
  b.push_back(0);   // LUN
  b.push_back(10);  // command length
  b.push_back(operation);
  // The 15 header bytes and the operation make 16; zeros fill the rest of the command block up to
  // 31.
  b.resize(31, 0);
  return b;
}

// The zeros after the tag leave the residue at 0 and the status byte at 0, command passed.
Bytes StatusWrapper(std::uint32_t tag = 0x11223344) {
  Bytes b = {'U', 'S', 'B', 'S'};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
  b.resize(13, 0);
  return b;
}

// Bit 7 of the endpoint address picks an IN or OUT token and the low four bits are the number, so
// 0x82 is an IN on endpoint 2. The packet is DATA0 every time; the tests do not model the data
// toggle.
void Bulk(CaptureWriter& w, std::uint8_t endpoint, const Bytes& payload) {
  w.Token((endpoint & 0x80) ? kPidIn : kPidOut, kDevice, endpoint & 0x0F);
  w.Data(kPidData0, payload);
  w.Handshake(kPidAck);
}

class Storagedec : public testing::Test {
 protected:
  void SetUp() override {
    IEndpointType* entries[2] = {};
    ASSERT_TRUE(storagedec::CreateStoragedec(Service().Get(), entries, entries + 2, &analyser_));
  }
  // The capture is held by the fixture, so it stays alive after the call until the next Run
  // replaces it.
  Outcome Run(const CaptureWriter& w, std::uint32_t index, std::uint8_t endpoint, bool tree) {
    capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
    return Analyse(analyser_.Get(), *capture_, index, kDevice, endpoint, &owner_, tree);
  }
  ComPtr<ICmdStructAnalyzer> analyser_;
  FakeInterface owner_{{{kOut, 2}, {kIn, 2}}};
  std::unique_ptr<CapturedTransactions> capture_;
};

TEST_F(Storagedec, CreationTakesExactlyTwoEndpointEntries) {
  IEndpointType* entries[3] = {};
  // The entries come as a begin and end pointer. The array has three slots so that the longest
  // range tried still lies inside it.
  for (int n : {0, 1, 3}) {
    ICmdStructAnalyzer* a = nullptr;
    EXPECT_FALSE(storagedec::CreateStoragedec(Service().Get(), entries, entries + n, &a)) << n;
    EXPECT_EQ(a, nullptr);
  }
  // Starts as a non-null value, so the null seen afterwards shows that the refused query cleared
  // it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(analyser_->QueryInterface(IUnknown::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Storagedec, RecognisesOnlyAWhole31ByteWrapperOnTheBulkOutEndpoint) {
  const Bytes cbw = CommandWrapper(0, false, 0x00);
  struct Case {
    const char* name;
    Bytes first;
    Bytes second;  // empty: no second transaction
    std::uint8_t endpoint;
    bool accepted;
  };
  Bytes thirtyTwo = cbw;
  thirtyTwo.push_back(0);
  // USBC becomes USBS, the signature of a status wrapper, while the length stays 31.
  Bytes wrongSignature = cbw;
  wrongSignature[3] = 'S';
  const Case cases[] = {
      {"31 bytes USBC", cbw, {}, kOut, true},
      {"split over two transactions", Bytes(cbw.begin(), cbw.begin() + 16), Bytes(cbw.begin() + 16, cbw.end()), kOut,
       false},
      {"32 bytes", thirtyTwo, {}, kOut, false},
      {"another signature", wrongSignature, {}, kOut, false},
      {"on the IN endpoint", cbw, {}, kIn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWriter w;
    Bulk(w, c.endpoint, c.first);
    if (!c.second.empty()) Bulk(w, c.endpoint, c.second);
    // Transaction 0 is the one asked about, so in the split case the analyser sees a 16-byte start
    // and must not join it with the 15 bytes that follow.
    const Outcome o = Run(w, 0, c.endpoint, false);
    EXPECT_EQ(o.accepted, c.accepted);
    if (c.accepted) {
      ASSERT_EQ(o.chunks.size(), 1u);
      EXPECT_EQ(o.chunks[0].bytes, cbw);
    } else {
      EXPECT_TRUE(o.chunks.empty());
    }
  }
}

// Chunks as runs of (transaction, first byte, count).
using Layout = std::vector<std::vector<analysertest::Run>>;

// Drops the bytes and keeps where each chunk came from, so a whole result compares with one
// literal.
Layout LayoutOf(const Outcome& o) {
  Layout l;
  for (const Chunk& c : o.chunks) l.push_back(c.runs);
  return l;
}

// Each case is analysed twice: without the tree only the command chunk may come back, with it the
// data and status chunks as well. The announced length decides whether a data chunk exists at all,
// and the traffic decides where it ends.
TEST_F(Storagedec, GathersDataAndStatusOnlyWithTheTree) {
  struct Case {
    const char* name;
    void (*build)(CaptureWriter&);
    Layout withTree;
  };
  const Case cases[] = {
      {"read: IN data up to the status wrapper",
       [](CaptureWriter& w) {
         Bulk(w, kOut, CommandWrapper(1024, true, 0x28));
         Bulk(w, kIn, Counting(512, 0));
         Bulk(w, kIn, Counting(512, 1));
         Bulk(w, kIn, StatusWrapper());
       },
       {{{0, 0, 31}}, {{1, 0, 512}, {2, 0, 512}}, {{3, 0, 13}}}},
      {"write: OUT data ended by the first IN, the status",
       [](CaptureWriter& w) {
         Bulk(w, kOut, CommandWrapper(16, false, 0x2A));
         Bulk(w, kOut, Counting(8, 0));
         Bulk(w, kOut, Counting(8, 8));
         Bulk(w, kIn, StatusWrapper(0x99));  // another tag is still taken
       },
       {{{0, 0, 31}}, {{1, 0, 8}, {2, 0, 8}}, {{3, 0, 13}}}},
      {"write ended by an IN that is no status wrapper",
       [](CaptureWriter& w) {
         // The 4-byte IN ends the OUT data but is not handed back: neither as data, being in the
         // wrong direction, nor as status.
         Bulk(w, kOut, CommandWrapper(16, false, 0x2A));
         Bulk(w, kOut, Counting(8, 0));
         Bulk(w, kIn, Counting(4, 0));
       },
       {{{0, 0, 31}}, {{1, 0, 8}}}},
      {"a new command ends the data stage without status",
       [](CaptureWriter& w) {
         Bulk(w, kOut, CommandWrapper(1024, true, 0x28));
         Bulk(w, kIn, Counting(512, 0));
         // This OUT wrapper stops the search after 512 of the 1024 announced bytes, and belongs to
         // no chunk of the first command.
         Bulk(w, kOut, CommandWrapper(0, false, 0x00));
       },
       {{{0, 0, 31}}, {{1, 0, 512}}}},
      {"announced data, then the status at once: an empty data chunk",
       [](CaptureWriter& w) {
         // 36 bytes are announced and none come. The empty chunk keeps its place, so the status is
         // still the third chunk; with an announced length of 0 there is no data chunk and the
         // status is the second.
         Bulk(w, kOut, CommandWrapper(36, true, 0x12));
         Bulk(w, kIn, StatusWrapper());
       },
       {{{0, 0, 31}}, {}, {{1, 0, 13}}}},
      {"no data: the next transaction is the status",
       [](CaptureWriter& w) {
         Bulk(w, kOut, CommandWrapper(0, false, 0x00));
         Bulk(w, kIn, StatusWrapper());
       },
       {{{0, 0, 31}}, {{1, 0, 13}}}},
      {"no data and the capture ends",
       [](CaptureWriter& w) { Bulk(w, kOut, CommandWrapper(0, false, 0x00)); }, {{{0, 0, 31}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWriter w;
    c.build(w);
    const Outcome without = Run(w, 0, kOut, false);
    ASSERT_TRUE(without.accepted);
    EXPECT_EQ(LayoutOf(without), (Layout{{{0, 0, 31}}}));
    const Outcome with = Run(w, 0, kOut, true);
    ASSERT_TRUE(with.accepted);
    EXPECT_EQ(LayoutOf(with), c.withTree);
  }
}

// The limit of 1000 applies to the data transactions kept, not to the search. Data fills
// transactions 1 to 1005, of which 1 to 1000 are kept, and the status is still found at 1006.
TEST_F(Storagedec, ALongDataStageKeepsTheFirstThousandAndStillFindsTheStatus) {
  CaptureWriter w;
  Bulk(w, kOut, CommandWrapper(1005 * 8, true, 0x28));
  for (int i = 0; i < 1005; ++i) Bulk(w, kIn, Counting(8, static_cast<std::uint8_t>(i)));
  Bulk(w, kIn, StatusWrapper());
  const Outcome o = Run(w, 0, kOut, true);
  ASSERT_TRUE(o.accepted);
  ASSERT_EQ(o.chunks.size(), 3u);
  ASSERT_EQ(o.chunks[1].runs.size(), 1000u);
  // The qualified name is needed because inside the fixture plain Run means its method.
  EXPECT_EQ(o.chunks[1].runs.front(), (analysertest::Run{1, 0, 8}));
  EXPECT_EQ(o.chunks[1].runs.back(), (analysertest::Run{1000, 0, 8}));
  EXPECT_EQ(o.chunks[2].runs, (std::vector<analysertest::Run>{{1006, 0, 13}}));
  EXPECT_EQ(o.chunks[2].bytes, StatusWrapper());
}

}  // namespace
