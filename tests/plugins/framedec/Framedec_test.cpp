// The video-frame analyser over generated payload transfers: which transaction starts a frame,
// and the frame's bytes (first header included, later headers left out).
#include "plugins/framedec/Framedec.h"

#include <gtest/gtest.h>

#include "tests/plugins/shared/AnalyserTestSupport.h"
#include "tests/plugins/shared/DescribedAnalysis.h"

namespace {

using namespace analysertest;
using namespace capturegen;
using Bytes = std::vector<std::uint8_t>;
using Layout = std::vector<std::vector<analysertest::Run>>;

constexpr std::uint8_t kDevice = 7, kIn = 0x81;

// A transfer with a 2-byte header (end of header, frame id, end of frame) and n payload bytes.
Bytes Transfer(int fid, bool eof, std::size_t n, std::uint8_t first = 0x40) {
  Bytes b = {2, static_cast<std::uint8_t>(0x80 | fid | (eof ? 2 : 0))};
  const Bytes p = Counting(n, first);
  b.insert(b.end(), p.begin(), p.end());
  return b;
}

void In(CaptureWriter& w, const Bytes& payload) {
  w.Token(kPidIn, kDevice, kIn & 0x0F);
  w.Data(kPidData0, payload);
  w.Handshake(kPidAck);
}

class Framedec : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(framedec::CreateVideoStream(Service().Get(), nullptr, nullptr, &analyser_)); }
  Outcome Run(const CaptureWriter& w, std::uint32_t index) {
    capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
    return Analyse(analyser_.Get(), *capture_, index, kDevice, kIn, nullptr, true);
  }
  ComPtr<ICmdStructAnalyzer> analyser_;
  std::unique_ptr<CapturedTransactions> capture_;
};

TEST_F(Framedec, FramesOfAlternatingFrameId) {
  // 0: FID 0 (end of the previous frame), 1-3: FID 1 frame with EOF on 3, 4-5: FID 0 frame.
  CaptureWriter w;
  In(w, Transfer(0, true, 4));
  In(w, Transfer(1, false, 10, 0x10));
  In(w, Transfer(1, false, 10, 0x20));
  In(w, Transfer(1, true, 3, 0x30));
  In(w, Transfer(0, false, 6, 0x50));
  In(w, Transfer(0, false, 6, 0x60));
  struct Case {
    std::uint32_t index;
    bool accepted;
    Layout layout;
  };
  const Case cases[] = {
      {0, false, {}},  // the endpoint's first IN has no previous transaction
      {1, true, {{{1, 0, 12}, {2, 2, 10}, {3, 2, 3}}}},
      {2, false, {}},  // continues a frame
      {3, false, {}},
      {4, true, {{{4, 0, 8}, {5, 2, 6}}}},  // ends with the capture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const Outcome o = Run(w, c.index);
    EXPECT_EQ(o.accepted, c.accepted);
    Layout l;
    for (const Chunk& ch : o.chunks) l.push_back(ch.runs);
    EXPECT_EQ(l, c.layout);
  }
  const Outcome o = Run(w, 1);
  Bytes expected = Transfer(1, false, 10, 0x10);
  for (const Bytes& later : {Counting(10, 0x20), Counting(3, 0x30)}) expected.insert(expected.end(), later.begin(), later.end());
  ASSERT_EQ(o.chunks.size(), 1u);
  EXPECT_EQ(o.chunks[0].bytes, expected);
}

TEST_F(Framedec, EndOfFrameInTheSecondTransactionEndsIt) {
  CaptureWriter w;
  In(w, Transfer(1, true, 1));
  In(w, Transfer(0, false, 4));
  In(w, Transfer(0, true, 4));
  In(w, Transfer(0, false, 4));  // same FID, but after the end of frame
  const Outcome o = Run(w, 1);
  ASSERT_TRUE(o.accepted);
  ASSERT_EQ(o.chunks.size(), 1u);
  EXPECT_EQ(o.chunks[0].runs, (std::vector<analysertest::Run>{{1, 0, 6}, {2, 2, 4}}));
}

TEST_F(Framedec, PayloadHeaderValidity) {
  struct Case {
    std::uint8_t length, flags;
    bool valid;
  };
  const Case cases[] = {
      {2, 0x80, true},  {6, 0x84, true},  {8, 0x88, true},   {12, 0x8C, true}, {12, 0x84, false},
      {2, 0x00, false}, {6, 0x80, false}, {12, 0x0C, false}, {8, 0x8C, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.length) << "/" << std::hex << int(c.flags));
    CaptureWriter w;
    In(w, Transfer(1, true, 2));
    Bytes second(c.length + 4, 0x77);
    second[0] = c.length;
    second[1] = c.flags;
    In(w, second);
    EXPECT_EQ(Run(w, 1).accepted, c.valid);
    // The same header cut short of its own length is not valid either.
    CaptureWriter cut;
    In(cut, Transfer(1, true, 2));
    In(cut, Bytes(second.begin(), second.begin() + std::min<std::size_t>(c.length - 1, second.size())));
    EXPECT_FALSE(Run(cut, 1).accepted);
  }
}

TEST_F(Framedec, APreviousTransactionWithoutDataStartsNoFrame) {
  CaptureWriter w;
  In(w, Transfer(1, true, 2));
  w.Token(kPidIn, kDevice, kIn & 0x0F);
  w.Data(kPidData0, Bytes{});
  w.Handshake(kPidAck);
  In(w, Transfer(0, false, 4));
  EXPECT_FALSE(Run(w, 2).accepted);
}

TEST_F(Framedec, OnlyInEndpoints) {
  CaptureWriter w;
  In(w, Transfer(1, true, 2));
  In(w, Transfer(0, false, 4));
  capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
  EXPECT_FALSE(Analyse(analyser_.Get(), *capture_, 1, kDevice, 0x01, nullptr, true).accepted);
}

}  // namespace

namespace {

TEST_F(Framedec, TheDescriptionDecodesTheFrame) {
  ASSERT_TRUE(analysertest::LoadShippedDescription());
  const std::uint8_t videoStreaming[3] = {14, 2, 0};
  CaptureWriter w;
  In(w, Transfer(0, true, 4));
  In(w, Transfer(1, false, 10));
  In(w, Transfer(1, true, 3));
  Run(w, 1);
  const auto d = analysertest::Describe(videoStreaming, *capture_, 1, kDevice, kIn, nullptr);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.text, "Video frame, FID 1 (13 payload bytes)");
}

}  // namespace
