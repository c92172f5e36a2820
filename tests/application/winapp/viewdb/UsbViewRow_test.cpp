/*
 * Checks the byte code that packs a block of view rows, by encoding hand-built and random rows,
 * comparing the bytes where they are known, and decoding them again. The row builders feed Encode
 * and Decode, which run the code over an in-memory stream. The code of a row is relative to
 * running state (item number, last transaction, expected SOF, bus time) whose starting values sit
 * in the block header, so the header an encode filled must go with its bytes into the decode.
 * Heights are not carried by the code, and row indexes come from the block key.
 */
#include "application/winapp/viewdb/UsbViewRow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/win/report.h"
#include "tests/support/testutil.h"

namespace UsbDB {
namespace {
using Bytes = std::vector<BYTE>;
using testutil::VectorStream;

ViewRowRecord Tx(std::uint32_t item, std::uint32_t first, std::uint32_t count = 1, std::uint32_t bus = 0,
                 bool expanded = false) {
  // Zeroed first because ExpectSameRows compares whole records bytewise, including fields not set
  // here.
  ViewRowRecord r{};
  r.itemNumber = item;
  r.kind = kViewRowTransaction;
  r.first = first;
  r.count = count;
  r.busTime = bus;
  r.expanded = expanded;
  return r;
}

ViewRowRecord Sof(std::uint32_t item, std::uint16_t frame, std::uint32_t count, std::uint32_t bus, bool hs = false,
                  std::uint8_t mf = 0, bool crc = false) {
  ViewRowRecord r{};
  r.itemNumber = item;
  r.kind = kViewRowSof;
  r.SetSofFields(frame, hs, crc);
  r.microframe = mf;
  r.sofCount = count;
  // The span of the run in bus time: one unit per SOF at high speed, eight at full speed, so 5
  // full-speed SOFs give 40. The decoder must rebuild this value from the count alone.
  r.first = hs ? count : 8 * count;
  r.busTime = bus;
  return r;
}

ViewRowRecord Ev(std::uint32_t item, std::uint32_t event, std::uint32_t bus = 0) {
  ViewRowRecord r{};
  r.itemNumber = item;
  r.kind = kViewRowEvent;
  r.first = event;
  r.busTime = bus;
  return r;
}

// Pass header to keep the block's starting state for a later Decode, and into to look at the
// separate writes. That stream must start empty, since its whole size is compared with the
// reported count.
Bytes Encode(const std::vector<ViewRowRecord>& rows, BYTE* header = nullptr, std::size_t buffer = kViewEncodeBufferSize,
             VectorStream* into = nullptr) {
  VectorStream local;
  VectorStream& s = into ? *into : local;
  BYTE h[kViewBlockHeaderSize] = {};
  ULONG written = 0;
  EXPECT_EQ(S_OK, EncodeViewRows(rows.data(), static_cast<ULONG>(rows.size()), header ? header : h, &s, &written,
                                 buffer));
  EXPECT_EQ(s.bytes.size(), written);
  return s.bytes;
}

// Decoded rows come back with their row index set and no heights.
std::vector<ViewRowRecord> Expected(std::vector<ViewRowRecord> rows, ULONG key) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // With 4096 rows in a block, the first row of block 3 gets index 12288.
    rows[i].rowIndex = static_cast<std::uint32_t>(key * kViewRowsPerBlock + i);
    rows[i].heightKnown = 0;
    rows[i].height = rows[i].shownHeight = 0;
  }
  return rows;
}

HRESULT Decode(const Bytes& code, const BYTE* header, ULONG key, std::vector<ViewRowRecord>* rows,
               std::size_t buffer = kViewDecodeBufferSize) {
  VectorStream s;
  s.bytes = code;
  s.bytes.push_back(0xEE);  // the next record's bytes must not be read
  // The decoder gets room for a full block, whatever the code holds; the rows are cut to the
  // reported number afterwards.
  rows->assign(kViewRowsPerBlock, ViewRowRecord{});
  ULONG n = 0;
  const HRESULT hr = DecodeViewRows(&s, static_cast<ULONG>(code.size()), header, key, rows->data(), &n, buffer);
  rows->resize(n);
  EXPECT_LE(s.pos, code.size());
  return hr;
}

