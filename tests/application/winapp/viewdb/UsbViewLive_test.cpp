// A view database following a packet database while a generated capture streams in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/storage/storage.h"
#include "platform/win/tick.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/testutil.h"
#include "tests/support/usbdb/ForwardingDataBase.h"

namespace UsbDB {
namespace {

TEST(UsbViewLive, RowsAccountForEveryItemOfAMillionItemCapture) {
  testutil::ScratchFolder dir("viewlive");
  SetCaptureTempSettings(false, dir.Path() + "/");
  RegisterUsbDataBaseClass();
  capturegen::CaptureWriter capture;
  capturegen::GenerateTransactionMix(capture, 4711, 1'000'000, true);
  const auto& bytes = capture.Bytes();

  ComPtr<IStorage> root, viewRoot;
  ASSERT_EQ(S_OK, pelmor::storage::CreateDocfile((dir / "db.cf").c_str(),
                                                 STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root));
  ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                   0, &viewRoot));
  ComPtr<IUsbDataBase> db;
  ASSERT_EQ(S_OK, CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid()));
  ComPtr<IMemoryStream> records;
  ASSERT_TRUE(CreateMemoryStream(&records));
  records->Reserve(16);
  ASSERT_EQ(S_OK, db->Open(records.Get(), root.Get(), nullptr));

  testutil::RecordingSink owner;
  ComPtr<IUsbViewDatabase> view;
  ASSERT_TRUE(CreateUsbViewDatabase(&view));
  ASSERT_EQ(S_OK, view->Open(db.Get(), viewRoot.Get(), nullptr));
  ASSERT_EQ(S_OK, view->Start(50, &owner));

  // The capture arrives in chunks of up to 256 KiB while the view follows.
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(S_OK, db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()));
  std::size_t at = 0;
  for (std::size_t n : capturegen::RandomChunkSizes(99, bytes.size(), 256 * 1024)) {
    ComPtr<IMemoryStream> chunk;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(bytes.data() + at, static_cast<ULONG>(n), &chunk));
    ASSERT_EQ(S_OK, recipient->PutStream(chunk.Get()));
    at += n;
  }

  // Wait until the packet database has indexed everything and the view has caught up. The limit
  // only ends a hang: sanitizer builds on a loaded machine take minutes here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
  bool caughtUp = false;
  while (!caughtUp && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    db->SuspendJob(TRUE);
    ULONGLONG indexed = 0, length = 0;
    const bool dbIdle = db->GetIndexProgress(&indexed, &length) == S_FALSE;
    db->SuspendJob(FALSE);
    if (!dbIdle) continue;
    view->SuspendJob(TRUE);
    ULONG done = 0, total = 0;
    caughtUp = view->GetProgress(&done, &total) == S_FALSE && total > 0;
    view->SuspendJob(FALSE);
    if (!caughtUp) view->PostJob(FALSE);
  }
  ASSERT_TRUE(caughtUp);
  view->SuspendJob(TRUE);
  EXPECT_TRUE(owner.Failures().empty());
  EXPECT_GT(owner.Count(0), 1);

  ULONG itemCount = 0;
  db->GetItemCount(&itemCount);
  ASSERT_GE(itemCount, 1'000'000u);
  const ULONG rows = view->GetRowCount();
  ASSERT_GT(rows, 0u);

  // Walk the items and the rows together: every item is the first of its row, folded or merged
  // into the row before, or hidden (time-base and 216 events).
  std::vector<IUsbViewItem*> batch(4096);
  ULONG row = 0, nextRowItem = 0;
  ViewRowRecord current{};
  ULONG folded = 0;  // transactions or SOFs counted into the current row so far
  auto check = [&](const ViewRowRecord& r) {
    if (r.kind == kViewRowTransaction) {
      EXPECT_EQ(r.count, folded) << "row " << r.rowIndex;
    } else if (r.kind == kViewRowSof) {
      EXPECT_EQ(r.sofCount, folded) << "row " << r.rowIndex;
    }
  };
  std::vector<ViewRowRecord> all;
  all.reserve(rows);
  for (ULONG first = 0; first < rows;) {
    ULONG n = static_cast<ULONG>(batch.size());
    ASSERT_EQ(S_OK, view->GetItems(first, &n, batch.data(), FALSE));
    for (ULONG i = 0; i < n; ++i) {
      ViewRowRecord r{};
      batch[i]->GetRecord(&r);
      batch[i]->Release();
      all.push_back(r);
    }
    first += n;
  }
  ASSERT_EQ(rows, all.size());
  for (ULONG item = 0; item < itemCount; ++item) {
    ComPtr<IUsbItem> it;
    ASSERT_EQ(S_OK, db->GetItem(item, &it));
    ULONG kind = 0, value = 0;
    it->GetKind(&kind);
    if (row < rows && item == all[row].itemNumber) {
      if (row) check(current);
      current = all[row++];
      folded = 0;
      nextRowItem = row < rows ? all[row].itemNumber : 0xFFFFFFFF;
    }
    ASSERT_LT(item, nextRowItem);
    if (kind == kItemEvent) {
      it->GetEventIndex(&value);
      ComPtr<IUsbEvent> event;
      ASSERT_EQ(S_OK, db->GetEvent(value, &event));
      WORD code = 0;
      event->GetCode(&code);
      const bool hidden = code == 224 || code == 216;
      if (!hidden) {
        ASSERT_EQ(item, current.itemNumber) << "an event row of its own";
        ASSERT_EQ(kViewRowEvent, current.kind);
        ASSERT_EQ(value, current.first);
      }
    } else if (kind == kItemTransaction) {
      ASSERT_EQ(kViewRowTransaction, current.kind) << "item " << item;
      it->GetTransactionIndex(&value);
      ASSERT_EQ(current.first + folded, value) << "item " << item;
      ++folded;
    } else {
      ASSERT_EQ(kViewRowSof, current.kind) << "item " << item;
      it->GetSofIndex(&value);
      SofFrameRecord f{};
      ASSERT_EQ(S_OK, db->GetSofRecord(value, &f));
      folded += f.count;
    }
  }
  check(current);
  EXPECT_EQ(rows, row);
  // The mix has repeated NAKs that fold.
  std::size_t foldedRows = 0;
  for (const ViewRowRecord& r : all) foldedRows += r.kind == kViewRowTransaction && r.count > 1;
  EXPECT_GT(foldedRows, 0u);

  view->Close();
  db->Close();
  SetCaptureTempSettings(true, "");
}

