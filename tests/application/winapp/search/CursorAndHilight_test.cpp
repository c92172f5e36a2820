/*
 * Exercises the state a search works with and leaves behind: the set of highlighted items, the
 * cursor that walks the view, and the result object that holds on to both. The set takes rows,
 * packets and data spans in any order and sorts them only when a lookup needs it. The cursor moves
 * by row or by byte within a row, in either direction, and is driven here over a four-row capture
 * built in memory.
 */
#include <gtest/gtest.h>

#include <vector>

#include "application/winapp/search/FindPtr.h"
#include "application/winapp/search/HilightItems.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace search_test {
namespace {

using namespace search;
using capturegen::CaptureWriter;
namespace pid = capturegen;

ComPtr<HilightItems> NewSet() {
  HilightItems* s = nullptr;
  EXPECT_TRUE(CreateHilightItems(&s));
  // Attach takes over the reference that CreateHilightItems handed out, so it is not counted a
  // second time.
  return ComPtr<HilightItems>::Attach(s);
}

TEST(HilightItems, RangesLookupsAndLazySorting) {
  auto set = NewSet();
  std::uint32_t low = 1, high = 1;
  EXPECT_TRUE(set->GetRowRange(&low, &high));
  // An empty set reports an inverted range, low above high, so a loop from low to high does
  // nothing. Both variables start at 1 to show that they are written.
  EXPECT_EQ(0xFFFFFFFFu, low);
  EXPECT_EQ(0u, high);
  EXPECT_FALSE(set->HasRow(0));

  set->AddRow(9);
  set->AddPacket(40, 700);  // a packet widens the row range by its row
  set->AddDataSpan(12, 5, 3, 2);
  set->AddDataSpan(7, 4, 1, 1);
  set->AddDataSpan(12, 6, 0, 4);
  set->AddRow(2);
  set->GetRowRange(&low, &high);
  EXPECT_EQ(2u, low);
  // The range covers the rows of all three kinds of item, here 9, 40, 12, 7 and 2, and is right
  // before anything has been sorted.
  EXPECT_EQ(40u, high);
  // GetDataSpan lists the spans in their present order, before any sorting.
  std::uint32_t row = 0, packet = 0;
  std::uint16_t first = 0, count = 0;
  ASSERT_TRUE(set->GetDataSpan(0, &row, &packet, &first, &count));
  EXPECT_EQ(12u, row);
  EXPECT_TRUE(set->HasRow(2));
  EXPECT_TRUE(set->HasRow(9));
  // Row 40 came in only with packet 700: it widens the range but is not itself a highlighted row.
  // In the same way packet 5, known only from a data span, is not a highlighted packet.
  EXPECT_FALSE(set->HasRow(40));
  EXPECT_TRUE(set->HasPacket(700));
  EXPECT_FALSE(set->HasPacket(5));
  ASSERT_TRUE(set->GetDataSpan(0, &row, &packet, &first, &count));
  EXPECT_EQ(7u, row);  // sorted by the query
  ASSERT_TRUE(set->FindDataSpan(12, &first, &count));
  // Two spans share row 12 and their order after sorting is not fixed, so either may be the
  // answer.
  EXPECT_TRUE((first == 3 && count == 2) || (first == 0 && count == 4));
  EXPECT_FALSE(set->GetDataSpan(3, &row, &packet, &first, &count));
  // Adding after a query sorts again at the next one.
  set->AddRow(1);
  EXPECT_TRUE(set->HasRow(1));
  EXPECT_FALSE(set->Add({7, 1, 0, 0, 0}));

  ComPtr<IHilightItems> viaIid;
  EXPECT_EQ(S_OK, set->QueryInterface(IHilightItems::iid, viaIid.PutVoid()));
}

TEST(FindCursor, StepsByRowAndByByte) {
  CaptureWriter w;
  w.Token(pid::kPidOut, 1, 1);  // row 0: 5 data bytes
  w.Data(pid::kPidData0, std::vector<BYTE>{1, 2, 3, 4, 5});
  w.Handshake(pid::kPidAck);
  w.Token(pid::kPidIn, 1, 1);  // row 1: no data
  w.Handshake(pid::kPidNak);
  w.Token(pid::kPidOut, 1, 1);  // row 2: an empty data packet
  w.Data(pid::kPidData1, std::vector<BYTE>{});
  w.Handshake(pid::kPidAck);
  w.Token(pid::kPidOut, 1, 1);  // row 3: 2 bytes
  w.Data(pid::kPidData0, std::vector<BYTE>{6, 7});
  w.Handshake(pid::kPidAck);
  TestCapture c;
  ASSERT_TRUE(c.Open(w.Bytes())) << c.error();
  ASSERT_EQ(4u, c.Rows());

  // Collects the positions a byte cursor passes through, starting position included, until Step
  // stops returning S_OK.
  auto positions = [&](bool backward, ULONG startRow, WORD startOffset) {
    auto cursor = MakeCursor(c, startRow, true, backward);
    cursor->SetRepeatMode(true, startOffset);
    std::vector<std::pair<ULONG, WORD>> seen;
    ULONG row = 0;
    WORD offset = 0;
    cursor->GetPosition(&row, &offset);
    seen.emplace_back(row, offset);
    while (cursor->Step() == S_OK) {
      cursor->GetPosition(&row, &offset);
      seen.emplace_back(row, offset);
    }
    // The end of the view leaves the cursor where it was.
    ULONG endRow = 0;
    WORD endOffset = 0;
    cursor->GetPosition(&endRow, &endOffset);
    EXPECT_EQ(seen.back(), std::make_pair(endRow, endOffset));
    return seen;
  };
  using P = std::vector<std::pair<ULONG, WORD>>;
  // Rows 1 and 2 have no data bytes but still get one stop each at offset 0, otherwise a search
  // would pass over them. That makes 5 + 1 + 1 + 2 = 9 positions.
  EXPECT_EQ((P{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}), positions(false, 0, 0));
  EXPECT_EQ((P{{3, 1}, {3, 0}, {2, 0}, {1, 0}, {0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}), positions(true, 3, 1));
  // Backward from offset 0 of a row goes to the last byte of the row before.
  const P fromRow1 = positions(true, 1, 0);
  ASSERT_GE(fromRow1.size(), 2u);
  EXPECT_EQ((P{{1, 0}, {0, 4}}), P(fromRow1.begin(), fromRow1.begin() + 2));

  auto rowCursor = MakeCursor(c, 0, false, true);
  // 1 is S_FALSE, a success code, so callers must compare with S_OK; a SUCCEEDED test would not
  // notice the end of the view.
  EXPECT_EQ(1, rowCursor->Step());
  rowCursor = MakeCursor(c, 3, false, false);
  EXPECT_EQ(1, rowCursor->Step());
  rowCursor = MakeCursor(c, 2, false, false);
  EXPECT_EQ(S_OK, rowCursor->Step());
  ULONG row = 0;
  // The offset may be left out by passing null.
  rowCursor->GetPosition(&row, nullptr);
  EXPECT_EQ(3u, row);
  EXPECT_TRUE(rowCursor->IsRepeatModeOff());
  EXPECT_TRUE(rowCursor->IsForward());
}

TEST(FindResult, KeepsCursorAndHighlights) {
  CFindResult result;
  EXPECT_FALSE(result.HasHilight());
  ComPtr<IFindPtr> cursor;
  ASSERT_TRUE(CreateFindPtr(&cursor));
  auto set = NewSet();
  result.Set(cursor.Get(), set.Get());
  CFindResult view;
  view.CopyFrom(result);
  EXPECT_TRUE(view.HasHilight());
  // GetCursor returns a counted reference, which Attach takes over and releases.
  ComPtr<IFindPtr> got = ComPtr<IFindPtr>::Attach(view.GetCursor());
  EXPECT_EQ(cursor.Get(), got.Get());
  // false drops the highlights and keeps the cursor, so a search can still go on from there; true
  // drops both.
  view.Reset(false);
  EXPECT_FALSE(view.HasHilight());
  EXPECT_TRUE(view.HasCursor());
  view.Reset(true);
  EXPECT_FALSE(view.HasCursor());
  EXPECT_EQ(nullptr, view.GetHilight());
}

}  // namespace
}  // namespace search_test