// The fatal assertions only leave this helper, so a calling test goes on after a mismatch.
void ExpectSameRows(const std::vector<ViewRowRecord>& want, const std::vector<ViewRowRecord>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(0, std::memcmp(&want[i], &got[i], sizeof(ViewRowRecord))) << "row " << i;
}

TEST(ViewRowCode, ConsecutiveTransactionRowsAreOneByteEach) {
  std::vector<ViewRowRecord> rows;
  for (std::uint32_t i = 0; i < kViewRowsPerBlock; ++i) rows.push_back(Tx(i, i, 1, 77));
  BYTE header[kViewBlockHeaderSize] = {};
  const Bytes code = Encode(rows, header);
  Bytes want(kViewRowsPerBlock, 0x01);
  // The header's transaction base is the first row's own transaction, so its delta is 0; the later
  // rows each step by 1.
  want[0] = 0x00;
  EXPECT_EQ(want, code);
  ViewBlockHeader h;
  std::memcpy(&h, header, sizeof h);
  EXPECT_EQ(4096u, h.rowCount);
  EXPECT_EQ(0u, h.firstItem);
  EXPECT_EQ(4095u, h.lastItem);
  EXPECT_EQ(0u, h.transactionBase);
  EXPECT_EQ(77u, h.firstBusTime);
  // Without any SOF in the block, both SOF times start at the bus time of the first row.
  EXPECT_EQ(77u, h.nextSofTime);
  EXPECT_EQ(77u, h.lastSofTime);

  std::vector<ViewRowRecord> back;
  ASSERT_EQ(S_OK, Decode(code, header, 3, &back));
  ExpectSameRows(Expected(rows, 3), back);
}

struct CodeCase {
  const char* name;
  std::vector<ViewRowRecord> rows;
  Bytes code;
};