// The same packet database without its range reads: a view over it goes item by item. It tells
// how far the SOF runs are final as the database does.
class ItemByItemDataBase : public usbdbtest::ForwardingDataBase, public IUsbSofSettling {
 public:
  bool Setup(IUsbDataBase* inner) {
    inner_ = inner;
    return SUCCEEDED(inner->QueryInterface(IUsbSofSettling::iid, settling_.PutVoid()));
  }
  void* FindInterface(REFIID iid) {
    if (iid == IUsbSofSettling::iid) return static_cast<IUsbSofSettling*>(this);
    return ForwardingDataBase::FindInterface(iid);
  }
  HRESULT GetSettledSofCount(ULONG* count) override { return settling_->GetSettledSofCount(count); }

 private:
  ComPtr<IUsbSofSettling> settling_;
};

// The view's own filter, keeping every item it is shown with the number the item had then: an
// item object the view used again while a filter still held it would change under the filter.
class KeepingFilter : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItemFilter {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<KeepingFilter, IUsbItemFilter, IUnknown>::Find(this, iid); }
  bool Setup(IUsbDataBase* database) { return CreateUsbItemNoFilter(&inner, database); }
  HRESULT IsHidden(IUsbItem* item) override {
    ULONG n = 0;
    item->GetItemIndex(&n);
    kept.emplace_back(item, n);
    return inner->IsHidden(item);
  }
  ComPtr<IUsbItemFilter> inner;
  std::vector<std::pair<ComPtr<IUsbItem>, ULONG>> kept;
};

std::vector<ViewRowRecord> RowsOf(IUsbViewDatabase* view) {
  std::vector<ViewRowRecord> rows;
  std::vector<IUsbViewItem*> batch(1024);
  for (ULONG first = 0, total = view->GetRowCount(); first < total;) {
    ULONG n = static_cast<ULONG>(batch.size());
    EXPECT_EQ(S_OK, view->GetItems(first, &n, batch.data(), FALSE));
    if (n == 0) break;
    for (ULONG i = 0; i < n; ++i) {
      ViewRowRecord r{};
      batch[i]->GetRecord(&r);
      batch[i]->Release();
      rows.push_back(r);
    }
    first += n;
  }
  return rows;
}

