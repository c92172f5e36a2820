/*
 * Exercises the stored list of view rows: append, update and read back across block boundaries,
 * line heights, lookup of a transaction's row, snapshots, stepping between rows, time stamps and
 * write failures. The fixture opens a list on a temporary compound file, with a FakeDataBase that
 * supplies the transactions, SOFs, events and times the rows refer to. Rows go in through Row()
 * and come out as plain records through Get(). The time stamp tests extend that fixture, while the
 * failure test builds its own list because its storage is wrapped in a switch that makes writes
 * fail.
 */
#include "application/winapp/viewdb/UsbViewList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/FaultStorage.h"
#include "tests/support/testutil.h"
#include "tests/support/usbdb/FakeDataBase.h"

namespace UsbDB {
namespace {
using usbdbtest::FakeDataBase;

// Builds a row that belongs to no list yet; its rowIndex stays 0 until the list numbers it.
ComPtr<IUsbViewItem> Row(BYTE kind, std::uint32_t item, std::uint32_t first, std::uint32_t count = 1) {
  ComPtr<IUsbViewItem> row;
  EXPECT_TRUE(CreateUsbViewItem(&row));
  ViewRowRecord r{};
  r.itemNumber = item;
  r.kind = kind;
  r.first = first;
  if (kind == kViewRowSof) {
    r.SetSofFields(1, 0, 0);
    r.sofCount = count;
    // The first argument is not used for a SOF row: the field holds the run's span instead, 8 per
    // full-speed SOF, so a count of 3 gives 24.
    r.first = 8 * count;
  } else {
    r.count = count;
  }
  row->SetRecord(&r);
  return row;
}

struct ViewListTest : ::testing::Test {
  ComPtr<IStorage> storage;
  ComPtr<FakeDataBase> db;
  ComPtr<IUsbViewList> list;
  void SetUp() override {
    // With no name given, the system makes a temporary file, and STGM_DELETEONRELEASE removes it
    // when the storage is released.
    ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                     0, &storage));
    FakeDataBase* d = nullptr;
    RCObject2<FakeDataBase>::Create(&d);
    db = ComPtr<FakeDataBase>::Attach(d);
    ASSERT_TRUE(CreateUsbViewList(&list));
    ASSERT_EQ(S_OK, list->Open(storage.Get(), nullptr, db.Get()));
  }
  void TearDown() override {
    // gtest calls TearDown even when an ASSERT in SetUp failed, so the list may not exist. A test
    // may also have closed the list itself, so Close has to bear a second call.
    if (list) list->Close();
  }
  // With height TRUE the list also works out the row's line heights. After a failed read the
  // result is a zeroed record, and the test is already marked as failed.
  ViewRowRecord Get(ULONG row, BOOL height = FALSE) {
    ComPtr<IUsbViewItem> item;
    EXPECT_EQ(S_OK, list->GetItem(row, &item, height));
    ViewRowRecord r{};
    if (item) item->GetRecord(&r);
    return r;
  }
  ULONG Count() {
    ULONG n = 0;
    list->GetCount(&n);
    return n;
  }
};

