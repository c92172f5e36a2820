#include "application/winapp/logview/export/ClipboardRecords.h"

#include "tests/application/winapp/logview/export/ExportFixture.h"

using namespace capturegen;
using namespace logexport;

namespace export_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

RowRangeSet Single(std::uint32_t first, std::uint32_t last) {
  RowRangeSet rows;
  rows.Append(RowRange::Rows(first, last));
  return rows;
}

class ClipboardTest : public ExportTest {
 protected:
  Bytes Payload(const RowRangeSet& rows, bool* cancelled = nullptr) {
    return CaptureFile([&](std::FILE* f) { EXPECT_TRUE(WriteClipboardRecords(ctx, f, rows, cancelled)); });
  }
  // The stream bytes of atoms [first, last].
  Bytes AtomBytes(std::size_t first, std::size_t last) const {
    const auto& a = writer.Atoms();
    return Bytes(writer.Bytes().begin() + static_cast<std::ptrdiff_t>(a[first].offset),
                 writer.Bytes().begin() + static_cast<std::ptrdiff_t>(a[last].offset + a[last].length));
  }
  static Bytes Position(std::uint32_t p) {
    return {0x05, 0xE0, std::uint8_t(p >> 24), std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)};
  }
  static Bytes WithHeader(const Bytes& records) {
    const auto n = static_cast<std::uint32_t>(records.size());
    Bytes out = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
    out.insert(out.end(), records.begin(), records.end());
    return out;
  }
  static Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  CaptureWriter writer;
};

TEST_F(ClipboardTest, RowsCarryTheirStoredRecordsAfterOnePositionRecord) {
  // Each timed packet is three atoms: start time, end time, packet.
  writer.Transaction(kPidIn, 1, 1, 3, kPidData0, kPidAck);   // atoms 0-8
  writer.Transaction(kPidOut, 1, 2, 2, kPidData1, kPidAck);  // atoms 9-17
  Use(writer);
  ASSERT_EQ(capture->RowCount(), 2u);
  // One row: 4 + 6 + its records, extra records before each packet's own.
  EXPECT_EQ(Payload(Single(0, 0)), WithHeader(Join({Position(0), AtomBytes(0, 8)})));
  // Two adjacent rows in one frame position: one position record.
  EXPECT_EQ(Payload(Single(0, 1)), WithHeader(Join({Position(0), AtomBytes(0, 17)})));
  // Copied out of order: each row that does not continue the previous one gets its own.
  RowRangeSet reversed;
  reversed.Append(RowRange::Rows(1, 1));
  reversed.Append(RowRange::Rows(0, 0));
  EXPECT_EQ(Payload(reversed), WithHeader(Join({Position(0), AtomBytes(9, 17), AtomBytes(0, 8)})));
}

TEST_F(ClipboardTest, FoldedRowRepeatsItsFirstTransaction) {
  for (int i = 0; i < 5; ++i) writer.Token(kPidIn, 2, 1), writer.Handshake(kPidNak);
  Use(writer);
  ASSERT_EQ(capture->RowCount(), 1u);
  const Bytes first = AtomBytes(0, 5);
  EXPECT_EQ(Payload(Single(0, 0)), WithHeader(Join({Position(0), first, first, first, first, first})));
}

TEST_F(ClipboardTest, BusEventTakesTheTimeRecordBeforeIt) {
  const std::uint8_t stamp[5] = {1, 2, 3, 0, 0};
  const std::uint8_t reset[2] = {0x10, 0x00};
  writer.Event(0xC0, reset);   // atom 0: alone
  writer.Event(0xD0, stamp);   // atom 1
  writer.Event(0xC0, reset);   // atom 2: with atom 1
  Use(writer);
  ASSERT_EQ(capture->RowCount(), 2u);
  EXPECT_EQ(Payload(Single(0, 1)), WithHeader(Join({Position(0), AtomBytes(0, 2)})));
  EXPECT_EQ(Payload(Single(1, 1)), WithHeader(Join({Position(0), AtomBytes(1, 2)})));
}

TEST_F(ClipboardTest, SofRunRowCarriesEveryAtomOfItsRun) {
  writer.Sof(0x10), writer.Sof(0x11), writer.Sof(0x12);
  writer.Transaction(kPidIn, 1, 1, 1, kPidData0, kPidAck);
  Use(writer);
  ASSERT_EQ(capture->RowCount(), 2u);
  EXPECT_EQ(Payload(Single(0, 0)), WithHeader(Join({Position(0), AtomBytes(0, 8)})));
}

