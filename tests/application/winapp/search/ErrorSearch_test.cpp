/*
 * Runs the error search over small USB captures built in memory and compares the rows it flags and
 * the status texts it shows. A capture is written packet by packet, opened as a database and view,
 * and joined to a fake device, scanner and search host that stand for the description of the
 * device and for the user. Device speed and endpoint types choose the checker for an endpoint, so
 * a test sets them before it starts a run. Further tests call the checkers, the checker table and
 * the speed estimate directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/winapp/render/SpeedEstimate.h"
#include "application/winapp/search/DataToggleCheck.h"
#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/search/TransactionShape.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace search_test {
namespace {

using namespace search;
using capturegen::CaptureWriter;
namespace pid = capturegen;

// Writes one transaction. A dataPid or handshake of 0 leaves that packet out, while an empty
// payload with a data PID still writes a data packet of length zero, as in the status stage of a
// control transfer.
void Tx(CaptureWriter& w, BYTE token, BYTE address, BYTE endpoint, BYTE dataPid, BYTE handshake,
        std::vector<BYTE> payload = {1, 2}) {
  w.Token(token, address, endpoint);
  if (dataPid) w.Data(dataPid, payload);
  if (handshake) w.Handshake(handshake);
}
// Puts a split token before the transaction: complete is false for the start split, which goes to
// the hub, and true for the complete split, which fetches the result.
void SplitTx(CaptureWriter& w, bool complete, BYTE token, BYTE address, BYTE endpoint, BYTE dataPid, BYTE handshake) {
  w.Split(9, complete, 1, 2);
  Tx(w, token, address, endpoint, dataPid, handshake);
}

struct Outcome {
  // Stays S_OK when the pass reaches the end of the view; only a failure such as E_ABORT is kept
  // here.
  HRESULT hr = S_OK;
  std::vector<ULONG> rows;  // rows with a hit
  std::vector<UINT> texts;  // status texts, in order
};

// An error search over a capture whose devices are the fake device given.
struct ErrorSearch {
  TestCapture capture;
  ComPtr<FakeScanner> scanner = Make<FakeScanner>();
  FakeDevice* device = nullptr;  // held by the scanner
  FakeSearchHost host;

  explicit ErrorSearch(const std::function<void(CaptureWriter&)>& build) {
    CaptureWriter w;
    build(w);
    // The closing SOF follows everything that build wrote; none of the expected row lists contains
    // it.
    w.Sof(1);
    EXPECT_TRUE(capture.Open(w.Bytes())) << capture.error();
    RCObject2<FakeDevice>::Create(&device);
    // The scanner takes over the one reference from Create. The raw pointer in this struct is
    // borrowed and stays good as long as the scanner keeps its device.
    scanner->device = ComPtr<UsbDB::IUsbDevice>::Attach(static_cast<UsbDB::IUsbDevice*>(device));
    capture.SetScanner(scanner.Get());
  }
  // The address carries the direction in bit 7, as in USB descriptors: 0x81 is IN endpoint 1 and
  // 0x02 is OUT endpoint 2. A control endpoint is entered twice, as 0x00 and 0x80.
  void Endpoint(BYTE address, int type, std::uint16_t perMicroframe = 1) {
    device->endpoints[address] = {type, perMicroframe};
  }
  Outcome Run(DWORD flags, bool backward = false) {
    ComPtr<IUsbMatchingMethod> m;
    // Each Run gets a method of its own, so nothing learned in one run reaches the next. Tests
    // that need the same method twice call Pass directly.
    EXPECT_TRUE(CreateErrorPacketMatchingMethod(flags, &host, &m));
    return Pass(m.Get(), backward ? capture.Rows() - 1 : 0, backward);
  }
  // One pass of the method over the rows from row `from` on, as a search run makes it.
  Outcome Pass(IUsbMatchingMethod* m, ULONG from, bool backward = false) {
    Outcome o;
    // Setup runs at the start of every pass, also on a method that has been used before. Across
    // passes the toggle expectations must go, but the answers about endpoints must stay.
    m->Setup(capture.Db(), capture.View());
    auto cursor = MakeCursor(capture, from, false, backward);
    RecordingStatusBar status;
    for (;;) {
      Hit h;
      const HRESULT hr = RunLoop(m, cursor.Get(), &status, &h);
      if (hr != S_OK) {
        // A result that is neither S_OK nor a failure means that nothing more was found, so hr is
        // left alone.
        if (FAILED(hr)) o.hr = hr;
        break;
      }
      o.rows.push_back(h.row);
      // RunLoop leaves the cursor on the row of the hit. Without this step the next turn would
      // examine the same row again.
      if (cursor->Step() != S_OK) break;
    }
    for (auto& t : status.texts) o.texts.push_back(t.first);
    return o;
  }
};

constexpr DWORD kToggle = kErrorDataToggle;
constexpr DWORD kToggleAndShape = kErrorDataToggle | kErrorShape;

struct ToggleCase {
  const char* name;
  int speed;
  std::vector<std::pair<BYTE, int>> endpoints;  // endpoint address, transfer type
  std::uint16_t perMicroframe;
  std::function<void(CaptureWriter&)> build;
  // Rows expected to be flagged. SOF packets, bus events and each half of a split transaction take
  // up row numbers too.
  std::vector<ULONG> flagged;
};

TEST(ToggleChecks, SequencesByTransferTypeSpeedAndRoute) {
  const BYTE I = pid::kPidIn, O = pid::kPidOut, S = pid::kPidSetup;
  const BYTE D0 = pid::kPidData0, D1 = pid::kPidData1, D2 = pid::kPidData2;
  const BYTE ACK = pid::kPidAck, NAK = pid::kPidNak, NYET = pid::kPidNyet;
  const ToggleCase cases[] = {
      {"full-speed bulk IN DATA0 DATA1 DATA1", kSpeedFull, {{0x81, kTransferBulk}}, 1,
       [&](CaptureWriter& w) {
         // Row 0 sets the start, and each ACK moves the expectation on: DATA1 for row 1, DATA0 for
         // row 2, where the repeated DATA1 is wrong.
         Tx(w, I, 1, 1, D0, ACK);
         Tx(w, I, 1, 1, D1, ACK);
         Tx(w, I, 1, 1, D1, ACK);
       },
       {2}},
      {"a NAKed data packet does not advance", kSpeedFull, {{0x02, kTransferBulk}}, 1,
       [&](CaptureWriter& w) {
         // The NAK leaves DATA0 expected, so the retry in row 1 is right, and only its ACK moves
         // on to DATA1.
         Tx(w, O, 1, 2, D0, NAK);
         Tx(w, O, 1, 2, D0, ACK);
         Tx(w, O, 1, 2, D1, ACK);
       },
       {}},
      {"high-speed bulk OUT answered by NYET advances", kSpeedHigh, {{0x02, kTransferBulk}}, 1,
       [&](CaptureWriter& w) {
         // NYET means that the data was taken though the endpoint has no room for more, so it
         // advances the toggle like ACK. Row 2 should therefore have been DATA0.
         Tx(w, O, 1, 2, D0, NYET);
         Tx(w, O, 1, 2, D1, ACK);
         Tx(w, O, 1, 2, D1, ACK);
       },
       {2}},
      {"after SETUP with DATA0 the IN stage is DATA1", kSpeedFull, {{0x00, kTransferControl}, {0x80, kTransferControl}}, 1,
       [&](CaptureWriter& w) {
         // SETUP always carries DATA0 and sets both directions to DATA1, so the data stage and the
         // empty status stage both start with DATA1.
         Tx(w, S, 5, 0, D0, ACK, {0x80, 6, 0, 1, 0, 0, 18, 0});
         Tx(w, I, 5, 0, D1, ACK);
         Tx(w, O, 5, 0, D1, ACK, {});
       },
       {}},
      {"after SETUP an IN stage with DATA0 is an error", kSpeedFull, {{0x00, kTransferControl}, {0x80, kTransferControl}},
       1,
       [&](CaptureWriter& w) {
         Tx(w, S, 5, 0, D0, ACK, {0x80, 6, 0, 1, 0, 0, 18, 0});
         Tx(w, I, 5, 0, D0, ACK);
       },
       {1}},
      {"full-speed isochronous accepts only DATA0", kSpeedFull, {{0x83, kTransferIsochronous}}, 1,
       [&](CaptureWriter& w) {
         // Isochronous transactions have no handshake, hence the 0. The wrong DATA1 in row 1 does
         // not disturb the check of row 2.
         Tx(w, I, 1, 3, D0, 0);
         Tx(w, I, 1, 3, D1, 0);
         Tx(w, I, 1, 3, D0, 0);
       },
       {1}},
      {"high-bandwidth isochronous IN, three per microframe", kSpeedHigh, {{0x84, kTransferIsochronous}}, 3,
       [&](CaptureWriter& w) {
         // The SOF is row 0, so the four transactions are rows 1 to 4. Three per microframe count
         // down DATA2, DATA1, DATA0; the fourth is one too many. The SOF in row 5 starts the count
         // again, which makes DATA2 in row 6 right.
         w.Sof(10);
         Tx(w, I, 1, 4, D2, 0);
         Tx(w, I, 1, 4, D1, 0);
         Tx(w, I, 1, 4, D0, 0);
         Tx(w, I, 1, 4, D0, 0);  // a fourth before the next SOF
         w.Sof(11);
         Tx(w, I, 1, 4, D2, 0);
       },
       {4}},
      {"split bulk OUT: the hub's ACK stages, the device's ACK commits", kSpeedHigh, {{0x02, kTransferBulk}}, 1,
       [&](CaptureWriter& w) {
         SplitTx(w, false, O, 1, 2, D0, ACK);  // 0
         // The complete split carries no data of its own, so its handshake decides about the data
         // of the start split before it.
         SplitTx(w, true, O, 1, 2, 0, ACK);    // 1: OUT now DATA1
         SplitTx(w, false, O, 1, 2, D1, ACK);  // 2
         SplitTx(w, true, O, 1, 2, 0, NAK);    // 3: not committed
         SplitTx(w, false, O, 1, 2, D1, ACK);  // 4: still DATA1
         SplitTx(w, true, O, 1, 2, 0, ACK);    // 5: OUT now DATA0
         SplitTx(w, false, O, 1, 2, D1, ACK);  // 6: wrong
       },
       {6}},
      {"a bus reset expects DATA0 again", kSpeedFull, {{0x81, kTransferBulk}}, 1,
       [&](CaptureWriter& w) {
         Tx(w, I, 1, 1, D0, ACK);
         Tx(w, I, 1, 1, D1, ACK);
         w.Event(192, std::vector<BYTE>{0, 0});
         Tx(w, I, 1, 1, D1, ACK);
       },
       {3}},
  };
  for (const auto& c : cases) {
    ErrorSearch s(c.build);
    s.device->speed = c.speed;
    for (auto& e : c.endpoints) s.Endpoint(e.first, e.second, c.perMicroframe);
    const Outcome o = s.Run(kToggleAndShape);
    EXPECT_EQ(S_OK, o.hr) << c.name;
    EXPECT_EQ(c.flagged, o.rows) << c.name;
    // The shape check is on as well, so this also shows that the table uses only shapes allowed
    // for its endpoints.
    for (UINT t : o.texts) EXPECT_EQ(kStatusToggleError, t) << c.name;
    EXPECT_TRUE(s.host.prompts.empty()) << c.name;
  }
}

TEST(ToggleChecks, AToggleErrorHighlightsTheDataPacket) {
  ErrorSearch s([](CaptureWriter& w) {
    // The first packet of an endpoint without history sets the expectation whatever its toggle is,
    // since a capture can begin in the middle of a transfer. So DATA1 in row 0 passes, and its
    // repeat in row 1 is the error.
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData1, pid::kPidAck);
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData1, pid::kPidAck);
  });
  s.Endpoint(0x81, kTransferBulk);
  ComPtr<IUsbMatchingMethod> m;
  ASSERT_TRUE(CreateErrorPacketMatchingMethod(kToggle, &s.host, &m));
  m->Setup(s.capture.Db(), s.capture.View());
  auto cursor = MakeCursor(s.capture, 0, false, false);
  Hit h;
  ASSERT_EQ(S_OK, RunLoop(m.Get(), cursor.Get(), nullptr, &h));
  EXPECT_EQ(1u, h.row);
  UsbDB::ViewRowRecord r{};
  UsbDB::TransactionRecord t{};
  ASSERT_EQ(S_OK, ReadViewRow(s.capture.View(), 1, &r));
  ASSERT_EQ(S_OK, ReadTransaction(s.capture.Db(), r.first, &t));
  EXPECT_TRUE(h.set->HasPacket(GetTransactionPacketIndex(t, UsbDB::TRF_DATA)));
  // Only the data packet is marked, not the whole row.
  EXPECT_FALSE(h.set->HasRow(1));
}

TEST(ToggleChecks, ShapesNotAllowedForTheEndpoint) {
  ErrorSearch s([](CaptureWriter& w) {
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData0, pid::kPidAck);  // IDA
    Tx(w, pid::kPidIn, 1, 1, 0, pid::kPidAck);               // I-A: not a bulk shape
    Tx(w, pid::kPidPing, 1, 2, 0, pid::kPidAck);             // P-A: high speed only
  });
  s.Endpoint(0x81, kTransferBulk);
  s.Endpoint(0x02, kTransferBulk);
  Outcome o = s.Run(kErrorShape);
  EXPECT_EQ((std::vector<ULONG>{1, 2}), o.rows);
  EXPECT_EQ((std::vector<UINT>{kStatusShapeNotAllowed, kStatusShapeNotAllowed}), o.texts);
  // The same capture is judged again with a high-speed device: PING in row 2 becomes legal, while
  // the IN without data in row 1 stays wrong.
  s.device->speed = kSpeedHigh;
  o = s.Run(kErrorShape);
  EXPECT_EQ((std::vector<ULONG>{1}), o.rows);
}

TEST(ToggleChecks, SetupToAddressZeroAlwaysGetsANewChecker) {
  ErrorSearch s([](CaptureWriter& w) {
    // Each turn writes SETUP, IN and OUT. With the bus reset as row 3, the requests take rows 0 to
    // 2 and 4 to 6, and the extra IN is row 7. The IN in row 5 was acknowledged with DATA1, so row
    // 7 should carry DATA0.
    for (int i = 0; i < 2; ++i) {
      if (i) w.Event(192, std::vector<BYTE>{0, 0});  // a bus reset between the two requests
      Tx(w, pid::kPidSetup, 0, 0, pid::kPidData0, pid::kPidAck, {0x80, 6, 0, 1, 0, 0, 64, 0});
      Tx(w, pid::kPidIn, 0, 0, pid::kPidData1, pid::kPidAck);
      Tx(w, pid::kPidOut, 0, 0, pid::kPidData1, pid::kPidAck, {});
    }
    Tx(w, pid::kPidIn, 0, 0, pid::kPidData1, pid::kPidAck);  // a second data stage packet: DATA0 expected
  });
  s.Endpoint(0x00, kTransferControl);
  s.Endpoint(0x80, kTransferControl);
  const Outcome o = s.Run(kToggle);
  EXPECT_EQ((std::vector<ULONG>{7}), o.rows);
  // Each SETUP looked the device up for its IN and its OUT checker.
  EXPECT_EQ(4u, s.scanner->budgets.size());
}

TEST(ToggleChecks, DeviceScanWaitsAndTheirCancel) {
  auto build = [](CaptureWriter& w) { Tx(w, pid::kPidIn, 7, 1, pid::kPidData0, pid::kPidAck); };
  {
    ErrorSearch s(build);
    s.Endpoint(0x81, kTransferBulk);
    s.scanner->slowCalls = 3;
    const Outcome o = s.Run(kToggle);
    EXPECT_EQ(S_OK, o.hr);
    // The first call has a large budget; after it the wait is shown and the scanner is asked again
    // with small budgets, so the host can handle messages in between. Three slow calls and one
    // that answers make four.
    EXPECT_EQ((std::vector<ULONG>{10000, 200, 200, 200}), s.scanner->budgets);
    EXPECT_EQ((std::vector<BYTE>{7, 7, 7, 7}), s.scanner->addresses);
    EXPECT_EQ(kMessageScanningDevices, s.host.waitMessage);
    EXPECT_EQ(3, s.host.pumps);  // before each repeat
    EXPECT_EQ(1, s.host.waitsEnded);
    EXPECT_EQ(1, s.host.waitCursors);
  }
  {
    ErrorSearch s(build);
    s.Endpoint(0x81, kTransferBulk);
    s.scanner->slowCalls = 100;
    s.host.cancelAfterPumps = 2;
    const Outcome o = s.Run(kToggle);
    EXPECT_EQ(E_ABORT, o.hr);
    // The wait must be ended after a cancel too, not only after success.
    EXPECT_EQ(1, s.host.waitsEnded);
  }
}

TEST(ToggleChecks, UnknownEndpointsAreAskedOnce) {
  auto build = [](CaptureWriter& w) {
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData0, pid::kPidAck);
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData0, pid::kPidAck);
  };
  {
    ErrorSearch s(build);  // the device has no description of endpoint 0x81
    s.host.promptAnswer = kPromptCancelled;
    const Outcome o = s.Run(kToggle);
    EXPECT_EQ(E_ABORT, o.hr);
    ASSERT_EQ(1u, s.host.prompts.size());
    // The view jumps to the same place that the question is about.
    EXPECT_EQ(s.host.prompts, s.host.jumps);
  }
  {
    ErrorSearch s(build);
    s.host.promptAnswer = kPromptConfirmed;
    s.host.promptType = kTransferBulk;
    s.host.promptSpeed = kSpeedFull;
    const Outcome o = s.Run(kToggle);
    EXPECT_EQ(S_OK, o.hr);
    // With the type known, the second DATA0 in a row is a toggle error.
    EXPECT_EQ((std::vector<ULONG>{1}), o.rows);
    EXPECT_EQ(1u, s.host.prompts.size());
    EXPECT_EQ(1, s.device->recorded);  // the answer went to the device model
  }
  {
    ErrorSearch s(build);  // a device that keeps no endpoint types: the search remembers the answer
    s.device->knowsEndpoints = false;
    s.host.promptAnswer = kPromptConfirmedNoCheck;
    const Outcome o = s.Run(kToggle);
    EXPECT_EQ(S_OK, o.hr);
    // An endpoint confirmed without checking is left out, so the repeated DATA0 is not flagged.
    // One prompt for two transactions shows that the answer was kept.
    EXPECT_TRUE(o.rows.empty());
    EXPECT_EQ(1u, s.host.prompts.size());
  }
}

// A search that found nothing from a row to the log's end goes on from the log's start with the
// same method: the toggles seen at the end are no expectation for the first rows, and the
// endpoint is not asked about again.
TEST(ToggleChecks, APassFromTheLogsStartBeginsWithoutExpectations) {
  ErrorSearch s([](CaptureWriter& w) {
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData0, pid::kPidAck);
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData1, pid::kPidAck);
    Tx(w, pid::kPidIn, 1, 1, pid::kPidData0, pid::kPidAck);
  });
  s.device->knowsEndpoints = false;  // the answer stays with the search
  s.host.promptAnswer = kPromptConfirmed;
  s.host.promptType = kTransferInterrupt;
  s.host.promptSpeed = kSpeedHigh;
  ComPtr<IUsbMatchingMethod> m;
  ASSERT_TRUE(CreateErrorPacketMatchingMethod(kToggleAndShape, &s.host, &m));
  // Starting at row 1 the pass sees DATA1 and DATA0 and ends expecting DATA1. If that were carried
  // over, DATA0 in row 0 would be flagged by the next pass.
  const Outcome toEnd = s.Pass(m.Get(), 1);
  EXPECT_EQ(S_OK, toEnd.hr);
  EXPECT_TRUE(toEnd.rows.empty());
  const Outcome fromStart = s.Pass(m.Get(), 0);
  EXPECT_EQ(S_OK, fromStart.hr);
  // The message is evaluated only when the check fails, that is when rows has an entry, so front()
  // is never called on an empty list.
  EXPECT_TRUE(fromStart.rows.empty()) << "flagged row " << fromStart.rows.front();
  EXPECT_EQ(1u, s.host.prompts.size());
}

TEST(ErrorSearch, CrcErrorsBrokenRunsAndBusEvents) {
  ErrorSearch s([](CaptureWriter& w) {
    Tx(w, pid::kPidOut, 1, 2, pid::kPidData0, pid::kPidAck);  // row 0
    w.Token(pid::kPidOut, 1, 2);                              // row 1: data with a bad CRC
    w.Wire(capturegen::DataWire(pid::kPidData1, std::vector<BYTE>{1, 2, 3}, true));
    w.Handshake(pid::kPidAck);
    w.Event(199, std::vector<BYTE>{0, 0});  // row 2: not a normal event
    w.Event(197, std::vector<BYTE>{1, 0});  // row 3: a normal event
    w.Wire(capturegen::SofWire(50, true));  // row 4: a broken SOF
    w.Wire(std::vector<BYTE>{0x12, 0x34});  // row 5: a packet that forms no transaction
  });
  // The checks up to the SOF kind pin down which row holds what, because the row numbers expected
  // below mean nothing if the view groups the packets differently.
  ASSERT_GE(s.capture.Rows(), 5u);
  UsbDB::ViewRowRecord r{};
  ASSERT_EQ(S_OK, ReadViewRow(s.capture.View(), 3, &r));
  ASSERT_EQ(UsbDB::kViewRowEvent, r.kind);
  ASSERT_EQ(S_OK, ReadViewRow(s.capture.View(), 4, &r));
  ASSERT_EQ(UsbDB::kViewRowSof, r.kind);
  // CRC and bus event checks need no device description, so no endpoint has been entered yet.
  Outcome o = s.Run(kErrorCrc | kErrorBusEvent);
  ASSERT_EQ(S_OK, o.hr);
  EXPECT_EQ((std::vector<ULONG>{1, 2, 4}), o.rows);
  EXPECT_EQ((std::vector<UINT>{kStatusCrcError, kStatusBusEvent, kStatusSofRunError}), o.texts);
  o = s.Run(kErrorBusEvent, true);
  EXPECT_EQ((std::vector<ULONG>{2}), o.rows);
  // The broken SOF run counts as broken; the stray packet is a broken transaction, which the
  // toggle and shape checks leave alone.
  s.Endpoint(0x02, kTransferBulk);
  o = s.Run(kErrorBrokenTransaction | kErrorDataToggle | kErrorShape);
  EXPECT_EQ(S_OK, o.hr);
  // Row 1 is missing here although its data is damaged: a bad CRC is reported only under
  // kErrorCrc.
  EXPECT_EQ((std::vector<ULONG>{4, 5}), o.rows);
  EXPECT_EQ((std::vector<UINT>{kStatusSofRunError, kStatusBrokenTransaction}), o.texts);
}

TEST(ToggleChecks, AShapeCheckAloneChangesNoExpectation) {
  TestCapture c;
  CaptureWriter w;
  Tx(w, pid::kPidIn, 1, 1, pid::kPidData0, pid::kPidAck);
  w.Sof(1);
  ASSERT_TRUE(c.Open(w.Bytes())) << c.error();
  UsbDB::ViewRowRecord r{};
  UsbDB::TransactionRecord t{};
  ASSERT_EQ(S_OK, ReadViewRow(c.View(), 0, &r));
  ASSERT_EQ(S_OK, ReadTransaction(c.Db(), r.first, &t));
  ComPtr<ITransactionCheck> check;
  ASSERT_TRUE(CreateTransactionCheck(CheckerClass::kBulk, ShapeSetId::kBulkLowFull, c.Db(), true, 1, &check));
  check->Reset();
  // Checking the same record again is enough to see the state. Two shape checks leave DATA0
  // expected, the first toggle check moves on to DATA1, and the second one then fails on the same
  // packet.
  EXPECT_EQ(kCheckOk, check->Check(t, kCheckShape));
  EXPECT_EQ(kCheckOk, check->Check(t, kCheckShape));
  EXPECT_EQ(kCheckOk, check->Check(t, kCheckToggle));  // still DATA0
  EXPECT_EQ(kCheckToggleError, check->Check(t, kCheckToggle));
  std::string code;
  ASSERT_EQ(S_OK, BuildShapeCode(c.Db(), t, &code));
  EXPECT_EQ("IDA", code);
}

TEST(ToggleChecks, BusSpeedIsEstimatedFromPacketDurations) {
  CaptureWriter w;
  // Every token gets the time per byte of another bus speed. Each starts a transaction, so the
  // three speeds appear in rows 0 to 2.
  w.TimedPacket(capturegen::TokenWire(pid::kPidIn, 1, 1), capturegen::kUnitsPerByteHigh);
  w.Handshake(pid::kPidNak);
  w.TimedPacket(capturegen::TokenWire(pid::kPidIn, 1, 2), capturegen::kUnitsPerByteFull);
  w.Handshake(pid::kPidNak);
  w.TimedPacket(capturegen::TokenWire(pid::kPidIn, 1, 3), capturegen::kUnitsPerByteLow);
  w.Handshake(pid::kPidNak);
  w.Sof(1);
  TestCapture c;
  ASSERT_TRUE(c.Open(w.Bytes())) << c.error();
  std::vector<int> speeds;
  for (ULONG row = 0; row < 3; ++row) {
    UsbDB::ViewRowRecord r{};
    UsbDB::TransactionRecord t{};
    ASSERT_EQ(S_OK, ReadViewRow(c.View(), row, &r));
    ASSERT_EQ(S_OK, ReadTransaction(c.Db(), r.first, &t));
    speeds.push_back(EstimateBusSpeed(c.Db(), t));
  }
  EXPECT_EQ((std::vector<int>{kSpeedHigh, kSpeedFull, kSpeedLow}), speeds);
  // A record without packets gives nothing to measure, so the speed is unknown.
  UsbDB::TransactionRecord none{};
  EXPECT_EQ(kSpeedUnknown, EstimateBusSpeed(c.Db(), none));
}

TEST(ToggleChecks, FactoryTable) {
  struct Case {
    // In this table traffic 1 goes with the Pre shape sets and 2 with the Split ones. Some
    // combinations have no checker, such as control at full speed with traffic 1 or low-speed
    // isochronous.
    int type, speed, traffic;
    CheckerClass cls;
    ShapeSetId shapes;
  } cases[] = {
      {kTransferControl, kSpeedLow, 1, CheckerClass::kControl, ShapeSetId::kControlPre},
      {kTransferControl, kSpeedFull, 1, CheckerClass::kNone, ShapeSetId::kEmpty},
      {kTransferControl, kSpeedHigh, 2, CheckerClass::kControlSplit, ShapeSetId::kControlSplit},
      {kTransferBulk, kSpeedHigh, 0, CheckerClass::kBulk, ShapeSetId::kBulkHigh},
      {kTransferInterrupt, kSpeedHigh, 2, CheckerClass::kInterruptSplit, ShapeSetId::kInterruptSplit},
      {kTransferInterrupt, kSpeedLow, 1, CheckerClass::kBulk, ShapeSetId::kBulkPre},
      {kTransferIsochronous, kSpeedLow, 0, CheckerClass::kNone, ShapeSetId::kEmpty},
      {kTransferIsochronous, kSpeedHigh, 0, CheckerClass::kIsochronousHigh, ShapeSetId::kIsochronous},
      {kTransferIsochronous, kSpeedHigh, 2, CheckerClass::kIsochronousSplit, ShapeSetId::kIsochronousSplit},
  };
  for (const auto& c : cases) {
    CheckerClass cls{};
    ShapeSetId shapes{};
    // True means that the combination was decided, even when the decision is kNone with the empty
    // set. Only the unknown transfer type below gives false.
    ASSERT_TRUE(ChooseChecker(c.type, c.speed, c.traffic, &cls, &shapes));
    EXPECT_EQ(c.cls, cls) << c.type << " " << c.speed << " " << c.traffic;
    EXPECT_EQ(c.shapes, shapes) << c.type << " " << c.speed << " " << c.traffic;
  }
  CheckerClass cls{};
  ShapeSetId shapes{};
  EXPECT_FALSE(ChooseChecker(kTransferUnknown, kSpeedFull, 0, &cls, &shapes));
  EXPECT_TRUE(GetShapeSet(ShapeSetId::kControlPre).Contains("pIDpA"));
  EXPECT_FALSE(GetShapeSet(ShapeSetId::kBulkLowFull).Contains("P-A"));
  // A blank inside a code is ignored. The written \0 and the one the compiler adds end the list
  // with two zero bytes.
  EXPECT_TRUE(ShapeSet("pSpD A\0").Contains("pSpDA"));
}

}  // namespace
}  // namespace search_test
