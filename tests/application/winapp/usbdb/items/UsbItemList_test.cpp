/*
 * Checks a list that stores a long run of transaction, SOF and event items in a compact block
 * form, and the filters that decide which of those items a view hides. The list tests add kind and
 * value pairs, push the blocks to storage with Flush or Close, and compare the stored bytes or the
 * values read back with what went in. Snapshots carry the counts from one list object to the next
 * over the same storage. The filter tests build small transaction, atom and event lists once per
 * test, then turn each filter's answers into a string of 0 and 1.
 */
#include "application/winapp/usbdb/items/UsbItemList.h"

#include <gtest/gtest.h>

#include <random>

#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

// Members are built in the order declared, so root must stay ahead of storage, which is made from
// it. The sink comes first and is destroyed last, since lists are handed its address.
struct ItemListFixture : ::testing::Test {
  RecordingSink sink;
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<IStorage> storage = SubStorage(root.Get(), u"ItemLst");

  // Opens on whatever the storage member holds at the time, so a test can close a list and reopen
  // the same streams, or swap storage first. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value. The sink is attached only after Open.
  ComPtr<IUsbItemList> NewList(IUsbDBSnapshot* snapshot = nullptr) {
    ComPtr<IUsbItemList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbItemList, nullptr, 0, IUsbItemList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(storage.Get(), snapshot, nullptr, nullptr, nullptr), S_OK);
    l->SetEventSink(&sink, TRUE);
    return l;
  }
};

TEST_F(ItemListFixture, TwoBitsPerItemWithConsecutiveValuesPerKind) {
  ComPtr<IUsbItemList> list = NewList();
  // Within each kind the values rise by one (10, 11, 12 for kind 0), which lets a block keep just
  // the first value of each kind and find the others by counting.
  const std::pair<ULONG, ULONG> items[] = {{0, 10}, {1, 3}, {0, 11}, {2, 7}, {0, 12}};
  for (auto [kind, value] : items) ASSERT_EQ(list->AddItem(kind, value), S_OK);
  // Nothing has been flushed yet, so it is Close that must write the unfilled block before the
  // streams are read below.
  ASSERT_EQ(list->Close(), S_OK);
  ComPtr<IStream> index, data;
  ASSERT_EQ(CreateOrOpenStream(storage.Get(), u"Index", &index, false), S_OK);
  ASSERT_EQ(CreateOrOpenStream(storage.Get(), u"Stream", &data, false), S_OK);
  const Bytes ix = ReadWhole(index.Get());
  // One entry: offset, size, digest, then the block's 16-byte header.
  ASSERT_EQ(ix.size(), 20u + 16u);
  // The header holds the item count, then the first value of kinds 0, 1 and 2: 5, 10, 3, 7.
  EXPECT_EQ(GetLE32(&ix[20]), 5u);
  EXPECT_EQ(GetLE32(&ix[24]), 10u);
  EXPECT_EQ(GetLE32(&ix[28]), 3u);
  EXPECT_EQ(GetLE32(&ix[32]), 7u);
  // Kinds are packed from the low bits up: 0, 1, 0, 2 give 0 + (1 << 2) + 0 + (2 << 6) = 0x84, and
  // the fifth item, kind 0, starts the second byte.
  EXPECT_EQ(ReadWhole(data.Get()), (Bytes{0x84, 0x00}));
}

