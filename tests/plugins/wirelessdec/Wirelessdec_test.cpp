// The Bluetooth analysers over small generated transaction lists: which transactions start an HCI
// event or an L2CAP frame, and the chunks handed back as runs of (transaction, first byte, count).
#include "plugins/wirelessdec/Wirelessdec.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

using namespace analysertest;
using namespace wirelesstest;
using Layout = std::vector<std::vector<analysertest::Run>>;

// Keeps only the runs, one inner list per chunk. A refused analysis has no chunks and gives an
// empty layout, which the case tables use to mean "not recognised".
Layout LayoutOf(const Outcome& o) {
  Layout l;
  for (const Chunk& c : o.chunks) l.push_back(c.runs);
  return l;
}

// Holds one event analyser and two ACL analysers, each of the latter made from a single bulk entry
// that fixes its direction. The tests write transactions with a CaptureWriter, pass them to Run
// and compare the outcome's layout.
class Wireless : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wirelessdec::CreateHciEvent(Service().Get(), nullptr, nullptr, &events_));
    IEndpointType* out[1] = {&outEntry_};
    IEndpointType* in[1] = {&inEntry_};
    ASSERT_TRUE(wirelessdec::CreateAcl(Service().Get(), out, out + 1, &aclOut_));
    ASSERT_TRUE(wirelessdec::CreateAcl(Service().Get(), in, in + 1, &aclIn_));
  }
  // Builds the capture from what the writer holds and analyses from transaction `index`. The
  // capture stays in the member after the call and is replaced by the next Run.
  Outcome Run(ICmdStructAnalyzer* a, const capturegen::CaptureWriter& w, std::uint32_t index, std::uint8_t endpoint) {
    capture_ = std::make_unique<capturegen::CapturedTransactions>(w.Bytes());
    return Analyse(a, *capture_, index, kDevice, endpoint, &owner_, true);
  }
  ComPtr<ICmdStructAnalyzer> events_, aclOut_, aclIn_;
  FakeEndpointType outEntry_{2, true}, inEntry_{2, false};
  // Pairs of endpoint address and transfer type, 3 for interrupt and 2 for bulk. Both bulk
  // endpoints must be listed for a request to be matched with a response in the other direction.
  FakeInterface owner_{{{kEvents, 3}, {kAclOut, 2}, {kAclIn, 2}}};
  std::unique_ptr<capturegen::CapturedTransactions> capture_;
};