TEST_F(ViewListTest, RowsGoIntoBlocksOf4096) {
  // SetUp has opened the list already, and a second Open is refused.
  EXPECT_EQ(E_FAIL, list->Open(storage.Get(), nullptr, db.Get()));
  // The loop runs one row past a full block, so the last row is the first of block 1.
  for (ULONG i = 0; i <= kViewRowsPerBlock; ++i) ASSERT_EQ(S_OK, list->Append(Row(kViewRowTransaction, i, i).Get()));
  EXPECT_EQ(kViewRowsPerBlock + 1, Count());
  EXPECT_EQ(kViewRowsPerBlock, Get(kViewRowsPerBlock).rowIndex);
  EXPECT_EQ(kViewRowsPerBlock, Get(kViewRowsPerBlock).itemNumber);
  EXPECT_EQ(4095u, Get(4095).first);

  // Rows read back from their stored blocks after the cache let them go.
  for (ULONG i = 0; i < 3 * kViewRowsPerBlock; ++i) list->Append(Row(kViewRowEvent, 5000 + i, i).Get());
  ASSERT_EQ(S_OK, list->Flush());
  // Picks rows on both sides of the first block boundary, some inside blocks, and the very last
  // row.
  for (ULONG i : {0u, 17u, 4095u, 4096u, 4097u, 9000u, 4 * kViewRowsPerBlock})
    EXPECT_EQ(i, Get(i).rowIndex) << i;
  EXPECT_EQ(kViewRowEvent, Get(9000).kind);

  // GetItems across a block boundary.
  std::vector<IUsbViewItem*> items(20);
  // The count goes in as the number of rows wanted and comes back as the number delivered.
  ULONG n = 20;
  // Rows 4090 to 4109: six from block 0 and fourteen from block 1.
  ASSERT_EQ(S_OK, list->GetItems(4090, &n, items.data(), FALSE));
  EXPECT_EQ(20u, n);
  for (ULONG i = 0; i < n; ++i) {
    ViewRowRecord r{};
    items[i]->GetRecord(&r);
    EXPECT_EQ(4090 + i, r.rowIndex);
    // GetItems hands out a reference with each raw pointer, and the caller has to release it.
    items[i]->Release();
  }
  n = 20;
  // Asking for 20 rows when three are left still answers S_OK, with the count cut to 3.
  ASSERT_EQ(S_OK, list->GetItems(Count() - 3, &n, items.data(), FALSE));
  EXPECT_EQ(3u, n);
  for (ULONG i = 0; i < n; ++i) items[i]->Release();
}

// Rows appended in runs (one empty, one filling a block exactly, some crossing into the next
// block, one longer than a block) land where single appends put them, numbered by the list.
TEST_F(ViewListTest, AppendRowsStoresRunsAcrossBlocks) {
  std::vector<ViewRowRecord> rows;
  for (ULONG i = 0; i < 4 * kViewRowsPerBlock + 50; ++i) {
    ViewRowRecord r{};
    // Item numbers go up by two, so they cannot be mistaken for row numbers.
    r.itemNumber = 2 * i;
    r.kind = i % 5 == 4 ? kViewRowEvent : kViewRowTransaction;
    r.first = i;
    r.count = r.kind == kViewRowTransaction ? 1 + i % 3 : 0;  // an event row keeps no count
    r.busTime = i / 8;
    r.rowIndex = 0xDEAD;  // the list sets it
    rows.push_back(r);
  }
  ULONG at = 0;
  // The runs end at rows 0, 100, 4096, 4097, 8097 and 12393. The third fills block 0 exactly, and
  // the last finishes block 1, fills block 2 and starts block 3. The call after the loop adds the
  // remaining 4041 rows and crosses into block 4.
  for (ULONG run : {0u, 100u, kViewRowsPerBlock - 100, 1u, 4000u, kViewRowsPerBlock + 200}) {
    ASSERT_EQ(S_OK, list->AppendRows(rows.data() + at, run)) << at;
    at += run;
  }
  ASSERT_EQ(S_OK, list->AppendRows(rows.data() + at, ULONG(rows.size()) - at));
  ASSERT_EQ(rows.size(), Count());
  ASSERT_EQ(S_OK, list->Flush());
  for (ULONG i = 0; i < rows.size(); ++i) {
    const ViewRowRecord r = Get(i);
    ASSERT_EQ(i, r.rowIndex);
    ASSERT_EQ(rows[i].itemNumber, r.itemNumber) << i;
    ASSERT_EQ(rows[i].kind, r.kind) << i;
    ASSERT_EQ(rows[i].first, r.first) << i;
    ASSERT_EQ(rows[i].count, r.count) << i;
    ASSERT_EQ(rows[i].busTime, r.busTime) << i;
  }
}

