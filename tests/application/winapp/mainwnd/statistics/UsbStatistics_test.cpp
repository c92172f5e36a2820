#include "application/winapp/mainwnd/UsbStatistics.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/application/winapp/mainwnd/statistics/FakeViewDatabase.h"

namespace stats_test {
namespace {

using namespace statistics;
using UsbDB::TRF_DATA;
using UsbDB::TRF_HANDSHAKE;
using UsbDB::TRF_TOKEN;
constexpr BYTE kTokDataHs = TRF_TOKEN | TRF_DATA | TRF_HANDSHAKE;
constexpr BYTE kTokHs = TRF_TOKEN | TRF_HANDSHAKE;

void WaitFinished(IUsbStatistics* engine) {
  while (!engine->IsFinished()) std::this_thread::yield();
}

ComPtr<IUsbStatistics> CountAll(FakeViewDatabase* view, std::uint64_t span = 0) {
  ComPtr<IUsbStatistics> engine;
  EXPECT_TRUE(CreateUsbStatistics(view, 0, view->GetRowCount() - 1, span, &engine));
  if (engine) WaitFinished(engine.Get());
  return engine;
}

const Statistics& Tree(IUsbStatistics* engine) {
  const Statistics* root = nullptr;
  engine->GetStatistics(&root);
  return *root;
}

const StatisticPerAddress* Address(const Statistics& root, unsigned a) {
  return a < root.Addresses().size() ? root.Addresses()[a].get() : nullptr;
}
const StatisticPerEndpoint* Endpoint(const Statistics& root, unsigned a, unsigned e) {
  const StatisticPerAddress* node = Address(root, a);
  return node && e < node->Endpoints().size() ? node->Endpoints()[e].get() : nullptr;
}

// One row, counted; what lands where.
struct RowCase {
  const char* name;
  FakeTransactionSpec transaction;
  ULONG repeat;
  unsigned address, endpoint;
  int token;  // -1: in no token node
  std::uint64_t tokenBytes;
  int handshake;  // -1: in no handshake pair
  std::uint64_t handshakeBytes;
  std::uint64_t errors;
};

TEST(UsbStatistics, EachKindOfRowLandsInItsNodesWithItsWeight) {
  const RowCase cases[] = {
      // name, transaction, repeat, address, endpoint, token, token bytes, handshake, handshake bytes, errors
      {"folded IN/NAK", {Record(kTokHs, kPidIn, 5, 1, kPidNak)}, 300, 5, 1, kTokenIn, 0, kHsNak, 0, 0},
      {"IN DATA1 ACK", {Record(kTokDataHs, kPidIn, 3, 2, kPidAck), 64}, 1, 3, 2, kTokenIn, 64, kHsAck, 64, 0},
      {"OUT NYET, folded", {Record(kTokDataHs, kPidOut, 7, 4, kPidNyet), 512}, 3, 7, 4, kTokenOut, 1536, kHsNyet, 1536, 0},
      {"SETUP ACK", {Record(kTokDataHs, kPidSetup, 0, 0, kPidAck), 8}, 1, 0, 0, kTokenSetup, 8, kHsAck, 8, 0},
      {"PING STALL", {Record(kTokHs, kPidPing, 9, 15, kPidStall)}, 2, 9, 15, kTokenPing, 0, kHsStall, 0, 0},
      {"lone handshake", {Record(TRF_HANDSHAKE, 0, 0xFF, 0xFF, kPidAck)}, 1, kNoTokenAddress, kNoTokenEndpoint, -1, 0,
       kHsAck, 0, 0},
      {"lone data with ERR", {Record(TRF_DATA | TRF_HANDSHAKE, 0, 4, 4, kPidErr), 10}, 1, kNoTokenAddress,
       kNoTokenEndpoint, -1, 0, kHsErr, 10, 0},
      {"unknown handshake PID", {Record(kTokDataHs, kPidIn, 2, 1, 0x55), 16}, 1, 2, 1, kTokenIn, 16, -1, 0, 0},
      {"unknown token PID", {Record(kTokHs, 0xA5, 2, 1, kPidAck)}, 1, 2, 1, -1, 0, kHsAck, 0, 0},
      {"unreadable data packet", {Record(kTokDataHs, kPidIn, 2, 1, kPidAck), 64, true}, 4, 2, 1, kTokenIn, 0, kHsAck, 0,
       0},
      {"CRC error", {Record(kTokDataHs, kPidOut, 1, 1, kPidAck, 1), 4}, 6, 1, 1, kTokenOut, 24, kHsAck, 24, 1},
      {"undecodable token fields", {Record(kTokHs, kPidIn, 0xFF, 0xFF, kPidNak)}, 1, 0xFF, 0xFF, kTokenIn, 0, kHsNak, 0,
       0},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = NewFakeView();
    view->AddTransactionRow(c.transaction, c.repeat);
    auto engine = CountAll(view.Get());
    ASSERT_TRUE(engine);
    const Statistics& root = Tree(engine.Get());
    const std::uint64_t w = c.repeat;
    EXPECT_EQ(w, engine->GetTotal());
    const StatisticPerAddress* a = Address(root, c.address);
    const StatisticPerEndpoint* e = Endpoint(root, c.address, c.endpoint);
    ASSERT_TRUE(a && e);
    EXPECT_EQ(c.address, a->Number());
    EXPECT_EQ(c.endpoint, e->Number());
    EXPECT_EQ(root.Addresses().size(), c.address + 1u);  // no other address node
    EXPECT_EQ(a->Endpoints().size(), c.endpoint + 1u);
    for (const StatisticByTransaction* node : {static_cast<const StatisticByTransaction*>(a),
                                               static_cast<const StatisticByTransaction*>(e)}) {
      EXPECT_EQ(w, node->Count());
      EXPECT_EQ(c.errors * w, node->Errors());
      for (int t = 0; t < kTokenCount; ++t) {
        const StatisticByTokenType& tok = node->TokenNode(t);
        EXPECT_EQ(t == c.token ? w : 0, tok.Count()) << "token " << t;
        EXPECT_EQ(t == c.token ? c.tokenBytes : 0, tok.Bytes()) << "token " << t;
        for (int h = 0; h < kHsCount; ++h) {
          const bool hit = t == c.token && h == c.handshake;
          EXPECT_EQ(hit ? w : 0, tok.Handshakes().Pair(h).count) << "token " << t << " hs " << h;
          EXPECT_EQ(hit ? c.handshakeBytes : 0, tok.Handshakes().Pair(h).bytes) << "token " << t << " hs " << h;
        }
      }
      for (int h = 0; h < kHsCount; ++h) {
        EXPECT_EQ(h == c.handshake ? w : 0, node->Handshakes().Pair(h).count) << "all-token hs " << h;
        EXPECT_EQ(h == c.handshake ? c.handshakeBytes : 0, node->Handshakes().Pair(h).bytes) << "all-token hs " << h;
      }
    }
  }
}

TEST(UsbStatistics, OtherRowsAndUnreadableRowsAdvanceTheProgressWithoutCounting) {
  auto view = NewFakeView();
  view->AddOtherRow(UsbDB::kViewRowSof);
  view->AddTransactionRow({Record(kTokHs, kPidIn, 1, 1, kPidNak)}, 2);
  view->AddOtherRow(UsbDB::kViewRowEvent);
  view->AddTransactionRow({Record(kTokHs, kPidIn, 1, 1, kPidNak)}, 5);  // row 3, cannot be fetched
  view->AddTransactionRow({Record(kTokHs, kPidOut, 1, 2, kPidAck)}, 1);
  view->rows[4].first = 99;  // a transaction row whose transaction cannot be fetched
  view->failingRows = {3};
  auto engine = CountAll(view.Get());
  ULONG done = 0, total = 0;
  ASSERT_TRUE(engine->GetProgress(&done, &total));
  EXPECT_EQ(5u, done);
  EXPECT_EQ(5u, total);
  EXPECT_EQ(2u, engine->GetTotal());
  EXPECT_EQ(5u, view->reads.load());
}

TEST(UsbStatistics, ARangeCountsOnlyItsRowsAndKeepsItsSpan) {
  auto view = NewFakeView();
  for (BYTE a = 1; a <= 6; ++a) view->AddTransactionRow({Record(kTokHs, kPidIn, a, 1, kPidNak)}, a);
  ComPtr<IUsbStatistics> engine;
  ASSERT_TRUE(CreateUsbStatistics(view.Get(), 2, 4, 123456789012ull, &engine));
  WaitFinished(engine.Get());
  EXPECT_EQ(3u + 4u + 5u, engine->GetTotal());
  EXPECT_EQ(123456789012ull, engine->GetRange());
  const Statistics& root = Tree(engine.Get());
  EXPECT_EQ(nullptr, Address(root, 2));
  EXPECT_NE(nullptr, Address(root, 3));
  EXPECT_EQ(nullptr, Address(root, 6));
  EXPECT_EQ(6u, root.Addresses().size());
}

TEST(UsbStatistics, FirstAfterLastIsFinishedAtOnceWithoutReadingARow) {
  auto view = NewFakeView();
  view->AddTransactionRow({Record(kTokHs, kPidIn, 1, 1, kPidNak)});
  view->AddTransactionRow({Record(kTokHs, kPidIn, 1, 1, kPidNak)});
  ComPtr<IUsbStatistics> engine;
  ASSERT_TRUE(CreateUsbStatistics(view.Get(), 1, 0, 0, &engine));
  WaitFinished(engine.Get());
  ULONG done = 9, total = 9;
  engine->GetProgress(&done, &total);
  EXPECT_EQ(0u, done);
  EXPECT_EQ(0u, total);
  EXPECT_EQ(0u, engine->GetTotal());
  EXPECT_EQ(0u, view->reads.load());
}

TEST(UsbStatistics, CountsAndBytesGoBeyondThirtyTwoBits) {
  auto view = NewFakeView();
  view->AddTransactionRow({Record(kTokDataHs, kPidIn, 1, 1, kPidAck), 512}, 0xFFFFFFFFu);
  view->AddTransactionRow({Record(kTokDataHs, kPidIn, 1, 1, kPidAck), 512}, 0xFFFFFFFFu);
  auto engine = CountAll(view.Get());
  const std::uint64_t n = 2ull * 0xFFFFFFFFull;
  EXPECT_EQ(n, engine->GetTotal());
  const StatisticPerEndpoint* e = Endpoint(Tree(engine.Get()), 1, 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(n * 512, e->TokenNode(kTokenIn).Bytes());
  EXPECT_EQ(n * 512, e->Handshakes().Pair(kHsAck).bytes);
}

TEST(UsbStatistics, AddMarksTheAddressItsEndpointsAndTheRootOnly) {
  Statistics root;
  const CountedTransaction five{Record(kTokHs, kPidIn, 5, 2, kPidNak)};
  const CountedTransaction six{Record(kTokHs, kPidIn, 6, 1, kPidNak)};
  root.Add(five, 1);
  root.Add(CountedTransaction{Record(kTokHs, kPidIn, 5, 3, kPidNak)}, 1);
  root.Add(six, 1);
  root.SetUpdated(false);
  root.Add(five, 1);
  const auto& a5 = *root.Addresses()[5];
  EXPECT_TRUE(a5.IsUpdated());
  EXPECT_TRUE(a5.Endpoints()[2]->IsUpdated());
  EXPECT_TRUE(a5.Endpoints()[3]->IsUpdated());  // the whole address is redrawn
  EXPECT_TRUE(a5.Endpoints()[2]->TokenNode(kTokenIn).IsUpdated());
  EXPECT_FALSE(root.Addresses()[6]->IsUpdated());
  EXPECT_FALSE(root.Addresses()[6]->Endpoints()[1]->IsUpdated());
  root.SetUpdated(false);
  EXPECT_FALSE(a5.IsUpdated());
  EXPECT_FALSE(a5.Endpoints()[2]->TokenNode(kTokenIn).Handshakes().IsUpdated());
}

// A view of many rows, generated, so that the worker is still busy when the test acts.
ComPtr<FakeViewDatabase> LongView(ULONG rows) {
  auto view = NewFakeView();
  view->transactions.push_back({Record(kTokHs, kPidIn, 1, 1, kPidNak)});
  view->generatedRows = rows;
  view->generate = [](ULONG, UsbDB::ViewRowRecord* r) {
    r->kind = UsbDB::kViewRowTransaction;
    r->first = 0;
    r->count = 1;
  };
  return view;
}

TEST(UsbStatistics, AHeldLockPausesTheWorkerAndReleasingThePausedEngineEndsIt) {
  auto view = LongView(50'000'000);
  ComPtr<IUsbStatistics> engine;
  ASSERT_TRUE(CreateUsbStatistics(view.Get(), 0, view->GetRowCount() - 1, 0, &engine));
  engine->Lock();
  engine->Lock();  // a second Lock while held does nothing
  ULONG done1 = 0, done2 = 0, total = 0;
  engine->GetProgress(&done1, &total);
  const std::uint64_t counted = engine->GetTotal();
  const ULONG reads = view->reads.load();
  engine->GetProgress(&done2, &total);
  EXPECT_EQ(done1, done2);
  EXPECT_EQ(done1, counted);  // the tree and the progress agree while paused
  EXPECT_EQ(reads, view->reads.load());
  EXPECT_LT(done1, total);
  engine.Reset();  // the worker waits on the held lock; the release must still end it
  const ULONG after = view->reads.load();
  EXPECT_EQ(after, view->reads.load());
  EXPECT_LT(after, 50'000'000u);
}

TEST(UsbStatistics, UnlockResumesAPausedEngineToTheEnd) {
  auto view = LongView(200'000);
  ComPtr<IUsbStatistics> engine;
  ASSERT_TRUE(CreateUsbStatistics(view.Get(), 0, view->GetRowCount() - 1, 0, &engine));
  engine->Lock();
  engine->Unlock();
  engine->Unlock();  // one Unlock releases; a second does nothing
  WaitFinished(engine.Get());
  EXPECT_EQ(200'000u, engine->GetTotal());
}

TEST(UsbStatistics, ReleasingARunningEngineStopsItBeforeTheEnd) {
  auto view = LongView(0xFFFFFFFFu);
  ComPtr<IUsbStatistics> engine;
  ASSERT_TRUE(CreateUsbStatistics(view.Get(), 0, 0xFFFFFFFEu, 0, &engine));
  engine.Reset();
  EXPECT_LT(view->reads.load(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace stats_test
