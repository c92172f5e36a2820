// Bluetooth traffic decoded by the shipped description with the plug-ins of the program folder:
// an HCI event and an L2CAP connection request with its response through the class definition's
// command entries, and an HCI command request with the events the reader finds for it.
#include <gtest/gtest.h>

#include "plugins/wirelessdec/HciCommandReader.h"
#include "tests/plugins/shared/DescribedAnalysis.h"
#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

using namespace wirelesstest;

// Checks that the shipped description leads Bluetooth traffic to the right decoders and that their
// text comes out as expected. The first two tests describe a data transaction through the class
// triple below and look at the one-line text and the tree. The last one takes the steps of a
// control request one by one: find the reader and parser by request key, let the reader add the
// answering events, join the chunks and run the parser over them.
const std::uint8_t kBluetooth[3] = {0xE0, 1, 1};

// A substring match, so a wanted text is found whatever indentation or other text surrounds it in
// the line.
bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& l : lines)
    if (l.find(wanted) != std::string::npos) return true;
  return false;
}

class WirelessDescription : public testing::Test {
 protected:
  // The lookups by class triple depend on the description, so a failed load stops the test here.
  void SetUp() override { ASSERT_TRUE(analysertest::LoadShippedDescription()); }
  analysertest::FakeInterface owner_{{{kEvents, 3}, {kAclOut, 2}, {kAclIn, 2}}};
};

TEST_F(WirelessDescription, AnEventOnTheInterruptEndpoint) {
  capturegen::CaptureWriter w;
  // Bytes 3 and 4 hold the opcode low byte first, 03 0C for 0x0C03, and the last byte is the
  // status, 0 for success.
  Send(w, kEvents, {0x0E, 4, 1, 0x03, 0x0C, 0x00});
  capturegen::CapturedTransactions capture(w.Bytes());
  const auto d = analysertest::Describe(kBluetooth, capture, 0, kDevice, kEvents, &owner_);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.text, "Command Complete: Reset, Success");
  EXPECT_TRUE(Has(d.tree, "Command opcode: 0x0C03 (Reset)")) << testing::PrintToString(d.tree);
}

TEST_F(WirelessDescription, AConnectionRequestWithItsResponse) {
  capturegen::CaptureWriter w;
  // The request asks for PSM 0x0001 with source channel 0x0040. The response repeats identifier 3
  // and that source channel, and adds its own channel 0x0041 and result 0.
  Send(w, kAclOut, Acl(2, Signal(0x02, 3, {0x01, 0x00, 0x40, 0x00})));
  Send(w, kAclIn, Acl(2, Signal(0x03, 3, {0x41, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00})));
  capturegen::CapturedTransactions capture(w.Bytes());
  const auto d = analysertest::Describe(kBluetooth, capture, 0, kDevice, kAclOut, &owner_);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.text, "Connection Request (identifier 3)");
  const std::string tree = testing::PrintToString(d.tree);
  EXPECT_TRUE(Has(d.tree, "PSM: 0x0001 (SDP)")) << tree;
  EXPECT_TRUE(Has(d.tree, "Connection Response (identifier 3)")) << tree;
  EXPECT_TRUE(Has(d.tree, "Result: 0x0000 (Connection successful)")) << tree;
  // The response alone is no request.
  EXPECT_FALSE(analysertest::Describe(kBluetooth, capture, 1, kDevice, kAclIn, &owner_).decoded);
}

TEST_F(WirelessDescription, ACommandRequestShowsTheEventsThatAnswerIt) {
  capturegen::CaptureWriter w;
  // Opcode 0x0406, three parameter bytes, handle 0x0001 and reason 0x13.
  const Bytes disconnect = {0x06, 0x04, 0x03, 0x01, 0x00, 0x13};
  Command(w, disconnect);
  Send(w, kEvents, {0x0F, 4, 0x00, 1, 0x06, 0x04});
  Send(w, kEvents, {0x05, 4, 0x00, 0x01, 0x00, 0x16});
  capturegen::CapturedTransactions capture(w.Bytes());

  ComPtr<DescParse::IClassVendorSpecific> specific;
  ASSERT_TRUE(DescParse::FindClassSpecific(kBluetooth, &specific));
  // The low byte 0x20 is the request type, a class request from host to device, and the high byte
  // is request 0.
  const DescParse::RequestKey key = 0x0020;
  ComPtr<pelmor::sdk::IRequestReaderEx> reader;
  ASSERT_TRUE(specific->GetRequestReader(&key, &reader));
  // Shows that the description itself names the HCI reader for this request, not merely that some
  // reader was found.
  EXPECT_EQ(*reader->GetReaderGuid(), wirelessdec::kHciCommandReaderGuid);
  ComPtr<DescParse::IRequestParserHolder> holder;
  ASSERT_TRUE(specific->GetRequestParser(&key, &holder));

  ComPtr<UsbDB::ITransactionWalker> walker;
  ASSERT_TRUE(UsbDB::CreateTransactionListWalker(capture.Transactions(), 0, kDevice, &walker));
  FakeEndpoints endpoints(1);
  auto data = RequestData(disconnect);
  ComPtr<UsbDB::IEnum_DevwalkDataByte> extra;
  ASSERT_TRUE(reader->ReadFollowingData(analysertest::Service().Get(), walker.Get(), &endpoints, data.Get(), &extra));
  std::vector<ComPtr<UsbDB::IDevwalkDataByte>> chunks;
  for (UsbDB::IEnum_DevwalkDataByte* e : {data.Get(), extra.Get()}) {
    // The reader has been given this enumerator and may have moved it, so collecting starts again
    // from the first chunk.
    e->Reset();
    for (ComPtr<UsbDB::IDevwalkDataByte> c; e->Next(1, &c, nullptr) == S_OK; c.Reset()) chunks.push_back(c);
  }
  // Two chunks come from the request itself and two from the events: the command status and the
  // disconnection complete.
  ASSERT_EQ(chunks.size(), 4u);
  // These pointers are borrowed; the references in chunks keep the objects alive while the joined
  // enumerator is made. The order stays request first, then events.
  std::vector<UsbDB::IDevwalkDataByte*> raw;
  for (auto& c : chunks) raw.push_back(c.Get());
  ComPtr<UsbDB::IEnum_DevwalkDataByte> joined;
  ASSERT_TRUE(analysertest::Service()->CreateChunkEnumerator(raw.data(), raw.data() + raw.size(), &joined));
  DescParse::DataSegments segments;
  ASSERT_TRUE(DescParse::AdaptDataSegments(joined.Get(), &segments));

  DescParse::ContentsNodePtr node;
  ComPtr<DescParse::IParseResult> result;
  ASSERT_TRUE(holder->Run(segments, nullptr, &node, &result));
  EXPECT_STREQ(result->GetText(), "HCI Disconnect (0x0406)");
  ASSERT_TRUE(node);
  const std::string tree = node->Dump();
  // The first line comes from the command's own parameters, the other two from the events, so the
  // parser must have used both parts.
  for (const char* line : {"Reason: 0x13 (Remote User Terminated Connection)", "Command Status: Disconnect, Success",
                           "Disconnection Complete: handle 0x001, Connection Terminated By Local Host"})
    EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
}

}  // namespace
