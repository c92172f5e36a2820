/*
 * Exercises the side bar mostly by calling its handlers directly instead of through real input.
 * The fixture gives the bar hand-driven timers, a clock the test moves, and a panel whose recorder
 * keeps the notices, so a click can be followed step by step: press, release, timer, notice.
 * Painting is checked on an off-screen bitmap. The last two tests put the bar in a real child
 * frame, and the final one lets the bar's own timer run.
 */
#include "application/winapp/foundation/ui/VerticalBar.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/mdi.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/ScrollBarEx.h"
#include "tests/application/winapp/foundation/ui/ControlsTestSupport.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ctrltest::ResourcesEnvironment);

// A bar in a plain frame with recorded notices, hand-driven timers and a settable clock.
class VerticalBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    frame_ = new wxFrame(nullptr, wxID_ANY, "bar", wxDefaultPosition, wxSize(200, 300));
    bar_ = new CVerticalBar();
    ASSERT_TRUE(bar_->Create(frame_, CBRS_ALIGN_LEFT, kSideBarId));
    auto timers = std::make_unique<ManualControlTimers>();
    timers_ = timers.get();
    bar_->SetTimers(std::move(timers));
    // The lambda reads now_ at each call, so adding to now_ is all a test does to let time pass.
    // It also means the bar must not outlive the fixture.
    bar_->SetTickSource([this] { return now_; });
    target_ = new wxPanel(frame_);
    recorder_.Attach(target_);
    bar_->SetNotifyTarget(target_);
  }
  // GoogleTest runs this even when SetUp failed, so frame_ may still be null. The edition is
  // static and shared by all bars, so it goes back to 0 for the next test.
  void TearDown() override {
    CVerticalBar::SetEdition(0);
    if (frame_) frame_->Destroy();
    // Destroy only schedules a frame for deletion. Pumping events lets it happen while recorder_
    // and now_, which the windows refer to, still exist.
    pelmor::test::PumpFor(10);
  }

  wxFrame* frame_ = nullptr;
  CVerticalBar* bar_ = nullptr;
  wxPanel* target_ = nullptr;
  ManualControlTimers* timers_ = nullptr;
  std::uint32_t now_ = 1000;
  ctrltest::Recorder recorder_;
};

TEST_F(VerticalBarTest, EntriesAreOrderedByLayerThenByDescendingImage) {
  struct Add {
    int y, image, layer;
    const char* text;
  };
  const Add adds[] = {{10, 1, 1, "a"}, {20, 0, 0, "b"}, {30, 2, 1, "c"}, {40, 1, 1, "d"}, {50, 3, 2, "e"}, {60, 0, 0, "f"}};
  for (const Add& a : adds) EXPECT_TRUE(bar_->AddEntry(a.y, a.image, std::string(a.text), a.layer));
  // Layer 0 first (b, then f: equal keys keep their order), then layer 1 by image 2, 1, 1, then layer 2.
  std::string order;
  for (const CVerticalBar::Entry& e : bar_->Entries()) order += e.text;
  EXPECT_EQ(order, "bfcade");

  EXPECT_TRUE(bar_->ClearEntries());
  EXPECT_TRUE(bar_->Entries().empty());
}

TEST_F(VerticalBarTest, StringObjectsAndMissingTextsGiveTheirText) {
  IStringEx* text = nullptr;
  ASSERT_TRUE(CreateStringEx(&text, "trigger"));
  EXPECT_TRUE(bar_->AddEntry(10, 0, text, 0));
  text->Release();
  EXPECT_TRUE(bar_->AddEntry(30, 0, static_cast<IStringEx*>(nullptr), 0));
  ASSERT_EQ(bar_->Entries().size(), 2u);
  EXPECT_EQ(bar_->Entries()[0].text, "trigger");
  EXPECT_EQ(bar_->Entries()[1].text, "");
}

