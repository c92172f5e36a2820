#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "application/winapp/search/ui/SearchRun.h"
#include "tests/application/winapp/search/SearchTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace search::ui {
namespace {

using search_test::TestCapture;
namespace pid = capturegen;

// A clock that moves only when the method is asked, and a scripted cancel button.
class FakeProgress : public ISearchProgress {
 public:
  std::int64_t NowMs() override { return now; }
  void Show() override {
    ++shows;
    shownAt = now;
  }
  bool Pump() override {
    ++pumps;
    if (cancelAtPump > 0 && pumps >= cancelAtPump) cancelled = true;
    return cancelled;
  }
  bool Cancelled() override { return cancelled; }

  std::int64_t now = 1000, shownAt = -1;
  int shows = 0, pumps = 0, cancelAtPump = 0;
  bool cancelled = false;
};

// Answers a hit at the chosen (row, offset) positions; every question costs `cost` ms.
class FakeMethod : public IUsbDataMatchingMethod {
 public:
  FakeMethod(FakeProgress* clock, bool data) : clock_(clock), data_(data) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (data_ && iid == IUsbDataMatchingMethod::iid) {
      *out = static_cast<IUsbDataMatchingMethod*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool AcceptsTransaction(const UsbDB::TransactionRecord&) override { return true; }
  HRESULT Setup(UsbDB::IUsbDataBase*, UsbDB::IUsbViewDatabase*) override {
    ++setups;
    return S_OK;
  }
  HRESULT Match(IFindPtr* cursor, search::IStatusBar*, IHilightItems** out) override {
    ULONG row = 0;
    WORD offset = 0;
    cursor->GetPosition(&row, &offset);
    asked.emplace_back(row, cursor->IsRepeatModeOff() ? 0 : offset);
    clock_->now += cost;
    if (failure && asked.size() == failAfter) return failure;
    if (!hits.count({row, cursor->IsRepeatModeOff() ? WORD(0) : offset})) return 1;
    HilightItems* set = nullptr;
    CreateHilightItems(&set);
    set->AddRow(row);
    *out = set;
    return S_OK;
  }

  std::set<std::pair<ULONG, WORD>> hits;
  std::vector<std::pair<ULONG, WORD>> asked;
  int setups = 0;
  std::int64_t cost = 1;
  HRESULT failure = S_OK;
  std::size_t failAfter = 0;

 private:
  FakeProgress* clock_;
  bool data_;
};

using Positions = std::vector<std::pair<ULONG, WORD>>;

class SearchRunTest : public testing::Test {
 protected:
  void SetUp() override {
    pid::CaptureWriter w;
    for (int i = 0; i < 6; ++i) {  // six OUT rows with three data bytes each
      w.Token(pid::kPidOut, 1, 1);
      w.Data(i % 2 ? pid::kPidData1 : pid::kPidData0, std::vector<BYTE>{1, 2, 3});
      w.Handshake(pid::kPidAck);
    }
    ASSERT_TRUE(capture_.Open(w.Bytes())) << capture_.error();
    ASSERT_EQ(6u, capture_.Rows());
  }

  HRESULT Run(FakeMethod& method, bool backward, std::int64_t currentRow, CFindResult* out, bool* report = nullptr) {
    bool r = false;
    SearchView v{capture_.Db(), capture_.View(), currentRow, &viewResult_};
    const HRESULT hr = RunSearch(v, &method, backward, &status_, &progress_, out, &r);
    if (report) *report = r;
    return hr;
  }
  // The view keeps a hit as its result.
  void Keep(const CFindResult& hit) { viewResult_.CopyFrom(hit); }
  std::pair<ULONG, WORD> CursorOf(const CFindResult& r) {
    ComPtr<IFindPtr> c = ComPtr<IFindPtr>::Attach(r.GetCursor());
    ULONG row = 0;
    WORD offset = 0;
    c->GetPosition(&row, &offset);
    return {row, offset};
  }

