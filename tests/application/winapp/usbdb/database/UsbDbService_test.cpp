/*
 * Checks the enumerator that reads the payload bytes of captured transactions as one sequence,
 * driven by pieces that give a transaction, an offset and a length. Most tests share one
 * five-transaction capture: Over() builds an enumerator on it, and Take() turns what Next hands
 * out into tuples that can be compared. Payload bytes tell where they come from, with high digit
 * A, B or C for transaction 0, 2 or 3 and the offset as low digit. Some tests make a transaction
 * unreadable and heal it again, and the last ones cover appending to a container and the service's
 * factory methods.
 */
#include "application/winapp/usbdb/database/UsbDbService.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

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
  // This transaction has a data packet of zero length, unlike transaction 1, which has no data
  // packet at all.
  w.Token(kPidIn, 1, 1), w.Data(kPidData0, {}), w.Handshake(kPidAck);
  return w.Bytes();
}

using Byte = std::tuple<int, ULONG, ULONG>;  // value, transaction, offset

// Makes one Next call and returns its bytes, so a short result means that call ended, not that the
// sequence did. It relies on Next writing fetched even when nothing is handed out, and checks that
// S_OK goes with at least one byte, even if fewer than count, and S_FALSE with none.
std::vector<Byte> Take(IDevwalkDataByte* e, ULONG count, HRESULT* result = nullptr) {
  std::vector<IUsbDataByte*> out(count + 1, nullptr);
  ULONG fetched = 12345;
  const HRESULT hr = e->Next(count, out.data(), &fetched);
  if (result) *result = hr;
  std::vector<Byte> bytes;
  for (ULONG i = 0; i < fetched; ++i) {
    bytes.emplace_back(out[i]->GetValue(), out[i]->GetTransactionIndex(), out[i]->GetOffset());
    // Next hands over a reference with each byte, so it is given back once the values are copied.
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
    // The pieces vector is gone when Over returns, so the enumerator has to hold its own copy of
    // the range.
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
  // The length is cut at the payload's end: {3, 2, 3} asks for three bytes from offset 2 of a
  // four-byte payload and gets C2 and C3. An offset at or beyond the end gives no bytes and is not
  // an error.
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

// Next stops at a piece without data once it has bytes to hand out, so ten requested bytes come
// back as two, then two, then none. A caller therefore has to go on until a call fetches nothing,
// rather than stop at the first short one.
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
  // The enumerator must stay on the failed piece instead of passing over it, or B0 and B1 would be
  // lost after the heal.
  EXPECT_EQ(Take(e.Get(), 10), std::vector<Byte>{});
  capture_.HealTransaction(2);
  EXPECT_EQ(e->GetCount(true), 4u);
  // The total is 2 + 2 = 4 and A0 and A1 are already taken, so two remain.
  EXPECT_EQ(e->GetCount(false), 2u);
  EXPECT_EQ(Take(e.Get(), 10), (std::vector<Byte>{{0xB0, 2, 0}, {0xB1, 2, 1}}));
}

TEST_F(TransactionBytes, CountsResetSkipAndClone) {
  ComPtr<IDevwalkDataByte> e = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  EXPECT_EQ(Take(e.Get(), 2).size(), 2u);
  EXPECT_EQ(e->GetCount(false), 3u);  // computed now: one byte of the current piece and two more
  // The total ignores the position: 3 + 2 bytes, although two have been taken.
  EXPECT_EQ(e->GetCount(true), 5u);
  EXPECT_EQ(Take(e.Get(), 1).size(), 1u);
  EXPECT_EQ(e->GetCount(false), 2u);  // kept and lowered by each Next

  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->GetCount(false), 1u);  // Skip lowers the kept count as Next does

  // A clone in the middle of a piece hands out the same following bytes.
  ComPtr<IDevwalkDataByte> walked = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  // Four bytes are A0, A1, A2 and B0, which leaves the position inside the second piece with only
  // B1 to come.
  Take(walked.Get(), 4);
  ComPtr<IDevwalkDataByte> clone;
  ASSERT_EQ(walked->Clone(&clone), S_OK);
  EXPECT_EQ(Take(clone.Get(), 10), (std::vector<Byte>{{0xB1, 2, 1}}));
  // Draining the clone must not move the original, so both still give B1.
  EXPECT_EQ(Take(walked.Get(), 10), (std::vector<Byte>{{0xB1, 2, 1}}));
  ComPtr<IDevwalkDataByte> early = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  Take(early.Get(), 1);
  ASSERT_EQ(early->Clone(&clone), S_OK);
  EXPECT_EQ(Take(clone.Get(), 10), Take(early.Get(), 10));

  // Reset goes back to the start with the remaining count equal to the total.
  ASSERT_EQ(e->Reset(), S_OK);
  // The kept remaining count had fallen to 1, so Reset has to restore it along with the position.
  EXPECT_EQ(e->GetCount(false), 5u);
  EXPECT_EQ(Take(e.Get(), 1), (std::vector<Byte>{{0xA0, 0, 0}}));
  EXPECT_EQ(e->GetCount(false), 4u);
}

