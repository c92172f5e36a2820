// The one-transfer analyser: only the first endpoint of its transfer type and direction, one
// transaction as one chunk.
#include "plugins/plaindec/Plaindec.h"

#include <gtest/gtest.h>

#include "tests/plugins/shared/AnalyserTestSupport.h"
#include "tests/plugins/shared/DescribedAnalysis.h"

namespace {

using namespace analysertest;
using namespace capturegen;

// Goes into the tokens and into each analysis call, so that both speak of the same device.
constexpr std::uint8_t kDevice = 6;

TEST(Plaindec, TakesOneTransactionOfTheFirstEndpointOfItsKind) {
  // Two bulk IN endpoints, a bulk OUT and an interrupt IN, each with one transaction.
  FakeInterface owner{{{0x81, 2}, {0x82, 2}, {0x03, 2}, {0x84, 3}}};
  CaptureWriter w;
  const std::uint8_t endpoints[] = {0x81, 0x82, 0x03, 0x84};
  for (std::uint8_t e : endpoints) {
    // Bit 7 of an endpoint address is its direction: 0x81 becomes an IN token for endpoint 1, 0x03
    // an OUT token for endpoint 3.
    w.Token((e & 0x80) ? kPidIn : kPidOut, kDevice, e & 0x0F);
    w.Data(kPidData0, Counting(e == 0x03 ? 0 : 5, e));
    w.Handshake(kPidAck);
  }
  CapturedTransactions capture(w.Bytes());
  using Create = bool (*)(UsbDB::IUsbDbService*, IEndpointType* const*, IEndpointType* const*, ICmdStructAnalyzer**);
  struct Case {
    const char* name;
    Create create;
    bool accepts[4];  // per transaction 0..3
  };
  const Case cases[] = {
      {"bulk OUT", &plaindec::CreateBulkOut, {false, false, true, false}},
      {"bulk IN", &plaindec::CreateBulkIn, {true, false, false, false}},
      {"interrupt IN", &plaindec::CreateInterruptIn, {false, false, false, true}},
  };
  IEndpointType* entries[3] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ICmdStructAnalyzer> a;
    ASSERT_TRUE(c.create(Service().Get(), entries, entries + 3, &a));  // any range
    // One analyser is offered all four transactions. 0x82 is bulk IN as well, but 0x81 stands
    // before it in the interface, so the bulk IN case refuses transaction 1.
    for (std::uint32_t i = 0; i < 4; ++i) {
      const Outcome o = Analyse(a.Get(), capture, i, kDevice, endpoints[i], &owner, true);
      EXPECT_EQ(o.accepted, c.accepts[i]) << i;
      if (!o.accepted) continue;
      ASSERT_EQ(o.chunks.size(), 1u);
      const std::uint32_t n = endpoints[i] == 0x03 ? 0 : 5;  // an empty transaction is an empty chunk
      EXPECT_EQ(o.chunks[0].bytes, Counting(n, endpoints[i]));
      if (n) {
        // The run ties the chunk to its source: transaction i, from offset 0, n bytes. For the
        // empty chunk the runs are left unchecked.
        EXPECT_EQ(o.chunks[0].runs, (std::vector<analysertest::Run>{{i, 0, n}}));
      }
      // The walker still stands on i, so accepting has not consumed a following transaction.
      EXPECT_EQ(o.walkerIndex, i);
    }
  }
}

}  // namespace

namespace {

TEST(Plaindec, TheDescriptionDecodesInterruptReportsOfHidInterfaces) {
  ASSERT_TRUE(LoadShippedDescription());
  // Interface class, subclass and protocol; class 3 is HID.
  const std::uint8_t hid[3] = {3, 1, 2};
  FakeInterface owner{{{0x81, 3}}};
  CaptureWriter w;
  w.Token(kPidIn, kDevice, 1);
  w.Data(kPidData0, Counting(4, 1));
  w.Handshake(kPidAck);
  CapturedTransactions capture(w.Bytes());
  // Endpoint 0x81 is declared with type 3, interrupt, and its one packet carries the 4 bytes that
  // the text counts.
  const auto d = Describe(hid, capture, 0, kDevice, 0x81, &owner);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.text, "Report (4 bytes)");
}

}  // namespace