// Pins the exact bytes on both sides of each length limit. A transaction's delta counts from the
// last transaction of the row before: after 20 transactions from 5 on, that is 24, so 25 is coded
// as 0x01. Deltas up to 15 fit the first byte, up to 0xEFF take two bytes, and larger or backward
// ones take 0x1F and four bytes, high byte first. Bit 0x40 marks an expanded row.
TEST(ViewRowCode, StatedEncodings) {
  // A continuing SOF run holds up to 15 SOFs in its low digit, and an extension adds the rest: 16
  // is 0x2F, then 0x80 0x01. 0x20 starts the full form of one SOF, with the frame in the low 11
  // bits, then high speed, three microframe bits and the CRC flag: frame 10, microframe 4 at high
  // speed is 0x480A. Item gaps are stored less one, so one skipped item is 0xC0 0x00. Time steps
  // up to 30 are added to 0xE0; others take 0xFF and four bytes.
  const std::vector<CodeCase> cases = {
      {"count 20", {Tx(0, 5, 20)}, {0x00, 0x80, 0x14}},
      {"count 0x3EFF", {Tx(0, 5, 0x3EFF)}, {0x00, 0xBE, 0xFF}},
      {"count 0x3F00", {Tx(0, 5, 0x3F00)}, {0x00, 0xBF, 0x00, 0x00, 0x3F, 0x00}},
      {"after a folded row", {Tx(0, 5, 20), Tx(1, 25)}, {0x00, 0x80, 0x14, 0x01}},
      {"expanded delta 3", {Tx(0, 10), Tx(1, 13, 1, 0, true)}, {0x00, 0x43}},
      {"delta 16", {Tx(0, 10), Tx(1, 26)}, {0x00, 0x10, 0x10}},
      {"delta 0xEFF", {Tx(0, 0), Tx(1, 0xEFF)}, {0x00, 0x1E, 0xFF}},
      {"delta 0xF00", {Tx(0, 0), Tx(1, 0xF00)}, {0x00, 0x1F, 0x00, 0x00, 0x0F, 0x00}},
      {"backwards delta", {Tx(0, 10), Tx(1, 9)}, {0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"first SOF run continues itself", {Sof(0, 100, 5, 0)}, {0x25}},
      {"15 SOFs", {Sof(0, 100, 15, 0)}, {0x2F}},
      {"16 SOFs", {Sof(0, 100, 16, 0)}, {0x2F, 0x80, 0x01}},
      {"0x3F0F SOFs", {Sof(0, 100, 0x3F0F, 0)}, {0x2F, 0xBF, 0x00, 0x00, 0x3F, 0x00}},
      {"CRC run is full form", {Sof(0, 0x123, 1, 0, false, 0, true)}, {0x20, 0x81, 0x23}},
      {"CRC run of 3", {Sof(0, 0x123, 3, 0, false, 0, true)}, {0x20, 0x81, 0x23, 0x80, 0x02}},
      {"full-speed runs continue", {Sof(0, 100, 5, 0), Sof(1, 105, 2, 40)}, {0x25, 0x22}},
      {"full-speed gap breaks", {Sof(0, 100, 5, 0), Sof(1, 106, 1, 48)}, {0x25, 0xE8, 0x20, 0x00, 106}},
      {"high-speed wrap continues",
       {Sof(0, 2047, 1, 0, true, 7), Sof(1, 0, 1, 1, true, 0)},
       {0x21, 0x21}},
      {"high-speed microframe breaks",
       {Sof(0, 10, 1, 0, true, 2), Sof(1, 10, 1, 1, true, 4)},
       {0x21, 0x20, 0x48, 0x0A}},
      {"event row", {Ev(0, 0x01020304)}, {0x30, 0x01, 0x02, 0x03, 0x04}},
      {"gap of one item", {Tx(0, 0), Tx(2, 1)}, {0x00, 0xC0, 0x00, 0x01}},
      {"gap 0x1EFF", {Tx(0, 0), Tx(0x1F01, 1)}, {0x00, 0xDE, 0xFF, 0x01}},
      {"gap of 7937 items", {Tx(0, 0), Tx(7938, 1)}, {0x00, 0xDF, 0x00, 0x00, 0x1F, 0x00, 0x01}},
      {"time +30", {Tx(0, 0, 1, 100), Tx(1, 1, 1, 130)}, {0x00, 0xFE, 0x01}},
      {"time +31", {Tx(0, 0, 1, 100), Tx(1, 1, 1, 131)}, {0x00, 0xFF, 0x00, 0x00, 0x00, 0x1F, 0x01}},
      {"time back", {Tx(0, 0, 1, 100), Tx(1, 1, 1, 99)}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      // After a full-speed run of 5 starting at 0 the last SOF is at 32 and the next at 40.
      {"transaction after SOF run", {Sof(0, 1, 5, 0), Tx(1, 7, 1, 32)}, {0x25, 0x00}},
      {"SOF run after SOF run", {Sof(0, 1, 5, 0), Sof(1, 6, 1, 40)}, {0x25, 0x21}},
      {"event after SOF run", {Sof(0, 1, 1, 0), Ev(1, 9, 0)}, {0x21, 0x30, 0, 0, 0, 9}},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE header[kViewBlockHeaderSize] = {};
    EXPECT_EQ(c.code, Encode(c.rows, header));
    std::vector<ViewRowRecord> back;
    ASSERT_EQ(S_OK, Decode(c.code, header, 0, &back));
    ExpectSameRows(Expected(c.rows, 0), back);
  }
}

// The encoder writes the transaction base and the SOF fields only if the block has such rows, so
// the 0xAB fill shows through in the rest.
TEST(ViewRowCode, HeaderKeepsCallerBytesForKindsTheBlockLacks) {
  BYTE header[kViewBlockHeaderSize];
  std::memset(header, 0xAB, sizeof header);
  Encode({Ev(3, 1, 50)}, header);
  ViewBlockHeader h;
  std::memcpy(&h, header, sizeof h);
  EXPECT_EQ(1u, h.rowCount);
  EXPECT_EQ(3u, h.firstItem);
  EXPECT_EQ(3u, h.lastItem);
  EXPECT_EQ(0xABABABABu, h.transactionBase);
  EXPECT_EQ(0xABABu, h.frame);
  EXPECT_EQ(50u, h.firstBusTime);

  Encode({Sof(0, 0x5A5, 3, 16, true, 6)}, header);
  std::memcpy(&h, header, sizeof h);
  EXPECT_EQ(0x5A5u, h.frame);
  EXPECT_EQ(1u, h.highSpeed);
  EXPECT_EQ(6u, h.microframe);
  // Three high-speed SOFs from time 16 on lie at 16, 17 and 18, so the next is due at 19.
  EXPECT_EQ(19u, h.nextSofTime);
  EXPECT_EQ(18u, h.lastSofTime);
}

// Rows that obey the invariants: increasing item numbers, counts of at least 1, frames below
// 2048, microframes below 8 (0 at full speed), spans that match the SOF counts.
std::vector<ViewRowRecord> RandomRows(std::mt19937& rng, std::size_t n) {
  std::vector<ViewRowRecord> rows;
  std::uint32_t item = rng() % 1000, tx = rng() % 100000, bus = rng();
  auto pick = [&](std::uint32_t m) { return static_cast<std::uint32_t>(rng() % m); };
  for (std::size_t i = 0; i < n; ++i) {
    // Mostly consecutive items, with some short gaps and some beyond the 7936 skipped items the
    // short gap code can hold.
    switch (pick(8)) {
      case 0: item += 1 + pick(3); break;
      case 1: item += 1 + pick(100000); break;
      default: item += 1;
    }
    // Steps of 0 to 39 fall on both sides of the one-byte limit of 30; the fully random ones also
    // go backwards through 32-bit wraparound.
    if (pick(5) == 0) bus += pick(4) == 0 ? rng() : pick(40);
    ViewRowRecord r{};
    const std::uint32_t kind = pick(10);
    if (kind < 6) {
      const std::uint32_t jump = pick(10);
      tx += jump < 6 ? 1 : jump < 8 ? pick(5000) : rng();
      const std::uint32_t c = pick(4) ? 1 : pick(3) ? 1 + pick(30) : 1 + pick(0x20000);
      r = Tx(item, tx, c, bus);
      // Leaves tx at the row's last transaction, from which the next delta is counted.
      tx += c - 1;
    } else if (kind < 9) {
      const bool hs = pick(2);
      const std::uint32_t c = pick(3) ? 1 + pick(15) : 1 + pick(0x10000);
      r = Sof(item, static_cast<std::uint16_t>(pick(2048)), c, bus, hs, hs ? static_cast<std::uint8_t>(pick(8)) : 0,
              pick(10) == 0);
      // Mostly runs that continue the previous one.
      if (!rows.empty() && rows.back().kind == kViewRowSof && pick(3)) {
        const ViewRowRecord& p = rows.back();
        const bool phs = p.HighSpeed();
        r = Sof(item, 0, c, 0, phs, 0, false);
        if (phs) {
          // Frame and microframe form one 14-bit position, so the run after frame 2047, microframe
          // 7 wraps to frame 0, microframe 0: 7 + 16376 + 1 is 16384, which masks to 0.
          const std::uint32_t v = (p.microframe + 8u * p.Frame() + p.sofCount) & 0x3FFF;
          r.SetSofFields(static_cast<std::uint16_t>(v >> 3), 1, 0);
          r.microframe = v & 7;
          r.busTime = p.busTime + p.sofCount;
        } else {
          r.SetSofFields(static_cast<std::uint16_t>((p.Frame() + p.sofCount) & 0x7FF), 0, 0);
          r.busTime = p.busTime + 8 * p.sofCount;
        }
      }
      // This is the start of the run, not its end: a transaction keeping this time after a run of
      // several SOFs lies before the last SOF and needs a backward time step.
      bus = r.busTime;
    } else {
      r = Ev(item, rng(), bus);
    }
    r.expanded = pick(7) == 0;
    // Heights are set so that the round trip shows they are dropped: Expected wants them as zero.
    r.heightKnown = 1;
    r.height = 9;
    r.shownHeight = 9;
    rows.push_back(r);
  }
  return rows;
}

TEST(ViewRowCode, RandomRowsRoundTripWhateverTheBufferBoundaries) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 1 + rng() % kViewRowsPerBlock;
    const auto rows = RandomRows(rng, n);
    BYTE header[kViewBlockHeaderSize] = {};
    const Bytes whole = Encode(rows, header);
    // Buffers of 16 to 215 bytes make flushes fall at changing places between row codes; neither
    // the bytes nor the header may depend on that.
    const std::size_t small = 16 + rng() % 200;
    VectorStream pieces;
    BYTE header2[kViewBlockHeaderSize] = {};
    EXPECT_EQ(whole, Encode(rows, header2, small, &pieces)) << "round " << round;
    EXPECT_EQ(0, std::memcmp(header, header2, sizeof header));
    for (ULONG w : pieces.writeSizes) EXPECT_LE(w, small);
    std::vector<ViewRowRecord> back;
    const ULONG key = static_cast<ULONG>(rng() % 50);
    // Decode buffers of 8 to 47 bytes make refills cut through multi-byte codes, which must still
    // be read whole.
    for (std::size_t buffer : {kViewDecodeBufferSize, std::size_t(8) + rng() % 40}) {
      ASSERT_EQ(S_OK, Decode(whole, header, key, &back, buffer)) << "round " << round;
      ExpectSameRows(Expected(rows, key), back);
    }
  }
}