TEST_F(ViewListTest, Row4096OpensBlock1) {
  for (ULONG i = 0; i <= kViewRowsPerBlock; ++i) ASSERT_EQ(S_OK, list->Append(Row(kViewRowTransaction, i, i).Get()));
  // The streams are opened below for exclusive use, so the list must have let go of them first.
  ASSERT_EQ(S_OK, list->Close());
  // Two index entries of 20 + 32 bytes: rows 0..4095 in block 0, row 4096 in block 1; block 0
  // is 4096 one-byte rows.
  ComPtr<IStream> index, data;
  ASSERT_EQ(S_OK, storage->OpenStream(u"Index", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &index));
  ASSERT_EQ(S_OK, storage->OpenStream(u"Stream", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &data));
  STATSTG st{};
  // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
  index->Stat(&st, STATFLAG_NONAME);
  // Two entries of 20 + 32 bytes make 104.
  EXPECT_EQ(2u * (20 + kViewBlockHeaderSize), st.cbSize.QuadPart);
  data->Stat(&st, STATFLAG_NONAME);
  // Each row is one item and one transaction after the row before it, and it takes a single byte:
  // 4096 in block 0 and one in block 1.
  EXPECT_EQ(kViewRowsPerBlock + 1u, st.cbSize.QuadPart);
}

TEST_F(ViewListTest, UpdatesAndBounds) {
  list->Append(Row(kViewRowTransaction, 0, 0).Get());
  list->Append(Row(kViewRowTransaction, 1, 1).Get());
  // Index 2 is one past the end. Update and GetItem both refuse it, but with different codes.
  EXPECT_EQ(E_OUTOFMEMORY, list->Update(2, Row(kViewRowTransaction, 9, 9).Get()));
  ComPtr<IUsbViewItem> none;
  EXPECT_EQ(E_INVALIDARG, list->GetItem(2, &none, FALSE));
  EXPECT_EQ(S_OK, list->UpdateLast(Row(kViewRowTransaction, 1, 1, 7).Get()));
  EXPECT_EQ(7u, Get(1).count);
  // The row passed in had rowIndex 0; the list keeps the number of the place it is stored at.
  EXPECT_EQ(1u, Get(1).rowIndex);
}

TEST_F(ViewListTest, HeightsComeFromTheTransactionOnce) {
  TransactionRecord data{};
  data.flags = TRF_TOKEN | TRF_DATA | TRF_HANDSHAKE;
  data.dataLengthClass = DataLengthClass(64);  // 7
  TransactionRecord plain{};
  plain.flags = TRF_TOKEN | TRF_HANDSHAKE;
  // This transaction has no data flag, so its length class must not count: its row is 1 line high,
  // not 4.
  plain.dataLengthClass = 3;
  TransactionRecord irregular{};
  irregular.flags = TRF_IRREGULAR;
  // An irregular transaction counts its length class even without the data flag: 1 + 1 = 2 lines.
  irregular.dataLengthClass = 1;
  db->transactions = {data, plain, irregular};
  auto expanded = Row(kViewRowTransaction, 0, 0);
  ViewRowRecord r{};
  expanded->GetRecord(&r);
  // Expanded is set before the append, so the first height request already has to give the full
  // shown height.
  r.expanded = 1;
  expanded->SetRecord(&r);
  list->Append(expanded.Get());
  list->Append(Row(kViewRowTransaction, 1, 0).Get());
  list->Append(Row(kViewRowTransaction, 2, 1).Get());
  list->Append(Row(kViewRowTransaction, 3, 2).Get());
  list->Append(Row(kViewRowSof, 4, 0, 3).Get());

  // Reading without the height flag leaves the height open.
  EXPECT_EQ(0, Get(0).heightKnown);
  r = Get(0, TRUE);
  EXPECT_EQ(1, r.heightKnown);
  // 64 data bytes at 8 to a line make 8 lines, which is the length class 7 plus one.
  EXPECT_EQ(8, r.height);
  EXPECT_EQ(8, r.shownHeight);
  r = Get(1, TRUE);
  EXPECT_EQ(8, r.height);
  EXPECT_EQ(1, r.shownHeight);  // not expanded
  EXPECT_EQ(1, Get(2, TRUE).height);
  EXPECT_EQ(2, Get(3, TRUE).height);
  EXPECT_EQ(1, Get(4, TRUE).height);
  // The reads below must not raise this count: a height once worked out comes from the list, not
  // from the transaction again.
  const int reads = db->transactionReads;
  EXPECT_EQ(8, Get(0, TRUE).height);
  EXPECT_EQ(1, Get(0, FALSE).heightKnown);  // stored back
  EXPECT_EQ(reads, db->transactionReads);
}