// Items of the three kinds interleaved at random over several blocks read back the same, by
// info and as item objects, before and after a reload from the saved snapshot.
TEST_F(ItemListFixture, InterleavedItemsReadBackAcrossBlocksAndReload) {
  ComPtr<IUsbItemList> list = NewList();
  std::mt19937 rng(3);
  std::vector<std::pair<ULONG, ULONG>> items;
  ULONG next[3] = {0, 0, 0};
  // Three full blocks and a fourth with 17 items, so both full and partly filled blocks are read
  // back.
  for (ULONG i = 0; i < 3 * kItemsPerBlock + 17; ++i) {
    const ULONG r = rng() % 10;
    const ULONG kind = r < 6 ? 0 : r < 9 ? 1 : 2;
    // Each kind has its own running counter, which keeps the values consecutive per kind as the
    // block form requires.
    items.push_back({kind, next[kind]++});
    ASSERT_EQ(list->AddItem(kind, items.back().second), S_OK);
  }
  auto check = [&](IUsbItemList* l) {
    ULONG count = 0;
    l->GetCount(&count);
    ASSERT_EQ(count, items.size());
    for (ULONG i = 0; i < count; ++i) {
      ULONG kind = 9, value = 0;
      ASSERT_EQ(l->GetItemInfo(i, &kind, &value), S_OK);
      ASSERT_EQ(kind, items[i].first) << i;
      ASSERT_EQ(value, items[i].second) << i;
    }
    // The first and last items of block 0, the first of block 1 and the last of the list: the
    // places where an index is most easily assigned to the wrong block.
    for (ULONG i : {0u, kItemsPerBlock - 1, kItemsPerBlock, count - 1}) {
      ComPtr<IUsbItem> item;
      ASSERT_EQ(l->GetItem(i, &item), S_OK);
      ULONG index = 0, kind = 0, value = 0;
      item->GetItemIndex(&index);
      item->GetKind(&kind);
      EXPECT_EQ(index, i);
      EXPECT_EQ(kind, items[i].first);
      // An item answers only the getter of its own kind: kind 0 is a transaction, 1 an SOF run, 2
      // an event. The other two must return E_FAIL.
      const HRESULT hrs[3] = {item->GetTransactionIndex(&value), item->GetSofIndex(&value), item->GetEventIndex(&value)};
      for (ULONG k = 0; k < 3; ++k) EXPECT_EQ(hrs[k], k == kind ? S_OK : E_FAIL);
    }
  };
  check(list.Get());
  ASSERT_EQ(list->Flush(), S_OK);
  check(list.Get());  // every block reloaded from its record
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(list->CreateSnapshot(&snap), S_OK);
  const Bytes saved = Saved(snap.Get());
  // After a six-byte tag come the total count and then one count per kind, stored in the order 2,
  // 0, 1 and not in kind order.
  EXPECT_EQ(GetLE32(&saved[6]), items.size());
  EXPECT_EQ(GetLE32(&saved[10]), next[2]);
  EXPECT_EQ(GetLE32(&saved[14]), next[0]);
  EXPECT_EQ(GetLE32(&saved[18]), next[1]);
  list->Close();
  HRESULT hr = E_FAIL;
  ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_UsbItemListSnapshot, saved, &hr);
  ASSERT_EQ(hr, S_OK);
  // The loaded snapshot supplies the counts, while the blocks come from the streams the closed
  // list left in the same storage.
  list = NewList(loaded.Get());
  check(list.Get());
  list->Close();
}

// Range reads give what one-by-one reads give, across block edges, cut at the end.
TEST_F(ItemListFixture, RangeReadsMatchSingleReads) {
  ComPtr<IUsbItemList> list = NewList();
  ULONG next[3] = {0, 0, 0};
  const ULONG total = 2 * kItemsPerBlock + 5;
  for (ULONG i = 0; i < total; ++i) {
    // The test for kind 1 comes first and wins where both match: 38 % 7 is 3 and 38 % 11 is 5, so
    // item 38 has kind 1.
    const ULONG kind = i % 7 == 3 ? 1 : i % 11 == 5 ? 2 : 0;
    ASSERT_EQ(list->AddItem(kind, next[kind]++), S_OK);
  }
  ASSERT_EQ(list->Flush(), S_OK);  // the middle block comes back from its record
  struct Case {
    ULONG first, want, got;
    HRESULT hr;
  };
  // The third case takes the last item of block 0, all of block 1 and the first of block 2: 1 +
  // kItemsPerBlock + 1 items.
  const Case cases[] = {
      {0, 10, 10, S_OK},
      {kItemsPerBlock - 4, 600, 600, S_OK},        // across one edge
      {kItemsPerBlock - 1, kItemsPerBlock + 2, kItemsPerBlock + 2, S_OK},  // across two
      {total - 3, 50, 3, S_OK},                    // cut at the end
      {total, 50, 0, S_OK},                        // at the end: nothing yet
      {total + 1, 50, 0, E_INVALIDARG},            // past it: the reader's error
  };
  std::vector<ULONG> kinds(kItemsPerBlock + 2), values(kItemsPerBlock + 2);
  for (const Case& c : cases) {
    // Starts at a value no case expects, so the call must set the count to 0 itself, even when it
    // returns an error.
    ULONG got = 99;
    ASSERT_EQ(list->GetItemInfos(c.first, c.want, kinds.data(), values.data(), &got), c.hr) << c.first;
    ASSERT_EQ(got, c.got) << c.first;
    for (ULONG i = 0; i < got; ++i) {
      ULONG kind = 9, value = 9;
      ASSERT_EQ(list->GetItemInfo(c.first + i, &kind, &value), S_OK);
      ASSERT_EQ(kinds[i], kind) << c.first + i;
      ASSERT_EQ(values[i], value) << c.first + i;
    }
  }
  EXPECT_TRUE(sink.Failures().empty());
  list->Close();
}

