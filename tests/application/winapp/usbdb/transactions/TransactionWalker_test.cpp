/*
 * Checks the transaction walker against a small made-up capture whose transactions are known one
 * by one. A fixture builds the capture and creates walkers over its transaction list at a chosen
 * index and device address. Searches are judged by the returned code together with the index where
 * the walker stands afterwards. Later tests make single transactions unreadable or change their
 * token, then check clones and data bytes.
 */
#include "application/winapp/usbdb/transactions/TransactionWalker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "platform/win/report.h"
#include "tests/support/capturegen/CapturedTransactions.h"

using namespace UsbDB;
using capturegen::CaptureWriter;

namespace {

// Bytes count up from first, wrapping at 256. The capture gives each block its own start, so a
// byte's value tells which transaction it came from.
std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(first + i);
  return p;
}

// Transactions of devices 5 and 6:
//   0 SETUP 5.0 DATA0(8) ACK      5 IN 5.2 DATA1(3) ACK
//   1 IN 5.2 NAK                  6 PING 5.2 ACK
//   2 OUT 5.2 DATA0(4) ACK        7 OUT 5.1 DATA0(2) NYET
//   3 IN 6.2 DATA1(3) ACK         8 IN 5.2 DATA0(1), no handshake
//   4 SETUP 5.2, nothing else
std::vector<std::uint8_t> WalkerCapture() {
  using namespace capturegen;
  CaptureWriter w;
  w.Token(kPidSetup, 5, 0), w.Data(kPidData0, Payload(8, 0x10)), w.Handshake(kPidAck);
  w.Token(kPidIn, 5, 2), w.Handshake(kPidNak);
  w.Token(kPidOut, 5, 2), w.Data(kPidData0, Payload(4, 0x20)), w.Handshake(kPidAck);
  w.Token(kPidIn, 6, 2), w.Data(kPidData1, Payload(3, 0x30)), w.Handshake(kPidAck);
  // The SOF follows at once, so the SETUP stays without data or handshake. SOFs get no index of
  // their own: nine tokens and two SOFs make nine transactions.
  w.Token(kPidSetup, 5, 2), w.Sof(1);
  w.Token(kPidIn, 5, 2), w.Data(kPidData1, Payload(3, 0x40)), w.Handshake(kPidAck);
  w.Token(kPidPing, 5, 2), w.Handshake(kPidAck);
  w.Token(kPidOut, 5, 1), w.Data(kPidData0, Payload(2, 0x50)), w.Handshake(kPidNyet);
  w.Token(kPidIn, 5, 2), w.Data(kPidData0, Payload(1, 0x60)), w.Sof(2);
  return w.Bytes();
}

class Walker : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so records failed or edited in one test do not
  // reach the next.
  Walker() : capture_(WalkerCapture()) {}
  ComPtr<ITransactionWalker> At(ULONG index, BYTE address = 5) {
    ComPtr<ITransactionWalker> w;
    EXPECT_TRUE(CreateTransactionListWalker(capture_.Transactions(), index, address, &w));
    return w;
  }
  capturegen::CapturedTransactions capture_;
};

TEST_F(Walker, TheCaptureHasTheExpectedTransactions) {
  ASSERT_EQ(capture_.TransactionCount(), 9u);
  // The values follow what came after the token: 0x08 is set where there was data, 0x20 where
  // there was a handshake. NAK (1) and ACK (6) both give 0x22, so the flags do not tell handshakes
  // apart.
  const BYTE flags[] = {0x2A, 0x22, 0x2A, 0x2A, 0x02, 0x2A, 0x22, 0x2A, 0x0A};
  for (ULONG i = 0; i < 9; ++i) EXPECT_EQ(capture_.Record(i).flags, flags[i]) << i;
}