// The lines a row shows, collapsed and expanded: a folded run one per transaction it stands for,
// a row with data one per 8 bytes; the expanded flag written back changes them at once.
TEST_F(ViewListTest, ShownLinesFollowTheExpandedFlag) {
  // Several rows below refer to this one record. Their heights differ because each row has its own
  // count.
  TransactionRecord nak{};
  nak.flags = TRF_TOKEN | TRF_HANDSHAKE;
  TransactionRecord csw{};
  csw.flags = TRF_TOKEN | TRF_DATA | TRF_HANDSHAKE;
  csw.dataLengthClass = DataLengthClass(13);
  TransactionRecord eighteen = csw;
  eighteen.dataLengthClass = DataLengthClass(18);
  db->transactions = {nak, csw, eighteen};
  struct Case {
    const char* name;
    ComPtr<IUsbViewItem> row;
    int collapsed;
    int expanded;
  };
  // Data lines round up: 13 bytes take 2 lines and 18 take 3. A folded run takes one line per
  // transaction, held at 65535, the largest 16-bit value.
  const Case cases[] = {
      {"IN NAK x 6", Row(kViewRowTransaction, 0, 0, 6), 1, 6},
      {"IN NAK alone", Row(kViewRowTransaction, 1, 0), 1, 1},
      {"CSW of 13 bytes", Row(kViewRowTransaction, 2, 1), 1, 2},
      {"18 data bytes", Row(kViewRowTransaction, 3, 2), 1, 3},
      {"NAK x 70000: the first 65535", Row(kViewRowTransaction, 4, 0, 70000), 1, 65535},
      {"SOF run", Row(kViewRowSof, 5, 0, 3), 1, 1},
  };
  for (const Case& c : cases) list->Append(c.row.Get());
  // The cases were appended in order to an empty list, so the case index is also the row index.
  for (ULONG i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // This first read works out the height, and the record carries it along into the updates
    // below.
    ViewRowRecord r = Get(i, TRUE);
    EXPECT_EQ(c.collapsed, r.shownHeight) << c.name;
    EXPECT_EQ(c.expanded, ExpandedLines(r)) << c.name;
    // Expands and then collapses again, so both directions of the change are checked.
    for (BYTE expanded : {1, 0}) {
      r.expanded = expanded;
      c.row->SetRecord(&r);
      ASSERT_EQ(S_OK, list->Update(i, c.row.Get()));
      EXPECT_EQ(expanded ? c.expanded : c.collapsed, Get(i, TRUE).shownHeight) << c.name << " expanded " << int(expanded);
    }
  }
}