TEST_F(ItemListFixture, ItemPastTheEndIsTheReadersErrorOnly) {
  ComPtr<IUsbItemList> list = NewList();
  // The loop includes its bound, so the list holds kItemsPerBlock + 1 items and the last one sits
  // alone in the second block.
  for (ULONG i = 0; i <= kItemsPerBlock; ++i) ASSERT_EQ(list->AddItem(0, i), S_OK);
  ComPtr<IUsbItem> item;
  // An index equal to the count gives S_FALSE, and one beyond that is an error. Neither may put
  // the list into its failed state, which the later calls confirm.
  EXPECT_EQ(list->GetItem(kItemsPerBlock + 1, &item), S_FALSE);  // not there yet
  EXPECT_EQ(list->GetItem(kItemsPerBlock + 2, &item), E_INVALIDARG);
  EXPECT_TRUE(sink.Failures().empty());
  // The list goes on.
  EXPECT_EQ(list->AddItem(1, 0), S_OK);
  EXPECT_EQ(list->GetItem(kItemsPerBlock, &item), S_OK);
  ULONG value = 0;
  item->GetTransactionIndex(&value);
  EXPECT_EQ(value, kItemsPerBlock);
  ComPtr<IUsbDBSnapshot> later;
  ASSERT_EQ(list->Flush(), S_OK);
  ASSERT_EQ(list->CreateSnapshot(&later), S_OK);
  list->Close();
}