TEST_F(VerticalBarTest, TooltipTextComesFromTheFirstEntryWithinSevenPixels) {
  bar_->AddEntry(50, 0, std::string("first"), 0);
  bar_->AddEntry(60, 0, std::string("second"), 0);
  bar_->AddEntry(100, 1, std::string(), 0);
  struct Case {
    int y;
    const char* tip;
  } cases[] = {{53, "first"}, {56, "first"}, {57, "second"}, {66, "second"}, {67, ""}, {43, ""}, {44, "first"}, {100, ""}};
  // An entry answers up to six pixels from its y: the first covers 44 to 56, the second 54 to 66.
  // At 56 both match and the first in list order wins; 57 is seven away from 50, so the second
  // answers. At 100 an entry is hit, but its text is empty.
  for (const Case& c : cases) EXPECT_EQ(bar_->TipTextAt(wxPoint(8, c.y)), c.tip) << "y " << c.y;
  // TipTextAt also records the square in which its answer holds. The loop ended at y 100, so the
  // call is repeated to set the square from this point: 8 - 5 = 3 and 53 - 5 = 48.
  EXPECT_EQ(bar_->TipTextAt(wxPoint(8, 53)), "first");
  EXPECT_EQ(bar_->TipRect(), wxRect(3, 48, 10, 10));
  // Moving the mouse: the tip stays within its square and is asked for again outside it.
  bar_->OnMove(wxPoint(8, 52));
  ASSERT_NE(bar_->GetToolTip(), nullptr);
  EXPECT_EQ(bar_->GetToolTipText(), "first");
  EXPECT_EQ(bar_->TipRect(), wxRect(3, 47, 10, 10));
  // A square from y 47 with height 10 ends at row 56, so this point is still inside. The next
  // move, to 58, is outside, eight pixels from the first entry and two from the second.
  bar_->OnMove(wxPoint(10, 56));
  EXPECT_EQ(bar_->TipRect(), wxRect(3, 47, 10, 10));
  bar_->OnMove(wxPoint(8, 58));
  EXPECT_EQ(bar_->GetToolTipText(), "second");
  EXPECT_EQ(bar_->TipRect(), wxRect(3, 53, 10, 10));
  bar_->OnMove(wxPoint(8, 100));  // an entry without text: no tip
  EXPECT_EQ(bar_->GetToolTip(), nullptr);
  ASSERT_NE(bar_->HitTest(53), nullptr);
  EXPECT_EQ(bar_->HitTest(53)->text, "first");
  EXPECT_EQ(bar_->HitTest(200), nullptr);
}

TEST_F(VerticalBarTest, ClickIsReportedAfterTheTimerOnlyForShortNearReleases) {
  struct Case {
    int dx, dy;
    std::uint32_t heldMs;
    bool click;
  } cases[] = {{4, 0, 150, true}, {0, -5, 199, true}, {6, 0, 150, false}, {0, 6, 10, false}, {4, 0, 250, false},
               {0, 0, 200, false}};
  // An offset of 5 pixels or a hold of 199 ms still makes a click, while 6 pixels or exactly 200
  // ms does not. The bar is reused, so each case must leave it ready for the next.
  for (const Case& c : cases) {
    recorder_.notices.clear();
    bar_->OnPress(wxPoint(10, 40));
    now_ += c.heldMs;
    bar_->OnRelease(wxPoint(10 + c.dx, 40 + c.dy));
    EXPECT_EQ(timers_->IsRunning(CVerticalBar::kClickTimer), c.click);
    EXPECT_TRUE(recorder_.notices.empty()) << "a click is reported only when the timer fires";
    if (c.click) {
      EXPECT_EQ(timers_->Period(CVerticalBar::kClickTimer), 200);
    }
    // The expiry is delivered even when no timer was started, and a rejected press must stay
    // silent then too. After an accepted press it reports the click and stops the timer.
    bar_->OnTimer(CVerticalBar::kClickTimer);
    EXPECT_FALSE(timers_->IsRunning(CVerticalBar::kClickTimer));
    ASSERT_EQ(recorder_.notices.size(), c.click ? 1u : 0u) << c.dx << "," << c.dy << " after " << c.heldMs;
    if (c.click) {
      EXPECT_EQ(recorder_.notices[0].code, NM_CLICK);
      EXPECT_EQ(recorder_.notices[0].id, kSideBarId);
      EXPECT_EQ(recorder_.notices[0].point, wxPoint(10, 40));  // the press point
    }
  }
}

TEST_F(VerticalBarTest, DoubleClickCancelsThePendingClick) {
  bar_->OnPress(wxPoint(5, 70));
  now_ += 50;
  bar_->OnRelease(wxPoint(5, 70));
  ASSERT_TRUE(timers_->IsRunning(CVerticalBar::kClickTimer));
  bar_->OnDoubleClick(wxPoint(6, 71));
  EXPECT_FALSE(timers_->IsRunning(CVerticalBar::kClickTimer));
  bar_->OnTimer(CVerticalBar::kClickTimer);  // a late expiry already queued
  // A double click arrives as press, release, double click, release. This last release belongs to
  // the double click and must not start a click of its own, which the timer call after it would
  // bring out.
  bar_->OnRelease(wxPoint(6, 71));
  bar_->OnTimer(CVerticalBar::kClickTimer);
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_EQ(recorder_.notices[0].code, NM_DBLCLK);
  EXPECT_EQ(recorder_.notices[0].point, wxPoint(6, 71));
}