TEST_F(ViewListTest, FindTransactionRowFindsFirstTransactionsOnly) {
  db->transactions.resize(100);
  // rows: t0 | t1 x3 (1..3) | SOF | t4 | event | t5 x2 (5..6) | SOF
  list->Append(Row(kViewRowTransaction, 0, 0).Get());
  list->Append(Row(kViewRowTransaction, 1, 1, 3).Get());
  list->Append(Row(kViewRowSof, 4, 0, 2).Get());
  list->Append(Row(kViewRowTransaction, 5, 4).Get());
  list->Append(Row(kViewRowEvent, 6, 0).Get());
  list->Append(Row(kViewRowTransaction, 7, 5, 2).Get());
  list->Append(Row(kViewRowSof, 9, 0, 2).Get());
  struct Case {
    ULONG t;
    HRESULT hr;
    ULONG row;
  };
  // Transactions 2, 3 and 6 lie inside folded rows and do not start them, so they answer S_FALSE
  // like 50, which no row holds.
  for (const Case& c : {Case{0, S_OK, 0}, Case{1, S_OK, 1}, Case{2, S_FALSE, 0}, Case{3, S_FALSE, 0},
                        Case{4, S_OK, 3}, Case{5, S_OK, 5}, Case{6, S_FALSE, 0}, Case{50, S_FALSE, 0}}) {
    // A start value that is none of the expected rows, so a lookup that answers S_OK without
    // setting the row shows up.
    ULONG row = 777;
    EXPECT_EQ(c.hr, list->FindTransactionRow(c.t, &row)) << c.t;
    if (c.hr == S_OK) {
      EXPECT_EQ(c.row, row) << c.t;
    }
  }

  // A long list with runs of other rows, against a plain search.
  list->Clear();
  EXPECT_EQ(0u, Count());
  ULONG none = 0;
  EXPECT_EQ(S_FALSE, list->FindTransactionRow(0, &none));
  // A fixed seed gives the same list at each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::pair<ULONG, ULONG>> firstRows;  // transaction, row
  // Starts at 3 so that transaction 1, looked up at the end, lies before the first row.
  ULONG t = 3, item = 0;
  // Enough for the worst case: 20000 rows of at most 5 transactions each, from 3 on.
  db->transactions.resize(200000);
  for (ULONG row = 0; row < 20000; ++row) {
    if (rng() % 3 == 0) {
      list->Append(Row(rng() % 2 ? kViewRowSof : kViewRowEvent, item++, 0, 1).Get());
    } else {
      // About a quarter of these rows draw a count from 1 to 5; the others stand for one
      // transaction.
      const ULONG count = rng() % 4 ? 1 : 1 + rng() % 5;
      list->Append(Row(kViewRowTransaction, item++, t, count).Get());
      // The list was cleared above and each pass appends one row, so the loop counter is the row
      // number.
      firstRows.push_back({t, row});
      t += count;
    }
  }
  for (auto [tx, want] : firstRows) {
    ULONG row = 0;
    ASSERT_EQ(S_OK, list->FindTransactionRow(tx, &row)) << tx;
    ASSERT_EQ(want, row);
  }
  ULONG row = 0;
  EXPECT_EQ(S_FALSE, list->FindTransactionRow(1, &row));
  // t is one past the last transaction used, so t + 1 lies beyond the last row.
  EXPECT_EQ(S_FALSE, list->FindTransactionRow(t + 1, &row));
}