TEST_F(ItemListFixture, RestoreRefusesASnapshotAheadInAnyCount) {
  ComPtr<IUsbItemList> list = NewList();
  ASSERT_EQ(list->AddItem(0, 0), S_OK);
  ASSERT_EQ(list->AddItem(0, 1), S_OK);
  ASSERT_EQ(list->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> a;
  ASSERT_EQ(list->CreateSnapshot(&a), S_OK);
  list->Close();
  // A list with as many items, but of other kinds.
  storage.Reset();
  storage = SubStorage(root.Get(), u"Other");
  list = NewList();
  ASSERT_EQ(list->AddItem(0, 0), S_OK);
  ASSERT_EQ(list->AddItem(1, 0), S_OK);
  // Both totals are 2, but the snapshot has two items of kind 0 where this list has one. Comparing
  // totals alone would let it through.
  EXPECT_EQ(list->RestoreSnapshot(a.Get()), E_INVALIDARG);
  list->Close();
}

// ---- filters ----------------------------------------------------------------------------

struct FilterFixture : ::testing::Test {
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<ITransactionList> transactions;
  ComPtr<IUsbEventList> events;
  ComPtr<IUsbAtomList> atoms;

  // Transactions (one per row of the table below) and events 224, 216, 192.
  void SetUp() override {
    ASSERT_EQ(CreateComponentInstance(CLSID_TransactionList, nullptr, 0, ITransactionList::iid,
                                      transactions.PutVoid()),
              S_OK);
    ASSERT_EQ(transactions->Open(SubStorage(root.Get(), u"Trans").Get(), nullptr, nullptr), S_OK);
    ULONG packet = 0;
    // The packet number runs on across calls. An ASSERT in a lambda leaves only the lambda, so a
    // failed add does not end SetUp by itself.
    auto add = [&](const std::vector<std::uint8_t>& wire) {
      ASSERT_EQ(transactions->AddPacket(packet, MakePacket(Bytes(wire.begin(), wire.end()), packet).Get()), S_OK);
      ++packet;
    };
    // The low four bits of a PID byte are its type and the high four their complement: 0x5A is NAK
    // (0xA), 0xD2 is ACK (0x2).
    const std::vector<std::uint8_t> nak = {0x5A}, ack = {0xD2};
    add(capturegen::TokenWire(0x69, 1, 1)), add(nak);    // 0 IN NAK
    add(capturegen::TokenWire(0x69, 1, 1)), add(ack);    // 1 IN ACK
    add(capturegen::TokenWire(0xE1, 1, 1)), add(nak);    // 2 OUT NAK
    add(capturegen::TokenWire(0x2D, 1, 0)), add(nak);    // 3 SETUP NAK
    add(capturegen::TokenWire(0x2D, 1, 0)), add(ack);    // 4 SETUP ACK
    add(capturegen::TokenWire(0xB4, 1, 1)), add(ack);    // 5 PING ACK
    add(capturegen::TokenWire(0xB4, 1, 1)), add(nak);    // 6 PING NAK
    add(ack);                                            // 7 lone handshake, no token
    add(capturegen::TokenWire(0xE1, 2, 3)), add(ack);    // 8 OUT ACK to 2/3
    add(capturegen::TokenWire(0x69, 2, 3)), add(ack);    // 9 IN ACK from 2/3
    ULONG count = 0;
    transactions->GetCount(&count);
    // Nine token and handshake pairs plus the lone handshake make 19 packets but 10 transactions.
    ASSERT_EQ(count, 10u);

    capturegen::CaptureWriter w;
    w.Event(0xE0, Bytes{0, 0, 3, 0xE8});
    w.Event(0xD8, Bytes{1, 0});
    w.Event(0xC0, Bytes{1, 0});
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
    ASSERT_EQ(atoms->Open(SubStorage(root.Get(), u"Atom").Get(), nullptr, nullptr), S_OK);
    ComPtr<IStream> data = StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end()));
    ASSERT_EQ(atoms->AppendChunk(data.Get()), S_OK);
    // Events are added by atom index below, so the atoms must be indexed first. S_OK means
    // indexing has caught up.
    ASSERT_EQ(atoms->IndexStep(1000), S_OK);
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, events.PutVoid()), S_OK);
    ASSERT_EQ(events->Open(SubStorage(root.Get(), u"Event").Get(), nullptr, atoms.Get()), S_OK);
    for (ULONG a = 0; a < 3; ++a) ASSERT_EQ(events->AddEvent(a), S_OK);
  }
  void TearDown() override {
    transactions->Close();
    events->Close();
    atoms->Close();
  }

  // Which of the ten transactions, one SOF run and three events the filter hides, as a string
  // of 0 and 1; asked with the transactions' records read ahead, it must answer the same.
  std::string Hidden(IUsbItemFilter* f) {
    std::string out;
    auto run = [&](ULONG kind, ULONG value) {
      ComPtr<IUsbItem> item;
      EXPECT_TRUE(CreateUsbItem(&item));
      if (kind == 0) item->InitTransaction(0, value);
      if (kind == 1) item->InitSof(0, value);
      if (kind == 2) item->InitEvent(0, value);
      // S_FALSE means hidden and S_OK shown; both are success codes, so SUCCEEDED could not tell
      // them apart.
      const HRESULT hr = f->IsHidden(item.Get());
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
      // A caller that read the transaction's record ahead gets the same answer with it.
      TransactionRecord record{};
      const TransactionRecord* ahead = nullptr;
      ComPtr<IUsbTransaction> t;
      if (kind == 0 && transactions->GetTransaction(value, &t) == S_OK && SUCCEEDED(t->GetRecord(&record)))
        ahead = &record;
      // The record pointer stays null for SOF runs and events, and must be set for every
      // transaction, or the comparison below would not exercise the read-ahead path.
      EXPECT_EQ(kind == 0, ahead != nullptr);
      EXPECT_EQ(f->IsHiddenWithRecord(item.Get(), ahead), hr) << "kind " << kind << " value " << value;
      out += hr == S_FALSE ? '1' : '0';
    };
    for (ULONG t = 0; t < 10; ++t) run(0, t);
    out += ' ';
    run(1, 0);
    out += ' ';
    for (ULONG e = 0; e < 3; ++e) run(2, e);
    return out;
  }
};

