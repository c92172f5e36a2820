#include "application/winapp/logview/export/BinaryExport.h"

#include "tests/application/winapp/logview/export/ExportFixture.h"

using namespace capturegen;
using namespace logexport;

namespace export_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BinaryTrimWriter, SkipsTheStartAndHoldsBackTheEnd) {
  struct Case {
    std::uint32_t skip, hold;
    std::vector<Bytes> pieces;
    Bytes written;
  };
  const Bytes a = {0xA0, 0xA1, 0xA2, 0xA3}, b = {0xB0, 0xB1, 0xB2, 0xB3};
  const Case cases[] = {
      {3, 2, {a, b}, {0xA3, 0xB0, 0xB1}},
      {0, 0, {a, b}, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}},
      {5, 0, {a, b}, {0xB1, 0xB2, 0xB3}},
      {0, 7, {a, b}, {0xA0}},
      {4, 4, {a, b}, {}},
      {0, 3, {a, {}, b}, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0}},
      {600, 600, {Bytes(1100, 7)}, Bytes(1100 - 1024, 7)},  // both capped at 512
  };
  for (const Case& c : cases) {
    const auto bytes = ExportTest::CaptureFile([&](std::FILE* f) {
      FileWriter out(f, 16);
      BinaryTrimWriter w;
      w.Init(&out, c.skip, c.hold);
      for (const Bytes& p : c.pieces) EXPECT_TRUE(w.Write(p.data(), p.size()));
      EXPECT_EQ(w.Written(), c.written.size());
    });
    EXPECT_EQ(bytes, c.written) << "skip " << c.skip << " hold " << c.hold;
  }
}

TEST_F(ExportTest, PayloadsOfOneEndpointWithoutNakOrStallEndings) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 1), w.Data(kPidData0, Bytes{0xA0, 0xA1, 0xA2, 0xA3}), w.Handshake(kPidAck);
  w.Token(kPidIn, 3, 2), w.Data(kPidData0, Bytes{0xEE}), w.Handshake(kPidAck);        // other endpoint
  w.Token(kPidIn, 4, 1), w.Data(kPidData0, Bytes{0xEE}), w.Handshake(kPidAck);        // other address
  w.Token(kPidIn, 3, 1), w.Data(kPidData1, Bytes{0xEE}), w.Handshake(kPidNak);        // refused
  w.Token(kPidIn, 3, 1), w.Data(kPidData1, Bytes{0xEE}), w.Handshake(kPidStall);      // refused
  w.Token(kPidIn, 3, 1), w.Handshake(kPidNak);                                        // no data
  w.Token(kPidOut, 3, 1), w.Data(kPidData1, Bytes{0xB0, 0xB1, 0xB2, 0xB3}), w.Handshake(kPidAck);
  Use(w);
  std::uint8_t address = 0, endpoint = 0;
  ProposeAddressEndpoint(ctx, 1, &address, &endpoint);
  EXPECT_EQ(address, 3);
  EXPECT_EQ(endpoint, 2);
  const BinaryOptions options{3, 1, 3, 2};
  std::uint64_t written = 0;
  const auto bytes = CaptureFile([&](std::FILE* f) {
    FileWriter out(f, 4096);
    EXPECT_TRUE(WriteBinaryPayloads(ctx, out, WholeLog(ctx.view), options, &written));
  });
  EXPECT_EQ(bytes, (Bytes{0xA3, 0xB0, 0xB1}));
  EXPECT_EQ(written, 3u);
}

TEST_F(ExportTest, BinaryCancelStopsAtTheRowsDone) {
  CaptureWriter w;
  for (std::uint8_t i = 0; i < 4; ++i) w.Token(kPidIn, 1, 1), w.Data(kPidData0, Bytes{i}), w.Handshake(kPidAck);
  Use(w);
  ScriptedProgress progress(2);
  ctx.progress = &progress;
  ctx.clock = SteppingClock();
  bool cancelled = false;
  std::uint64_t written = 0;
  const auto bytes = CaptureFile([&](std::FILE* f) {
    FileWriter out(f, 4096);
    EXPECT_TRUE(WriteBinaryPayloads(ctx, out, WholeLog(ctx.view), BinaryOptions{1, 1, 0, 0}, &written, &cancelled));
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(bytes, (Bytes{0, 1}));
}

}  // namespace
}  // namespace export_test