TEST(ViewRowCode, WriteFailuresStopTheBlock) {
  std::vector<ViewRowRecord> rows;
  // The item steps of 3 cost a gap code per row, so the 100-byte buffer fills many times and there
  // would be further writes after the failure.
  for (std::uint32_t i = 0; i < 3000; ++i) rows.push_back(Tx(i * 3, i * 7, 1 + i % 3, i));
  for (bool shortWrite : {false, true}) {
    VectorStream s;
    s.failWriteAfter = 1;
    s.shortWrite = shortWrite;
    BYTE header[kViewBlockHeaderSize] = {};
    ULONG written = 0;
    // A write that reports success but takes too few bytes becomes a write fault, while the
    // stream's own error is passed on unchanged.
    EXPECT_EQ(shortWrite ? STG_E_WRITEFAULT : STG_E_MEDIUMFULL,
              EncodeViewRows(rows.data(), static_cast<ULONG>(rows.size()), header, &s, &written, 100));
    EXPECT_EQ(1u, s.writeSizes.size());  // nothing after the failing write
  }
}

TEST(ViewRowCode, UnknownKindIsAnInternalError) {
  testutil::CapturedReports reports;
  std::vector<ViewRowRecord> rows = {Tx(0, 0)};
  rows[0].kind = 4;
  VectorStream s;
  BYTE header[kViewBlockHeaderSize] = {};
  EXPECT_EQ(E_FAIL, EncodeViewRows(rows.data(), 1, header, &s, nullptr));
  ASSERT_EQ(1u, reports.texts.size());
  EXPECT_NE(std::string::npos, reports.texts[0].find("UsbViewList"));
}