// The click is reported 200 ms after the release; a Shift key let go in between still counts,
// since the state travels with the notice from the press (or the double click) itself.
TEST_F(VerticalBarTest, ShiftStateOfThePressTravelsWithTheDelayedClick) {
  for (const bool shift : {true, false}) {
    recorder_.notices.clear();
    bar_->OnPress(wxPoint(5, 70), shift);
    now_ += 50;
    bar_->OnRelease(wxPoint(5, 70));
    // The timer fires before the double click, which would otherwise cancel the waiting click and
    // leave a single notice. OnRelease is given no Shift state, so the value in the click has to
    // come from OnPress.
    bar_->OnTimer(CVerticalBar::kClickTimer);
    bar_->OnDoubleClick(wxPoint(5, 70), shift);
    ASSERT_EQ(recorder_.notices.size(), 2u);
    EXPECT_EQ(recorder_.notices[0].code, NM_CLICK);
    EXPECT_EQ(recorder_.notices[0].shift, shift);
    EXPECT_EQ(recorder_.notices[1].code, NM_DBLCLK);
    EXPECT_EQ(recorder_.notices[1].shift, shift);
  }
}

TEST_F(VerticalBarTest, TooltipCoversTheClientRectangleAfterEveryResize) {
  frame_->SetSize(wxSize(200, 300));
  bar_->SetSize(0, 0, CVerticalBar::kWidth, 250);
  pelmor::test::PumpUntil([&] { return bar_->ToolRect().height == 250; });
  EXPECT_EQ(bar_->ToolRect(), wxRect(0, 0, 22, 250));
  bar_->SetSize(0, 0, CVerticalBar::kWidth, 2400);
  pelmor::test::PumpUntil([&] { return bar_->ToolRect().height == 2400; });
  EXPECT_EQ(bar_->ToolRect(), wxRect(0, 0, 22, 2400));
  EXPECT_EQ(bar_->CalcFixedLayout(), wxSize(22, 32767));
}

wxImage RenderBar(const CVerticalBar& bar, int height) {
  wxBitmap bitmap(CVerticalBar::kWidth, height, 24);
  {
    // The inner scope ends the device context, and with it the selection of the bitmap, before the
    // conversion; a bitmap still selected into a context may not be read reliably.
    wxMemoryDC dc(bitmap);
    bar.Render(dc, bitmap.GetSize());
  }
  return bitmap.ConvertToImage();
}

TEST_F(VerticalBarTest, PaintsBandLogoAndIconsByEdition) {
  using ctrltest::PixelAt;
  const wxColour blue(0, 0, 255);
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  bar_->AddEntry(40, 0, std::string("mark"), 0);
  bar_->AddEntry(80, 2, std::string("jump"), 0);
  const int h = 200;

  CVerticalBar::SetEdition(1);  // no logo: the band runs from 3 to h - 3
  // The same bar is rendered under three editions, so the edition must take effect at drawing
  // time, not at creation. With h = 200 the band covers rows 3 to 196, so h - 4 is its last row.
  wxImage image = RenderBar(*bar_, h);
  EXPECT_EQ(PixelAt(image, 2, 2), face);
  EXPECT_EQ(PixelAt(image, 2, 3), blue);
  EXPECT_EQ(PixelAt(image, 2, h - 4), blue);
  EXPECT_EQ(PixelAt(image, 2, h - 3), face);
  EXPECT_EQ(PixelAt(image, 21, 100), face);  // right of the band
  // Icons at y - 7: the coloured block of icon i lies at (7..12, y - 2..y + 2); the blue of the
  // strip is transparent.
  EXPECT_EQ(PixelAt(image, 9, 40), ctrltest::kIconColours[0]);
  EXPECT_EQ(PixelAt(image, 9, 80), ctrltest::kIconColours[2]);
  EXPECT_EQ(PixelAt(image, 2, 40), blue);

  CVerticalBar::SetEdition(0);  // logo (16 x 30) at the foot, band above it
  image = RenderBar(*bar_, h);
  EXPECT_EQ(PixelAt(image, 2, h - 4), ctrltest::kLogoColour);
  // The 30 rows of the logo end at h - 4 = 196, so its first row is 196 - 29 = 167, which is h -
  // 33. The row above it already belongs to the band.
  EXPECT_EQ(PixelAt(image, 2, h - 33), ctrltest::kLogoColour);
  EXPECT_EQ(PixelAt(image, 2, h - 34), blue);
  EXPECT_EQ(PixelAt(image, 17, 100), face);  // the band is as wide as the logo

  CVerticalBar::SetEdition(2);  // band in the button face colour
  image = RenderBar(*bar_, h);
  EXPECT_EQ(PixelAt(image, 2, 100), face);
  EXPECT_EQ(PixelAt(image, 9, 40), ctrltest::kIconColours[0]);
}

