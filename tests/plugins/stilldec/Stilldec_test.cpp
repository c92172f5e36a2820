// The still-image analysers over small generated operations: which transactions start an
// operation or an event, and the command, data and response blocks handed back.
#include "plugins/stilldec/Stilldec.h"

#include <gtest/gtest.h>

#include "tests/plugins/shared/AnalyserTestSupport.h"
#include "tests/plugins/shared/DescribedAnalysis.h"

namespace {

using namespace analysertest;
using namespace capturegen;
using Bytes = std::vector<std::uint8_t>;
using Layout = std::vector<std::vector<analysertest::Run>>;

constexpr std::uint8_t kDevice = 4;
// Bit 7 marks an IN endpoint and the low four bits are its number, so 0x82 is IN endpoint 2. Send
// relies on this split to choose the token and the endpoint number.
constexpr std::uint8_t kOut = 0x01, kIn = 0x82, kEvent = 0x83, kSecondEvent = 0x84;

// A container of `length` bytes (header included) of which the first `present` are produced.
Bytes Container(std::uint32_t length, std::uint16_t type, std::uint16_t code, std::size_t present = SIZE_MAX) {
  Bytes b;
  // The header is eight bytes, low byte first: four of length, two of type, two of code. A length
  // of 608 (0x260) is written as 60 02 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  b.push_back(static_cast<std::uint8_t>(type)), b.push_back(static_cast<std::uint8_t>(type >> 8));
  b.push_back(static_cast<std::uint8_t>(code)), b.push_back(static_cast<std::uint8_t>(code >> 8));
  // The header keeps announcing the full length even when fewer bytes are produced, which is how
  // the tests build cut-off blocks. The resize can also cut into the header: with 7 present, the
  // high byte of the code is missing. Anything after the header is filled with 0xEE.
  b.resize(std::min<std::size_t>(length, present), 0xEE);
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes one complete transaction of token, data and handshake, so the nth call in a capture
// becomes transaction n, counted from 0. The expected layouts depend on that numbering. The data
// PID is DATA0 on each call; the toggle is not alternated.
void Send(CaptureWriter& w, std::uint8_t endpoint, const Bytes& payload) {
  w.Token((endpoint & 0x80) ? kPidIn : kPidOut, kDevice, endpoint & 0x0F);
  w.Data(kPidData0, payload);
  w.Handshake(kPidAck);
}

// Reduces an outcome to where its bytes lie, leaving the values out. An outcome without chunks
// gives an empty layout, which is what the refused event cases expect.
Layout LayoutOf(const Outcome& o) {
  Layout l;
  for (const Chunk& c : o.chunks) l.push_back(c.runs);
  return l;
}

// Holds one operation analyser and one event analyser, made anew for each test, along with the
// interface they are asked about. A failed assertion in SetUp keeps the test body from running
// with a null analyser.
class Stilldec : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stilldec::CreateStilldec(Service().Get(), nullptr, nullptr, &operations_));
    ASSERT_TRUE(stilldec::CreateStilldecEvent(Service().Get(), nullptr, nullptr, &events_));
  }
  // The capture is stored in the fixture so that it outlives this call; the next call replaces it.
  Outcome Run(ICmdStructAnalyzer* a, const CaptureWriter& w, std::uint32_t index, std::uint8_t endpoint) {
    capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
    return Analyse(a, *capture_, index, kDevice, endpoint, &owner_, true);
  }
  ComPtr<ICmdStructAnalyzer> operations_, events_;
  // Each entry pairs an endpoint address with its USB transfer type, 2 for bulk and 3 for
  // interrupt. Two interrupt IN endpoints are listed so that a test can show that events are taken
  // from the first one.
  FakeInterface owner_{{{kOut, 2}, {kIn, 2}, {kEvent, 3}, {kSecondEvent, 3}}};
  std::unique_ptr<CapturedTransactions> capture_;
};

TEST_F(Stilldec, CreationTakesNoEndpointEntries) {
  // The pointers describe a range of one entry, whereas SetUp passes an empty range. Creation must
  // then fail and leave the output pointer null.
  IEndpointType* entries[1] = {};
  for (auto create : {&stilldec::CreateStilldec, &stilldec::CreateStilldecEvent}) {
    ICmdStructAnalyzer* a = nullptr;
    EXPECT_FALSE(create(Service().Get(), entries, entries + 1, &a));
    EXPECT_EQ(a, nullptr);
  }
}