TEST_F(Walker, SearchesByMaskDirectionAndMode) {
  struct Case {
    const char* name;
    ULONG start;
    bool forward;
    // Bit n selects endpoint n, so 0x0004 is endpoint 2; a zero mask shuts out that direction.
    WORD in, out;
    bool dataOnly, ackOnly;
    // A hit returns the endpoint number, plus 0x80 for IN. OUT of endpoint 0 therefore returns
    // 0x00, and only E_FAIL means that nothing was found.
    HRESULT result;
    ULONG index;  // where the walker stands afterwards
  };
  // The start itself is not tested: transaction 5 is an acknowledged IN of endpoint 2, yet the
  // acknowledged-only search from 5 fails. A search that runs out stays at the end it reached, 8
  // or 0, and does not return to its start.
  const Case cases[] = {
      {"first IN of ep 2, NAK or not", 0, true, 0x0004, 0, false, false, 0x82, 1},
      {"acknowledged only passes the NAK", 0, true, 0x0004, 0, false, true, 0x82, 5},
      {"data only passes the NAK too", 0, true, 0x0004, 0, true, false, 0x82, 5},
      {"OUT of ep 2", 0, true, 0, 0x0004, false, false, 0x02, 2},
      {"SETUP counts as OUT", 2, true, 0, 0x0004, false, false, 0x02, 4},
      {"data only passes the data-less SETUP, then the end", 2, true, 0, 0x0004, true, false, E_FAIL, 8},
      {"NYET counts as acknowledged", 0, true, 0, 0x0002, false, true, 0x01, 7},
      {"PING is never wanted", 5, true, 0xFFFF, 0xFFFF, false, false, 0x01, 7},
      {"another address is passed over", 2, true, 0x0004, 0, false, false, 0x82, 5},
      {"no handshake is not acknowledged", 5, true, 0x0004, 0, false, true, E_FAIL, 8},
      {"backwards to the acknowledged IN", 8, false, 0x0004, 0, false, true, 0x82, 5},
      {"backwards past NAK and device 6 to the start", 5, false, 0x0004, 0, false, true, E_FAIL, 0},
      {"backwards to a SETUP of ep 0 answers 0", 3, false, 0, 0x0001, false, false, 0x00, 0},
      {"FindPrevious at 0", 0, false, 0xFFFF, 0xFFFF, false, false, E_FAIL, 0},
      {"FindNext at the last", 8, true, 0xFFFF, 0xFFFF, false, false, E_FAIL, 8},
      {"FindNext beyond the count", 20, true, 0xFFFF, 0xFFFF, false, false, E_FAIL, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ITransactionWalker> w = At(c.start);
    const WORD masks[2] = {c.in, c.out};
    const HRESULT hr = c.forward ? w->FindNext(masks, c.dataOnly, c.ackOnly) : w->FindPrevious(masks, c.dataOnly, c.ackOnly);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(w->GetIndex(), c.index);
  }
  // Device 6 sees only its own IN.
  ComPtr<ITransactionWalker> w6 = At(0, 6);
  const WORD all[2] = {0xFFFF, 0xFFFF};
  EXPECT_EQ(w6->FindNext(all, false, false), 0x82);
  EXPECT_EQ(w6->GetIndex(), 3u);
  EXPECT_EQ(w6->FindNext(all, false, false), E_FAIL);
}

TEST_F(Walker, UnreadableAndUnknownTransactionsStopTheSearch) {
  const WORD all[2] = {0xFFFF, 0xFFFF};
  capture_.FailTransaction(1);
  ComPtr<ITransactionWalker> w = At(0);
  EXPECT_EQ(w->FindNext(all, false, false), E_FAIL);
  // The walker stops on the transaction it could not read, so the next search below sets out from
  // 1.
  EXPECT_EQ(w->GetIndex(), 1u);
  capture_.HealTransaction(1);

  capture_.EditRecord(2).tokenPid = 0xA5;  // not a token the walker knows
  std::vector<std::string> reports;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& t) { reports.push_back(t); });
  EXPECT_EQ(w->FindNext(all, false, false), E_FAIL);  // from 1 onto 2
  EXPECT_EQ(w->GetIndex(), 2u);
  // The reporter writes to the local vector, so it is put back before the ASSERT, which would
  // leave the test early on failure.
  pelmor::win::SetReporter(previous);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("TransactionWalker.cpp"), std::string::npos);
}

TEST_F(Walker, CloneSearchesOnItsOwnAndListAndDataBytes) {
  ComPtr<ITransactionWalker> w = At(0);
  ComPtr<ITransactionWalker> c;
  ASSERT_EQ(w->Clone(&c), S_OK);
  const WORD in2[2] = {0x0004, 0};
  EXPECT_EQ(c->FindNext(in2, true, true), 0x82);
  EXPECT_EQ(c->GetIndex(), 5u);
  EXPECT_EQ(w->GetIndex(), 0u);

  ComPtr<ITransactionList> list;
  ASSERT_EQ(c->GetTransactionList(&list), S_OK);
  // The clone shares the original's list object; only the position is its own.
  EXPECT_EQ(list.Get(), capture_.Transactions());

  // The IN at 5 carries 0x40 0x41 0x42.
  ComPtr<IDevwalkDataByte> bytes;
  ASSERT_EQ(c->GetDataBytes(&bytes), S_OK);
  // Counting does not use up the enumerator: the first Next below still yields 0x40.
  ASSERT_EQ(bytes->GetCount(true), 3u);
  for (ULONG i = 0; i < 3; ++i) {
    ComPtr<IUsbDataByte> b;
    ASSERT_EQ(bytes->Next(1, &b, nullptr), S_OK);
    EXPECT_EQ(b->GetValue(), 0x40 + i);
    EXPECT_EQ(b->GetTransactionIndex(), 5u);
    EXPECT_EQ(b->GetOffset(), i);
  }

  // A transaction without data gives an empty enumerator; an unreadable one its failure.
  ComPtr<ITransactionWalker> nak = At(1);
  ASSERT_EQ(nak->GetDataBytes(&bytes), S_OK);
  EXPECT_EQ(bytes->GetCount(true), 0u);
  capture_.FailTransaction(1);
  EXPECT_EQ(nak->GetDataBytes(&bytes), E_FAIL);
}

}  // namespace