  TestCapture capture_;
  FakeProgress progress_;
  search_test::RecordingStatusBar status_;
  CFindResult viewResult_;
};

TEST_F(SearchRunTest, StartPositionsOfTheFirstSearch) {
  struct Case {
    bool data, backward;
    std::int64_t current;
    std::pair<ULONG, WORD> first;
  };
  const Case cases[] = {
      {false, false, -1, {0, 0}}, {false, true, -1, {5, 0}}, {false, false, 2, {3, 0}},
      {false, true, 2, {1, 0}},   {true, false, 2, {2, 0}},  {true, false, -1, {0, 0}},
      {true, true, -1, {5, 0}},
  };
  for (const Case& c : cases) {
    FakeMethod m(&progress_, c.data);
    CFindResult out;
    EXPECT_EQ(1, Run(m, c.backward, c.current, &out));
    ASSERT_FALSE(m.asked.empty());
    EXPECT_EQ(c.first, m.asked.front()) << c.data << c.backward << c.current;
    EXPECT_EQ(1, m.setups);
    EXPECT_FALSE(out.HasCursor());
  }
}

TEST_F(SearchRunTest, FindNextStartsOnePositionPastTheHit) {
  FakeMethod rows(&progress_, false);
  rows.hits = {{1, 0}, {4, 0}};
  CFindResult hit;
  ASSERT_EQ(S_OK, Run(rows, false, -1, &hit));
  EXPECT_EQ((std::pair<ULONG, WORD>{1, 0}), CursorOf(hit));
  EXPECT_TRUE(hit.HasHilight());
  Keep(hit);
  rows.asked.clear();
  CFindResult next;
  ASSERT_EQ(S_OK, Run(rows, false, 1, &next));
  EXPECT_EQ((Positions{{2, 0}, {3, 0}, {4, 0}}), rows.asked);
  Keep(next);
  // Backward from there comes back to the first hit.
  CFindResult back;
  ASSERT_EQ(S_OK, Run(rows, true, 4, &back));
  EXPECT_EQ((std::pair<ULONG, WORD>{1, 0}), CursorOf(back));

  // Data patterns: one byte on, within the same row.
  FakeMethod data(&progress_, true);
  data.hits = {{2, 1}, {2, 2}};
  viewResult_.Reset(true);
  CFindResult first;
  ASSERT_EQ(S_OK, Run(data, false, 2, &first));
  EXPECT_EQ((std::pair<ULONG, WORD>{2, 1}), CursorOf(first));
  Keep(first);
  data.asked.clear();
  CFindResult second;
  ASSERT_EQ(S_OK, Run(data, false, 2, &second));
  EXPECT_EQ((Positions{{2, 2}}), data.asked);
}

// A row search after a data hit goes on at the next row (backward: the previous one), not at
// the next byte of the hit's row, which would give the same row again.
TEST_F(SearchRunTest, ARowSearchAfterADataHitStepsByRows) {
  for (const bool backward : {false, true}) {
    viewResult_.Reset(true);
    FakeMethod data(&progress_, true);
    data.hits = {{2, 0}};
    CFindResult first;
    ASSERT_EQ(S_OK, Run(data, false, 2, &first));
    Keep(first);
    FakeMethod rows(&progress_, false);
    rows.hits = {{2, 0}, {backward ? ULONG(1) : ULONG(3), 0}};
    CFindResult next;
    ASSERT_EQ(S_OK, Run(rows, backward, 2, &next));
    ASSERT_FALSE(rows.asked.empty());
    EXPECT_EQ((std::pair<ULONG, WORD>{backward ? 1u : 3u, 0}), rows.asked.front()) << backward;
    EXPECT_EQ((std::pair<ULONG, WORD>{backward ? 1u : 3u, 0}), CursorOf(next)) << backward;
  }
}

// The user puts the focus on another row after a hit: the search starts there, not past the hit.
TEST_F(SearchRunTest, AFocusMovedOffTheLastHitStartsTheSearchThere) {
  FakeMethod rows(&progress_, false);
  rows.hits = {{1, 0}, {4, 0}};
  CFindResult hit;
  ASSERT_EQ(S_OK, Run(rows, false, -1, &hit));
  Keep(hit);
  rows.asked.clear();
  CFindResult next;
  ASSERT_EQ(S_OK, Run(rows, false, 3, &next));  // the focus on row 3, after the hit on row 1
  EXPECT_EQ((Positions{{4, 0}}), rows.asked);
  Keep(next);
  rows.asked.clear();
  CFindResult back;
  EXPECT_EQ(1, Run(rows, true, 0, &back));  // backward from row 0: nothing before it
  EXPECT_TRUE(rows.asked.empty());
  EXPECT_EQ((std::pair<ULONG, WORD>{4, 0}), CursorOf(viewResult_));  // the last hit stays

  // Data patterns: the focused row is tested from its first byte.
  FakeMethod data(&progress_, true);
  data.hits = {{2, 1}, {5, 0}};
  viewResult_.Reset(true);
  CFindResult first;
  ASSERT_EQ(S_OK, Run(data, false, 2, &first));
  Keep(first);
  data.asked.clear();
  CFindResult moved;
  ASSERT_EQ(S_OK, Run(data, false, 4, &moved));
  EXPECT_EQ((std::pair<ULONG, WORD>{4, 0}), data.asked.front());
  EXPECT_EQ((std::pair<ULONG, WORD>{5, 0}), CursorOf(moved));

  // From the edge (no focus, no result): the first row on, whatever the view's result holds.
  data.asked.clear();
  SearchView edge{capture_.Db(), capture_.View(), -1, nullptr};
  bool report = false;
  CFindResult wrapped;
  ASSERT_EQ(S_OK, RunSearch(edge, &data, false, &status_, &progress_, &wrapped, &report));
  EXPECT_EQ((std::pair<ULONG, WORD>{0, 0}), data.asked.front());
  EXPECT_EQ((std::pair<ULONG, WORD>{2, 1}), CursorOf(wrapped));
}

TEST_F(SearchRunTest, NotFoundAndCancelKeepTheViewsCursor) {
  FakeMethod m(&progress_, false);
  m.hits = {{3, 0}};
  CFindResult hit;
  ASSERT_EQ(S_OK, Run(m, false, -1, &hit));
  Keep(hit);
  CFindResult none;
  EXPECT_EQ(1, Run(m, false, 3, &none));
  EXPECT_EQ((std::pair<ULONG, WORD>{3, 0}), CursorOf(viewResult_));
  EXPECT_TRUE(viewResult_.HasHilight());
  // A backward search from there still finds rows before the hit, not from the end.
  m.asked.clear();
  m.hits.clear();
  EXPECT_EQ(1, Run(m, true, 3, &none));
  EXPECT_EQ((Positions{{2, 0}, {1, 0}, {0, 0}}), m.asked);

  m.cost = 150;  // the dialog appears after the second question, Cancel at the first pump
  progress_.cancelAtPump = 1;
  m.asked.clear();
  CFindResult cancelled;
  EXPECT_EQ(E_ABORT, Run(m, false, 3, &cancelled));
  EXPECT_FALSE(cancelled.HasCursor());
  EXPECT_EQ(1, progress_.shows);
  EXPECT_EQ((std::pair<ULONG, WORD>{3, 0}), CursorOf(viewResult_));
}

TEST_F(SearchRunTest, DialogOnlyAfter200MsAndPumpsEvery200Ms) {
  FakeMethod m(&progress_, false);
  m.cost = 100;
  CFindResult out;
  const std::int64_t start = progress_.now;
  EXPECT_EQ(1, Run(m, false, -1, &out));  // six questions, 600 ms
  EXPECT_EQ(1, progress_.shows);
  EXPECT_EQ(start + 300, progress_.shownAt);  // first time more than 200 ms had passed
  EXPECT_EQ(2, progress_.pumps);              // at 300 and 600 ms

  FakeProgress quick;
  FakeMethod fast(&quick, false);
  fast.cost = 20;
  SearchView v{capture_.Db(), capture_.View(), -1, &viewResult_};
  bool report = false;
  EXPECT_EQ(1, RunSearch(v, &fast, false, &status_, &quick, &out, &report));
  EXPECT_EQ(0, quick.shows);
  EXPECT_EQ(0, quick.pumps);
}

TEST_F(SearchRunTest, FailuresOfTheMethod) {
  struct Case {
    bool data;
    HRESULT failure;
    bool report;
  };
  for (const Case& c : {Case{false, E_FAIL, true}, Case{false, E_ABORT, false}, Case{true, E_ABORT, true},
                        Case{true, E_OUTOFMEMORY, true}}) {
    FakeMethod m(&progress_, c.data);
    m.failure = c.failure;
    m.failAfter = 2;
    CFindResult out;
    bool report = !c.report;
    EXPECT_EQ(c.failure, Run(m, false, -1, &out, &report));
    EXPECT_EQ(c.report, report);
    EXPECT_FALSE(out.HasCursor());
  }
}

TEST(SearchRunEmpty, AnEmptyViewAnswersNotFoundAtOnce) {
  TestCapture capture;
  ASSERT_TRUE(capture.Open(pid::CaptureWriter().Bytes())) << capture.error();
  ASSERT_EQ(0u, capture.Rows());
  FakeProgress progress;
  FakeMethod m(&progress, false);
  CFindResult result, out;
  search_test::RecordingStatusBar status;
  bool report = true;
  EXPECT_EQ(1, RunSearch(SearchView{capture.Db(), capture.View(), -1, &result}, &m, false, &status, &progress, &out,
                         &report));
  EXPECT_EQ(0, m.setups);
  EXPECT_TRUE(m.asked.empty());
  EXPECT_FALSE(report);
}

// Find Next asks to go on from the other end only when a search that began inside the log found
// nothing (a search from the first row, backward from the last, covered every row); Yes searches
// from the edge up to the row the search began at, No ends the search without a further word (as
// Cancel).
TEST(SearchRunWrap, TheQuestionComesAfterNothingFoundInsideTheLogAndNoEndsTheSearch) {
  struct Case {
    std::int64_t origin;
    bool backward;
    HRESULT first;
    bool yes;
    HRESULT answer;
    int asked;
    std::vector<std::int64_t> runs;  // lastRow of each run
  };
  const Case cases[] = {
      {3, false, 1, false, E_ABORT, 1, {-1}},
      {3, false, 1, true, 0, 1, {-1, 3}},
      {0, false, 1, true, 1, 0, {-1}},
      {5, true, 1, true, 1, 0, {-1}},
      {0, true, 1, true, 0, 1, {-1, 0}},
      {3, false, 0, true, 0, 0, {-1}},
      {3, false, E_ABORT, true, E_ABORT, 0, {-1}},
      {3, false, E_FAIL, true, E_FAIL, 0, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin << " " << c.backward << " " << c.first << " " << c.yes);
    std::vector<std::int64_t> runs;
    int asked = 0;
    const HRESULT answer = RunSearchWithWrap(
        c.origin, 6, c.backward,
        [&](std::int64_t lastRow) {
          runs.push_back(lastRow);
          return lastRow >= 0 ? S_OK : c.first;
        },
        [&] {
          ++asked;
          return c.yes;
        });
    EXPECT_EQ(c.answer, answer);
    EXPECT_EQ(c.asked, asked);
    EXPECT_EQ(c.runs, runs);
  }
}

// The pass from the other end stops after the row the first pass began at, so that no row is
// searched twice; the origin is the focused row, or the last result's row while it is continued.
TEST_F(SearchRunTest, ThePassFromTheOtherEndEndsAtTheOrigin) {
  const struct {
    bool data, backward;
    std::int64_t lastRow;
    Positions asked;
  } cases[] = {
      {false, false, 2, {{0, 0}, {1, 0}, {2, 0}}},
      {false, true, 3, {{5, 0}, {4, 0}, {3, 0}}},
      {true, false, 1, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    FakeMethod m(&progress_, c.data);
    SearchView edge{capture_.Db(), capture_.View(), -1, nullptr, c.lastRow};
    bool report = false;
    CFindResult out;
    EXPECT_EQ(1, RunSearch(edge, &m, c.backward, &status_, &progress_, &out, &report));
    EXPECT_EQ(c.asked, m.asked) << c.data << c.backward;
  }
  EXPECT_EQ(0, SearchOrigin(SearchView{capture_.Db(), capture_.View(), -1, &viewResult_}, false));
  EXPECT_EQ(5, SearchOrigin(SearchView{capture_.Db(), capture_.View(), -1, &viewResult_}, true));
  EXPECT_EQ(2, SearchOrigin(SearchView{capture_.Db(), capture_.View(), 2, &viewResult_}, true));
  FakeMethod rows(&progress_, false);
  rows.hits = {{4, 0}};
  CFindResult hit;
  ASSERT_EQ(S_OK, Run(rows, false, -1, &hit));
  Keep(hit);
  EXPECT_EQ(4, SearchOrigin(SearchView{capture_.Db(), capture_.View(), -1, &viewResult_}, false));
  EXPECT_EQ(1, SearchOrigin(SearchView{capture_.Db(), capture_.View(), 1, &viewResult_}, false));
}

// Every search starts with the status bar's idle text: a hit of a method that gives no reason
// does not leave an earlier search's reason standing.
TEST_F(SearchRunTest, ASearchClearsTheStatusBarsReasonFirst) {
  FakeMethod data(&progress_, true);
  data.hits = {{1, 0}};
  status_.SetText(246, 0);  // an earlier toggle error's reason
  CFindResult out;
  ASSERT_EQ(S_OK, Run(data, false, -1, &out));
  ASSERT_FALSE(status_.texts.empty());
  EXPECT_EQ(kIdsReady, status_.texts.back().first);
}

}  // namespace
}  // namespace search::ui
