// The HCI command reader over generated traffic: a command sent as a class request, then the
// events on the interrupt IN endpoint; which events are handed back as the request's extra chunks.
#include "plugins/wirelessdec/HciCommandReader.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

using namespace analysertest;
using namespace wirelesstest;
using Layout = std::vector<std::vector<analysertest::Run>>;

// Checks which interrupt events the reader accepts as the answer to an HCI command. ReadEvents
// runs the reader from transaction 0 of a generated capture and copies the chunks it returns, and
// LayoutOf reduces them to byte runs for comparison. Command takes up transactions 0 to 2, so the
// first event sent after it is transaction 3. The last test calls the event classifier directly,
// without a capture.
const Bytes kReset = {0x03, 0x0C, 0x00};  // opcode 0x0C03, no parameters

// Keeps the reader's return value apart from the chunks, so that a refusal can be told from an
// answer.
struct Read {
  bool answered = false;
  std::vector<Chunk> chunks;
};

// An interruptIn of 0 stands for an interface without an interrupt IN endpoint.
Read ReadEvents(const capturegen::CaptureWriter& w, const Bytes& command, std::uint8_t interruptIn = 1) {
  capturegen::CapturedTransactions capture(w.Bytes());
  ComPtr<UsbDB::ITransactionWalker> walker;
  EXPECT_TRUE(UsbDB::CreateTransactionListWalker(capture.Transactions(), 0, kDevice, &walker));
  FakeEndpoints endpoints(interruptIn);
  auto data = RequestData(command);
  UsbDB::IEnum_DevwalkDataByte* extra = nullptr;
  Read r;
  r.answered = wirelessdec::HciCommandReader()->ReadFollowingData(Service().Get(), walker.Get(), &endpoints,
                                                                  data.Get(), &extra);
  // The return value and the enumerator must agree: true comes with an enumerator, false leaves
  // the pointer null.
  EXPECT_EQ(r.answered, extra != nullptr);
  if (extra) {
    r.chunks = ReadChunks(extra);
    // The reader passes a reference to the caller, so it is released once the chunks have been
    // read.
    extra->Release();
  }
  return r;
}

Layout LayoutOf(const Read& r) {
  Layout l;
  for (const Chunk& c : r.chunks) l.push_back(c.runs);
  return l;
}