// Skip crosses the data-less piece within one call, where Next would stop. It answers S_OK only if
// it passed as many bytes as asked; otherwise it ends at the end of the sequence with S_FALSE.
TEST_F(TransactionBytes, SkipPassesBytesAsNextWouldHandThemOut) {
  // Pieces: A1 A2 | (no data) | B0 B1 | C1 C2 C3.
  const std::vector<DataChunkInfo> pieces = {{0, 1, 0xFFFF}, {1, 0, 0xFFFF}, {2, 0, 0xFFFF}, {3, 1, 0xFFFF}};
  struct Case {
    const char* name;
    ULONG before;  // bytes taken by Next first
    ULONG skip;
    HRESULT result;
    std::vector<Byte> next;  // what Next hands out afterwards (up to 2)
  };
  // The pieces hold 2 + 0 + 2 + 3 = 7 bytes. Taking 1 and skipping 3 passes A1, then A2, B0 and
  // B1, so C1 comes next. Taking 2 and skipping 5 uses up exactly 7 and is still S_OK.
  const std::vector<Case> cases = {
      {"nothing", 0, 0, S_OK, {{0xA1, 0, 1}, {0xA2, 0, 2}}},
      {"inside the first piece", 0, 1, S_OK, {{0xA2, 0, 2}, {0xB0, 2, 0}}},
      {"to the end of a piece", 0, 2, S_OK, {{0xB0, 2, 0}, {0xB1, 2, 1}}},
      {"over the data-less piece into the next", 0, 3, S_OK, {{0xB1, 2, 1}, {0xC1, 3, 1}}},
      {"from the middle of a piece across two", 1, 3, S_OK, {{0xC1, 3, 1}, {0xC2, 3, 2}}},
      {"to the last byte", 0, 6, S_OK, {{0xC3, 3, 3}}},
      {"exactly to the end", 2, 5, S_OK, {}},
      {"past the end", 1, 100, S_FALSE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDevwalkDataByte> e = Over(pieces);
    if (c.before) {
      // No case takes more than the two bytes of the first piece first, so a single Next is
      // enough.
      EXPECT_EQ(Take(e.Get(), c.before).size(), c.before);
    }
    EXPECT_EQ(e->Skip(c.skip), c.result);
    // Next ends a call at a data-less piece: a second call takes the rest.
    std::vector<Byte> next = Take(e.Get(), 2);
    // With A1 skipped, the first call gives only A2, and the second asks for 2 - 1 = 1 more and
    // gets B0.
    if (next.size() < 2) {
      const std::vector<Byte> more = Take(e.Get(), static_cast<ULONG>(2 - next.size()));
      next.insert(next.end(), more.begin(), more.end());
    }
    EXPECT_EQ(next, c.next);
  }

  // The remaining count follows Skip, and a Skip at the end answers S_FALSE.
  ComPtr<IDevwalkDataByte> e = Over(pieces);
  EXPECT_EQ(e->GetCount(false), 7u);
  EXPECT_EQ(e->Skip(4), S_OK);
  EXPECT_EQ(e->GetCount(false), 3u);
  EXPECT_EQ(e->Skip(3), S_OK);
  EXPECT_EQ(e->GetCount(false), 0u);
  EXPECT_EQ(e->Skip(1), S_FALSE);

  // A clone made after a Skip continues at the same byte.
  ComPtr<IDevwalkDataByte> walked = Over(pieces), clone;
  // Five bytes are A1, A2, B0, B1 and C1, so both enumerators go on at C2.
  EXPECT_EQ(walked->Skip(5), S_OK);
  ASSERT_EQ(walked->Clone(&clone), S_OK);
  EXPECT_EQ(Take(clone.Get(), 10), (std::vector<Byte>{{0xC2, 3, 2}, {0xC3, 3, 3}}));
  EXPECT_EQ(Take(walked.Get(), 10), (std::vector<Byte>{{0xC2, 3, 2}, {0xC3, 3, 3}}));
}

// A Skip that meets an unreadable piece keeps the progress it made: after S_FALSE the position is
// at B0, so once healed, skipping one byte leaves B1.
TEST_F(TransactionBytes, SkipStopsAtAnUnreadablePieceAndGoesOnOnceItReads) {
  capture_.FailTransaction(2);
  ComPtr<IDevwalkDataByte> e = Over({{0, 0, 0xFFFF}, {2, 0, 0xFFFF}});
  EXPECT_EQ(e->Skip(4), S_FALSE);  // the three bytes of the first piece only
  EXPECT_EQ(Take(e.Get(), 10), std::vector<Byte>{});
  capture_.HealTransaction(2);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(Take(e.Get(), 10), (std::vector<Byte>{{0xB1, 2, 1}}));
}

// NextBytes answers S_OK only when the full count was gathered, whereas Next does so for any byte
// at all. Of five bytes, the first call takes four across the piece boundary and the second gets
// the remaining one with S_FALSE.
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
  // Bytes are added in call order: four from transaction 3, none from 1 and three from 0, so index
  // 4 is the first byte of transaction 0.
  ASSERT_EQ(bytes->GetCount(), 7u);
  ComPtr<IUsbDataByte> b;
  ASSERT_EQ(bytes->GetAt(4, &b), S_OK);
  EXPECT_EQ(b->GetValue(), 0xA0);
  EXPECT_EQ(b->GetTransactionIndex(), 0u);
  EXPECT_EQ(b->GetOffset(), 0u);
  capture_.FailTransaction(2);
  // A failed append must leave the container as it was, so the count checked below is still 7. An
  // unreadable transaction and an index beyond the capture give different errors.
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
  // QueryInterface refuses even IID_IUnknown, on the service and on the enumerator made below, so
  // callers cannot use it to get another interface.
  EXPECT_EQ(a->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);

  ComPtr<IUsbDataByte> byte;
  ASSERT_TRUE(a->CreateDataByte(7, 8, 9, &byte));
  EXPECT_EQ(byte->GetOffset(), 9u);
  ComPtr<IUsbDataBytes> bytes;
  ASSERT_TRUE(a->CreateDataBytes(&bytes));
  // The same byte object is listed twice and counts as two. The factory methods take ranges as a
  // first pointer and one past the last.
  IUsbDataByte* raw[2] = {byte.Get(), byte.Get()};
  ComPtr<IDevwalkDataByte> e;
  ASSERT_TRUE(a->CreateByteEnumerator(raw, raw + 2, &e));
  EXPECT_EQ(e->GetCount(true), 2u);
  IDevwalkDataByte* chunks[1] = {e.Get()};
  ComPtr<IEnum_DevwalkDataByte> ce;
  ASSERT_TRUE(a->CreateChunkEnumerator(chunks, chunks + 1, &ce));

  // Declared before the enumerator that reads from it, so it is destroyed after it.
  capturegen::CapturedTransactions capture(Capture());
  const DataChunkInfo pieces[] = {{3, 1, 2}};
  ComPtr<IDevwalkDataByte> t;
  ASSERT_TRUE(a->CreateTransactionDataBytes(capture.Transactions(), pieces, pieces + 1, &t));
  EXPECT_EQ(t->GetCount(true), 2u);
  EXPECT_EQ(t->QueryInterface(IID_IUnknown, unk.PutVoid()), E_NOINTERFACE);
}

}  // namespace
