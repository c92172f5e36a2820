#include "application/winapp/viewdb/UsbViewDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/usbdb/items/UsbItemList.h"
#include "platform/storage/storage.h"
#include "platform/win/report.h"
#include "platform/win/tick.h"
#include "tests/support/usbdb/FakeDataBase.h"
#include "tests/support/testutil.h"

namespace UsbDB {
namespace {
using usbdbtest::FakeDataBase;

// The log view's sink as a test double: records what the view database tells its owner.
class OwnerSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbEventSink {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<OwnerSink, IUsbEventSink, IUnknown>::Find(this, iid); }
  void OnEvent(DWORD code, DWORD value) override {
    std::lock_guard<std::mutex> hold(m);
    events.push_back({code, value});
    cv.notify_all();
  }
  void OnFailure(HRESULT code) override {
    std::lock_guard<std::mutex> hold(m);
    failures.push_back(code);
    cv.notify_all();
  }
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(10), pred);
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<DWORD, DWORD>> events;
  std::vector<HRESULT> failures;
};

// Hides the items whose numbers it holds.
class SetFilter : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItemFilter {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<SetFilter, IUsbItemFilter, IUnknown>::Find(this, iid); }
  HRESULT IsHidden(IUsbItem* item) override {
    ULONG n = 0;
    item->GetItemIndex(&n);
    return hidden.count(n) ? S_FALSE : S_OK;
  }
  std::set<ULONG> hidden;
};

struct ViewDbTest : ::testing::Test {
  ComPtr<IStorage> storage;
  ComPtr<FakeDataBase> db;
  ComPtr<IUsbViewDatabase> view;
  ComPtr<OwnerSink> owner;
  ComPtr<SetFilter> filter;
  std::uint32_t now = 100000;
  bool fakeClock = false;

  void SetUp() override {
    ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                     0, &storage));
    FakeDataBase* d = nullptr;
    RCObject2<FakeDataBase>::Create(&d);
    db = ComPtr<FakeDataBase>::Attach(d);
    ASSERT_TRUE(CreateUsbViewDatabase(&view));
    ASSERT_EQ(S_OK, view->Open(db.Get(), storage.Get(), nullptr));
    OwnerSink* o = nullptr;
    RCObject2<OwnerSink>::Create(&o);
    owner = ComPtr<OwnerSink>::Attach(o);
    SetFilter* f = nullptr;
    RCObject2<SetFilter>::Create(&f);
    filter = ComPtr<SetFilter>::Attach(f);
    view->SetItemFilter(filter.Get());
  }
  void TearDown() override {
    if (view) view->Close();
    if (fakeClock) pelmor::win::SetTickSource({});
  }
  void UseFakeClock() {
    fakeClock = true;
    pelmor::win::SetTickSource([this] { return now; });
  }
  void AddTransaction(BYTE handshake = 0xD2, bool complete = true) {
    TransactionRecord r{};
    r.flags = TRF_TOKEN | (complete ? TRF_HANDSHAKE : 0);
    r.tokenPid = 0x69;
    r.handshakePid = complete ? handshake : 0;
    r.address = 1;
    r.endpoint = 1;
    db->items.push_back({kItemTransaction, static_cast<ULONG>(db->transactions.size())});
    db->transactions.push_back(r);
  }
  HRESULT Slice(BOOL* more, ULONG budget = 200) { return view->ExtendRows(budget, more); }
};