TEST_F(Stilldec, AnOperationYieldsItsBlocksInOrder) {
  struct Case {
    const char* name;
    void (*build)(CaptureWriter&);
    // One inner list per block and one run per transaction, each run being transaction index,
    // offset in that transaction and byte count. {{1, 0, 512}, {2, 0, 96}} is a single block
    // spread over transactions 1 and 2.
    Layout layout;
  };
  const Case cases[] = {
      {"command, response",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(12, 1, 0x1001));
         Send(w, kIn, Container(12, 3, 0x2001));
       },
       {{{0, 0, 12}}, {{1, 0, 12}}}},
      {"command, IN data over two transactions, response",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(16, 1, 0x1009));
         // The block is 608 bytes, so the second transaction carries the remaining 96. Both must
         // end up in one chunk, with the response following as a chunk of its own.
         const Bytes data = Container(608, 2, 0x1009);
         Send(w, kIn, Bytes(data.begin(), data.begin() + 512));
         Send(w, kIn, Bytes(data.begin() + 512, data.end()));
         Send(w, kIn, Container(12, 3, 0x2001));
       },
       {{{0, 0, 16}}, {{1, 0, 512}, {2, 0, 96}}, {{3, 0, 12}}}},
      {"command, OUT data, response",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(12, 1, 0x100D));
         Send(w, kOut, Container(20, 2, 0x100D));
         Send(w, kIn, Container(12, 3, 0x2001));
       },
       {{{0, 0, 12}}, {{1, 0, 20}}, {{2, 0, 12}}}},
      {"command, command",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(12, 1, 0x1001));
         // A second command belongs to the next operation, so the first one ends with its command
         // block alone.
         Send(w, kOut, Container(12, 1, 0x1002));
       },
       {{{0, 0, 12}}}},
      {"a response over two IN transactions",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(12, 1, 0x1001));
         // 520 bytes split as 512 and 8, showing that a response is gathered over transactions
         // just as data is.
         const Bytes response = Container(520, 3, 0x2001);
         Send(w, kIn, Bytes(response.begin(), response.begin() + 512));
         Send(w, kIn, Bytes(response.begin() + 512, response.end()));
       },
       {{{0, 0, 12}}, {{1, 0, 512}, {2, 0, 8}}}},
      {"OUT data cut short by the response on the IN endpoint",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(12, 1, 0x100D));
         // The header announces 100 bytes but only 20 are sent. The response on the other endpoint
         // ends the data block, which is handed back with the 20 bytes it has.
         Send(w, kOut, Container(100, 2, 0x100D, 20));
         Send(w, kIn, Container(12, 3, 0x2001));
       },
       {{{0, 0, 12}}, {{1, 0, 20}}, {{2, 0, 12}}}},
      {"a response on the OUT endpoint is not taken",
       [](CaptureWriter& w) {
         Send(w, kOut, Container(12, 1, 0x1001));
         Send(w, kOut, Container(12, 3, 0x2001));
       },
       {{{0, 0, 12}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWriter w;
    c.build(w);
    const Outcome o = Run(operations_.Get(), w, 0, kOut);
    ASSERT_TRUE(o.accepted);
    EXPECT_EQ(LayoutOf(o), c.layout);
  }
}

TEST_F(Stilldec, OnlyACommandBlockOnTheBulkOutEndpointStartsAnOperation) {
  struct Case {
    const char* name;
    Bytes first;
    std::uint8_t endpoint;
  };
  // Each case departs in one respect from a command that would be accepted: its size, its type or
  // its endpoint. Seven bytes are one short of a whole header.
  const Case cases[] = {
      {"fewer than eight bytes", Container(12, 1, 0x1001, 7), kOut},
      {"a data block", Container(12, 2, 0x1001), kOut},
      {"on the bulk IN endpoint", Container(12, 1, 0x1001), kIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWriter w;
    Send(w, c.endpoint, c.first);
    const Outcome o = Run(operations_.Get(), w, 0, c.endpoint);
    EXPECT_FALSE(o.accepted);
    EXPECT_TRUE(o.chunks.empty());
  }
}

// The chunks of an operation can be taken all at once and read afterwards, in any order: finding
// a later block does not consume an earlier one. Skip past the end ends the enumeration; Reset
// starts again with the command block.
TEST_F(Stilldec, ChunksTakenTogetherKeepTheirBytes) {
  CaptureWriter w;
  const Bytes command = Container(12, 1, 0x1009), data = Container(40, 2, 0x1009), response = Container(12, 3, 0x2001);
  Send(w, kOut, command);
  Send(w, kIn, data);
  Send(w, kIn, response);
  capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
  ComPtr<UsbDB::ITransactionWalker> walker;
  ASSERT_TRUE(UsbDB::CreateTransactionListWalker(capture_->Transactions(), 0, kDevice, &walker));
  CmdStructAnalyzeContext context{walker.Get(), kOut, &owner_, nullptr, nullptr};
  ASSERT_TRUE(operations_->Analyze(&context, false));
  // Analyze leaves the enumerator in context.data. Attach takes over that reference without adding
  // another, so it is released once at the end of the test.
  ComPtr<UsbDB::IEnum_DevwalkDataByte> all = ComPtr<UsbDB::IEnum_DevwalkDataByte>::Attach(context.data);

  // One slot more than there are blocks. Next still answers S_OK when it delivers three of four,
  // so the count in fetched has to be checked; the unused slot stays null, hence the test before
  // Release.
  UsbDB::IDevwalkDataByte* chunks[4] = {};
  ULONG fetched = 0;
  ASSERT_EQ(all->Next(4, chunks, &fetched), S_OK);
  ASSERT_EQ(fetched, 3u);
  const Bytes expected[] = {command, data, response};
  // The response is read first, then the command and the data, so a chunk that depended on the
  // enumerator's position would give wrong bytes.
  for (int i : {2, 0, 1}) {
    Bytes got(chunks[i]->GetCount(true));
    ASSERT_EQ(pelmor::analyser::ReadValues(chunks[i], static_cast<std::uint32_t>(got.size()), got.data()), got.size()) << i;
    EXPECT_EQ(got, expected[i]) << i;
  }
  for (auto* c : chunks)
    if (c) c->Release();

  EXPECT_EQ(all->Next(1, chunks, &fetched), S_FALSE);
  ASSERT_EQ(all->Reset(), S_OK);
  // Skipping five of three chunks is not an error in itself; the end shows only in the S_FALSE of
  // the following Next.
  ASSERT_EQ(all->Skip(5), S_OK);
  EXPECT_EQ(all->Next(1, chunks, &fetched), S_FALSE);
  ASSERT_EQ(all->Reset(), S_OK);
  ASSERT_EQ(all->Next(1, chunks, &fetched), S_OK);
  EXPECT_EQ(chunks[0]->GetCount(true), 12u);
  chunks[0]->Release();
}

// Bytes a chunk hands out as a container come from the same transactions, also by index.
TEST_F(Stilldec, ContainerOfNextBytesReadsItsTransactions) {
  CaptureWriter w;
  Send(w, kOut, Container(12, 1, 0x1009));
  Bytes data = Container(600, 2, 0x1009);
  // Bytes after the header carry their own index modulo 256, so a read from a wrong position shows
  // up: byte 500 holds 0xF4 and byte 512 holds 0.
  for (std::size_t i = 8; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  Send(w, kIn, Bytes(data.begin(), data.begin() + 512));
  Send(w, kIn, Bytes(data.begin() + 512, data.end()));
  capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
  ComPtr<UsbDB::ITransactionWalker> walker;
  ASSERT_TRUE(UsbDB::CreateTransactionListWalker(capture_->Transactions(), 0, kDevice, &walker));
  CmdStructAnalyzeContext context{walker.Get(), kOut, &owner_, nullptr, nullptr};
  ASSERT_TRUE(operations_->Analyze(&context, false));
  ComPtr<UsbDB::IEnum_DevwalkDataByte> chunks = ComPtr<UsbDB::IEnum_DevwalkDataByte>::Attach(context.data);
  ComPtr<UsbDB::IDevwalkDataByte> c;
  ASSERT_EQ(chunks->Skip(1), S_OK);
  ASSERT_EQ(chunks->Next(1, &c, nullptr), S_OK);
  ASSERT_EQ(c->Skip(500), S_OK);
  ComPtr<UsbDB::IUsbDataBytes> part;
  // The 20 bytes cover positions 500 to 519 and cross the transaction boundary at 512. The first
  // 12 come from transaction 1 at offsets 500 to 511, the last 8 from transaction 2 at offsets 0
  // to 7.
  ASSERT_EQ(c->NextBytes(20, &part), S_OK);
  ASSERT_EQ(part->GetCount(), 20u);
  for (ULONG i = 0; i < 20; ++i) {
    ComPtr<UsbDB::IUsbDataByte> b;
    ASSERT_EQ(part->GetAt(i, &b), S_OK);
    EXPECT_EQ(b->GetValue(), data[500 + i]);
    EXPECT_EQ(b->GetTransactionIndex(), i < 12 ? 1u : 2u);
    EXPECT_EQ(b->GetOffset(), i < 12 ? 500 + i : i - 12);
  }
  ComPtr<UsbDB::IUsbDataByte> none;
  EXPECT_EQ(part->GetAt(20, &none), E_INVALIDARG);
  // With false the count is what remains: 600 less the 500 skipped and the 20 read.
  EXPECT_EQ(c->GetCount(false), 80u);
  ComPtr<UsbDB::IUsbDataBytes> rest;
  EXPECT_EQ(c->NextBytes(100, &rest), S_FALSE);  // only 80 left
  EXPECT_EQ(rest->GetCount(), 80u);
  ComPtr<UsbDB::IUsbDataBytes> after;
  // At the end a request for one byte gives no container at all, unlike the short read above,
  // which hands out what was left. A request for zero bytes still succeeds with an empty
  // container.
  EXPECT_EQ(c->NextBytes(1, &after), S_FALSE);
  EXPECT_FALSE(after);
  ComPtr<UsbDB::IUsbDataBytes> empty;
  ASSERT_EQ(c->NextBytes(0, &empty), S_OK);
  EXPECT_EQ(empty->GetCount(), 0u);
}

TEST_F(Stilldec, EventBlocksOnTheFirstInterruptInEndpoint) {
  struct Case {
    const char* name;
    std::uint8_t endpoint;
    std::vector<Bytes> transactions;
    bool accepted;
    Layout layout;
  };
  const Bytes longEvent = Container(70, 4, 0x4002);
  // A block of 70 bytes with 64 captured is accepted, so an incomplete block alone is no ground
  // for refusal; the length 0x100000 is refused for its size. Surplus bytes matter by where they
  // lie: a further transaction is left out of the block, but 12 bytes in one transaction for a
  // length of 10 refuse the event.
  const Case cases[] = {
      {"one transaction", kEvent, {Container(16, 4, 0x4004)}, true, {{{0, 0, 16}}}},
      {"two transactions",
       kEvent,
       {Bytes(longEvent.begin(), longEvent.begin() + 64), Bytes(longEvent.begin() + 64, longEvent.end())},
       true,
       {{{0, 0, 64}, {1, 0, 6}}}},
      {"cut short by the end of the capture", kEvent, {Container(70, 4, 0x4002, 64)}, true, {{{0, 0, 64}}}},
      {"length 0x100000", kEvent, {Container(0x100000, 4, 0x4002, 16)}, false, {}},
      {"more bytes than its length", kEvent, {Container(16, 4, 0x4004), Container(16, 4, 0x4004)}, true,
       {{{0, 0, 16}}}},
      {"a transaction longer than the block", kEvent, {Concat(Container(10, 4, 0x4004), Bytes{1, 2})}, false, {}},
      {"not an event", kEvent, {Container(16, 3, 0x2001)}, false, {}},
      {"the second interrupt IN endpoint", kSecondEvent, {Container(16, 4, 0x4004)}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWriter w;
    for (const Bytes& t : c.transactions) Send(w, c.endpoint, t);
    const Outcome o = Run(events_.Get(), w, 0, c.endpoint);
    EXPECT_EQ(o.accepted, c.accepted);
    EXPECT_EQ(LayoutOf(o), c.layout);
  }
}

}  // namespace

namespace {

// The shipped description decodes what the analysers hand over.
TEST_F(Stilldec, TheDescriptionDecodesOperationsAndEvents) {
  ASSERT_TRUE(analysertest::LoadShippedDescription());
  const std::uint8_t stillImage[3] = {6, 1, 1};
  CaptureWriter w;
  Bytes command = Container(16, 1, 0x1009);
  // The first parameter follows the eight-byte header, low byte first. All four bytes are set
  // because the 0xEE filling would otherwise become part of the transaction number in the expected
  // text.
  command[8] = 5, command[9] = command[10] = command[11] = 0;  // transaction 5
  Send(w, kOut, command);
  Send(w, kIn, Container(40, 2, 0x1009));
  Send(w, kIn, Container(12, 3, 0x2001));
  Send(w, kEvent, Container(16, 4, 0x4002));
  capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
  const auto op = analysertest::Describe(stillImage, *capture_, 0, kDevice, kOut, &owner_);
  ASSERT_TRUE(op.decoded);
  EXPECT_EQ(op.text, "GetObject (transaction 5)");
  // Joins the tree into one string so that the two block lines can be found wherever they stand;
  // the other lines are not compared.
  const std::string tree = ::testing::PrintToString(op.tree);
  EXPECT_NE(tree.find("Data block, code 0x1009 (40 bytes)"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Response block, code 0x2001 (12 bytes)"), std::string::npos) << tree;
  // Index 3 is the fourth Send, the event on the interrupt endpoint, described separately from the
  // operation in transactions 0 to 2.
  const auto event = analysertest::Describe(stillImage, *capture_, 3, kDevice, kEvent, &owner_);
  ASSERT_TRUE(event.decoded);
  EXPECT_EQ(event.text, "Event ObjectAdded");
}

}  // namespace