// A view that reads the items and transaction records in ranges builds exactly the rows of a
// view that reads them one by one, after every chunk of a growing capture (the newest item held
// back while its transaction waits for an answer, then composed once its time is up).
TEST(UsbViewLive, RangeReadsBuildTheRowsOfItemByItemReads) {
  testutil::ScratchFolder dir("viewranges");
  SetCaptureTempSettings(false, dir.Path() + "/");
  RegisterUsbDataBaseClass();
  std::atomic<std::uint32_t> now{5000};
  pelmor::win::SetTickSource([&] { return now.load(); });
  capturegen::CaptureWriter capture;
  capturegen::GenerateTransactionMix(capture, 31, 12'000, true);
  const auto& bytes = capture.Bytes();

  ComPtr<IStorage> root;
  ASSERT_EQ(S_OK, pelmor::storage::CreateDocfile((dir / "db.cf").c_str(),
                                                 STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root));
  ComPtr<IUsbDataBase> db;
  ASSERT_EQ(S_OK, CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid()));
  ComPtr<IMemoryStream> records;
  ASSERT_TRUE(CreateMemoryStream(&records));
  records->Reserve(16);
  ASSERT_EQ(S_OK, db->Open(records.Get(), root.Get(), nullptr));
  ComPtr<IUsbDataBase> plain;
  ASSERT_TRUE((RCObject2<ItemByItemDataBase, IUsbDataBase*>::Create(&plain, db.Get())));

  ComPtr<IUsbViewDatabase> views[2];
  ComPtr<IStorage> viewRoots[2];
  IUsbDataBase* sources[2] = {db.Get(), plain.Get()};
  for (int v = 0; v < 2; ++v) {
    ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                     0, &viewRoots[v]));
    ASSERT_TRUE(CreateUsbViewDatabase(&views[v]));
    ASSERT_EQ(S_OK, views[v]->Open(sources[v], viewRoots[v].Get(), nullptr));
    views[v]->SuspendJob(TRUE);  // the test builds the rows itself
  }
  ComPtr<KeepingFilter> keeping;
  ASSERT_TRUE((RCObject2<KeepingFilter, IUsbDataBase*>::Create(&keeping, db.Get())));
  views[0]->SetItemFilter(keeping.Get());
  const auto buildAndCompare = [&](const char* when) {
    for (auto& view : views) {
      BOOL more = TRUE;
      for (int slices = 0; more && slices < 1000; ++slices) ASSERT_TRUE(SUCCEEDED(view->ExtendRows(200, &more)));
    }
    const std::vector<ViewRowRecord> a = RowsOf(views[0].Get()), b = RowsOf(views[1].Get());
    ASSERT_EQ(a.size(), b.size()) << when;
    const auto same = [](const ViewRowRecord& x, const ViewRowRecord& y) {
      return x.itemNumber == y.itemNumber && x.kind == y.kind && x.first == y.first && x.count == y.count &&
             x.microframe == y.microframe && x.sofCount == y.sofCount && x.busTime == y.busTime;
    };
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), same);
    ASSERT_TRUE(differ.first == a.end()) << when << ": row " << (differ.first - a.begin()) << " is item "
                                         << differ.first->itemNumber << " of kind " << int(differ.first->kind)
                                         << " against item " << differ.second->itemNumber << " of kind "
                                         << int(differ.second->kind);
  };

  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(S_OK, db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()));
  // Chunks end at atom edges, so that the database indexes each one to its end.
  std::vector<std::size_t> cuts;
  std::size_t target = 0;
  for (std::size_t n : capturegen::RandomChunkSizes(7, bytes.size(), 48 * 1024)) {
    target += n;
    const auto& atoms = capture.Atoms();
    const auto edge = std::lower_bound(atoms.begin(), atoms.end(), target,
                                       [](const capturegen::AtomInfo& a, std::size_t t) { return a.offset < t; });
    const std::size_t cut = edge == atoms.end() ? bytes.size() : static_cast<std::size_t>(edge->offset);
    if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
  }
  if (cuts.back() != bytes.size()) cuts.push_back(bytes.size());
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    ComPtr<IMemoryStream> chunk;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(bytes.data() + at, static_cast<ULONG>(cut - at), &chunk));
    ASSERT_EQ(S_OK, recipient->PutStream(chunk.Get()));
    at = cut;
    // Until the packet database indexed the chunk (its job runs on its own thread and waits
    // out its delays on the clock: the clock moves here, never while the views build rows).
    for (;;) {
      db->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const bool idle = db->GetIndexProgress(&indexed, &length) == S_FALSE;
      db->SuspendJob(FALSE);
      if (idle) break;
      now += 100;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    db->SuspendJob(TRUE);
    buildAndCompare("after a chunk");
    db->SuspendJob(FALSE);
    if (HasFatalFailure()) break;
  }
  now += 2000;  // the held-back newest item is composed
  db->SuspendJob(TRUE);
  buildAndCompare("at the end");
  ULONG items = 0;
  db->GetItemCount(&items);
  EXPECT_GT(items, 12'000u);
  EXPECT_GT(views[0]->GetRowCount(), 500u);
  db->SuspendJob(FALSE);
  ASSERT_GT(keeping->kept.size(), 12'000u);
  for (const auto& [item, number] : keeping->kept) {
    ULONG now = 0;
    item->GetItemIndex(&now);
    ASSERT_EQ(number, now);
  }

  for (auto& view : views) view->Close();
  db->Close();
  pelmor::win::SetTickSource({});
  SetCaptureTempSettings(true, "");
}

// The first SOFs of a high-speed bus are taken for a full-speed run, or given their microframes,
// only once later SOFs show where the frame began; the SOF information then rewrites those runs.
// A view following a capture shows them as they end up, as a view built afterwards does.
TEST(UsbViewLive, SofRowsShowTheMicroframesLaterSofsGiveThem) {
  testutil::ScratchFolder dir("viewsofwindow");
  SetCaptureTempSettings(false, dir.Path() + "/");
  RegisterUsbDataBaseClass();
  std::atomic<std::uint32_t> now{5000};
  pelmor::win::SetTickSource([&] { return now.load(); });

  // Frame 100 from its microframe 5 on, a transaction after every SOF: one run per SOF. The
  // first chunk ends before frame 101 shows that frame 100 was seen from its middle.
  // The capture then jumps to frame 500 and ends before its runs are final: they wait for one
  // hold only, not for one hold each.
  capturegen::CaptureWriter first, second, third;
  for (int i = 0; i < 3; ++i) {
    first.Sof(100);
    first.Transaction(0x69, 3, 1, -1, 0, 0x5A);
    second.Sof(101);
    second.Transaction(0x69, 3, 1, -1, 0, 0x5A);
    third.Sof(500);
    third.Transaction(0x69, 3, 1, -1, 0, 0x5A);
  }

  ComPtr<IStorage> root, viewRoot;
  ASSERT_EQ(S_OK, pelmor::storage::CreateDocfile((dir / "db.cf").c_str(),
                                                 STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root));
  ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                   0, &viewRoot));
  ComPtr<IUsbDataBase> db;
  ASSERT_EQ(S_OK, CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid()));
  ComPtr<IMemoryStream> records;
  ASSERT_TRUE(CreateMemoryStream(&records));
  records->Reserve(16);
  ASSERT_EQ(S_OK, db->Open(records.Get(), root.Get(), nullptr));
  ComPtr<IUsbViewDatabase> view;
  ASSERT_TRUE(CreateUsbViewDatabase(&view));
  ASSERT_EQ(S_OK, view->Open(db.Get(), viewRoot.Get(), nullptr));
  view->SuspendJob(TRUE);  // the test builds the rows itself
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(S_OK, db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()));

  const auto feedAndBuild = [&](const capturegen::CaptureWriter& chunk) {
    ComPtr<IMemoryStream> stream;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(chunk.Bytes().data(), static_cast<ULONG>(chunk.Bytes().size()), &stream));
    ASSERT_EQ(S_OK, recipient->PutStream(stream.Get()));
    for (;;) {
      db->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const bool idle = db->GetIndexProgress(&indexed, &length) == S_FALSE;
      db->SuspendJob(FALSE);
      if (idle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BOOL more = TRUE;
    for (int slices = 0; more && slices < 100; ++slices) ASSERT_TRUE(SUCCEEDED(view->ExtendRows(200, &more)));
  };
  feedAndBuild(first);
  feedAndBuild(second);
  feedAndBuild(third);
  now += 2000;
  BOOL more = TRUE;
  for (int slices = 0; more && slices < 100; ++slices) ASSERT_TRUE(SUCCEEDED(view->ExtendRows(200, &more)));

  std::vector<std::uint8_t> microframes;
  for (const ViewRowRecord& r : RowsOf(view.Get())) {
    if (r.kind != kViewRowSof) continue;
    ComPtr<IUsbItem> item;
    ULONG sof = 0;
    ASSERT_EQ(S_OK, db->GetItem(r.itemNumber, &item));
    ASSERT_EQ(S_OK, item->GetSofIndex(&sof));
    SofFrameRecord stored{};
    ASSERT_EQ(S_OK, db->GetSofRecord(sof, &stored));
    EXPECT_EQ(stored.highSpeed, r.HighSpeed()) << "SOF run " << sof;
    EXPECT_EQ(stored.microframe, r.microframe) << "SOF run " << sof;
    microframes.push_back(r.microframe);
  }
  EXPECT_EQ((std::vector<std::uint8_t>{5, 6, 7, 0, 1, 2, 0, 1, 2}), microframes);

  view->Close();
  db->Close();
  pelmor::win::SetTickSource({});
  SetCaptureTempSettings(true, "");
}

}  // namespace
}  // namespace UsbDB