TEST_F(Wireless, AclCreationTakesExactlyOneBulkEntry) {
  FakeEndpointType interrupt{3, false}, bulk{2, true};
  struct Case {
    const char* name;
    std::vector<IEndpointType*> entries;
    bool made;
  };
  const Case cases[] = {
      {"one bulk entry", {&bulk}, true},
      {"an interrupt entry", {&interrupt}, false},
      {"two bulk entries", {&bulk, &bulk}, false},
      {"no entry", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A raw pointer that starts null in each round, so a refused creation can be seen to leave it
    // null; a created analyser is released by hand below.
    ICmdStructAnalyzer* a = nullptr;
    EXPECT_EQ(wirelessdec::CreateAcl(Service().Get(), c.entries.data(), c.entries.data() + c.entries.size(), &a),
              c.made);
    EXPECT_EQ(a != nullptr, c.made);
    if (a) a->Release();
  }
  // The event analyser takes any entries.
  IEndpointType* two[2] = {&interrupt, &bulk};
  ComPtr<ICmdStructAnalyzer> events;
  EXPECT_TRUE(wirelessdec::CreateHciEvent(Service().Get(), two, two + 2, &events));
  void* out = reinterpret_cast<void*>(1);
  // The ACL analyser answers no query, not even for IUnknown, and must clear the output, which
  // starts non-null to show it.
  EXPECT_EQ(aclOut_->QueryInterface(IUnknown::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Wireless, AnHciEventIsGatheredOverItsTransactions) {
  struct Case {
    const char* name;
    std::function<void(capturegen::CaptureWriter&)> build;
    std::uint8_t endpoint;
    Layout layout;  // empty: not recognised
  };
  // Event code, parameter length 4, then the four parameters: 2 + 4 = 6 bytes, hence the run {0,
  // 0, 6}.
  const Bytes reset = {0x0E, 4, 1, 0x03, 0x0C, 0x00};
  // Gathering goes on until the announced parameter bytes are reached exactly. An event that
  // overshoots them or ends short of them is refused as a whole, not returned in part.
  const Case cases[] = {
      {"parameters fill the first transaction", [&](auto& w) { Send(w, kEvents, reset); }, kEvents, {{{0, 0, 6}}}},
      {"three transactions, ACL data between them",
       [](auto& w) {
         // 34 parameter bytes are announced and arrive as 14 + 16 + 4. The first run counts 16
         // because it includes the two header bytes. The ACL data is transaction 1, so the event's
         // runs name transactions 0, 2 and 3.
         Send(w, kEvents, Concat({0x2F, 34}, Counting(14, 0)));
         Send(w, kAclIn, Counting(8, 0));
         Send(w, kEvents, Counting(16, 14));
         Send(w, kEvents, Counting(4, 30));
       },
       kEvents,
       {{{0, 0, 16}, {2, 0, 16}, {3, 0, 4}}}},
      {"no parameters", [](auto& w) { Send(w, kEvents, {0x10, 0}); }, kEvents, {{{0, 0, 2}}}},
      {"more bytes than announced in one transaction", [](auto& w) { Send(w, kEvents, {0x0E, 2, 1, 2, 3}); },
       kEvents, {}},
      {"more bytes than announced over two",
       [](auto& w) {
         // 20 bytes are announced but 14 + 16 = 30 arrive, so the second transaction overshoots.
         Send(w, kEvents, Concat({0x2F, 20}, Counting(14, 0)));
         Send(w, kEvents, Counting(16, 14));
       },
       kEvents, {}},
      {"cut off by the end of the capture", [](auto& w) { Send(w, kEvents, Concat({0x2F, 30}, Counting(14, 0))); },
       kEvents, {}},
      {"one byte", [](auto& w) { Send(w, kEvents, {0x0E}); }, kEvents, {}},
      {"on a bulk endpoint", [&](auto& w) { Send(w, kAclIn, reset); }, kAclIn, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capturegen::CaptureWriter w;
    c.build(w);
    const Outcome o = Run(events_.Get(), w, 0, c.endpoint);
    EXPECT_EQ(o.accepted, !c.layout.empty());
    EXPECT_EQ(LayoutOf(o), c.layout);
  }
}

TEST_F(Wireless, AnEventOverMoreThan255TransactionsIsRefused) {
  // An event of n parameter bytes: its two header bytes, then one parameter per transaction.
  for (std::uint8_t n : {254, 255}) {
    SCOPED_TRACE(n);
    capturegen::CaptureWriter w;
    Send(w, kEvents, {0xFF, n});
    for (int i = 0; i < n; ++i) Send(w, kEvents, {static_cast<std::uint8_t>(i)});
    const Outcome o = Run(events_.Get(), w, 0, kEvents);
    // The header takes a transaction of its own. With n = 254 the event spans 1 + 254 = 255
    // transactions and holds 256 bytes; with n = 255 it would need 256 transactions and is
    // refused.
    EXPECT_EQ(o.accepted, n == 254);
    if (o.accepted) {
      ASSERT_EQ(o.chunks.size(), 1u);
      EXPECT_EQ(o.chunks[0].runs.size(), 255u);
      EXPECT_EQ(o.chunks[0].bytes.size(), 256u);
    }
  }
}

// Connection request (code 2) and response (code 3), identifier 7.
const Bytes kRequest = Signal(0x02, 7, {0x01, 0x00, 0x40, 0x00});
// It shares identifier 7 with the request, which is what pairs the two. Its code is odd, so it
// never starts a result of its own, as the "a response" case below shows.
const Bytes kResponse = Signal(0x03, 7, {0x40, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00});

TEST_F(Wireless, AnL2capFrameIsReassembledFromItsAclFragments) {
  // The first payload byte, the fifth of the frame, is 0x10. It has to be even for the frame to be
  // accepted, even on this channel, which carries no signalling.
  const Bytes frame = L2cap(0x40, Counting(16, 0x10));  // 20 bytes
  struct Case {
    const char* name;
    std::function<void(capturegen::CaptureWriter&)> build;
    Layout layout;
    Bytes firstChunk;  // checked when not empty
  };
  const Case cases[] = {
      {"one fragment in one transaction", [&](auto& w) { Send(w, kAclOut, Acl(2, frame)); }, {{{0, 0, 24}}},
       Acl(2, frame)},
      {"two fragments: the continuation header is left out",
       [&](auto& w) {
         // The L2CAP header announces 16 payload bytes, so the frame needs 20. This fragment
         // brings 12 of them behind its 4-byte ACL header, which leaves 8 to find.
         Send(w, kAclOut, Acl(2, Bytes(frame.begin(), frame.begin() + 12)));
         Send(w, kAclIn, Acl(2, kResponse));  // another endpoint between them
         // Boundary flag 1 marks a continuation. Its own 4-byte ACL header is skipped, hence the
         // run {2, 4, 8}: transaction 2, from byte 4, 8 bytes.
         Send(w, kAclOut, Acl(1, Bytes(frame.begin() + 12, frame.end())));
       },
       {{{0, 0, 16}, {2, 4, 8}}},
       Concat(Acl(2, Bytes(frame.begin(), frame.begin() + 12)), Bytes(frame.begin() + 12, frame.end()))},
      {"one ACL packet over two transactions",
       [&](auto& w) {
         // Boundary flag 0 starts a frame just as 2 does. The 24-byte packet is split 16 + 8, and
         // since the second transaction carries no ACL header, its run begins at byte 0.
         const Bytes packet = Acl(0, frame);
         Send(w, kAclOut, Bytes(packet.begin(), packet.begin() + 16));
         Send(w, kAclOut, Bytes(packet.begin() + 16, packet.end()));
       },
       {{{0, 0, 16}, {1, 0, 8}}},
       Acl(0, frame)},
      {"a missing continuation ends the frame with what was found",
       [&](auto& w) {
         Send(w, kAclOut, Acl(2, Bytes(frame.begin(), frame.begin() + 12)));
         // Flag 2 announces a new frame, so the search for the missing 8 bytes stops. Unlike a
         // cut-off HCI event, the incomplete frame is still accepted, with the 16 bytes of its
         // first transaction.
         Send(w, kAclOut, Acl(2, frame));  // the next frame begins
       },
       {{{0, 0, 16}}},
       {}},
      {"starting with a continuation", [&](auto& w) { Send(w, kAclOut, Acl(1, frame)); }, {}, {}},
      {"an odd fifth byte", [&](auto& w) { Send(w, kAclOut, Acl(2, L2cap(0x40, {0x01, 0x02, 0x03}))); }, {}, {}},
      {"a response", [&](auto& w) { Send(w, kAclOut, Acl(2, kResponse)); }, {}, {}},
      {"too short for a code", [&](auto& w) { Send(w, kAclOut, Acl(2, L2cap(0x40, {}))); }, {}, {}},
      {"fewer than 4 bytes", [&](auto& w) { Send(w, kAclOut, {0x01, 0x20, 0x00}); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capturegen::CaptureWriter w;
    c.build(w);
    const Outcome o = Run(aclOut_.Get(), w, 0, kAclOut);
    EXPECT_EQ(o.accepted, !c.layout.empty());
    EXPECT_EQ(LayoutOf(o), c.layout);
    // The second condition keeps a wrongly refused case from indexing an empty chunk list; the
    // checks above have already reported it.
    if (!c.firstChunk.empty() && !o.chunks.empty()) {
      EXPECT_EQ(o.chunks[0].bytes, c.firstChunk);
    }
  }
}

TEST_F(Wireless, TheResponseIsLookedForInTheNextTenFramesOnTheOppositeEndpoint) {
  struct Case {
    const char* name;
    int unrelatedBefore;
    bool answered;
  };
  const Case cases[] = {
      {"request, response", 0, true},
      {"request, unrelated frame, response", 1, true},
      {"the response is the tenth frame", 9, true},
      {"the response after the tenth frame", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capturegen::CaptureWriter w;
    Send(w, kAclOut, Acl(2, kRequest));
    // The fillers alternate between a frame on another channel, with 7 where a command has its
    // identifier, and a response with the right code but identifier 8. Neither may be taken for
    // the answer.
    for (int i = 0; i < c.unrelatedBefore; ++i)
      Send(w, kAclIn, Acl(2, i % 2 ? Signal(0x03, 8, {}) : L2cap(0x40, {0x00, 0x07})));  // other id, data
    Send(w, kAclIn, Acl(2, kResponse));
    const Outcome o = Run(aclOut_.Get(), w, 0, kAclOut);
    ASSERT_TRUE(o.accepted);
    // The request is transaction 0 and the fillers follow it, so with 9 of them the response is
    // transaction 10, the tenth frame looked at. With 10 it is the eleventh and is not found.
    const std::uint32_t at = static_cast<std::uint32_t>(c.unrelatedBefore) + 1;
    // The request's chunk keeps its ACL header, hence the 4 added to the size. The response's
    // chunk leaves it out and starts at byte 4.
    Layout expected{{{0, 0, static_cast<std::uint32_t>(kRequest.size() + 4)}}};
    if (c.answered) expected.push_back({{at, 4, static_cast<std::uint32_t>(kResponse.size())}});
    EXPECT_EQ(LayoutOf(o), expected);
    if (c.answered) {
      EXPECT_EQ(o.chunks[1].bytes, kResponse);
    }
  }
}

TEST_F(Wireless, AnalysersKeepToTheirEndpoints) {
  capturegen::CaptureWriter w;
  Send(w, kAclIn, Acl(2, kRequest));
  Send(w, kAclOut, Acl(2, kResponse));
  // The same request is accepted by aclIn_ just below, so only the direction of the analyser's
  // entry can cause this refusal.
  EXPECT_FALSE(Run(aclOut_.Get(), w, 0, kAclIn).accepted);  // an OUT entry never analyses IN
  const Outcome in = Run(aclIn_.Get(), w, 0, kAclIn);
  ASSERT_TRUE(in.accepted);
  EXPECT_EQ(in.chunks.size(), 2u);  // the response on the OUT endpoint
  EXPECT_FALSE(Run(aclIn_.Get(), w, 1, kAclOut).accepted);

  // Without an opposite bulk endpoint the request stands alone.
  FakeInterface lone{{{kAclOut, 2}, {kEvents, 3}}};
  capturegen::CaptureWriter v;
  Send(v, kAclOut, Acl(2, kRequest));
  Send(v, kAclIn, Acl(2, kResponse));
  capturegen::CapturedTransactions single(v.Bytes());
  // Calls Analyse directly because Run would pass owner_, which lists both bulk endpoints. The
  // response is in the capture, yet only the request's chunk comes back.
  EXPECT_EQ(Analyse(aclOut_.Get(), single, 0, kDevice, kAclOut, &lone, false).chunks.size(), 1u);
}

TEST_F(Wireless, FramesPastTheLimitsAreRefused) {
  // Fragments of 8 frame bytes each: 17 in all are taken, 18 refused.
  for (int fragments : {17, 18}) {
    SCOPED_TRACE(fragments);
    // The L2CAP and command headers take 8 bytes, so 8 less data makes the frame exactly
    // `fragments * 8` long: 136 bytes for 17 fragments, 144 for 18.
    const Bytes frame = Signal(0x0A, 1, Counting(static_cast<std::size_t>(fragments * 8 - 8), 0));
    capturegen::CaptureWriter w;
    for (int i = 0; i < fragments; ++i)
      Send(w, kAclOut, Acl(i == 0 ? 2 : 1, Bytes(frame.begin() + 8 * i, frame.begin() + 8 * i + 8)));
    const Outcome o = Run(aclOut_.Get(), w, 0, kAclOut);
    EXPECT_EQ(o.accepted, fragments == 17);
    if (o.accepted) {
      ASSERT_EQ(o.chunks.size(), 1u);
      // One run per fragment. The bytes are the first ACL header and the whole frame, 4 + 136 =
      // 140, without the 16 continuation headers.
      EXPECT_EQ(o.chunks[0].runs.size(), 17u);
      EXPECT_EQ(o.chunks[0].bytes,
                Concat(Acl(2, Bytes(frame.begin(), frame.begin() + 8)), Bytes(frame.begin() + 8, frame.end())));
    }
  }
  // One ACL packet over 32 transactions is taken, over 33 refused: its L2CAP header in the first
  // transaction, then 4 frame bytes in each further one.
  for (int transactions : {32, 33}) {
    SCOPED_TRACE(transactions);
    // For 32 transactions the frame is 128 bytes and the packet 132: 8 bytes in the first
    // transaction, then 124 / 4 = 31 more.
    const Bytes frame = Signal(0x0A, 1, Counting(static_cast<std::size_t>(transactions * 4 - 8), 0));
    const Bytes packet = Acl(2, frame);
    capturegen::CaptureWriter w;
    // The step must match the slice length sent in the body, 8 bytes at offset 0 and 4 afterwards,
    // or bytes would be repeated or lost.
    for (std::size_t at = 0; at < packet.size(); at += at == 0 ? 8 : 4)
      Send(w, kAclOut, Bytes(packet.begin() + at, packet.begin() + at + (at == 0 ? 8 : 4)));
    const Outcome o = Run(aclOut_.Get(), w, 0, kAclOut);
    EXPECT_EQ(o.accepted, transactions == 32);
    if (o.accepted) {
      EXPECT_EQ(o.chunks[0].bytes, packet);
    }
  }
}

}  // namespace