// The header stays all zero here, yet a full block decodes: the number of rows comes from the
// code, not from the header's row count.
TEST(ViewRowCode, CorruptCodesAreRefused) {
  testutil::CapturedReports reports;
  BYTE header[kViewBlockHeaderSize] = {};
  std::vector<ViewRowRecord> back;
  EXPECT_EQ(E_FAIL, Decode({0x80, 0x02}, header, 0, &back));                    // extension of nothing
  EXPECT_EQ(E_FAIL, Decode({0x30, 0, 0, 0, 1, 0x80, 0x02}, header, 0, &back));  // extension of an event
  EXPECT_EQ(2u, reports.texts.size());
  // 0x1F announces four delta bytes, but only one is left.
  EXPECT_EQ(STG_E_INVALIDHEADER, Decode({0x00, 0x1F, 0x00}, header, 0, &back));  // cut code
  // One row more than a block holds must be refused, as it would be written past the caller's
  // array; exactly a full block is accepted.
  EXPECT_EQ(STG_E_INVALIDHEADER, Decode(Bytes(kViewRowsPerBlock + 1, 0x01), header, 0, &back));
  EXPECT_EQ(S_OK, Decode(Bytes(kViewRowsPerBlock, 0x01), header, 0, &back));
  EXPECT_EQ(kViewRowsPerBlock, back.size());

  // A stream that cannot deliver the record's bytes.
  VectorStream s;
  s.bytes = Bytes(100, 0x01);
  s.readLimit = 30;
  back.assign(kViewRowsPerBlock, ViewRowRecord{});
  // Preset to a nonzero value to show that a failed decode sets the row count to 0.
  ULONG n = 99;
  EXPECT_EQ(STG_E_READFAULT, DecodeViewRows(&s, 100, header, 0, back.data(), &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(3u, reports.texts.size());
}

}  // namespace
}  // namespace UsbDB
