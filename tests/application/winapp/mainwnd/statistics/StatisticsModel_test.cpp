#include "application/winapp/mainwnd/StatisticsModel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "platform/win/profile/profile.h"
#include "tests/application/winapp/mainwnd/statistics/FakeViewDatabase.h"
#include "tests/support/testutil.h"
#include "tests/support/usbdb/FakeDataBase.h"

namespace stats_test {
namespace {

using namespace statistics;
constexpr BYTE kTokDataHs = UsbDB::TRF_TOKEN | UsbDB::TRF_DATA | UsbDB::TRF_HANDSHAKE;

TEST(StatisticsModel, ColumnValuesPerKindAndMode) {
  StatisticByTransaction node(1);
  node.Add({Record(kTokDataHs, kPidIn, 1, 1, kPidAck), 64}, 3);       // IN/ACK 3, 192 bytes
  node.Add({Record(kTokDataHs, kPidIn, 1, 1, kPidNyet), 10}, 1);      // IN/NYET 1, 10 bytes
  node.Add({Record(kTokDataHs, kPidOut, 1, 1, kPidNak, 1), 8}, 2);    // OUT/NAK 2, 16 bytes, 2 errors
  node.Add({Record(UsbDB::TRF_TOKEN | UsbDB::TRF_HANDSHAKE, kPidPing, 1, 1, kPidAck)}, 5);  // PING/ACK 5
  struct Case {
    std::uint32_t kind;
    std::optional<std::uint64_t> count, bytes;
  };
  const Case cases[] = {
      {0, 0, 0},        {1, 2, 16},  {2, 4, 202},  {3, 5, std::nullopt}, {4, 8, 192},  {5, 1, 10},
      {6, 2, 16},       {9, 9, 202}, {15, 0, 0},   {17, 2, 16},           {20, 3, 192}, {21, 1, 10},
      {25, 5, 0},       {30, 2, std::nullopt},      {31, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.count, ColumnValue(node, c.kind, kModeCount)) << "kind " << c.kind;
    EXPECT_EQ(c.bytes, ColumnValue(node, c.kind, kModeBytes)) << "kind " << c.kind;
    EXPECT_EQ(c.bytes, ColumnValue(node, c.kind, kModeRate)) << "kind " << c.kind;
  }
}

TEST(StatisticsModel, CellTextsAndSortValues) {
  struct Case {
    std::optional<std::uint64_t> value;
    int mode;
    std::uint64_t span;
    const char* text;
    std::uint64_t data;
  };
  const Case cases[] = {
      {42, kModeCount, 0, "42", 42},
      {std::nullopt, kModeBytes, 5, "", 0},
      {1000, kModeRate, 0, "", 0},                   // first and last packet at the same time
      {512, kModeRate, 1'000'000, "512000", 512000},  // 512 bytes in 1 ms
      {20'000'000'000ull, kModeRate, 2'000'000'000ull, "10000000000", 10'000'000'000ull},  // no 64-bit overflow
  };
  for (const Case& c : cases) {
    std::uint64_t data = 99;
    EXPECT_EQ(c.text, CellText(c.value, c.mode, c.span, &data));
    EXPECT_EQ(c.data, data);
  }
}

TEST(StatisticsModel, RowKeysKeepEndpointsUnderTheirAddressAndNoTokenLast) {
  EXPECT_EQ(5u * 256, AddressRowKey(5));
  EXPECT_EQ(5u * 256 + 128 + 2, EndpointRowKey(5, 2));
  EXPECT_LT(EndpointRowKey(5, 0xFF), AddressRowKey(6));
  EXPECT_LT(EndpointRowKey(127, 15), AddressRowKey(kNoTokenAddress));
  EXPECT_EQ("ADR 5", AddressRowText(5));
  EXPECT_EQ("ADR ---", AddressRowText(kNoTokenAddress));
  EXPECT_EQ(" ADR 5/ENP 2", EndpointRowText(5, 2));
  EXPECT_EQ(" ADR 5/ENP ---", EndpointRowText(5, kNoTokenEndpoint));
  EXPECT_EQ(" ADR ---/ENP ---", EndpointRowText(kNoTokenAddress, kNoTokenEndpoint));
}

TEST(StatisticsModel, ColumnKindsFromTheProfileEntry) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::optional<Bytes> entry;
    std::vector<std::uint32_t> kinds;
  };
  const Case cases[] = {
      {"absent", std::nullopt, {0, 1, 2, 3, 9, 6, 7, 8}},
      {"12 bytes", Bytes{4, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0}, {4, 30, 0}},
      {"empty", Bytes{}, {}},
      {"kinds above 30 dropped", Bytes{31, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1}, {2}},
      {"size not a multiple of 4", Bytes{1, 0, 0, 0, 2}, {0, 1, 2, 3, 9, 6, 7, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kinds, ParseColumnKinds(c.entry)) << c.name;
}

TEST(StatisticsModel, ColumnKindsRoundTripThroughTheProfile) {
  testutil::ScratchFolder dir("statistics-profile");
  pelmor::win::SetProfilePath(dir.File("profile.ini"));
  EXPECT_EQ(DefaultColumns(), LoadColumnKinds());
  SaveColumnKinds({22, 0, 30});
  EXPECT_EQ((std::vector<std::uint32_t>{22, 0, 30}), LoadColumnKinds());
  EXPECT_EQ((std::vector<std::uint8_t>{22, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0}), ReadProfileBinary("Statistic", "Items"));
  SaveColumnKinds({});
  EXPECT_TRUE(LoadColumnKinds().empty());  // every column removed stays so
  pelmor::win::WriteProfileString("Statistic", "Items", "0G000000");
  EXPECT_EQ(DefaultColumns(), LoadColumnKinds());
  pelmor::win::SetProfilePath(std::string(PELMOR_TEST_TMP) + "/statistics-model-" + std::to_string(::getpid()) + ".ini");
}

TEST(StatisticsModel, ScopeListOffersEveryPairOfMarksWithRows) {
  const auto marks = [](std::initializer_list<unsigned> numbers) {
    return [numbers](unsigned index) {
      for (unsigned n : numbers)
        if (n - 1 == index) return true;
      return false;
    };
  };
  EXPECT_EQ((std::vector<ScopeEntry>{{"Within the whole transactions/packets", kScopeWhole}}),
            BuildScopeList(false, marks({})));
  const auto list = BuildScopeList(true, marks({3, 7}));
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(kScopeSelection, list[1].key);
  EXPECT_EQ((ScopeEntry{"Mark 3 - 7", (3u << 16) | 7}), list[2]);
  const auto three = BuildScopeList(false, marks({1, 50, 99}));
  ASSERT_EQ(4u, three.size());
  EXPECT_EQ("Mark 1 - 50", three[1].text);
  EXPECT_EQ("Mark 1 - 99", three[2].text);
  EXPECT_EQ(MarkPairKey(50, 99), three[3].key);
}

TEST(StatisticsModel, ScopeTipsNameTheMarksAndTheirComments) {
  std::map<unsigned, std::string> comments = {{2, "start"}, {6, "end"}, {9, std::string(90, 'x')}};
  const auto comment = [&](unsigned index) { return comments[index]; };
  EXPECT_EQ("Whole", ScopeTipText(kScopeWhole, comment));
  EXPECT_EQ("Selection", ScopeTipText(kScopeSelection, comment));
  EXPECT_EQ("Mark3 comment [start] - Mark7 comment [end]", ScopeTipText(MarkPairKey(3, 7), comment));
  const std::string long_ = ScopeTipText(MarkPairKey(10, 7), comment);
  EXPECT_NE(std::string::npos, long_.find("]\r\n - Mark7"));
  EXPECT_EQ(79u, CutTipText(long_).size());
  EXPECT_EQ("abc", CutTipText("abc"));
}

// The tip counts characters, not the bytes of their UTF-8 form: a comment of full-width
// characters breaks the line at 100 characters and is cut at 79, as one of single-byte ones is.
TEST(StatisticsModel, ScopeTipsOfFullWidthCommentsCountCharacters) {
  const auto wide = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xE3\x81\x82";  // a full-width character, three bytes
    return s;
  };
  struct Case {
    int commentCharacters;
    bool lineBreak;
    std::string shown;  // the cut tip
  };
  const Case cases[] = {
      // 15 + 40 + 1 + 19 = 75 characters: the whole tip, both marks.
      {40, false, "Mark1 comment [" + wide(40) + "] - Mark2 comment []"},
      // 15 + 30 + 1 = 46 characters before the second mark (106 bytes): no line break.
      {30, false, "Mark1 comment [" + wide(30) + "] - Mark2 comment []"},
      // 15 + 84 + 1 = 100 characters: the line breaks; the cut keeps 79 characters.
      {84, true, "Mark1 comment [" + wide(64)},
  };
  for (const Case& c : cases) {
    const std::string tip = ScopeTipText(
        MarkPairKey(1, 2), [&](unsigned index) { return index == 0 ? wide(c.commentCharacters) : std::string(); });
    EXPECT_EQ(c.lineBreak, tip.find("\r\n") != std::string::npos) << c.commentCharacters;
    EXPECT_EQ(c.shown, CutTipText(tip)) << c.commentCharacters;
  }
}

TEST(StatisticsModel, ScopeRowsComeInOrderOrNotAtAll) {
  const std::map<unsigned, ULONG> markRows = {{2, 40}, {6, 10}};
  const auto markRow = [&](unsigned index, ULONG* row) {
    auto it = markRows.find(index);
    if (it == markRows.end()) return false;
    *row = it->second;
    return true;
  };
  ScopeRows r;
  ASSERT_TRUE(ResolveScopeRows(kScopeWhole, 100, std::nullopt, markRow, &r));
  EXPECT_EQ(0u, r.first);
  EXPECT_EQ(99u, r.last);
  EXPECT_FALSE(ResolveScopeRows(kScopeWhole, 0, std::nullopt, markRow, &r));
  EXPECT_FALSE(ResolveScopeRows(kScopeSelection, 100, std::nullopt, markRow, &r));
  ASSERT_TRUE(ResolveScopeRows(kScopeSelection, 100, ScopeRows{30, 20}, markRow, &r));
  EXPECT_EQ(20u, r.first);
  ASSERT_TRUE(ResolveScopeRows(MarkPairKey(3, 7), 100, std::nullopt, markRow, &r));  // mark 7 lies first
  EXPECT_EQ(10u, r.first);
  EXPECT_EQ(40u, r.last);
  EXPECT_FALSE(ResolveScopeRows(MarkPairKey(3, 8), 100, std::nullopt, markRow, &r));
}

TEST(StatisticsModel, TimeSpanRunsFromTheFirstPacketToTheLastPastEventRows) {
  ComPtr<usbdbtest::FakeDataBase> db;
  {
    usbdbtest::FakeDataBase* d = nullptr;
    RCObject2<usbdbtest::FakeDataBase>::Create(&d);
    db = ComPtr<usbdbtest::FakeDataBase>::Attach(d);
  }
  // Items: 0 event, 1 transaction (token packet 10), 2 SOF (packet 20), 3 event, 4 transaction
  // without a time (packet 30).
  db->items = {{UsbDB::kItemEvent, 0}, {UsbDB::kItemTransaction, 0}, {UsbDB::kItemSof, 0}, {UsbDB::kItemEvent, 1},
               {UsbDB::kItemTransaction, 1}};
  db->transactions.resize(2);
  db->transactions[0].firstPacket = 9;
  db->transactions[0].flags = UsbDB::TRF_PREFIX | UsbDB::TRF_TOKEN;  // the prefix is the first packet
  db->transactions[1].firstPacket = 30;
  db->transactions[1].flags = UsbDB::TRF_TOKEN;
  db->sofs.resize(1);
  db->sofs[0].firstPacket = 20;
  db->packetTimes[9] = {1, 600};
  db->packetTimes[20] = {2, 1200};
  auto view = NewFakeView();
  for (ULONG item = 0; item < 5; ++item) {
    UsbDB::ViewRowRecord r{};
    r.itemNumber = item;
    r.kind = item == 2 ? UsbDB::kViewRowSof : item % 2 ? UsbDB::kViewRowTransaction : UsbDB::kViewRowEvent;
    view->rows.push_back(r);
  }
  std::uint64_t span = 7;
  ASSERT_TRUE(ScopeTimeSpan(view.Get(), db.Get(), {0, 3}, &span));
  EXPECT_EQ(10000u, span);  // 600 ticks of 60 MHz
  EXPECT_TRUE(ScopeTimeSpan(view.Get(), db.Get(), {1, 4}, &span));
  EXPECT_EQ(0u, span);  // the last packet has no time: the rate stays empty
  EXPECT_FALSE(ScopeTimeSpan(view.Get(), db.Get(), {3, 3}, &span));  // a bus event alone
  EXPECT_FALSE(ScopeTimeSpan(view.Get(), db.Get(), {0, 0}, &span));
}

TEST(StatisticsModel, GridRowsAreFoundByKeyBeforeAndAfterASort) {
  GridRowIndex rows;
  EXPECT_EQ(0, rows.Insert(AddressRowKey(5)));
  EXPECT_EQ(0, rows.Insert(AddressRowKey(1)));
  EXPECT_EQ(2, rows.Insert(EndpointRowKey(5, 1)));
  EXPECT_EQ(1, rows.Insert(EndpointRowKey(1, 0)));
  EXPECT_EQ(2, rows.Find(AddressRowKey(5)));
  // Sorted by a column: the rows stay where the sort put them and a new one is appended.
  rows.Reorder({EndpointRowKey(5, 1), AddressRowKey(1), AddressRowKey(5), EndpointRowKey(1, 0)});
  EXPECT_EQ(4, rows.Insert(AddressRowKey(2)));
  EXPECT_EQ(0, rows.Find(EndpointRowKey(5, 1)));
  EXPECT_EQ(3, rows.Find(EndpointRowKey(1, 0)));
  EXPECT_EQ(4, rows.Find(AddressRowKey(2)));
  EXPECT_EQ(-1, rows.Find(AddressRowKey(3)));
  rows.Clear();
  EXPECT_FALSE(rows.Sorted());
  EXPECT_EQ(-1, rows.Find(AddressRowKey(5)));
}

}  // namespace
}  // namespace stats_test
