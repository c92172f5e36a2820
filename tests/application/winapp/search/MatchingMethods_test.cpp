/*
 * Checks the search matching methods for data bytes, transactions, frame numbers and idle time
 * against small generated USB captures. Tx and Sof calls fill a CaptureWriter, Opened appends a
 * closing SOF and opens the bytes, and AllHits runs a method over the rows and returns the hits to
 * compare. Expected row numbers rest on one layout: a transaction takes one row, and an unbroken
 * run of SOFs shares one row. Adding or moving a packet in a capture therefore shifts the later
 * row numbers a test expects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/win/report.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace search_test {
namespace {

using namespace search;
using capturegen::CaptureWriter;
namespace pid = capturegen;

// Used where the endpoint filter is not under test, so that no row drops out because of its
// address or endpoint.
AddrEndpBitmap All() {
  AddrEndpBitmap b{};
  b.SelectAll();
  return b;
}

// A transaction with a payload (empty: none) and a handshake (0: none).
void Tx(CaptureWriter& w, BYTE token, BYTE address, BYTE endpoint, std::vector<BYTE> payload, BYTE dataPid,
        BYTE handshake) {
  w.Token(token, address, endpoint);
  // dataPid, not the payload size, decides whether a data packet is written. With 0 the payload is
  // ignored; a nonzero PID with an empty payload still calls Data.
  if (dataPid) w.Data(dataPid, payload);
  if (handshake) w.Handshake(handshake);
}

struct Span {
  ULONG row;
  WORD first, count;
  // EXPECT_EQ on two vectors of spans needs this comparison.
  bool operator==(const Span&) const = default;
};

// Walks the indexes from 0 until GetDataSpan returns false. The packet number is dropped, so tests
// compare only the row and the byte range within it.
std::vector<Span> Spans(IHilightItems* set) {
  std::vector<Span> spans;
  ULONG row = 0, packet = 0;
  WORD first = 0, count = 0;
  for (ULONG i = 0; set->GetDataSpan(i, &row, &packet, &first, &count); ++i) spans.push_back({row, first, count});
  return spans;
}

// An empty mask list becomes 0xFF for each value, so all bits must agree unless a test passes its
// own masks. Given masks must be as long as values, because only the length of values is passed
// on.
ComPtr<IUsbMatchingMethod> DataMethod(std::vector<BYTE> values, std::vector<BYTE> masks = {}, bool anchored = false) {
  if (masks.empty()) masks.assign(values.size(), 0xFF);
  ComPtr<IUsbMatchingMethod> m;
  EXPECT_TRUE(CreateDataByteMatchingMethod2(anchored ? kDataMatchAnchored : 0, static_cast<ULONG>(values.size()),
                                            values.data(), masks.data(), All(), &m));
  return m;
}

// Works on a copy, so the caller's writer never gains the closing SOF. That SOF adds a row of its
// own after a final transaction: six rows written become the seven the first test expects.
struct Opened {
  TestCapture capture;
  explicit Opened(const CaptureWriter& w) {
    CaptureWriter copy = w;
    copy.Sof(1);  // the last transaction is complete, so every row is composed at once
    // EXPECT is used because the ASSERT macros return from the function and cannot appear in a
    // constructor.
    EXPECT_TRUE(capture.Open(copy.Bytes())) << capture.error();
  }
};

TEST(DataMatching, PatternContinuesIntoTheNextPacketOfTheEndpoint) {
  CaptureWriter w;
  Tx(w, pid::kPidOut, 1, 2, {0x11, 0x22, 0x33, 0xAA}, pid::kPidData0, pid::kPidAck);  // row 0: starts at offset 3
  w.Sof(100);                                                                        // row 1
  Tx(w, pid::kPidOut, 1, 2, {0xBB, 0x00}, pid::kPidData1, pid::kPidNak);             // row 2: NAKed retry
  Tx(w, pid::kPidIn, 1, 2, {0xBB, 0xCC}, pid::kPidData0, pid::kPidAck);              // row 3: the other direction
  Tx(w, pid::kPidOut, 1, 3, {0xBB, 0xCC, 0xDD}, pid::kPidData0, pid::kPidAck);       // row 4: another endpoint
  Tx(w, pid::kPidOut, 1, 2, {0xBB, 0xCC, 0xDD, 0xEE}, pid::kPidData1, pid::kPidAck);  // row 5
  Opened o(w);
  ASSERT_EQ(7u, o.capture.Rows());
  // Only 0xAA is in row 0, so the other three bytes must come from row 5. Each row between is a
  // decoy: accepting row 2 would fail on 0x00 where 0xCC is wanted, and accepting row 4 would put
  // the second span in the wrong row.
  auto m = DataMethod({0xAA, 0xBB, 0xCC, 0xDD});
  for (bool backward : {false, true}) {
    auto hits = AllHits(m.Get(), o.capture, true, backward);
    ASSERT_EQ(1u, hits.size()) << backward;
    // A hit is placed where the pattern starts, not where it ends, in both search directions.
    EXPECT_EQ(0u, hits[0].row);
    EXPECT_EQ(3u, hits[0].offset);
    EXPECT_EQ((std::vector<Span>{{0, 3, 1}, {5, 0, 3}}), Spans(hits[0].set.Get()));
    WORD first = 0, count = 0;
    EXPECT_TRUE(hits[0].set->FindDataSpan(5, &first, &count));
    EXPECT_EQ(3u, count);
  }
}

TEST(DataMatching, ContinuationRules) {
  struct Case {
    const char* name;
    BYTE startHandshake;
    BYTE token;
    bool hit;
  } cases[] = {
      {"ACK start continues", pid::kPidAck, pid::kPidOut, true},
      {"NYET start continues", pid::kPidNyet, pid::kPidOut, true},
      {"NAK start never continues", pid::kPidNak, pid::kPidOut, false},
      {"STALL start never continues", pid::kPidStall, pid::kPidOut, false},
      {"no handshake continues", 0, pid::kPidOut, true},
      {"IN continues like OUT", pid::kPidAck, pid::kPidIn, true},
  };
  for (const auto& c : cases) {
    CaptureWriter w;
    // The pattern is split with 0xAA as the last byte here and 0xBB as the first byte of the next
    // packet, so a hit is possible only by continuing. The second handshake stays ACK, which
    // leaves the first one to decide.
    Tx(w, c.token, 5, 1, {0x01, 0xAA}, pid::kPidData0, c.startHandshake);
    Tx(w, c.token, 5, 1, {0xBB}, pid::kPidData1, pid::kPidAck);
    Opened o(w);
    auto hits = AllHits(DataMethod({0xAA, 0xBB}).Get(), o.capture, true, false);
    EXPECT_EQ(c.hit ? 1u : 0u, hits.size()) << c.name;
  }
}

TEST(DataMatching, AnchoredPatternsOnlyStartAtTheFirstByte) {
  CaptureWriter w;
  Tx(w, pid::kPidOut, 1, 1, {0x11, 0x22, 0x33}, pid::kPidData0, pid::kPidAck);
  Tx(w, pid::kPidOut, 1, 1, {0x22, 0x33, 0x22, 0x33}, pid::kPidData1, pid::kPidAck);
  Opened o(w);
  for (bool backward : {false, true}) {
    auto anchored = AllHits(DataMethod({0x22, 0x33}, {}, true).Get(), o.capture, true, backward);
    ASSERT_EQ(1u, anchored.size());
    EXPECT_EQ(1u, anchored[0].row);
    EXPECT_EQ(0u, anchored[0].offset);
    // Unanchored, the pattern is found at row 0 offset 1 and at row 1 offsets 0 and 2. Anchoring
    // leaves only row 1 offset 0.
    EXPECT_EQ(3u, AllHits(DataMethod({0x22, 0x33}).Get(), o.capture, true, backward).size());
  }
  // Masks: only the bits under the mask count.
  auto masked = AllHits(DataMethod({0x20, 0x03}, {0xF0, 0x0F}).Get(), o.capture, true, false);
  // 0x22 & 0xF0 is 0x20 and 0x33 & 0x0F is 0x03, so the masked pattern hits the same three places
  // as the exact one.
  EXPECT_EQ(3u, masked.size());
}

TEST(DataMatching, EndpointSetAndTemplateShapesRestrictTheRows) {
  CaptureWriter w;
  Tx(w, pid::kPidOut, 1, 1, {0x42}, pid::kPidData0, pid::kPidAck);
  Tx(w, pid::kPidIn, 1, 1, {0x42}, pid::kPidData0, pid::kPidAck);
  Tx(w, pid::kPidOut, 2, 1, {0x42}, pid::kPidData1, pid::kPidNak);
  Opened o(w);
  AddrEndpBitmap inOnly{};
  // Entries are indexed by device address and each bit stands for an endpoint: 0x0002 is endpoint
  // 1. The out mask stays zero, which drops rows 0 and 2 although they hold the same byte.
  inOnly.entries[1].in = 0x0002;
  const BYTE v = 0x42, m = 0xFF;
  ComPtr<IUsbMatchingMethod> method;
  ASSERT_TRUE(CreateDataByteMatchingMethod2(0, 1, &v, &m, inOnly, &method));
  auto hits = AllHits(method.Get(), o.capture, true, false);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(1u, hits[0].row);

  // The literal's implicit terminator follows the written one, so the list of two strings ends in
  // an empty string. Keep the trailing \0 when adding shapes.
  const char shapes[] = "ODA\0ODN\0";
  ASSERT_TRUE(CreateDataByteMatchingMethod3(false, 1, &v, &m, All(), shapes, &method));
  hits = AllHits(method.Get(), o.capture, true, false);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ(0u, hits[0].row);
  // A NAKed packet can still match by itself; the NAK only stops a pattern from continuing.
  EXPECT_EQ(2u, hits[1].row);
  ComPtr<IUsbDataMatchingMethod> data;
  EXPECT_EQ(S_OK, method->QueryInterface(IUsbDataMatchingMethod::iid, data.PutVoid()));
}

TEST(DataMatching, AnEmptyPatternIsReportedOnceAndNeverMatches) {
  CaptureWriter w;
  Tx(w, pid::kPidOut, 1, 1, {1, 2, 3}, pid::kPidData0, pid::kPidAck);
  Tx(w, pid::kPidOut, 1, 1, {4, 5}, pid::kPidData1, pid::kPidAck);
  Opened o(w);
  std::vector<std::string> reports;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& t) { reports.push_back(t); });
  ComPtr<IUsbMatchingMethod> m;
  ASSERT_TRUE(CreateDataByteMatchingMethod2(0, 0, nullptr, nullptr, All(), &m));
  EXPECT_TRUE(AllHits(m.Get(), o.capture, true, false).empty());
  pelmor::win::SetReporter(previous);
  // Reports are collected from before creation until after the search. With two data rows to
  // visit, a report made per row would give more than one.
  EXPECT_EQ(1u, reports.size());
}

TEST(TransactionMatching, CriteriaAndHighlights) {
  CaptureWriter w;
  Tx(w, pid::kPidIn, 3, 1, {}, 0, pid::kPidNak);            // row 0
  Tx(w, pid::kPidIn, 3, 1, {1, 2}, pid::kPidData0, pid::kPidAck);  // row 1
  Tx(w, pid::kPidOut, 3, 2, {1}, pid::kPidData0, pid::kPidAck);    // row 2
  Opened o(w);
  ComPtr<IUsbMatchingMethod> m;
  // None of token, data and handshake: every transaction row is a hit with an empty set.
  ASSERT_TRUE(CreateTransactionMatchingMethod(false, 0, false, false, 0, All(), &m));
  auto hits = AllHits(m.Get(), o.capture, false, false);
  ASSERT_EQ(3u, hits.size());
  ULONG low = 0, high = 0;
  hits[0].set->GetRowRange(&low, &high);
  // With no packets in the set the range comes back inverted, low above high, so a loop from low
  // to high does nothing.
  EXPECT_EQ(0xFFFFFFFFu, low);
  EXPECT_EQ(0u, high);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(E_NOINTERFACE, m->QueryInterface(IID_IUnknown, unknown.PutVoid()));

  // Asks for IN with data and ACK. Row 0 has no data and a NAK, and row 2 is an OUT, which leaves
  // row 1.
  ASSERT_TRUE(CreateTransactionMatchingMethod(true, pid::kPidIn, true, true, pid::kPidAck, All(), &m));
  hits = AllHits(m.Get(), o.capture, false, true);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(1u, hits[0].row);
  // The view row's first field leads to the transaction record, from which the packet indexes are
  // worked out.
  UsbDB::ViewRowRecord r{};
  ASSERT_EQ(S_OK, ReadViewRow(o.capture.View(), 1, &r));
  UsbDB::TransactionRecord t{};
  ASSERT_EQ(S_OK, ReadTransaction(o.capture.Db(), r.first, &t));
  EXPECT_TRUE(hits[0].set->HasPacket(GetTransactionPacketIndex(t, UsbDB::TRF_TOKEN)));
  EXPECT_TRUE(hits[0].set->HasPacket(GetTransactionPacketIndex(t, UsbDB::TRF_HANDSHAKE)));
  // Data was required for the hit, yet only the token and handshake packets are highlighted.
  EXPECT_FALSE(hits[0].set->HasPacket(GetTransactionPacketIndex(t, UsbDB::TRF_DATA)));

  AddrEndpBitmap outOnly{};
  outOnly.entries[3].out = 0xFFFF;
  ASSERT_TRUE(CreateTransactionMatchingMethod(false, 0, false, false, 0, outOnly, &m));
  hits = AllHits(m.Get(), o.capture, false, false);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(2u, hits[0].row);
}

TEST(FrameAndIdleMatching, FrameNumbersInAWrappingRunAndIdleTimes) {
  CaptureWriter w;
  Tx(w, pid::kPidIn, 1, 1, {}, 0, pid::kPidNak);  // row 0
  // The mask keeps the 11 bits of a frame number, so the run goes 2040..2047 and then 0..11. That
  // makes 20 frames in one row whose last number is below its first.
  for (int i = 0; i < 20; ++i) w.Sof(static_cast<std::uint16_t>((2040 + i) & 0x7FF));  // row 1: 2040..11
  Tx(w, pid::kPidIn, 1, 1, {1}, pid::kPidData0, pid::kPidAck);  // row 2, after the run
  w.Sof(12);
  w.Sof(13);  // row 3: two frames
  Tx(w, pid::kPidIn, 1, 2, {1}, pid::kPidData0, pid::kPidAck);  // row 4
  Opened o(w);
  ASSERT_GE(o.capture.Rows(), 5u);
  UsbDB::ViewRowRecord run{};
  ASSERT_EQ(S_OK, ReadViewRow(o.capture.View(), 1, &run));
  ASSERT_EQ(UsbDB::kViewRowSof, run.kind);
  ASSERT_EQ(20u, run.sofCount);
  struct Case {
    WORD frame;
    std::vector<ULONG> rows;
  } cases[] = {{2047, {1}}, {0, {1}}, {11, {1}}, {12, {3}}, {2039, {}}, {2040, {1}}};
  // The cases take both ends of the run, both sides of the wrap and the neighbours just outside.
  // None asks for frame 1, which the closing SOF from Opened also carries.
  for (const auto& c : cases) {
    ComPtr<IUsbMatchingMethod> m;
    ASSERT_TRUE(CreateFrameNoMatchingMethod(c.frame, &m));
    std::vector<ULONG> rows;
    for (const Hit& h : AllHits(m.Get(), o.capture, false, false)) rows.push_back(h.row);
    EXPECT_EQ(c.rows, rows) << c.frame;
  }
  RecordingStatusBar status;
  ComPtr<IUsbMatchingMethod> m;
  ASSERT_TRUE(CreateFrameNoMatchingMethod(5, &m));
  // RunLoop is called directly here to pass in a status bar, so the method must be given the
  // database and view first. Frame 5 lies past the wrap, and the text must report the searched
  // number.
  m->Setup(o.capture.Db(), o.capture.View());
  auto cursor = MakeCursor(o.capture, 0, false, false);
  Hit h;
  ASSERT_EQ(S_OK, RunLoop(m.Get(), cursor.Get(), &status, &h));
  EXPECT_EQ((std::vector<std::pair<UINT, long>>{{kStatusFrameNumberFound, 5}}), status.texts);

  // Idle: an SOF run of two full-speed frames is 16 microframes; row 0 and the rows right after
  // an SOF run never hit, whatever the threshold.
  struct IdleCase {
    ULONG threshold;
    std::vector<ULONG> rows;
  } idle[] = {{16, {1, 3}}, {17, {1}}, {160, {1}}, {161, {}}};
  // The threshold is inclusive: row 3 lasts 2 * 8 = 16 microframes and hits at 16 but not 17, and
  // row 1 lasts 20 * 8 = 160 and hits at 160 but not 161.
  for (const auto& c : idle) {
    ASSERT_TRUE(CreateLongIdleMatchingMethod(c.threshold, &m));
    std::vector<ULONG> rows;
    for (const Hit& h2 : AllHits(m.Get(), o.capture, false, false)) rows.push_back(h2.row);
    EXPECT_EQ(c.rows, rows) << c.threshold;
  }
  // A zero threshold would let any measured idle time through, so only the rows that must stay out
  // are checked.
  ASSERT_TRUE(CreateLongIdleMatchingMethod(0, &m));
  for (const Hit& h2 : AllHits(m.Get(), o.capture, false, false)) {
    EXPECT_NE(0u, h2.row);
    EXPECT_NE(2u, h2.row);
    EXPECT_NE(4u, h2.row);
  }
}

}  // namespace
}  // namespace search_test