TEST_F(ViewListTest, Snapshots) {
  // 5000 rows fill block 0 and leave 904 rows in block 1, so the snapshot falls inside a block.
  for (ULONG i = 0; i < 5000; ++i) list->Append(Row(kViewRowTransaction, i, i).Get());
  ComPtr<IUsbDBSnapshot> at5000;
  ASSERT_EQ(S_OK, list->Flush());
  ASSERT_EQ(S_OK, list->CreateSnapshot(&at5000));
  for (ULONG i = 5000; i < 9000; ++i) list->Append(Row(kViewRowTransaction, i, i).Get());
  ASSERT_EQ(S_OK, list->RestoreSnapshot(at5000.Get()));
  EXPECT_EQ(5000u, Count());
  EXPECT_EQ(4999u, Get(4999).first);
  // The next append takes the number after the restored end, where transaction row 5000 stood
  // before.
  ASSERT_EQ(S_OK, list->Append(Row(kViewRowEvent, 5000, 42).Get()));
  EXPECT_EQ(42u, Get(5000).first);

  ComPtr<IUsbDBSnapshot> small;
  list->Clear();
  list->Append(Row(kViewRowTransaction, 0, 0).Get());
  // A list of one row cannot go back to a state with 5000.
  EXPECT_EQ(E_INVALIDARG, list->RestoreSnapshot(at5000.Get()));

  // The saved form: tag, row count, the record set's snapshot.
  testutil::VectorStream s;
  {
    // Limited to this block so that the one expected report comes from Save alone, not from the
    // loads further down.
    testutil::CapturedReports reports;
    ASSERT_EQ(S_OK, at5000->Save(&s));
    EXPECT_EQ(1, reports.Count());
  }  // never saved by the packet database
  ASSERT_GE(s.bytes.size(), 10u);
  EXPECT_EQ(0, std::memcmp(s.bytes.data(), "UDBSS\0", 6));
  // The row count follows the six tag bytes, low byte first: 5000 is 0x1388, stored as 0x88 and
  // 0x13.
  EXPECT_EQ(5000u, s.bytes[6] | (s.bytes[7] << 8));
  ComPtr<IUsbDBSnapshot> loaded;
  ASSERT_TRUE(CreateUsbViewListSnapshot(&loaded));
  s.pos = 0;
  EXPECT_EQ(S_OK, loaded->Load(&s));
  // The cast reaches a field that the snapshot interface does not offer; it holds because the
  // object was made by CreateUsbViewListSnapshot.
  EXPECT_EQ(5000u, static_cast<UsbViewListSnapshot*>(loaded.Get())->rowCount);
  // Turns the tag UDBSS into UVDSS, which Load has to reject.
  s.bytes[1] = 'V';
  s.bytes[2] = 'D';
  s.pos = 0;
  EXPECT_EQ(STG_E_INVALIDHEADER, loaded->Load(&s));
}

TEST_F(ViewListTest, ItemsStepAndGiveTheirTransaction) {
  TransactionRecord irregular{};
  irregular.flags = TRF_IRREGULAR;
  db->transactions = {irregular};
  list->Append(Row(kViewRowTransaction, 0, 0).Get());
  list->Append(Row(kViewRowSof, 1, 0, 4).Get());
  ComPtr<IUsbViewItem> first, next, none;
  ASSERT_EQ(S_OK, list->GetItem(0, &first, FALSE));
  // Stepping past either end is no error: it answers S_FALSE and leaves the pointer empty.
  EXPECT_EQ(S_FALSE, first->GetPrevious(&none));
  EXPECT_FALSE(none);
  ASSERT_EQ(S_OK, first->GetNext(&next));
  EXPECT_EQ(S_FALSE, next->GetNext(&none));
  EXPECT_FALSE(none);
  ComPtr<IUsbTransaction> tx;
  // A SOF row stands for no transaction.
  EXPECT_EQ(S_FALSE, next->GetTransaction(&tx));
  ASSERT_EQ(S_OK, first->GetTransaction(&tx));
  TransactionRecord r{};
  tx->GetRecord(&r);
  EXPECT_EQ(TRF_IRREGULAR, r.flags);
  ComPtr<IUsbViewItem> back;
  ASSERT_EQ(S_OK, next->GetPrevious(&back));
  ViewRowRecord rec{};
  back->GetRecord(&rec);
  EXPECT_EQ(0u, rec.rowIndex);
}

}  // namespace
}  // namespace UsbDB

