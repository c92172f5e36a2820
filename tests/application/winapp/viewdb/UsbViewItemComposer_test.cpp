/*
 * Scripts sequences of transactions, SOF runs and events, hands them one by one to a view item
 * composer and compares the rows that come back. A Step is data alone: ComposerRun::Add turns it
 * into a record and an item of a FakeDataBase, and Feed then passes that item to Compose, or to
 * Skip when the step is hidden. S_OK from Compose means a new row and S_FALSE means the last row
 * again, so the row list kept by the run grows or has its last entry replaced. The table test
 * covers folding, SOF merging and bus positions; the later tests cover an item composed twice,
 * rows a caller keeps, snapshots, Reset and read failures.
 */
#include "application/winapp/viewdb/UsbViewItemComposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "tests/support/usbdb/FakeDataBase.h"

namespace UsbDB {
namespace {
using usbdbtest::FakeDataBase;

// USB PID bytes carry their own check: the high four bits are the complement of the low four, so
// 0x69 is 9 with its inverse 6.
constexpr BYTE IN = 0x69, OUT = 0xE1, PING = 0xB4;
constexpr BYTE NAK = 0x5A, NYET = 0x96, ACK = 0xD2;

// One step of an item sequence: an item the filter shows (composed) or hides (skipped).
struct Step {
  char what;  // 'T' transaction, 'S' SOF run, 'E' event
  bool hidden = false;
  // The defaults describe a NAKed IN without data, which folds with another one like it.
  BYTE token = IN, handshake = NAK, address = 1, endpoint = 1;
  bool data = false;
  std::uint16_t frame = 0;
  // For a SOF step this is the number of SOFs in the run, in frames at full speed and in
  // microframes at high speed.
  std::uint32_t count = 1;
  bool hs = false;
  BYTE microframe = 0;
  bool crc = false;
  std::uint32_t time = 0;
  WORD code = 0;
  ULONG value = 0;
};

// The address stays at its default, so a case that needs a different target varies the endpoint.
Step T(BYTE token, BYTE handshake, BYTE endpoint = 1, bool data = false) {
  Step s{'T'};
  s.token = token;
  s.handshake = handshake;
  s.endpoint = endpoint;
  s.data = data;
  return s;
}
// The time is that of the run's first SOF; Add works out the length from the speed and the count.
Step S(std::uint16_t frame, std::uint32_t count, std::uint32_t time, bool hs = false, BYTE mf = 0, bool crc = false) {
  Step s{'S'};
  s.frame = frame;
  s.count = count;
  s.time = time;
  s.hs = hs;
  s.microframe = mf;
  s.crc = crc;
  return s;
}
Step E(WORD code, ULONG value = 0) {
  Step s{'E'};
  s.code = code;
  s.value = value;
  return s;
}
// Takes the step by value, so it can wrap a T, S or E call directly inside a case table.
Step Hidden(Step s) {
  s.hidden = true;
  return s;
}

// One composer with its own database and a log of its answers. Results and changes get one entry
// per Compose call, while a hidden step leaves no entry in them.
struct ComposerRun {
  ComPtr<FakeDataBase> db;
  ComPtr<IUsbViewItemComposer> composer;
  std::vector<ViewRowRecord> rows;
  std::vector<HRESULT> results;
  std::vector<BOOL> changes;

  explicit ComposerRun(bool fold) {
    FakeDataBase* d = nullptr;
    RCObject2<FakeDataBase>::Create(&d);
    db = ComPtr<FakeDataBase>::Attach(d);
    // Runs again for each ComposerRun in the process, so registering the classes has to bear
    // repetition.
    RegisterUsbViewClasses();
    // A constructor cannot hold gtest's ASSERT macros, because they return from the function;
    // hence EXPECT here.
    EXPECT_EQ(S_OK, CreateComponentInstance(CLSID_UsbViewItemComposer, nullptr, 0, IUsbViewItemComposer::iid,
                                            composer.PutVoid()));
    composer->Init(db.Get(), fold);
  }