TEST_F(FilterFixture, FilterRules) {
  struct Case {
    const char* what;
    void (*set)(ViewFilterSettings&);
    const char* hidden;  // transactions 0-9, SOF run, events 224 216 192
  };
  // Events 224 and 216 are hidden and 192 is shown in every case, whatever the settings.
  // Transaction 7 has no token, so neither the address selection nor the setup-only rule can hide
  // it.
  const Case cases[] = {
      {"nothing set", [](ViewFilterSettings&) {}, "0000000000 0 110"},
      {"idle SOF hidden", [](ViewFilterSettings& s) { s.HideIdleSOF = 1; }, "0000000000 1 110"},
      {"IN NAK hidden", [](ViewFilterSettings& s) { s.HideInNakTransaction = 1; }, "1000000000 0 110"},
      {"OUT and SETUP NAK hidden", [](ViewFilterSettings& s) { s.HideOutSetupNakTransaction = 1; }, "0011000000 0 110"},
      {"PING hidden with ACK and NAK", [](ViewFilterSettings& s) { s.HidePingNakTransaction = 1; }, "0000011000 0 110"},
      {"setup only keeps records without a token", [](ViewFilterSettings& s) { s.ShowSetupOnly = 1; },
       "1110011011 0 110"},
      {"OUT endpoint 3 of address 2 not selected", [](ViewFilterSettings& s) { s.AddrEndp.entries[2].out &= ~(1u << 3); },
       "0000000010 0 110"},
      {"IN endpoint 3 of address 2 not selected", [](ViewFilterSettings& s) { s.AddrEndp.entries[2].in &= ~(1u << 3); },
       "0000000001 0 110"},
      {"address 1 not selected at all", [](ViewFilterSettings& s) { s.AddrEndp.entries[1] = {0, 0}; },
       "1111111000 0 110"},
      {"options that only the composer reads", [](ViewFilterSettings& s) { s.ReduceRepeatingNak = s.DisplaySOF = 0; },
       "0000000000 0 110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh settings for each case, so its option is tested against the defaults alone.
    ViewFilterSettings settings;
    c.set(settings);
    ComPtr<IUsbItemFilter> f;
    ASSERT_TRUE(CreateUsbItemFilter(&f, transactions.Get(), events.Get(), settings));
    EXPECT_EQ(Hidden(f.Get()), c.hidden);
  }
  ComPtr<IUsbItemFilter> none;
  ASSERT_TRUE(CreateUsbItemNoFilter(&none, transactions.Get(), events.Get()));
  // Even with no filter, the two events stay hidden.
  EXPECT_EQ(Hidden(none.Get()), "0000000000 0 110");
}

TEST(AddrEndpBitmapTest, TestEndpointUsesTheLowFourBits) {
  AddrEndpBitmap b{};
  b.entries[5].in = 1u << 15;
  b.entries[5].out = 1u << 2;
  EXPECT_TRUE(AddrEndpBitmap::TestEndpoint(b, 5, true, 15));
  // 0xFF & 0x0F = 15, the one IN bit set for this address.
  EXPECT_TRUE(AddrEndpBitmap::TestEndpoint(b, 5, true, 0xFF));  // an unreadable token's endpoint
  EXPECT_FALSE(AddrEndpBitmap::TestEndpoint(b, 5, false, 15));
  EXPECT_TRUE(AddrEndpBitmap::TestEndpoint(b, 5, false, 2));
  EXPECT_TRUE(AddrEndpBitmap::TestEndpoint(b, 5, false, 18));  // 18 & 0x0F = 2
  // Entry 4 was zeroed by the initializer, so nothing is selected there.
  EXPECT_FALSE(AddrEndpBitmap::TestEndpoint(b, 4, true, 15));
  b.SelectAll();
  EXPECT_TRUE(b.AllSelected());
}

}  // namespace