TEST_F(ViewDbTest, SlicesComposeRowsAndHoldAnIncompleteLastTransaction) {
  UseFakeClock();
  BOOL more = TRUE;
  EXPECT_EQ(S_FALSE, Slice(&more));  // no items at all
  EXPECT_FALSE(more);

  for (int i = 0; i < 5; ++i) AddTransaction();
  AddTransaction(0, false);  // the last transaction has no handshake yet
  EXPECT_EQ(S_OK, Slice(&more));
  EXPECT_FALSE(more);
  EXPECT_EQ(5u, view->GetRowCount());  // the last item is held back
  now += 999;
  EXPECT_EQ(S_FALSE, Slice(&more));
  EXPECT_EQ(5u, view->GetRowCount());
  now += 1;
  // 1000 ms later it is composed; its new row is news for the view.
  EXPECT_EQ(S_OK, Slice(&more));
  EXPECT_EQ(6u, view->GetRowCount());
  now += 10;
  EXPECT_EQ(S_FALSE, Slice(&more));  // held back again, the row stays
  now += 1000;
  EXPECT_EQ(S_FALSE, Slice(&more));  // composed again: nothing changed
  EXPECT_EQ(6u, view->GetRowCount());

  // A complete last transaction is composed again at every slice.
  db->transactions.back().flags |= TRF_HANDSHAKE;
  db->transactions.back().handshakePid = 0xD2;
  EXPECT_EQ(S_FALSE, Slice(&more));
  EXPECT_FALSE(more);
  ULONG done = 0, total = 0;
  EXPECT_EQ(S_FALSE, view->GetProgress(&done, &total));
  EXPECT_EQ(6u, done);
  EXPECT_EQ(6u, total);

  AddTransaction();
  EXPECT_EQ(S_OK, Slice(&more));
  EXPECT_EQ(7u, view->GetRowCount());
}

TEST_F(ViewDbTest, NakPollingFoldsAndTheBudgetEndsASlice) {
  UseFakeClock();
  for (int i = 0; i < 100; ++i) AddTransaction(0x5A);
  AddTransaction(0xD2);
  filter->hidden = {50};
  BOOL more = FALSE;
  ASSERT_EQ(S_OK, Slice(&more));
  EXPECT_FALSE(more);
  ASSERT_EQ(2u, view->GetRowCount());
  ComPtr<IUsbViewItem> row;
  ASSERT_EQ(S_OK, view->GetItem(0, &row, FALSE));
  ViewRowRecord r{};
  row->GetRecord(&r);
  EXPECT_EQ(99u, r.count);  // the hidden one is skipped and does not break the fold

  // A slice stops at its first look at the clock after its budget (every 16 items).
  view->Clear();
  pelmor::win::SetTickSource([this] { return now += 10; });
  ASSERT_EQ(S_OK, Slice(&more, 25));
  EXPECT_TRUE(more);
  ULONG done = 0, total = 0;
  EXPECT_EQ(S_OK, view->GetProgress(&done, &total));
  EXPECT_LT(done, total);
}

