/*
 * Checks a header bar of eight resizable columns: how it limits widths, which widths it reports
 * and how it tells its frame of a resize. The fixture builds a new bar in its own frame, counts
 * the notices that reach the frame and reads the widths back through one helper. Widths are
 * changed by a plain call, by the resize callback or by mouse events sent to the header. Widths
 * can be read at once, but notices are posted, so a test must pump events before it counts them.
 */
#include "application/winapp/foundation/ui/ItemHeaderBar.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "platform/ui/messages.h"
#include "tests/application/winapp/foundation/ui/ControlsTestSupport.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// Initialising this constant registers the environment before main runs, so its set-up comes ahead
// of the first test. GoogleTest owns the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ctrltest::ResourcesEnvironment);

TEST(ItemHeaderBar, ClampsStoredWidths) {
  // Above 5000 the fallback is taken: 5000 stays, 5001 gives 50. Column 7 has a floor of 25
  // instead of a fallback at the low end, so 10 and -1 both give 25, while 6000 still gives 512.
  // In column 4 a width of 15 falls back to 400 and 16 is kept.
  struct Case {
    int column, width, fallback, expected;
  } cases[] = {{0, 100, 50, 100}, {0, 5000, 50, 5000}, {0, 5001, 50, 50}, {0, -3, 50, 50},
               {3, 99999, 40, 40}, {7, 10, 512, 25}, {7, -1, 512, 25}, {7, 25, 512, 25},
               {7, 6000, 512, 512}, {4, 0, 400, 400}, {4, 15, 400, 400}, {4, 16, 400, 16}};
  for (const Case& c : cases)
    EXPECT_EQ(ItemHeaderBar::ClampColumnWidth(c.column, c.width, c.fallback), c.expected)
        << c.column << ": " << c.width;
}

class ItemHeaderBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    frame_ = new wxFrame(nullptr, wxID_ANY, "header", wxDefaultPosition, wxSize(900, 200));
    bar_ = new ItemHeaderBar();
    ASSERT_TRUE(bar_->Create(frame_, CBRS_ALIGN_TOP, kHeaderBarId));
    // The name must be the one the bar posts under; otherwise notices_ stays 0 and the waits below
    // run out.
    const UINT message = pelmor::ui::RegisterWindowMessage("__KTItemHeaderChanges__");
    pelmor::ui::BindMessage(frame_, message, [this](WPARAM w, LPARAM l) {
      ++notices_;
      EXPECT_EQ(w, 0u);
      EXPECT_EQ(l, 0);
    });
  }
  void TearDown() override {
    // The check covers a SetUp that stopped before making the frame, as TearDown runs then too.
    if (frame_) frame_->Destroy();
    pelmor::test::PumpFor(10);
  }
  std::vector<int> Widths() {
    // Filled with -1 and then cut to the count the bar returns, so a column left unwritten or a
    // short count shows up in the comparison.
    std::vector<int> widths(8, -1);
    widths.resize(static_cast<size_t>(bar_->GetColumnWidths(8, widths.data())));
    return widths;
  }

  wxFrame* frame_ = nullptr;
  ItemHeaderBar* bar_ = nullptr;
  int notices_ = 0;
};

TEST_F(ItemHeaderBarTest, HasEightTitledColumnsWithTheirDefaultWidths) {
  ASSERT_EQ(bar_->ColumnCount(), 8);
  const char* titles[] = {"Frame", "Token", "Addr", "EP", "Data", "Handshake", "Time", "Info"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bar_->ColumnText(i), titles[i]);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 60, 40, 40, 400, 60, 150, 1024}));
  int three[3] = {-1, -1, -1};
  // Room for three but only two asked for: the third entry must keep its -1.
  EXPECT_EQ(bar_->GetColumnWidths(2, three), 2);
  EXPECT_EQ(three[2], -1);
}

TEST_F(ItemHeaderBarTest, SetWidthsAreReportedClampedIncludingTheFirstColumn) {
  EXPECT_TRUE(bar_->SetColumnWidth(0, 150));
  EXPECT_TRUE(bar_->SetColumnWidth(7, 3));
  // Over the limit, so column 2 ends at 40, the width it already had, and not at the limit of
  // 5000.
  EXPECT_TRUE(bar_->SetColumnWidth(2, 7000));
  EXPECT_FALSE(bar_->SetColumnWidth(8, 10));
  EXPECT_EQ(Widths(), (std::vector<int>{150, 60, 40, 40, 400, 60, 150, 25}));
}

TEST_F(ItemHeaderBarTest, ResizingAColumnReportsTheDraggedWidthAndPostsANotice) {
  bar_->OnColumnResizing(4, 333);
  // Read before any events are pumped: the width is stored by the call itself, not when the notice
  // arrives.
  EXPECT_EQ(Widths()[4], 333);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return notices_ == 1; }));
  bar_->OnColumnResizing(4, 350);
  bar_->OnColumnResizing(1, 70);
  // Two more resizes without pumping in between still give two notices; they are not merged into
  // one.
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return notices_ == 3; }));
  EXPECT_EQ(Widths()[1], 70);
}