TEST_F(ClipboardTest, CancelLeavesAValidShorterPayload) {
  for (int i = 0; i < 4; ++i) writer.Transaction(kPidIn, 1, static_cast<std::uint8_t>(1 + i), 1, kPidData0, kPidAck);
  Use(writer);
  ScriptedProgress progress(2);
  ctx.progress = &progress;
  ctx.clock = SteppingClock();
  bool cancelled = false;
  const Bytes payload = Payload(Single(0, 3), &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(payload, WithHeader(Join({Position(0), AtomBytes(0, 17)})));
  const std::uint8_t* records = nullptr;
  std::size_t count = 0;
  EXPECT_TRUE(CheckPayload(payload.data(), payload.size(), &records, &count));
}

TEST(FramePositionTracker, ContinuationByRowKind) {
  auto row = [](std::uint8_t kind, std::uint32_t position, std::uint32_t sofs = 0, bool hs = false) {
    UsbDB::ViewRowRecord r{};
    r.kind = kind;
    r.busTime = position;
    r.sofCount = sofs;
    if (kind == UsbDB::kViewRowSof) r.SetSofFields(0, hs ? 1 : 0, 0);
    return r;
  };
  struct Step {
    UsbDB::ViewRowRecord row;
    bool continues;
  };
  const std::vector<Step> steps = {
      {row(2, 100, 3), false},        // first row: never; B = 124, A = 116
      {row(2, 124, 2), true},         // SOF run right after a SOF run: B
      {row(1, 132), true},            // A = 140 - 8
      {row(1, 132), true},            // same frame position
      {row(1, 133), false},
      {row(2, 141, 4, true), true},   // B = A + step (8)
      {row(1, 144), true},            // HS: A = B - 1 = 145 - 1
      {row(3, 150), false},
      {row(3, 150), true},
  };
  FramePositionTracker tracker;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(tracker.Continues(steps[i].row), steps[i].continues) << "step " << i;
    tracker.Advance(steps[i].row);
  }
}

TEST(PastePayload, MalformedPayloadsAreRefusedWhole) {
  const Bytes good = {0x0C, 0, 0, 0, 0x05, 0xE0, 0, 0, 0, 1, 0x83, 0x69, 0x01, 0x10, 0x81, 0xD2};
  const std::uint8_t* records = nullptr;
  std::size_t count = 0;
  ASSERT_TRUE(CheckPayload(good.data(), good.size(), &records, &count));
  EXPECT_EQ(count, 12u);
  Bytes cut = good;
  cut.pop_back();
  cut[0] = 11;  // total fits, the last record is cut short
  Bytes longer = good;
  longer[0] = 13;  // total past the end
  Bytes empty = {0x01, 0, 0, 0, 0x80};  // a record without payload
  Bytes twoByteHeader = {0x01, 0, 0, 0, 0xF0};  // the header's second byte is missing
  for (const Bytes& b : {cut, longer, empty, twoByteHeader, Bytes{0, 0, 0}})
    EXPECT_FALSE(CheckPayload(b.data(), b.size(), &records, &count));
  const Bytes nothing = {0, 0, 0, 0};
  EXPECT_TRUE(CheckPayload(nothing.data(), nothing.size(), &records, &count));
  EXPECT_EQ(count, 0u);
}

TEST(PastePayload, ChunksEndOnRecordBoundaries) {
  // Records of 4097 bytes (the longest form) and one short record: 2 x 524288 + 1 bytes.
  CaptureWriter w;
  const Bytes big(4095, 0x5A);
  while (w.Bytes().size() + 4097 <= 2 * kPasteChunk + 1 - 10) w.Atom(true, big);
  while (w.Bytes().size() < 2 * kPasteChunk + 1) w.Atom(false, Bytes{0xC1});
  const Bytes& all = w.Bytes();
  ASSERT_EQ(all.size(), 2 * kPasteChunk + 1);
  ASSERT_TRUE(CheckRecords(all.data(), all.size()));
  std::vector<std::size_t> chunks;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t n = NextPasteChunk(all.data() + at, all.size() - at);
    ASSERT_GT(n, 0u);
    EXPECT_LE(n, kPasteChunk);
    EXPECT_TRUE(CheckRecords(all.data() + at, n));  // no record is cut
    chunks.push_back(n);
    at += n;
  }
  EXPECT_EQ(chunks.size(), 3u);
  EXPECT_LT(chunks[0], kPasteChunk);  // a record straddles the 512 KiB boundary
}

}  // namespace
}  // namespace export_test
