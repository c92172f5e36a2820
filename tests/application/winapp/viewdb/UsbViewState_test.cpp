// A view database's rows kept beside its packet database's storage and taken again by a new view
// database over the same items: the rows it shows are the ones a view made from scratch shows, and
// kept rows that do not match (another stamp, another item count, none kept) are never taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/testutil.h"

namespace UsbDB {
namespace {

// A kind of bus traffic: `make` writes it into the caller's capture, and `name` goes into both the
// storage file's name and the failure trace.
struct Traffic {
  const char* name;
  void (*make)(capturegen::CaptureWriter&);
};

void Polling(capturegen::CaptureWriter& w) { capturegen::GenerateInNakPollingWithSof(w, 30000, 220); }
void Mixed(capturegen::CaptureWriter& w) { capturegen::GenerateBusTraffic(w, 77, 20000); }

// A packet database in a compound file of its own, fed `bytes` and indexed to the end.
struct Database {
  // Declared before `db` so that it is destroyed after it: the database lets go of its storage
  // before the storage itself goes.
  ComPtr<IStorage> root;
  ComPtr<IUsbDataBase> db;

  // The ASSERT checks only leave this function when they fail, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Make(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    RegisterUsbDataBaseClass();
    ASSERT_EQ(S_OK, pelmor::storage::CreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                                   &root));
    ASSERT_EQ(S_OK, CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid()));
    ComPtr<IMemoryStream> records;
    ASSERT_TRUE(CreateMemoryStream(&records));
    records->Reserve(16);
    ASSERT_EQ(S_OK, db->Open(records.Get(), root.Get(), nullptr));
    ComPtr<IPacketStreamRecipient> recipient;
    ASSERT_EQ(S_OK, db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()));
    ComPtr<IMemoryStream> chunk;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &chunk));
    ASSERT_EQ(S_OK, recipient->PutStream(chunk.Get()));
    // Bounded only to end a hang: sanitizer builds on a loaded machine are slow here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    // PutStream only hands the bytes over; indexing goes on in a job, so this polls for its end.
    // The job is suspended around the reading so that both numbers come from a job at rest.
    // S_FALSE alone does not end the wait: the length must also equal the bytes fed.
    for (;;) {
      db->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = db->GetIndexProgress(&indexed, &length);
      db->SuspendJob(FALSE);
      if (hr == S_FALSE && length == bytes.size()) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Database() {
    // `db` is null when Make failed before creating it.
    if (db) db->Close();
  }
};

// A view database as the log view makes it, on a new compound file of its own.
struct View {
  ComPtr<IStorage> storage;
  ComPtr<IUsbViewDatabase> view;

  // Start is not called here, so the tests make the rows themselves, slice by slice, through
  // Build.
  void Make(IUsbDataBase* db, const ViewFilterSettings& settings) {
    RegisterUsbViewDatabaseClass();
    // No name is given, so this is a temporary file that is deleted when its storage is released.
    ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                     0, &storage));
    ASSERT_TRUE(CreateUsbViewDatabase(&view));
    ASSERT_EQ(S_OK, view->Open(db, storage.Get(), nullptr));
    ComPtr<IUsbItemFilter> filter;
    // The two settings act in different places: HideInNakTransaction chooses the filter here,
    // while ReduceRepeatingNak goes to the composer below.
    ASSERT_TRUE(settings.HideInNakTransaction ? CreateUsbItemFilter(&filter, db, settings)
                                              : CreateUsbItemNoFilter(&filter, db));
    view->SetItemFilter(filter.Get());
    ComPtr<IUsbViewItemComposer> composer;
    ASSERT_EQ(S_OK, CreateComponentInstance(CLSID_UsbViewItemComposer, nullptr, 1, IUsbViewItemComposer::iid,
                                            composer.PutVoid()));
    ASSERT_EQ(S_OK, composer->Init(db, settings.ReduceRepeatingNak ? TRUE : FALSE));
    view->SetComposer(composer.Get());
  }
  // SaveState and RestoreState are called on the class, not through the interface. The cast holds
  // because `view` comes from CreateUsbViewDatabase.
  UsbViewDatabase* Db() { return static_cast<UsbViewDatabase*>(view.Get()); }
  // The slices of the job, until it has nothing more to do.
  void Build() {
    for (BOOL more = TRUE; more;) ASSERT_TRUE(SUCCEEDED(view->ExtendRows(200, &more)));
  }
  // S_FALSE from GetProgress means no rows are left to make; S_OK means the work is still going
  // on.
  bool Ready() {
    ULONG done = 0, total = 0;
    return view->GetProgress(&done, &total) == S_FALSE;
  }
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A row that
  // cannot be read keeps its initial record.
  std::vector<ViewRowRecord> Rows() {
    std::vector<ViewRowRecord> rows(view->GetRowCount());
    for (ULONG i = 0; i < rows.size(); ++i) {
      ComPtr<IUsbViewItem> item;
      EXPECT_EQ(S_OK, view->GetItem(i, &item, FALSE));
      if (item) item->GetRecord(&rows[i]);
    }
    return rows;
  }
  ~View() {
    if (view) view->Close();
  }
};