TEST_F(ItemHeaderBarTest, DraggingAColumnBorderWithTheMouseFollowsTheDrag) {
  frame_->Show();
  // The drag below reaches x = 639 + 60 = 699, so the header must be wider than 700 for it to stay
  // inside.
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return bar_->Header()->IsShownOnScreen() && bar_->Header()->GetSize().x > 700; }));
  // Mouse events straight to the header (not through the pointer, which parallel tests share).
  auto mouse = [&](wxEventType type, int x, bool down) {
    wxMouseEvent e(type);
    e.SetPosition(wxPoint(x, bar_->SampleHeight() / 2));
    // wxWidgets counts a motion as dragging only while the event itself says a button is down.
    e.m_leftDown = down;
    e.SetEventObject(bar_->Header());
    bar_->Header()->GetEventHandler()->ProcessEvent(e);
  };
  // The last pixel of column 4: the first five widths add up to 640, so this is 639.
  const int border = 100 + 60 + 40 + 40 + 400 - 1;  // after column 4
  mouse(wxEVT_MOTION, border, false);
  mouse(wxEVT_LEFT_DOWN, border, true);
  for (int dx = 10; dx <= 60; dx += 10) mouse(wxEVT_MOTION, border + dx, true);
  // 400 + 60, with a few pixels allowed for where the border was grabbed. The button is still down
  // here.
  EXPECT_NEAR(Widths()[4], 460, 3) << "the dragged width while the drag runs";
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return notices_ > 0; }));
  mouse(wxEVT_LEFT_UP, border + 60, false);
  EXPECT_NEAR(Widths()[4], 460, 3);
  EXPECT_EQ(Widths()[3], 40);
  EXPECT_EQ(Widths()[5], 60);

  // Dragged fully left, the column keeps a border of its own: pressed there again, the drag
  // widens that column, not the one before it.
  const int left = border - 400 + 1;  // where column 4 starts
  // Taken from the width as it is now, since the drag before may have ended a few pixels off 460.
  const int right = left + Widths()[4] - 1;
  mouse(wxEVT_MOTION, right, false);
  mouse(wxEVT_LEFT_DOWN, right, true);
  // Goes on to 50 pixels before the column's own start, where an unlimited width would be
  // negative.
  for (int x = right - 50; x >= left - 50; x -= 50) mouse(wxEVT_MOTION, x, true);
  mouse(wxEVT_LEFT_UP, left - 50, false);
  EXPECT_EQ(Widths()[4], ItemHeaderBar::kMinColumnWidth);
  const int narrow = left + ItemHeaderBar::kMinColumnWidth - 1;
  mouse(wxEVT_MOTION, narrow, false);
  mouse(wxEVT_LEFT_DOWN, narrow, true);
  for (int dx = 20; dx <= 100; dx += 20) mouse(wxEVT_MOTION, narrow + dx, true);
  mouse(wxEVT_LEFT_UP, narrow + 100, false);
  EXPECT_NEAR(Widths()[4], ItemHeaderBar::kMinColumnWidth + 100, 3);
  EXPECT_EQ(Widths()[3], 40);
}

// Widths set before the header is laid out (its window still empty) are kept and shown once it
// has a size, without asking to redraw rectangles outside an empty window.
TEST_F(ItemHeaderBarTest, WidthsSetBeforeLayoutAreKeptWithoutInvalidRedraws) {
  frame_->Show();
  bar_->Header()->SetSize(0, 0, 0, 0);
  // Lets anything printed by the change of size come out before the capture starts.
  pelmor::test::PumpFor(50);
  ::testing::internal::CaptureStderr();
  for (int column = 0; column < 8; ++column) EXPECT_TRUE(bar_->SetColumnWidth(column, 70 + column));
  // Redraws happen while events are pumped, so this must come before the captured text is taken.
  pelmor::test::PumpFor(50);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The toolkit only prints this complaint and carries on, so stderr is the one place to notice
  // it.
  EXPECT_EQ(printed.find("Invalid rectangle"), std::string::npos) << printed;
  EXPECT_EQ(Widths(), (std::vector<int>{70, 71, 72, 73, 74, 75, 76, 77}));

  // A header narrower than the columns before the one that changes.
  bar_->Header()->SetSize(0, 0, 50, 20);
  pelmor::test::PumpFor(50);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(bar_->SetColumnWidth(6, 90));
  pelmor::test::PumpFor(50);
  const std::string narrow = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(narrow.find("Invalid rectangle"), std::string::npos) << narrow;
  EXPECT_EQ(Widths()[6], 90);
}

}  // namespace