  // Stores the record in the table of its kind and appends an item that refers to it by index.
  // Returns the item number, which Feed needs to fetch the item again.
  ULONG Add(const Step& s) {
    switch (s.what) {
      case 'T': {
        TransactionRecord r{};
        r.flags = TRF_TOKEN | TRF_HANDSHAKE | (s.data ? TRF_DATA : 0);
        r.tokenPid = s.token;
        r.handshakePid = s.handshake;
        r.address = s.address;
        r.endpoint = s.endpoint;
        // The size is taken before the record is pushed, so it is the index the record is about to
        // get.
        db->items.push_back({kItemTransaction, static_cast<ULONG>(db->transactions.size())});
        db->transactions.push_back(r);
        break;
      }
      case 'S': {
        SofFrameRecord f{};
        f.time = s.time;
        // Bus time counts 125 microsecond steps: a high-speed SOF spans one, a full-speed SOF
        // eight. S(100, 5, 800) therefore gets a length of 40.
        f.length = s.hs ? s.count : 8 * s.count;
        f.frame = s.frame;
        f.crcError = s.crc;
        f.highSpeed = s.hs;
        f.microframe = s.microframe;
        f.count = s.count;
        db->items.push_back({kItemSof, static_cast<ULONG>(db->sofs.size())});
        db->sofs.push_back(f);
        break;
      }
      default:
        db->items.push_back({kItemEvent, static_cast<ULONG>(db->events.size())});
        db->events.push_back({s.code, s.value, 0});
    }
    return static_cast<ULONG>(db->items.size() - 1);
  }

  // What a view database does with one item.
  HRESULT Feed(ULONG n, bool hidden) {
    // The item is fetched anew at each call, so a test can change the record behind it and feed
    // the same number again.
    ComPtr<IUsbItem> item;
    EXPECT_EQ(S_OK, db->GetItem(n, &item));
    if (hidden) return composer->Skip(item.Get());
    BOOL changed = FALSE;
    ComPtr<IUsbViewItem> row;
    const HRESULT hr = composer->Compose(item.Get(), &changed, &row);
    results.push_back(hr);
    changes.push_back(changed);
    // Leaves before the row is touched, since a failed Compose need not have set it.
    if (FAILED(hr)) return hr;
    ViewRowRecord r{};
    row->GetRecord(&r);
    // S_FALSE overwrites the last logged row with its newer state. This needs an earlier S_OK,
    // because rows.back() on an empty vector is undefined.
    if (hr == S_OK) rows.push_back(r);
    else rows.back() = r;
    return hr;
  }

