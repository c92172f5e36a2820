// The search for the previous or next decodable request, and where a detail window opens.
#include <gtest/gtest.h>

#include <vector>

#include "application/winapp/logview/LogView.h"
#include "application/winapp/logview/RequestJump.h"

namespace {

// A cancel dialog that answers from a script and counts how often it was asked.
class ScriptedProgress final : public IJumpProgress {
 public:
  explicit ScriptedProgress(int cancelAt, int* asked) : cancelAt_(cancelAt), asked_(asked) {}
  bool PumpAndCheckCancel() override { return ++*asked_ == cancelAt_; }

 private:
  int cancelAt_;
  int* asked_;
};

struct Search {
  std::vector<std::uint32_t> tried;
  int dialogsMade = 0;
  int asked = 0;
  RequestSearchResult Run(std::uint32_t from, std::uint32_t rows, bool forward, std::int64_t match, int cancelAt) {
    return SearchRequestRows(
        from, rows, forward,
        [&](std::uint32_t row) {
          tried.push_back(row);
          return std::int64_t(row) == match;
        },
        [&]() -> std::unique_ptr<IJumpProgress> {
          ++dialogsMade;
          return std::make_unique<ScriptedProgress>(cancelAt, &asked);
        });
  }
};

TEST(RequestSearch, ThirtyThousandRowsWithoutARequest) {
  Search s;
  const RequestSearchResult r = s.Run(0, 30001, true, -1, /*never*/ 0);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.dialogShown);
  EXPECT_EQ(s.dialogsMade, 1);
  ASSERT_EQ(s.tried.size(), 30000u);  // every row after the start once, in order
  for (std::uint32_t i = 0; i < s.tried.size(); ++i) ASSERT_EQ(s.tried[i], i + 1);
  EXPECT_EQ(s.asked, 20);  // 10000 rows in steps of 500
}

TEST(RequestSearch, TheFirstBatchRunsWithoutTheDialog) {
  Search s;
  const RequestSearchResult r = s.Run(100, 30101, true, 100 + 20000, 0);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.row, 20100u);
  EXPECT_EQ(s.dialogsMade, 0);
  Search later;
  EXPECT_TRUE(later.Run(100, 30101, true, 100 + 20001, 0).found);
  EXPECT_EQ(later.dialogsMade, 1);
}

TEST(RequestSearch, CancelStopsTheSearch) {
  Search s;
  const RequestSearchResult r = s.Run(0, 30001, true, 29000, /*cancel at the*/ 2);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(s.tried.size(), 20500u);  // the first batch and one step
}

TEST(RequestSearch, Backward) {
  Search fromZero;
  EXPECT_FALSE(fromZero.Run(0, 100, false, 0, 0).found);
  EXPECT_TRUE(fromZero.tried.empty());
  EXPECT_EQ(fromZero.dialogsMade, 0);

  Search s;
  const RequestSearchResult r = s.Run(50, 100, false, 10, 0);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.row, 10u);
  EXPECT_EQ(s.tried.front(), 49u);  // nearest first
  EXPECT_EQ(s.tried.size(), 40u);
  Search none;
  EXPECT_FALSE(none.Run(50, 100, false, -1, 0).found);
  EXPECT_EQ(none.tried.back(), 0u);
  EXPECT_EQ(none.tried.size(), 50u);
}

TEST(RequestSearch, ForwardFromTheLastRow) {
  Search s;
  EXPECT_FALSE(s.Run(99, 100, true, -1, 0).found);
  EXPECT_TRUE(s.tried.empty());
}

TEST(DetailPlacement, BesideTheAnchorAndInsideTheWorkArea) {
  const wxRect work(0, 0, 1280, 1000);
  const wxSize size(400, 300);
  // Fits: right of and below the anchor.
  EXPECT_EQ(CPelmorView::PlaceDetailWindow(wxRect(100, 100, 13, 13), size, work), wxRect(113, 113, 400, 300));
  // Near the bottom right corner: moved up and left to end at the work area's edges.
  EXPECT_EQ(CPelmorView::PlaceDetailWindow(wxRect(1100, 900, 13, 13), size, work), wxRect(880, 700, 400, 300));
  // Ending exactly at the edge counts as touching it (no room left): it stays at the edge.
  EXPECT_EQ(CPelmorView::PlaceDetailWindow(wxRect(867, 100, 13, 13), size, work), wxRect(880, 113, 400, 300));
  // An anchor left of and above the work area (a view partly off the screen): at its edges.
  EXPECT_EQ(CPelmorView::PlaceDetailWindow(wxRect(-100, -60, 13, 13), size, work), wxRect(0, 0, 400, 300));
}

}  // namespace