// A command status of 0 only says that the command has started, so the search goes on for the
// completion; a completion or a status with an error ends it. Events for other commands and
// traffic on other endpoints are skipped without ending it. A command too short to hold its two
// opcode bytes gets no answer even though a matching event follows.
TEST(HciCommandReader, FindsTheEventsThatAnswerTheCommand) {
  const Bytes complete = {0x0E, 4, 1, 0x03, 0x0C, 0x00};
  const Bytes pending = {0x0F, 4, 0x00, 1, 0x03, 0x0C};
  const Bytes failed = {0x0F, 4, 0x0C, 1, 0x03, 0x0C};
  struct Case {
    const char* name;
    Bytes command;
    std::function<void(capturegen::CaptureWriter&)> events;
    Layout layout;  // empty: false
  };
  const Case cases[] = {
      {"command complete", kReset, [&](auto& w) { Send(w, kEvents, complete); }, {{{3, 0, 6}}}},
      {"status 0, then the completion", kReset,
       [&](auto& w) {
         Send(w, kEvents, pending);
         // This ACL packet is transaction 4; it is left out, which is why the completion is
         // expected at 5.
         Send(w, kAclIn, Acl(2, L2cap(0x40, {0x00})));
         Send(w, kEvents, complete);
       },
       {{{3, 0, 6}}, {{5, 0, 6}}}},
      {"a failed status ends the search", kReset,
       [&](auto& w) {
         Send(w, kEvents, failed);
         Send(w, kEvents, complete);
       },
       {{{3, 0, 6}}}},
      {"a second pending status ends the search unseen", kReset,
       [&](auto& w) {
         Send(w, kEvents, pending);
         // The search stops at this event without handing it back, so the completion behind it is
         // never reached.
         Send(w, kEvents, pending);
         Send(w, kEvents, complete);
       },
       {{{3, 0, 6}}}},
      {"a completion for another opcode is passed over", kReset,
       [&](auto& w) {
         // Bytes 01 10 are opcode 0x1001, not 0x0C03, so this completion belongs to another
         // command.
         Send(w, kEvents, {0x0E, 4, 1, 0x01, 0x10, 0x00});
         Send(w, kEvents, {0x05, 4, 0, 1, 0, 0x13});  // answers Disconnect, not Reset
         Send(w, kEvents, complete);
       },
       {{{5, 0, 6}}}},
      {"an event with a fixed opcode", {0x06, 0x04, 0x03, 0x01, 0x00, 0x13},
       [&](auto& w) {
         Send(w, kEvents, {0x0F, 4, 0x00, 1, 0x06, 0x04});
         // The event carries no opcode; its code 0x05 alone ties it to Disconnect, 0x0406.
         Send(w, kEvents, {0x05, 4, 0x00, 0x01, 0x00, 0x16});
       },
       {{{3, 0, 6}}, {{4, 0, 6}}}},
      {"an event over several transactions is collected whole", kReset,
       [&](auto& w) {
         // A length byte of 20 plus the two header bytes makes 22: 16 arrive here and 6 in the
         // next transaction, and both runs form one chunk.
         Send(w, kEvents, Concat({0x0E, 20, 1, 0x03, 0x0C}, Counting(11, 0)));
         Send(w, kEvents, Counting(6, 11));
       },
       {{{3, 0, 16}, {4, 0, 6}}}},
      {"a short event followed by the next one: both are seen", kReset,
       [&](auto& w) {
         // The length byte 6 promises 8 bytes and 6 come. The next transaction must not be taken
         // as the missing rest, since it is an event of its own.
         Send(w, kEvents, {0x0F, 6, 0x00, 1, 0x03, 0x0C});  // announces 2 bytes more than it has
         Send(w, kEvents, complete);
       },
       {{{3, 0, 6}}, {{4, 0, 6}}}},
      {"an event cut off by the end of the capture keeps what came", kReset,
       [&](auto& w) { Send(w, kEvents, Concat({0x0E, 20, 1, 0x03, 0x0C}, Counting(11, 0))); },
       {{{3, 0, 16}}}},
      {"no event answers", kReset, [&](auto& w) { Send(w, kEvents, {0x0E, 4, 1, 0x01, 0x10, 0x00}); }, {}},
      {"a data stage of one byte", {0x03}, [&](auto& w) { Send(w, kEvents, complete); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capturegen::CaptureWriter w;
    Command(w, c.command);
    c.events(w);
    const Read r = ReadEvents(w, c.command);
    EXPECT_EQ(r.answered, !c.layout.empty());
    EXPECT_EQ(LayoutOf(r), c.layout);
  }
}

TEST(HciCommandReader, LooksAtMostAHundredTransactions) {
  // With 99 unrelated events in front, the answer is the 100th event and is still found; with 100
  // it is the 101st and out of reach.
  for (int unrelated : {99, 100}) {
    SCOPED_TRACE(unrelated);
    capturegen::CaptureWriter w;
    Command(w, kReset);
    for (int i = 0; i < unrelated; ++i) Send(w, kEvents, {0x13, 1, 0x00});
    Send(w, kEvents, {0x0E, 4, 1, 0x03, 0x0C, 0x00});
    EXPECT_EQ(ReadEvents(w, kReset).answered, unrelated == 99);
  }
}

TEST(HciCommandReader, WithoutAnInterruptInEndpointAnswersFalse) {
  capturegen::CaptureWriter w;
  Command(w, kReset);
  Send(w, kEvents, {0x0E, 4, 1, 0x03, 0x0C, 0x00});
  // The matching event is in the capture, so the refusal comes from the endpoint alone.
  EXPECT_FALSE(ReadEvents(w, kReset, 0).answered);
}

// Most codes in the table stand for one fixed opcode, such as 0x05 for 0x0406. Codes 0x0E and 0x0F
// carry the opcode themselves, at bytes 3 and 4 or 4 and 5, so 34 12 matches 0x1234. For 0x0F the
// status in byte 2 separates pending, 0, from final, here 2.
TEST(HciCommandReader, EventTableNeedsTheMinimumLengthAndTheOpcode) {
  struct Case {
    Bytes event;  // 6 bytes are always there; `length` says how many count
    std::uint32_t minimum;
    std::uint16_t opcode;
    wirelessdec::EventAnswer answer;
  };
  using wirelessdec::EventAnswer;
  const Case cases[] = {
      {{0x01, 1, 0, 0, 0, 0}, 3, 0x0401, EventAnswer::kFinal},  {{0x03, 2, 0, 0, 0, 0}, 4, 0x0405, EventAnswer::kFinal},
      {{0x05, 2, 0, 0, 0, 0}, 4, 0x0406, EventAnswer::kFinal},  {{0x06, 2, 0, 0, 0, 0}, 4, 0x0411, EventAnswer::kFinal},
      {{0x08, 2, 0, 0, 0, 0}, 4, 0x0413, EventAnswer::kFinal},  {{0x0B, 2, 0, 0, 0, 0}, 4, 0x041B, EventAnswer::kFinal},
      {{0x0C, 4, 0, 0, 0, 0}, 6, 0x041D, EventAnswer::kFinal},  {{0x0D, 4, 0, 0, 0, 0}, 6, 0x0807, EventAnswer::kFinal},
      {{0x23, 4, 0, 0, 0, 0}, 6, 0x041C, EventAnswer::kFinal},  {{0x0E, 3, 1, 0x34, 0x12, 0}, 5, 0x1234, EventAnswer::kFinal},
      {{0x0F, 4, 0, 1, 0x34, 0x12}, 6, 0x1234, EventAnswer::kPending},
      {{0x0F, 4, 2, 1, 0x34, 0x12}, 6, 0x1234, EventAnswer::kFinal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event 0x" << std::hex << int{c.event[0]});
    EXPECT_EQ(wirelessdec::ClassifyEvent(c.event.data(), c.minimum, c.opcode), c.answer);
    // The buffer still holds all six bytes, so only the smaller count can cause the refusal, and
    // nothing is read past the end.
    EXPECT_EQ(wirelessdec::ClassifyEvent(c.event.data(), c.minimum - 1, c.opcode), EventAnswer::kNone);
    EXPECT_EQ(wirelessdec::ClassifyEvent(c.event.data(), c.minimum, static_cast<std::uint16_t>(c.opcode + 1)),
              EventAnswer::kNone);
  }
  // Code 0x10 is not among the answering events, so it gives kNone although it is long enough and
  // the opcode asked for, 0, equals its zero bytes.
  const Bytes other = {0x10, 4, 0, 0, 0, 0};
  EXPECT_EQ(wirelessdec::ClassifyEvent(other.data(), 6, 0), EventAnswer::kNone);
}

}  // namespace