namespace UsbDB {
namespace {

struct TimeStampTest : ViewListTest {
  // The time stamp of one row: result, exact, time, bus time.
  struct Stamp {
    // Exact tells which value counts: the time when it is true, otherwise the bus time.
    HRESULT hr;
    BOOL exact = FALSE;
    ULONGLONG time = 0;
    ULONG bus = 0;
  };
  Stamp Of(ULONG row) {
    ComPtr<IUsbViewItem> item;
    EXPECT_EQ(S_OK, list->GetItem(row, &item, FALSE));
    Stamp s;
    s.hr = item->GetTimeStamp(&s.exact, &s.time, &s.bus);
    return s;
  }
  // Each row gets a bus time of its own, so a stamp that falls back on it shows which row it came
  // from.
  void AppendWithBusTime(BYTE kind, ULONG item, ULONG first, ULONG bus) {
    auto row = Row(kind, item, first, 1);
    ViewRowRecord r{};
    row->GetRecord(&r);
    r.busTime = bus;
    row->SetRecord(&r);
    list->Append(row.Get());
  }
};

TEST_F(TimeStampTest, TransactionSofAndEventRows) {
  TransactionRecord token{};
  token.flags = TRF_TOKEN | TRF_HANDSHAKE;
  token.firstPacket = 10;
  TransactionRecord irregular{};
  irregular.flags = TRF_IRREGULAR;
  irregular.firstPacket = 11;
  TransactionRecord untimed{};
  untimed.flags = TRF_TOKEN;
  untimed.firstPacket = 12;
  db->transactions = {token, irregular, untimed};
  db->packetTimes[10] = {5, 12345};
  db->packetTimes[11] = {6, 777};
  // Without an atom index the packet has no start time, so 888 must not be taken as one: row 2
  // falls back on its bus time of 102.
  db->packetTimes[12] = {kNoAtomIndex, 888};
  SofFrameRecord sof{};
  sof.firstPacket = 20;
  sof.count = 3;
  db->sofs = {sof};
  db->packetTimes[20] = {9, 4242};
  db->items = {{kItemTransaction, 0}, {kItemTransaction, 1}, {kItemTransaction, 2}, {kItemSof, 0},
               {kItemEvent, 0},       {kItemEvent, 1},       {kItemEvent, 2}};
  // The third value is the event's own atom index. The time is sought in the atom just before it:
  // 7 for the first event, 19 for the second, and none for the event at atom 0.
  db->events = {{192, 0, 8}, {192, 0, 20}, {192, 0, 0}};
  // Atom 7 is a start-time event, while atom 19 is another kind, so the first event gets an exact
  // time and the second does not.
  db->atoms[7] = {kAtomEvent, {kEventStartTime, 1, 2, 3, 4, 5}};
  db->atoms[19] = {kAtomEvent, {0xC9, 1, 2, 3, 4}};
  db->eventTimes[7] = 999;

  AppendWithBusTime(kViewRowTransaction, 0, 0, 100);
  AppendWithBusTime(kViewRowTransaction, 1, 1, 101);
  AppendWithBusTime(kViewRowTransaction, 2, 2, 102);
  AppendWithBusTime(kViewRowSof, 3, 0, 103);
  AppendWithBusTime(kViewRowEvent, 4, 0, 104);
  AppendWithBusTime(kViewRowEvent, 5, 1, 105);
  AppendWithBusTime(kViewRowEvent, 6, 2, 106);

  Stamp s = Of(0);  // the token packet's start time
  EXPECT_EQ(S_OK, s.hr);
  EXPECT_TRUE(s.exact);
  EXPECT_EQ(12345u, s.time);
  s = Of(1);  // one irregular packet: its start time, as the exports give it
  EXPECT_EQ(S_OK, s.hr);
  EXPECT_TRUE(s.exact);
  EXPECT_EQ(777u, s.time);
  s = Of(2);  // a packet without a start time
  EXPECT_FALSE(s.exact);
  EXPECT_EQ(102u, s.bus);
  s = Of(3);  // the run's first SOF
  EXPECT_TRUE(s.exact);
  EXPECT_EQ(4242u, s.time);
  s = Of(4);  // the event after a start-time event has that event's time
  EXPECT_EQ(S_OK, s.hr);
  EXPECT_TRUE(s.exact);
  EXPECT_EQ(999u, s.time);
  EXPECT_EQ(S_FALSE, Of(5).hr);  // after any other atom
  EXPECT_EQ(S_FALSE, Of(6).hr);  // the first atom of the capture
}

}  // namespace
}  // namespace UsbDB

