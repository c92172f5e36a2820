#include "application/winapp/usbdb/database/UsbDbService.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/win/report.h"
#include "tests/support/capturegen/CapturedTransactions.h"

using namespace UsbDB;

namespace {

// Transactions: 0 IN DATA(3) ACK, 1 IN NAK, 2 IN DATA(2) ACK, 3 OUT DATA(4) ACK, 4 IN DATA(0) ACK.
std::vector<std::uint8_t> Capture() {
  using namespace capturegen;
  CaptureWriter w;
  const std::vector<std::uint8_t> a = {0xA0, 0xA1, 0xA2}, b = {0xB0, 0xB1}, c = {0xC0, 0xC1, 0xC2, 0xC3};
  w.Token(kPidIn, 1, 1), w.Data(kPidData0, a), w.Handshake(kPidAck);
  w.Token(kPidIn, 1, 1), w.Handshake(kPidNak);
  w.Token(kPidIn, 1, 1), w.Data(kPidData1, b), w.Handshake(kPidAck);
  w.Token(kPidOut, 1, 2), w.Data(kPidData0, c), w.Handshake(kPidAck);
  w.Token(kPidIn, 1, 1), w.Data(kPidData0, {}), w.Handshake(kPidAck);
  return w.Bytes();
}

using Byte = std::tuple<int, ULONG, ULONG>;  // value, transaction, offset

std::vector<Byte> Take(IDevwalkDataByte* e, ULONG count, HRESULT* result = nullptr) {
  std::vector<IUsbDataByte*> out(count + 1, nullptr);
  ULONG fetched = 12345;
  const HRESULT hr = e->Next(count, out.data(), &fetched);
  if (result) *result = hr;
  std::vector<Byte> bytes;
  for (ULONG i = 0; i < fetched; ++i) {
    bytes.emplace_back(out[i]->GetValue(), out[i]->GetTransactionIndex(), out[i]->GetOffset());
    out[i]->Release();
  }
  EXPECT_EQ(hr, fetched > 0 ? S_OK : S_FALSE);
  return bytes;
}

class TransactionBytes : public testing::Test {
 protected:
  TransactionBytes() : capture_(Capture()) {}
  ComPtr<IDevwalkDataByte> Over(std::vector<DataChunkInfo> pieces) {
    ComPtr<IDevwalkDataByte> e;
    EXPECT_TRUE(CreateTransactionListDataBytes(capture_.Transactions(), pieces.data(), pieces.data() + pieces.size(), &e));
    return e;
  }
  capturegen::CapturedTransactions capture_;
};

TEST_F(TransactionBytes, PiecesOverSeveralTransactionsReadAsOneSequence) {
  ASSERT_EQ(capture_.TransactionCount(), 5u);
  ComPtr<IDevwalkDataByte> e = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  EXPECT_EQ(Take(e.Get(), 10),
            (std::vector<Byte>{{0xA0, 0, 0}, {0xA1, 0, 1}, {0xA2, 0, 2}, {0xB0, 2, 0}, {0xB1, 2, 1}}));
  EXPECT_EQ(Take(e.Get(), 10), std::vector<Byte>{});

  struct Case {
    const char* name;
    std::vector<DataChunkInfo> pieces;
    std::vector<Byte> bytes;
  };
  const std::vector<Case> cases = {
      {"a window inside a payload", {{3, 2, 3}}, {{0xC2, 3, 2}, {0xC3, 3, 3}}},
      {"an offset beyond the payload", {{3, 10, 2}}, {}},
      {"an offset at the payload's end", {{3, 4, 0xFFFF}}, {}},
      {"a zero-length piece", {{3, 1, 0}}, {}},
      {"an empty payload", {{4, 0, 0xFFFF}}, {}},
      {"a window reaching past the end", {{2, 1, 0xFFFE}}, {{0xB1, 2, 1}}},
      {"no pieces", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDevwalkDataByte> w = Over(c.pieces);
    EXPECT_EQ(w->GetCount(true), c.bytes.size());
    EXPECT_EQ(Take(w.Get(), 10), c.bytes);
    EXPECT_EQ(w->GetCount(false), 0u);
  }
}

TEST_F(TransactionBytes, ADataLessTransactionInTheMiddleEndsThatCallOnly) {
  ComPtr<IDevwalkDataByte> e = Over({{0, 1, 0xFFFF}, {1, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  EXPECT_EQ(e->GetCount(true), 4u);  // the data-less piece counts nothing
  EXPECT_EQ(Take(e.Get(), 10), (std::vector<Byte>{{0xA1, 0, 1}, {0xA2, 0, 2}}));
  EXPECT_EQ(Take(e.Get(), 10), (std::vector<Byte>{{0xB0, 2, 0}, {0xB1, 2, 1}}));
  EXPECT_EQ(Take(e.Get(), 10), std::vector<Byte>{});
}

TEST_F(TransactionBytes, AnUnreadablePieceIsTriedAgain) {
  capture_.FailTransaction(2);
  ComPtr<IDevwalkDataByte> e = Over({{0, 0, 2}, {2, 0, 0xFFFF}});
  EXPECT_EQ(e->GetCount(true), 0u);  // a failed count is not kept
  EXPECT_EQ(Take(e.Get(), 10), (std::vector<Byte>{{0xA0, 0, 0}, {0xA1, 0, 1}}));
  EXPECT_EQ(Take(e.Get(), 10), std::vector<Byte>{});
  capture_.HealTransaction(2);
  EXPECT_EQ(e->GetCount(true), 4u);
  EXPECT_EQ(e->GetCount(false), 2u);
  EXPECT_EQ(Take(e.Get(), 10), (std::vector<Byte>{{0xB0, 2, 0}, {0xB1, 2, 1}}));
}

TEST_F(TransactionBytes, CountsResetSkipAndClone) {
  ComPtr<IDevwalkDataByte> e = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  EXPECT_EQ(Take(e.Get(), 2).size(), 2u);
  EXPECT_EQ(e->GetCount(false), 3u);  // computed now: one byte of the current piece and two more
  EXPECT_EQ(e->GetCount(true), 5u);
  EXPECT_EQ(Take(e.Get(), 1).size(), 1u);
  EXPECT_EQ(e->GetCount(false), 2u);  // kept and lowered by each Next

  // Skip is not supported: a report, E_NOTIMPL, and nothing moves.
  std::vector<std::string> reports;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& t) { reports.push_back(t); });
  EXPECT_EQ(e->Skip(1), E_NOTIMPL);
  pelmor::win::SetReporter(previous);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(e->GetCount(false), 2u);

  // A clone in the middle of a piece hands out the same following bytes.
  ComPtr<IDevwalkDataByte> walked = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  Take(walked.Get(), 4);
  ComPtr<IDevwalkDataByte> clone;
  ASSERT_EQ(walked->Clone(&clone), S_OK);
  EXPECT_EQ(Take(clone.Get(), 10), (std::vector<Byte>{{0xB1, 2, 1}}));
  EXPECT_EQ(Take(walked.Get(), 10), (std::vector<Byte>{{0xB1, 2, 1}}));
  ComPtr<IDevwalkDataByte> early = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  Take(early.Get(), 1);
  ASSERT_EQ(early->Clone(&clone), S_OK);
  EXPECT_EQ(Take(clone.Get(), 10), Take(early.Get(), 10));

  // Reset goes back to the start with the remaining count equal to the total.
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->GetCount(false), 5u);
  EXPECT_EQ(Take(e.Get(), 1), (std::vector<Byte>{{0xA0, 0, 0}}));
  EXPECT_EQ(e->GetCount(false), 4u);

  // The next byte after a failed Skip is the one that would have come anyway.
  ComPtr<IDevwalkDataByte> s = Over({{3, 0, 0xFFFF}});
  EXPECT_EQ(Take(s.Get(), 1), (std::vector<Byte>{{0xC0, 3, 0}}));
  previous = pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
  EXPECT_EQ(s->Skip(2), E_NOTIMPL);
  pelmor::win::SetReporter(previous);
  EXPECT_EQ(Take(s.Get(), 1), (std::vector<Byte>{{0xC1, 3, 1}}));
}

TEST_F(TransactionBytes, NextBytesGathersIntoAContainer) {
  ComPtr<IDevwalkDataByte> e = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  ComPtr<IUsbDataBytes> bytes;
  EXPECT_EQ(e->NextBytes(4, &bytes), S_OK);
  EXPECT_EQ(bytes->GetCount(), 4u);
  EXPECT_EQ(e->NextBytes(4, &bytes), S_FALSE);
  EXPECT_EQ(bytes->GetCount(), 1u);
  ComPtr<IUsbDataByte> last;
  ASSERT_EQ(bytes->GetAt(0, &last), S_OK);
  EXPECT_EQ(last->GetValue(), 0xB1);
  EXPECT_EQ(e->NextBytes(4, &bytes), S_FALSE);
  EXPECT_EQ(bytes->GetCount(), 0u);  // an empty container is handed out

  ComPtr<IDevwalkDataByte> empty = Over({});
  EXPECT_EQ(empty->GetCount(true), 0u);
  EXPECT_EQ(empty->GetCount(false), 0u);
  EXPECT_EQ(empty->NextBytes(3, &bytes), S_FALSE);
  EXPECT_EQ(bytes->GetCount(), 0u);
}

TEST_F(TransactionBytes, AppendTransactionDataBytesFromTheDatabase) {
  IUsbDataBase* db = capture_.Database();
  ComPtr<IUsbDataBytes> bytes;
  ASSERT_TRUE(CreateUsbDataBytes(&bytes));
  EXPECT_EQ(AppendTransactionDataBytes(bytes.Get(), db, 3), S_OK);
  EXPECT_EQ(AppendTransactionDataBytes(bytes.Get(), db, 1), S_OK);  // no data packet: nothing
  EXPECT_EQ(AppendTransactionDataBytes(bytes.Get(), db, 0), S_OK);
  ASSERT_EQ(bytes->GetCount(), 7u);
  ComPtr<IUsbDataByte> b;
  ASSERT_EQ(bytes->GetAt(4, &b), S_OK);
  EXPECT_EQ(b->GetValue(), 0xA0);
  EXPECT_EQ(b->GetTransactionIndex(), 0u);
  EXPECT_EQ(b->GetOffset(), 0u);
  capture_.FailTransaction(2);
  EXPECT_EQ(AppendTransactionDataBytes(bytes.Get(), db, 2), E_FAIL);
  EXPECT_EQ(AppendTransactionDataBytes(bytes.Get(), db, 99), E_INVALIDARG);
  EXPECT_EQ(bytes->GetCount(), 7u);
}

TEST(UsbDbServiceInstance, OneStaticFactory) {
  ComPtr<IUsbDbService> a, b;
  ASSERT_TRUE(GetUsbDbService(&a));
  ASSERT_TRUE(GetUsbDbService(&b));
  EXPECT_EQ(a.Get(), b.Get());
  ComPtr<IUnknown> unk;
  EXPECT_EQ(a->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);

  ComPtr<IUsbDataByte> byte;
  ASSERT_TRUE(a->CreateDataByte(7, 8, 9, &byte));
  EXPECT_EQ(byte->GetOffset(), 9u);
  ComPtr<IUsbDataBytes> bytes;
  ASSERT_TRUE(a->CreateDataBytes(&bytes));
  IUsbDataByte* raw[2] = {byte.Get(), byte.Get()};
  ComPtr<IDevwalkDataByte> e;
  ASSERT_TRUE(a->CreateByteEnumerator(raw, raw + 2, &e));
  EXPECT_EQ(e->GetCount(true), 2u);
  IDevwalkDataByte* chunks[1] = {e.Get()};
  ComPtr<IEnum_DevwalkDataByte> ce;
  ASSERT_TRUE(a->CreateChunkEnumerator(chunks, chunks + 1, &ce));

  capturegen::CapturedTransactions capture(Capture());
  const DataChunkInfo pieces[] = {{3, 1, 2}};
  ComPtr<IDevwalkDataByte> t;
  ASSERT_TRUE(a->CreateTransactionDataBytes(capture.Transactions(), pieces, pieces + 1, &t));
  EXPECT_EQ(t->GetCount(true), 2u);
  EXPECT_EQ(t->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);
}

}  // namespace