// The sizes are checked first because the loop indexes both lists by the size of `made`. Row
// heights are not compared, and the first row that differs ends the comparison.
void ExpectSameRows(const std::vector<ViewRowRecord>& made, const std::vector<ViewRowRecord>& taken) {
  ASSERT_EQ(made.size(), taken.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    const ViewRowRecord &a = made[i], &b = taken[i];
    ASSERT_TRUE(a.itemNumber == b.itemNumber && a.rowIndex == b.rowIndex && a.kind == b.kind &&
                a.expanded == b.expanded && a.first == b.first && a.count == b.count &&
                a.microframe == b.microframe && a.sofCount == b.sofCount && a.busTime == b.busTime)
        << "row " << i;
  }
}

// Eighteen bytes ending in 1. The mismatch cases are made from it by changing that last byte or
// adding one more.
const std::vector<BYTE> kStamp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 1};

struct ViewStateTest : ::testing::Test {
  testutil::ScratchFolder dir{"viewstate"};
  void SetUp() override { SetCaptureTempSettings(false, dir.Path() + "/"); }
};

TEST_F(ViewStateTest, KeptRowsAreTheRowsOfAViewMadeAgainForEachFilter) {
  for (const Traffic& traffic : {Traffic{"polling", &Polling}, Traffic{"mixed", &Mixed}}) {
    capturegen::CaptureWriter capture;
    traffic.make(capture);
    Database d;
    ASSERT_NO_FATAL_FAILURE(d.Make((dir / (std::string(traffic.name) + ".cf")).string(), capture.Bytes()));
    // Mode 0 sets neither option, mode 1 only ReduceRepeatingNak and mode 2 only
    // HideInNakTransaction.
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(traffic.name) + " filter " + std::to_string(mode));
      ViewFilterSettings settings;
      settings.ReduceRepeatingNak = mode == 1;
      settings.HideInNakTransaction = mode == 2;
      View made;
      ASSERT_NO_FATAL_FAILURE(made.Make(d.db.Get(), settings));
      made.Build();
      // The three modes save into the same storage under the same stamp, so the restore below must
      // give the rows of this round and not those of the round before.
      ASSERT_EQ(S_OK, made.Db()->SaveState(d.root.Get(), kStamp));

      View taken;
      ASSERT_NO_FATAL_FAILURE(taken.Make(d.db.Get(), settings));
      // Build has not run on `taken`, so the rows compared first come from the kept state alone.
      ASSERT_EQ(S_OK, taken.Db()->RestoreState(d.root.Get(), kStamp));
      EXPECT_TRUE(taken.Ready());
      const auto madeRows = made.Rows();
      ExpectSameRows(madeRows, taken.Rows());
      // The job's next slices (the last item made again) leave both alike.
      taken.Build();
      made.Build();
      ExpectSameRows(made.Rows(), taken.Rows());
      // The comparison above would also pass if both views had grown alike; this one holds the
      // count to what it was before the extra slices.
      EXPECT_EQ(madeRows.size(), taken.Rows().size());
    }
  }
}