namespace UsbDB {
namespace {

TEST(ViewListFailure, AFullMediumFailsOnlyTheFlushAnotherFailureFailsTheListUntilClear) {
  testutil::RecordingSink sink;  // outlives the list that holds it
  ComPtr<IStorage> real;
  ASSERT_EQ(S_OK, StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                   0, &real));
  // Shared with the storage wrapper, so the test can turn write failures on and off while the list
  // is open.
  auto faults = std::make_shared<capturegen::FaultSwitch>();
  ComPtr<IStorage> storage = capturegen::MakeFaultStorage(real.Get(), faults);
  FakeDataBase* d = nullptr;
  RCObject2<FakeDataBase>::Create(&d);
  ComPtr<FakeDataBase> db = ComPtr<FakeDataBase>::Attach(d);
  ComPtr<IUsbViewList> list;
  ASSERT_TRUE(CreateUsbViewList(&list));
  ASSERT_EQ(S_OK, list->Open(storage.Get(), nullptr, db.Get()));
  list->SetEventSink(&sink, TRUE);

  for (ULONG i = 0; i < 3 * kViewRowsPerBlock; ++i) ASSERT_EQ(S_OK, list->Append(Row(kViewRowTransaction, i, i).Get()));
  // A full medium fails the flush alone: the rows stay readable, nobody is told, and the next
  // flush with room writes them.
  faults->failWrites = true;
  faults->writeError = STG_E_MEDIUMFULL;
  EXPECT_EQ(STG_E_MEDIUMFULL, list->Flush());
  EXPECT_TRUE(sink.Failures().empty());
  ComPtr<IUsbViewItem> item;
  // Looks at the last row appended, which the failed flush must not have lost.
  EXPECT_EQ(S_OK, list->GetItem(3 * kViewRowsPerBlock - 1, &item, FALSE));
  faults->failWrites = false;
  EXPECT_EQ(S_OK, list->Flush());
  EXPECT_TRUE(sink.Failures().empty());

  // Any other write failure fails the list until it is cleared.
  for (ULONG i = 0; i < kViewRowsPerBlock; ++i) ASSERT_EQ(S_OK, list->Append(Row(kViewRowTransaction, i, i).Get()));
  faults->failWrites = true;
  faults->writeError = STG_E_WRITEFAULT;
  EXPECT_TRUE(FAILED(list->Flush()));
  const std::vector<HRESULT> failures = sink.Failures();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(kUsbFailure, failures[0]);
  // State() is not part of the list interface, hence the cast to the class.
  EXPECT_EQ(UsbViewList::kFailed, static_cast<UsbViewList*>(list.Get())->State());
  EXPECT_EQ(E_ACCESSDENIED, list->Append(Row(kViewRowTransaction, 0, 0).Get()));
  EXPECT_EQ(E_ACCESSDENIED, list->GetItem(0, &item, FALSE));
  ULONG n = 0;
  EXPECT_EQ(S_OK, list->GetCount(&n));  // still answers

  // Writing works again from here, yet the list stays failed until Clear; the faulty medium alone
  // was not what held it.
  faults->failWrites = false;
  ASSERT_EQ(S_OK, list->Clear());
  ASSERT_EQ(S_OK, list->Append(Row(kViewRowTransaction, 0, 0).Get()));
  EXPECT_EQ(S_OK, list->GetItem(0, &item, FALSE));
  // No fixture closes this list, so the test has to do it.
  list->Close();
}

}  // namespace
}  // namespace UsbDB