TEST(VerticalBarInFrame, ClicksReachTheFramesViewWindow) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* main = new wxMDIParentFrame(nullptr, wxID_ANY, "Pelmor", wxDefaultPosition, wxSize(500, 360));
  main->Show();
  auto* child = new CChildFrame(nullptr, nullptr, main, wxID_ANY, "bars");
  auto* view = new wxPanel(child);
  // No notify target is set in this test: the bar's notices reach the view because the frame was
  // given it as its view window.
  child->SetViewWindow(view);
  ctrltest::Recorder recorder;
  recorder.Attach(view);
  child->Show();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return child->SideBar().GetSize().y > 50; }));
  EXPECT_EQ(child->SideBar().GetSize().x, CVerticalBar::kWidth);

  auto timers = std::make_unique<ManualControlTimers>();
  ManualControlTimers* t = timers.get();
  child->SideBar().SetTimers(std::move(timers));
  child->SideBar().OnPress(wxPoint(3, 30));
  child->SideBar().OnRelease(wxPoint(3, 31));
  ASSERT_TRUE(t->IsRunning(CVerticalBar::kClickTimer));
  child->SideBar().OnTimer(CVerticalBar::kClickTimer);
  ASSERT_EQ(recorder.notices.size(), 1u);
  EXPECT_EQ(recorder.notices[0].code, NM_CLICK);
  EXPECT_EQ(recorder.notices[0].id, kSideBarId);
  main->Destroy();
  pelmor::test::PumpFor(20);
}

TEST(VerticalBarInFrame, ClickArrivesFromTheTimerAfterTheReleaseAndTheFrameShowsAllBars) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* main = new wxMDIParentFrame(nullptr, wxID_ANY, "Pelmor", wxDefaultPosition, wxSize(700, 420));
  main->Show();
  auto* child = new CChildFrame(nullptr, nullptr, main, wxID_ANY, "bars");
  auto* view = new wxPanel(child);
  view->SetBackgroundColour(*wxWHITE);
  child->SetViewWindow(view);
  ctrltest::Recorder recorder;
  recorder.Attach(view);
  child->Show();
  child->Maximize();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return child->SideBar().GetSize().y > 200 && view->GetSize().y > 200; }));
  auto* scroll = new CScrollBarEx();
  ASSERT_TRUE(scroll->Create(15, SBS_VERT, view, 32753));
  scroll->m_internalSB.SetScrollInfo(SCROLLINFO{SIF_ALL, 0, 499, 40, 120, 0});
  ASSERT_TRUE(scroll->Reposition());
  CVerticalBar& bar = child->SideBar();
  bar.AddEntry(30, 0, std::string("mark 1"), 0);
  bar.AddEntry(62, 1, std::string("trigger"), 1);
  bar.AddEntry(94, 2, std::string("jump"), 3);
  pelmor::test::PumpFor(100);
  EXPECT_FALSE(pelmor::test::SaveScreenshot(main, "log-child-frame-bars").empty());

  // A press and a release straight to the bar (not through the shared pointer); the bar's own
  // timer reports the click.
  for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
    wxMouseEvent e(type);
    e.SetPosition(wxPoint(8, 62));
    e.SetEventObject(&bar);
    // ProcessEvent runs the handlers before it returns, without the event loop. No timer event is
    // dispatched between the release and the check below, so the empty list shows that the release
    // itself reports nothing.
    bar.GetEventHandler()->ProcessEvent(e);
  }
  EXPECT_TRUE(recorder.notices.empty());
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !recorder.notices.empty(); }, 3000));
  EXPECT_EQ(recorder.notices[0].code, NM_CLICK);
  EXPECT_EQ(recorder.notices[0].point, wxPoint(8, 62));
  main->Destroy();
  pelmor::test::PumpFor(20);
}

}  // namespace