TEST_F(ViewStateTest, RowsThatDoNotMatchAreNeverTaken) {
  capturegen::CaptureWriter capture, shorter;
  Polling(capture);
  // Differs from Polling only in its first number, 29000 instead of 30000, which gives the other
  // database another item count.
  capturegen::GenerateInNakPollingWithSof(shorter, 29000, 220);
  Database d, other;
  ASSERT_NO_FATAL_FAILURE(d.Make((dir / "a.cf").string(), capture.Bytes()));
  ASSERT_NO_FATAL_FAILURE(other.Make((dir / "b.cf").string(), shorter.Bytes()));
  ViewFilterSettings settings;
  {
    View made;
    ASSERT_NO_FATAL_FAILURE(made.Make(d.db.Get(), settings));
    // Rows still being made are not kept.
    BOOL more = TRUE;
    // The smallest slice, meant to leave the view unfinished. Should it finish all the same,
    // `more` is FALSE and the check below is skipped.
    ASSERT_TRUE(SUCCEEDED(made.view->ExtendRows(1, &more)));
    if (more) {
      EXPECT_EQ(S_FALSE, made.Db()->SaveState(d.root.Get(), kStamp));
    }
    made.Build();
    // Complete rows are now kept, so the first three refusals below come from the mismatch and not
    // from an empty storage.
    ASSERT_EQ(S_OK, made.Db()->SaveState(d.root.Get(), kStamp));
  }
  std::vector<BYTE> otherStamp = kStamp;
  // Turns the last byte from 1 into 0: same length, one bit different.
  otherStamp.back() ^= 1;
  std::vector<BYTE> longer = kStamp;
  // Nineteen bytes that begin with the whole of kStamp, so comparing only the first eighteen would
  // wrongly match.
  longer.push_back(0);
  ComPtr<IStorage> empty;
  ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                   0, &empty));
  // The pointers are borrowed; the databases, storages and stamps they point to live until the
  // test ends.
  struct Case {
    const char* what;
    IUsbDataBase* db;
    IStorage* kept;
    const std::vector<BYTE>* stamp;
  } cases[] = {
      {"another stamp", d.db.Get(), d.root.Get(), &otherStamp},
      {"a longer stamp", d.db.Get(), d.root.Get(), &longer},
      {"another item count", other.db.Get(), d.root.Get(), &kStamp},
      {"nothing kept", d.db.Get(), empty.Get(), &kStamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    View v;
    ASSERT_NO_FATAL_FAILURE(v.Make(c.db, settings));
    // A mismatch is answered with S_FALSE, not an error code, and the view stays usable, as the
    // Build below shows.
    EXPECT_EQ(S_FALSE, v.Db()->RestoreState(c.kept, *c.stamp));
    // The view is as it was: it makes its rows from the first item.
    EXPECT_EQ(0u, v.view->GetRowCount());
    EXPECT_FALSE(v.Ready());
    v.Build();
    EXPECT_GT(v.view->GetRowCount(), 0u);
  }
}

TEST_F(ViewStateTest, RowsChangedByTheirOwnerAreNotKept) {
  capturegen::CaptureWriter capture;
  Polling(capture);
  Database d;
  ASSERT_NO_FATAL_FAILURE(d.Make((dir / "a.cf").string(), capture.Bytes()));
  View v;
  ASSERT_NO_FATAL_FAILURE(v.Make(d.db.Get(), ViewFilterSettings{}));
  v.Build();
  ComPtr<IUsbViewItem> item;
  // Row 3 is the fourth row, so the traffic has to give at least four.
  ASSERT_EQ(S_OK, v.view->GetItem(3, &item, TRUE));
  ViewRowRecord r{};
  item->GetRecord(&r);
  r.expanded = 1;
  item->SetRecord(&r);
  // Hands the changed record back to the view as its owner would; from here on the rows are no
  // longer purely what the composer made.
  ASSERT_EQ(S_OK, v.view->UpdateRow(3, item.Get()));
  EXPECT_EQ(S_FALSE, v.Db()->SaveState(d.root.Get(), kStamp));
  View again;
  ASSERT_NO_FATAL_FAILURE(again.Make(d.db.Get(), ViewFilterSettings{}));
  // Nothing was saved to this storage before, so this shows that the refused save left nothing
  // behind that a new view would take.
  EXPECT_EQ(S_FALSE, again.Db()->RestoreState(d.root.Get(), kStamp));
}

}  // namespace
}  // namespace UsbDB