TEST_F(ViewDbTest, JobTellsTheOwnerAndStopsAfterAFailure) {
  for (int i = 0; i < 20; ++i) AddTransaction();
  ASSERT_EQ(S_OK, view->Start(200, owner.Get()));
  ASSERT_TRUE(owner->WaitFor([&] { return !owner->events.empty(); }));
  EXPECT_EQ((std::pair<DWORD, DWORD>{0, 0}), owner->events[0]);
  ASSERT_TRUE(owner->WaitFor([&] { return view->GetRowCount() == 20; }));

  // A new-data notice of the packet database posts the job again.
  view->SuspendJob(TRUE);
  for (int i = 0; i < 5; ++i) AddTransaction();
  db->itemError = STG_E_READFAULT;
  view->SuspendJob(FALSE);
  ASSERT_EQ(1u, db->sinks.size());
  db->sinks[0]->OnEvent(0, 0);
  ASSERT_TRUE(owner->WaitFor([&] { return !owner->failures.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  db->sinks[0]->OnEvent(0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> hold(owner->m);
    EXPECT_EQ(std::vector<HRESULT>{kUsbFailure}, owner->failures);  // once; the job stops
  }
  ComPtr<IUsbViewItem> row;
  EXPECT_EQ(E_ACCESSDENIED, view->GetItem(0, &row, FALSE));
  ComPtr<IUsbDBSnapshot> snap;
  EXPECT_EQ(E_ACCESSDENIED, view->CreateSnapshot(&snap));

  // Clear revives it.
  db->itemError = S_OK;
  ASSERT_EQ(S_OK, view->Clear());
  EXPECT_EQ(0u, view->GetRowCount());
  const std::size_t before = owner->events.size();
  ASSERT_EQ(S_OK, view->PostJob(TRUE));
  ASSERT_TRUE(owner->WaitFor([&] { return owner->events.size() > before && view->GetRowCount() == 25; }));
  EXPECT_EQ(S_OK, view->GetItem(0, &row, FALSE));
}

// A finished capture whose last transaction never gets its handshake (a lone IN token at the
// end): the job comes back when the hold is over and the row appears without further data.
TEST_F(ViewDbTest, JobComposesAHeldLastTransactionWhenNoDataFollows) {
  for (int i = 0; i < 3; ++i) AddTransaction();
  AddTransaction(0, false);
  ASSERT_EQ(S_OK, view->Start(200, owner.Get()));
  ASSERT_TRUE(owner->WaitFor([&] { return view->GetRowCount() == 4; }))
      << "rows: " << view->GetRowCount() << " (the held last transaction was never composed)";
  ULONG done = 0, total = 0;
  EXPECT_EQ(S_FALSE, view->GetProgress(&done, &total));
  EXPECT_EQ(4u, total);
}

TEST_F(ViewDbTest, OpenRules) {
  EXPECT_EQ(STG_E_INUSE, view->Open(db.Get(), storage.Get(), nullptr));
  ComPtr<IUsbDataBase> under;
  ASSERT_EQ(S_OK, view->QueryInterface(IUsbDataBase::iid, under.PutVoid()));
  EXPECT_EQ(static_cast<IUsbDataBase*>(db.Get()), under.Get());
  view->Close();
  EXPECT_TRUE(db->sinks.empty());
  view.Reset();  // its "KeyAndSnapshot" stream stays open until it goes
  ASSERT_TRUE(CreateUsbViewDatabase(&view));

  // The stream "KeyAndSnapshot" is never written: no key matches it.
  testutil::CapturedReports reports;
  const BYTE key[16] = {1, 2, 3};
  EXPECT_EQ(STG_E_INVALIDHEADER, view->Open(db.Get(), storage.Get(), key));
  // Packet-database events 1, 2 and 100 are ignored; others are reported.
  ASSERT_EQ(S_OK, view->Open(db.Get(), storage.Get(), nullptr));
  EXPECT_EQ(1, reports.Count());
  ASSERT_EQ(1u, db->sinks.size());
  db->sinks[0]->OnEvent(1, 0);
  db->sinks[0]->OnEvent(2, 0);
  db->sinks[0]->OnEvent(100, 7);
  EXPECT_EQ(1, reports.Count());
  db->sinks[0]->OnEvent(5, 0);
  EXPECT_EQ(2, reports.Count());
  EXPECT_EQ(E_NOTIMPL, view->Reserved(nullptr));
}

TEST_F(ViewDbTest, SnapshotsRestoreRowsAndTheNextItem) {
  UseFakeClock();
  for (int i = 0; i < 10; ++i) AddTransaction(0x5A);
  AddTransaction(0xD2);
  BOOL more = FALSE;
  ASSERT_EQ(S_OK, Slice(&more));
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(S_OK, view->CreateSnapshot(&snap));
  for (int i = 0; i < 10; ++i) AddTransaction(0x5A);
  ASSERT_EQ(S_OK, Slice(&more));
  EXPECT_EQ(3u, view->GetRowCount());
  ASSERT_EQ(S_OK, view->RestoreSnapshot(snap.Get()));
  EXPECT_EQ(2u, view->GetRowCount());
  ASSERT_EQ(S_OK, Slice(&more));
  EXPECT_EQ(3u, view->GetRowCount());
  ComPtr<IUsbViewItem> row;
  ASSERT_EQ(S_OK, view->GetItem(2, &row, FALSE));
  ViewRowRecord r{};
  row->GetRecord(&r);
  EXPECT_EQ(10u, r.count);
  EXPECT_EQ(11u, r.first);
}

}  // namespace
}  // namespace UsbDB