  void Steps(const std::vector<Step>& steps) {
    // Each step is added just before it is fed, so the composer meets it while it is the last item
    // of the database.
    for (const Step& s : steps) Feed(Add(s), s.hidden);
  }
};

// A row as the table states it: kind, first transaction / event, count (transactions or SOFs),
// frame and bus time.
struct RowWant {
  BYTE kind;
  // Holds the frame number for a SOF row, and the index of the first transaction or of the event
  // for the other kinds.
  ULONG first;
  ULONG count;
  ULONG busTime;
};

// A SOF row keeps its span in the field called first, so its frame has to come from Frame(). An
// event has no count and is stated as 0.
RowWant Want(const ViewRowRecord& r) {
  if (r.kind == kViewRowSof) return {r.kind, r.Frame(), r.sofCount, r.busTime};
  if (r.kind == kViewRowTransaction) return {r.kind, r.first, r.count, r.busTime};
  return {r.kind, r.first, 0, r.busTime};
}

struct ComposeCase {
  const char* name;
  bool fold;
  std::vector<Step> steps;
  std::vector<RowWant> rows;
  // 0 stands for S_OK and 1 for S_FALSE, with one entry per shown step.
  std::vector<HRESULT> results;  // empty: not checked
};

constexpr BYTE TX = kViewRowTransaction, SOF = kViewRowSof, EV = kViewRowEvent;

TEST(UsbViewItemComposer, ItemSequencesToRows) {
  // A row that is not a SOF takes the bus time of the last SOF seen: a full-speed run of 5 from
  // 800 ends with a SOF at 800 + 4 * 8 = 832, a high-speed run of 4 from 100 at 103. Hidden items
  // count too: the hidden run of 2 from 80 gives 88. Events 192 and 1 put the position to 0, and
  // 224 puts it to its value. Frame numbers have 11 bits, so a run of 2 from 2046 is continued by
  // frame 0.
  const std::vector<ComposeCase> cases = {
      {"IN-NAK x3 fold into one row", true, {T(IN, NAK), T(IN, NAK), T(IN, NAK)}, {{TX, 0, 3, 0}}, {0, 1, 1}},
      {"IN-NAK then IN-NYET", true, {T(IN, NAK), T(IN, NYET)}, {{TX, 0, 1, 0}, {TX, 1, 1, 0}}, {0, 0}},
      {"OUT-NYET x2", true, {T(OUT, NYET), T(OUT, NYET)}, {{TX, 0, 2, 0}}, {0, 1}},
      {"PING-NAK x2", true, {T(PING, NAK), T(PING, NAK)}, {{TX, 0, 2, 0}}, {0, 1}},
      {"other endpoint", true, {T(IN, NAK, 1), T(IN, NAK, 2)}, {{TX, 0, 1, 0}, {TX, 1, 1, 0}}, {0, 0}},
      {"with data", true, {T(IN, NAK), T(IN, NAK, 1, true)}, {{TX, 0, 1, 0}, {TX, 1, 1, 0}}, {0, 0}},
      {"ACK never folds", true, {T(IN, ACK), T(IN, ACK)}, {{TX, 0, 1, 0}, {TX, 1, 1, 0}}, {0, 0}},
      {"folding off", false, {T(IN, NAK), T(IN, NAK), T(IN, NAK)}, {{TX, 0, 1, 0}, {TX, 1, 1, 0}, {TX, 2, 1, 0}},
       {0, 0, 0}},
      {"full-speed runs merge", true, {S(100, 5, 800), S(105, 5, 840)}, {{SOF, 100, 10, 800}}, {0, 1}},
      {"full-speed runs with a gap", true, {S(100, 5, 800), S(106, 5, 848)}, {{SOF, 100, 5, 800}, {SOF, 106, 5, 848}},
       {0, 0}},
      {"full-speed frame wrap", true, {S(2046, 2, 0), S(0, 1, 16)}, {{SOF, 2046, 3, 0}}, {0, 1}},
      {"high-speed wrap", true, {S(2047, 1, 0, true, 7), S(0, 1, 1, true, 0)}, {{SOF, 2047, 2, 0}}, {0, 1}},
      {"high-speed microframe gap", true, {S(10, 1, 0, true, 2), S(10, 1, 2, true, 4)},
       {{SOF, 10, 1, 0}, {SOF, 10, 1, 2}}, {0, 0}},
      {"speed change", true, {S(10, 1, 0, true, 7), S(11, 1, 1, false)}, {{SOF, 10, 1, 0}, {SOF, 11, 1, 1}}, {0, 0}},
      {"CRC run does not continue", true, {S(100, 1, 0), S(101, 1, 8, false, 0, true)},
       {{SOF, 100, 1, 0}, {SOF, 101, 1, 8}}, {0, 0}},
      {"CRC run is not continued", true, {S(100, 1, 0, false, 0, true), S(101, 1, 8)},
       {{SOF, 100, 1, 0}, {SOF, 101, 1, 8}}, {0, 0}},
      {"positions follow the last SOF", true, {S(100, 5, 800), T(IN, NAK), E(200), T(IN, ACK)},
       {{SOF, 100, 5, 800}, {TX, 0, 1, 832}, {EV, 0, 0, 832}, {TX, 1, 1, 832}}, {0, 0, 0, 0}},
      {"high-speed positions", true, {S(7, 4, 100, true, 0), T(IN, ACK)}, {{SOF, 7, 4, 100}, {TX, 0, 1, 103}}, {0, 0}},
      {"bus reset sets the position to 0", true, {S(100, 5, 800), T(IN, ACK), E(192), T(IN, ACK)},
       {{SOF, 100, 5, 800}, {TX, 0, 1, 832}, {EV, 0, 0, 0}, {TX, 1, 1, 0}}, {0, 0, 0, 0}},
      {"hidden 224 sets the next position", true, {S(100, 5, 800), Hidden(E(224, 5000)), T(IN, ACK)},
       {{SOF, 100, 5, 800}, {TX, 0, 1, 5000}}, {0, 0}},
      {"hidden reset", true, {S(100, 5, 800), Hidden(E(1)), T(IN, ACK)}, {{SOF, 100, 5, 800}, {TX, 0, 1, 0}}, {0, 0}},
      {"hidden SOF keeps a fold", true, {T(IN, NAK), Hidden(S(1, 1, 8)), T(IN, NAK)}, {{TX, 0, 2, 0}}, {0, 1}},
      {"shown SOF breaks a fold", true, {T(IN, NAK), S(1, 1, 8), T(IN, NAK)},
       {{TX, 0, 1, 0}, {SOF, 1, 1, 8}, {TX, 1, 1, 8}}, {0, 0, 0}},
      {"hidden SOF moves the position", true, {Hidden(S(1, 2, 80)), T(IN, ACK)}, {{TX, 0, 1, 88}}, {0}},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh composer per case, so no fold or bus position carries over from the case before.
    ComposerRun run(c.fold);
    run.Steps(c.steps);
    // The loop below indexes both vectors by the same i, so a differing row count has to end the
    // test here.
    ASSERT_EQ(c.rows.size(), run.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const RowWant got = Want(run.rows[i]);
      EXPECT_EQ(c.rows[i].kind, got.kind) << "row " << i;
      EXPECT_EQ(c.rows[i].first, got.first) << "row " << i;
      EXPECT_EQ(c.rows[i].count, got.count) << "row " << i;
      EXPECT_EQ(c.rows[i].busTime, got.busTime) << "row " << i;
    }
    if (!c.results.empty()) {
      EXPECT_EQ(c.results, run.results);
    }
  }
}

TEST(UsbViewItemComposer, RowsKnowTheirItems) {
  ComposerRun run(true);
  // Items 0 and 1 fold into row 0, so the SOF is row 1 but item 2, and the event is row 2 but item
  // 3.
  run.Steps({T(IN, NAK), T(IN, NAK), S(1, 1, 0), E(200)});
  ASSERT_EQ(3u, run.rows.size());
  EXPECT_EQ(0u, run.rows[0].itemNumber);
  EXPECT_EQ(2u, run.rows[1].itemNumber);
  EXPECT_EQ(8u, run.rows[1].first);  // span of a full-speed SOF
  EXPECT_EQ(3u, run.rows[2].itemNumber);
}

TEST(UsbViewItemComposer, GrowingLastItemIsComposedAgain) {
  ComposerRun run(true);
  const ULONG n = run.Add(S(100, 3, 0));
  EXPECT_EQ(S_OK, run.Feed(n, false));
  // The run grows in place under the same item number, and composing it again must update the row
  // instead of starting another.
  run.db->sofs[0].count = 5;
  EXPECT_EQ(S_FALSE, run.Feed(n, false));
  EXPECT_TRUE(run.changes.back());
  EXPECT_EQ(5u, run.rows.back().sofCount);
  EXPECT_EQ(S_FALSE, run.Feed(n, false));
  EXPECT_FALSE(run.changes.back());

  // A run merged into the row before keeps merging while it grows.
  const ULONG m = run.Add(S(105, 1, 40));
  // Frame 105 follows the five SOFs from 100, so the run joins the existing row: 5 + 1 = 6.
  EXPECT_EQ(S_FALSE, run.Feed(m, false));
  EXPECT_TRUE(run.changes.back());
  EXPECT_EQ(6u, run.rows.back().sofCount);
  run.db->sofs[1].count = 4;
  EXPECT_EQ(S_FALSE, run.Feed(m, false));
  EXPECT_TRUE(run.changes.back());
  // The second pass replaces what this item added before: 5 + 4 = 9, where adding on top of the
  // earlier 6 would give 10.
  EXPECT_EQ(9u, run.rows.back().sofCount);
  ASSERT_EQ(1u, run.rows.size());

  // The last transaction and event composed again answer 1 and change nothing.
  const ULONG t = run.Add(T(IN, ACK));
  EXPECT_EQ(S_OK, run.Feed(t, false));
  EXPECT_EQ(S_FALSE, run.Feed(t, false));
  EXPECT_FALSE(run.changes.back());
  EXPECT_EQ(2u, run.rows.size());
}

// The composer uses a finished row's object again only when nobody else holds it: a row a
// caller keeps still shows its own record after later items started rows of their own.
TEST(UsbViewItemComposer, KeptRowsStayAsTheyWere) {
  ComposerRun run(true);
  std::vector<ComPtr<IUsbViewItem>> kept;
  const std::vector<Step> steps = {T(IN, ACK), S(100, 5, 800), T(IN, ACK), E(200), T(IN, ACK)};
  for (const Step& s : steps) {
    ComPtr<IUsbItem> item;
    ASSERT_EQ(S_OK, run.db->GetItem(run.Add(s), &item));
    BOOL changed = FALSE;
    ComPtr<IUsbViewItem> row;
    ASSERT_EQ(S_OK, run.composer->Compose(item.Get(), &changed, &row));
    // Holding this reference is what keeps the composer from using the row object again.
    kept.push_back(row);
  }
  const BYTE kinds[] = {kViewRowTransaction, kViewRowSof, kViewRowTransaction, kViewRowEvent, kViewRowTransaction};
  for (ULONG i = 0; i < kept.size(); ++i) {
    ViewRowRecord r{};
    kept[i]->GetRecord(&r);
    // No step folds here, so row i comes from item i.
    EXPECT_EQ(i, r.itemNumber) << i;
    EXPECT_EQ(kinds[i], r.kind) << i;
  }
}

TEST(UsbViewItemComposer, ResetSnapshotsAndFailures) {
  ComposerRun run(true);
  run.Steps({T(IN, NAK), T(IN, NAK)});
  ComPtr<IUsbDBSnapshot> snap;
  // Taken while the open row stands for two NAKs; the steps that follow raise it to three and then
  // start a second row.
  ASSERT_EQ(S_OK, run.composer->CreateSnapshot(&snap));
  run.Steps({T(IN, NAK), T(IN, ACK)});
  ASSERT_EQ(2u, run.rows.size());
  EXPECT_EQ(3u, run.rows[0].count);

  // Back to the state after two NAKs: the next NAK folds into a row of count 3 again.
  ASSERT_EQ(S_OK, run.composer->RestoreSnapshot(snap.Get()));
  BOOL changed = FALSE;
  ComPtr<IUsbItem> item;
  // Restoring the composer leaves the database as it is, so item 2, the third NAK, can be fetched
  // and composed again.
  run.db->GetItem(2, &item);
  ComPtr<IUsbViewItem> row;
  EXPECT_EQ(S_FALSE, run.composer->Compose(item.Get(), &changed, &row));
  ViewRowRecord r{};
  row->GetRecord(&r);
  EXPECT_EQ(3u, r.count);

  // After Reset the first item starts a new row.
  run.composer->Reset(2);
  // The same item that folded into the row a moment ago now has no row to join.
  EXPECT_EQ(S_OK, run.composer->Compose(item.Get(), &changed, &row));
  row->GetRecord(&r);
  EXPECT_EQ(1u, r.count);
  EXPECT_EQ(2u, r.itemNumber);

  // A transaction that cannot be read is returned as a failure.
  run.db->transactions.clear();
  ComPtr<IUsbItem> lost;
  run.db->GetItem(3, &lost);
  EXPECT_TRUE(FAILED(run.composer->Compose(lost.Get(), &changed, &row)));
}

}  // namespace
}  // namespace UsbDB
