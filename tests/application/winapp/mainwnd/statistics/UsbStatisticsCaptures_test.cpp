// The statistics of whole real captures against a plain count made by walking the packet
// database's transactions one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include "application/winapp/mainwnd/UsbStatistics.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace stats_test {
namespace {

using namespace statistics;

// address, endpoint, token (-1 none) -> count, payload bytes
using Key = std::tuple<unsigned, unsigned, int>;
struct Totals {
  std::uint64_t count = 0, bytes = 0;
  bool operator==(const Totals&) const = default;
};

int TokenIndex(BYTE pid) {
  switch (pid) {
    case kPidSetup: return kTokenSetup;
    case kPidOut: return kTokenOut;
    case kPidIn: return kTokenIn;
    case kPidPing: return kTokenPing;
    default: return -1;
  }
}

std::map<Key, Totals> WalkTransactions(UsbDB::IUsbDataBase* db) {
  std::map<Key, Totals> out;
  ULONG n = 0;
  EXPECT_EQ(S_OK, db->GetTransactionCount(&n));
  for (ULONG i = 0; i < n; ++i) {
    ComPtr<UsbDB::IUsbTransaction> t;
    UsbDB::TransactionRecord r{};
    if (db->GetTransaction(i, &t) != S_OK || FAILED(t->GetRecord(&r))) {
      ADD_FAILURE() << "transaction " << i;
      continue;
    }
    const bool token = r.flags & UsbDB::TRF_TOKEN;
    std::uint64_t payload = 0;
    if (r.flags & UsbDB::TRF_DATA) {
      ComPtr<UsbDB::IUsbPacket2> p;
      WORD length = 0;
      if (db->GetPacket(GetTransactionPacketIndex(r, UsbDB::TRF_DATA), &p) == S_OK && p &&
          SUCCEEDED(p->GetData(nullptr, &length)))
        payload = length;
    }
    const unsigned a = token ? r.address : kNoTokenAddress, e = token ? r.endpoint : kNoTokenEndpoint;
    const int k = token ? TokenIndex(r.tokenPid) : -1;
    Totals& all = out[{a, e, -2}];
    ++all.count;
    if (k >= 0) {
      Totals& tok = out[{a, e, k}];
      ++tok.count;
      tok.bytes += payload;
    }
  }
  return out;
}

std::map<Key, Totals> FromTree(const Statistics& root) {
  std::map<Key, Totals> out;
  for (const auto& a : root.Addresses()) {
    if (!a) continue;
    for (const auto& e : a->Endpoints()) {
      if (!e) continue;
      out[{a->Number(), e->Number(), -2}].count = e->Count();
      for (int k = 0; k < kTokenCount; ++k)
        if (e->TokenNode(k).Count()) out[{a->Number(), e->Number(), k}] = {e->TokenNode(k).Count(), e->TokenNode(k).Bytes()};
    }
  }
  return out;
}

std::uint64_t TransactionItems(UsbDB::IUsbDataBase* db) {
  ULONG items = 0;
  db->GetItemCount(&items);
  std::uint64_t n = 0;
  for (ULONG i = 0; i < items; ++i) {
    ComPtr<UsbDB::IUsbItem> item;
    ULONG kind = 0;
    if (db->GetItem(i, &item) == S_OK && SUCCEEDED(item->GetKind(&kind)) && kind == UsbDB::kItemTransaction) ++n;
  }
  return n;
}

std::uint64_t TransactionsInRows(UsbDB::IUsbViewDatabase* view) {
  std::uint64_t n = 0;
  for (ULONG r = 0; r < view->GetRowCount(); ++r) {
    ComPtr<UsbDB::IUsbViewItem> item;
    UsbDB::ViewRowRecord v{};
    if (view->GetItem(r, &item, FALSE) == S_OK && SUCCEEDED(item->GetRecord(&v)) && v.kind == UsbDB::kViewRowTransaction)
      n += v.count;
  }
  return n;
}

// The view keeps a last transaction without its handshake back for a while, as a live capture
// may still complete it; a loaded log shows it once that time is over.
void ComposeTheHeldBackItem(search_test::TestCapture& c) {
  const std::uint64_t wanted = TransactionItems(c.Db());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (TransactionsInRows(c.View()) < wanted && std::chrono::steady_clock::now() < until) {
    BOOL more = TRUE;
    c.View()->ExtendRows(100, &more);
    std::this_thread::yield();
  }
}

TEST(UsbStatisticsCaptures, WholeLogCountsEqualAWalkOverTheTransactions) {
  const std::string folder = fileconv_test::CapturesFolder();
  for (const char* name : {"hs-flash-drive.dt", "cdc-hid-badge.dt", "ls-mouse-enumeration.dt",
                           "split-enumeration-through-hub.dt"}) {
    SCOPED_TRACE(name);
    const std::string path = folder + "/" + name;
    const fileconv_test::ConversionRun run = fileconv_test::ConvertFile(path);
    ASSERT_EQ(S_OK, run.openResult);
    search_test::TestCapture c(PELMOR_TEST_TMP);
    ASSERT_TRUE(c.Open(run.All())) << c.error();
    ComposeTheHeldBackItem(c);
    const auto expected = WalkTransactions(c.Db());
    ASSERT_FALSE(expected.empty());
    ComPtr<IUsbStatistics> engine;
    ASSERT_TRUE(CreateUsbStatistics(c.View(), 0, c.Rows() - 1, 0, &engine));
    while (!engine->IsFinished()) std::this_thread::yield();
    ULONG transactions = 0;
    c.Db()->GetTransactionCount(&transactions);
    EXPECT_EQ(transactions, engine->GetTotal());
    const Statistics* root = nullptr;
    engine->GetStatistics(&root);
    EXPECT_EQ(expected, FromTree(*root));
    engine.Reset();
  }
}

}  // namespace
}  // namespace stats_test
