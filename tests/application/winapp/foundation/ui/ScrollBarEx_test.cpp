#include "application/winapp/foundation/ui/ScrollBarEx.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "tests/application/winapp/foundation/ui/ControlsTestSupport.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

SCROLLINFO Info(int min, int max, UINT page, int pos) { return SCROLLINFO{SIF_ALL, min, max, page, pos, 0}; }

TEST(ScrollThumb, GeometryFollowsPageAndPosition) {
  struct Case {
    int length, arrow;
    SCROLLINFO info;
    int pos;
    int start, thumbLength;
  } cases[] = {
      // 200-pixel track between two 17-pixel arrows.
      {234, 17, Info(0, 99, 10, 0), 0, 17, 20},
      {234, 17, Info(0, 99, 10, 90), 90, 197, 20},  // last position: thumb touches the far arrow
      {234, 17, Info(0, 99, 10, 45), 45, 107, 20},
      {234, 17, Info(0, 99, 50, 25), 25, 67, 100},
      {234, 17, Info(0, 999999, 1, 0), 0, 17, kMinThumbLength},  // tiny page: minimum thumb
      {234, 17, Info(0, 99, 10, 500), 500, 197, 20},              // position beyond the end is clamped
      {234, 17, Info(10, 109, 10, 10), 10, 17, 20},               // non-zero minimum
      {234, 17, Info(0, 99, 100, 0), 0, 17, 0},                   // page covers the range: no thumb
      {234, 17, Info(0, 0, 0, 0), 0, 17, 0},                      // empty range
      {30, 17, Info(0, 99, 10, 0), 0, 15, 0},                     // no room for a track
      {234, 17, Info(0, 2147483646, 100000000, 2047483647), 2047483647, 208, 9},  // no overflow
  };
  for (const Case& c : cases) {
    const ScrollThumb thumb = ComputeScrollThumb(c.length, c.arrow, c.info, c.pos);
    EXPECT_EQ(thumb.length, c.thumbLength) << "page " << c.info.nPage << " pos " << c.pos;
    if (c.thumbLength > 0) {
      EXPECT_EQ(thumb.start, c.start) << "page " << c.info.nPage << " pos " << c.pos;
    }
  }
}

TEST(ScrollThumb, DraggedThumbMapsBackToPositions) {
  const SCROLLINFO info = Info(0, 99, 10, 0);
  for (int pos = 0; pos <= MaxScrollPos(info); ++pos) {
    const ScrollThumb thumb = ComputeScrollThumb(234, 17, info, pos);
    EXPECT_EQ(ScrollPosFromThumb(234, 17, info, thumb.start), pos);
  }
  EXPECT_EQ(ScrollPosFromThumb(234, 17, info, -40), 0);
  EXPECT_EQ(ScrollPosFromThumb(234, 17, info, 1000), 90);
  // More positions than pixels: each pixel step moves by about range / track.
  const SCROLLINFO large = Info(0, 9999999, 100, 0);
  const ScrollThumb thumb = ComputeScrollThumb(234, 17, large, 0);
  const int mid = ScrollPosFromThumb(234, 17, large, thumb.trackStart + (thumb.trackLength - thumb.length) / 2);
  EXPECT_NEAR(mid, MaxScrollPos(large) / 2, MaxScrollPos(large) / 150);
  EXPECT_EQ(MaxScrollPos(Info(5, 4, 0, 0)), 5);
  EXPECT_EQ(MaxScrollPos(Info(0, 99, 0, 0)), 99);
}

TEST(RepeatButtonTiming, KeyboardSettingsMapToDelaysAndIntervals) {
  struct Case {
    int delay, speed;
    int initial, interval;
  } cases[] = {{0, 31, 250, 33}, {1, 31, 500, 33}, {3, 0, 1000, 500}, {2, 15, 750, 133}, {2, 16, 750, 125},
               {-1, -1, 500, 100}, {4, 32, 500, 100}, {1, 30, 500, 37}};
  for (const Case& c : cases) {
    const RepeatTiming t = RepeatTimingFromKeyboard(c.delay, c.speed);
    EXPECT_EQ(t.initialDelay, c.initial) << c.delay;
    EXPECT_EQ(t.repeatInterval, c.interval) << c.speed;
  }
}

TEST(ScrollBtnDrawerClassic, DrawsTheGlyphRowsAroundTheCentre) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  // A 17 x 17 button: inside rectangle (1,1)-(16,16), centre (8, 8).
  const wxColour glyph(18, 0, 0);
  struct Row {
    unsigned index;
    int y, x0, width;
  } rows[] = {
      {0, 4, 4, 7}, {0, 5, 4, 7}, {0, 6, 7, 1}, {0, 9, 4, 7},    // bars, then the triangle's apex and base
      {1, 4, 7, 1}, {1, 7, 4, 7}, {1, 8, 7, 1}, {1, 11, 4, 7},   // two upward triangles
      {2, 4, 4, 7}, {2, 7, 7, 1}, {2, 8, 4, 7}, {2, 11, 7, 1},   // two downward triangles
      {3, 6, 4, 7}, {3, 9, 7, 1}, {3, 10, 4, 7}, {3, 11, 4, 7},  // triangle, then the bars
  };
  ScrollBtnDrawerClassic drawer;
  for (unsigned index = 0; index < 4; ++index) {
    wxBitmap bitmap(17, 17, 24);
    {
      wxMemoryDC dc(bitmap);
      drawer.Draw(dc, wxRect(0, 0, 17, 17), index, false);
    }
    const wxImage image = bitmap.ConvertToImage();
    for (const Row& r : rows) {
      if (r.index != index) continue;
      for (int x = 0; x < 17; ++x) {
        const bool inside = x >= r.x0 && x < r.x0 + r.width;
        EXPECT_EQ(ctrltest::PixelAt(image, x, r.y) == glyph, inside) << "glyph " << index << " at " << x << "," << r.y;
      }
    }
  }
}

// A frame holding a buddy window with the extended bar over its right strip; the buddy records
// what it receives and applies it like an owner would.
class ScrollBarExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    frame_ = new wxFrame(nullptr, wxID_ANY, "scroll", wxDefaultPosition, wxSize(400, 400));
    panel_ = new wxPanel(frame_, wxID_ANY, wxDefaultPosition, wxSize(400, 400));
    buddy_ = new wxPanel(panel_, wxID_ANY, wxPoint(10, 20), wxSize(200, 300));
    recorder_.Attach(buddy_);
    frame_->Show();
    CScrollBarEx::SetShiftKeySource([this] { return shift_; });
  }
  void TearDown() override {
    CScrollBarEx::SetShiftKeySource(nullptr);
    delete bar_;
    if (frame_) frame_->Destroy();
    pelmor::test::PumpFor(10);
  }
  void Make(int mask) {
    bar_ = new CScrollBarEx();
    ASSERT_TRUE(bar_->Create(mask, SBS_VERT, buddy_, 32753));
  }
  ManualControlTimers* ManualTimers(CRepeatButton* button) {
    auto timers = std::make_unique<ManualControlTimers>();
    ManualControlTimers* raw = timers.get();
    button->SetTimers(std::move(timers));
    return raw;
  }

  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  wxPanel* buddy_ = nullptr;
  CScrollBarEx* bar_ = nullptr;
  bool shift_ = false;
  ctrltest::Recorder recorder_;
};

TEST_F(ScrollBarExTest, FourButtonsAreSquaresAndTheInnerBarTakesTheRest) {
  Make(15);
  EXPECT_FALSE(bar_->Create(15, SBS_VERT, buddy_, 32753)) << "a second creation fails";
  EXPECT_FALSE(bar_->IsShown());
  bar_->m_internalSB.SetScrollInfo(Info(0, 999, 50, 0));
  ASSERT_TRUE(bar_->Reposition());
  EXPECT_EQ(bar_->State(), 0);
  EXPECT_TRUE(bar_->IsShown());
  EXPECT_EQ(bar_->GetRect(), wxRect(193, 20, 17, 300));  // the buddy's right strip
  const auto& items = bar_->Items();
  ASSERT_EQ(items.size(), 5u);
  const int expectedY[] = {0, 17, 34, 266, 283};
  const int expectedH[] = {17, 17, 232, 17, 17};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].pWnd->GetRect(), wxRect(0, expectedY[i], 17, expectedH[i])) << "piece " << i;
    EXPECT_TRUE(items[i].pWnd->IsEnabled());
  }
  EXPECT_EQ(items[2].pWnd, &bar_->m_internalSB);
  EXPECT_TRUE(items[2].stretch);
  EXPECT_EQ(bar_->Button(CScrollBarEx::kPageUp)->GetId(), 32753);
  pelmor::test::PumpFor(50);
  EXPECT_FALSE(pelmor::test::SaveScreenshot(frame_, "scroll-bar-ex").empty());
}

TEST_F(ScrollBarExTest, StateFollowsTheScrollInformation) {
  Make(15);
  // Nothing to scroll and no request to stay: the bar is hidden.
  bar_->m_internalSB.SetScrollInfo(Info(0, 9, 20, 0));
  ASSERT_TRUE(bar_->Reposition());
  EXPECT_EQ(bar_->State(), 2);
  EXPECT_FALSE(bar_->IsShown());
  // Nothing to scroll but kept shown: every piece disabled.
  SCROLLINFO keep = Info(0, 9, 20, 0);
  keep.fMask |= SIF_DISABLENOSCROLL;
  bar_->m_internalSB.SetScrollInfo(keep);
  ASSERT_TRUE(bar_->Reposition());
  EXPECT_EQ(bar_->State(), 1);
  EXPECT_TRUE(bar_->IsShown());
  for (const SCROLLBAREX_ITEM& item : bar_->Items()) EXPECT_FALSE(item.pWnd->IsEnabled());
  // Something to scroll again.
  bar_->m_internalSB.SetScrollInfo(Info(0, 99, 20, 0));
  bar_->Reposition();
  EXPECT_EQ(bar_->State(), 0);
  for (const SCROLLBAREX_ITEM& item : bar_->Items()) EXPECT_TRUE(item.pWnd->IsEnabled());
  // Growing the buddy moves the strip.
  buddy_->SetSize(10, 20, 250, 200);
  bar_->Reposition();
  EXPECT_EQ(bar_->GetRect(), wxRect(243, 20, 17, 200));
}

TEST_F(ScrollBarExTest, MaskZeroGivesOnlyTheInnerBar) {
  Make(0);
  bar_->m_internalSB.SetScrollInfo(Info(0, 99, 20, 0));
  bar_->Reposition();
  ASSERT_EQ(bar_->Items().size(), 1u);
  EXPECT_EQ(bar_->Items()[0].pWnd->GetRect(), wxRect(0, 0, 17, 300));
  EXPECT_EQ(bar_->Button(CScrollBarEx::kJumpToTop), nullptr);
}

TEST_F(ScrollBarExTest, CreationNeedsABuddyWithAParent) {
  CScrollBarEx orphanBar;
  EXPECT_FALSE(orphanBar.Create(15, SBS_VERT, nullptr, 1));
  EXPECT_FALSE(orphanBar.Reposition());
}

TEST_F(ScrollBarExTest, SetScrollInfoCutsThePageAndClampsThePosition) {
  Make(15);
  _CInternalSB& sb = bar_->m_internalSB;
  EXPECT_EQ(sb.SetScrollInfo(Info(0, 99, 10, 95)), 90);
  SCROLLINFO pos{SIF_POS, 0, 0, 0, -4, 0};
  EXPECT_EQ(sb.SetScrollInfo(pos), 0);
  EXPECT_EQ(sb.SetScrollInfo(Info(0, 9, 500, 3)), 0);
  SCROLLINFO out;
  out.fMask = SIF_ALL;
  ASSERT_TRUE(sb.GetScrollInfo(&out));
  EXPECT_EQ(out.nPage, 10u);
  EXPECT_EQ(out.nMax, 9);
  SCROLLINFO none;
  EXPECT_FALSE(sb.GetScrollInfo(&none));
}

TEST_F(ScrollBarExTest, ButtonsSendScrollCodesAndShiftReversesThem) {
  Make(15);
  bar_->m_internalSB.SetScrollInfo(Info(0, 999, 50, 100));
  bar_->Reposition();
  struct Case {
    int bit;
    bool shift;
    int code;
  } cases[] = {{CScrollBarEx::kJumpToTop, false, SB_TOP},      {CScrollBarEx::kJumpToTop, true, SB_BOTTOM},
               {CScrollBarEx::kPageUp, false, SB_PAGEUP},      {CScrollBarEx::kPageUp, true, SB_PAGEDOWN},
               {CScrollBarEx::kPageDown, false, SB_PAGEDOWN},  {CScrollBarEx::kPageDown, true, SB_PAGEUP},
               {CScrollBarEx::kJumpToBottom, false, SB_BOTTOM}, {CScrollBarEx::kJumpToBottom, true, SB_TOP}};
  for (const Case& c : cases) {
    recorder_.scrollCodes.clear();
    shift_ = c.shift;
    CRepeatButton* button = bar_->Button(c.bit);
    ASSERT_NE(button, nullptr);
    ManualTimers(button);
    button->OnPress();
    button->OnRelease();
    ASSERT_EQ(recorder_.scrollCodes.size(), 1u);
    EXPECT_EQ(recorder_.scrollCodes[0], c.code) << "bit " << c.bit << " shift " << c.shift;
  }
}

TEST_F(ScrollBarExTest, HeldButtonRepeatsAfterTheDelayAndStopsOffTheButton) {
  Make(15);
  bar_->m_internalSB.SetScrollInfo(Info(0, 999, 50, 100));
  bar_->Reposition();
  shift_ = true;
  CRepeatButton* button = bar_->Button(CScrollBarEx::kPageDown);
  ManualControlTimers* timers = ManualTimers(button);
  button->m_initialDelay = 500;
  button->m_repeatInterval = 33;

  button->OnPress();  // fires at once
  EXPECT_EQ(recorder_.scrollCodes, std::vector<int>{SB_PAGEUP});
  EXPECT_EQ(timers->Period(CRepeatButton::kDelayTimer), 500);
  EXPECT_FALSE(timers->IsRunning(CRepeatButton::kRepeatTimer));
  button->OnTimer(CRepeatButton::kDelayTimer);  // the delay ends: fires and repeats
  EXPECT_FALSE(timers->IsRunning(CRepeatButton::kDelayTimer));
  EXPECT_EQ(timers->Period(CRepeatButton::kRepeatTimer), 33);
  button->OnTimer(CRepeatButton::kRepeatTimer);
  button->OnTimer(CRepeatButton::kRepeatTimer);
  EXPECT_EQ(recorder_.scrollCodes.size(), 4u);

  button->OnMove(wxPoint(-5, 3));  // off the button: no more firing
  EXPECT_FALSE(button->m_pressed);
  EXPECT_FALSE(timers->IsRunning(CRepeatButton::kRepeatTimer));
  button->OnTimer(CRepeatButton::kRepeatTimer);
  EXPECT_EQ(recorder_.scrollCodes.size(), 4u);

  button->OnMove(wxPoint(5, 5));  // back on: fires at once and waits the initial delay again
  EXPECT_TRUE(button->m_pressed);
  EXPECT_EQ(recorder_.scrollCodes.size(), 5u);
  EXPECT_EQ(timers->Period(CRepeatButton::kDelayTimer), 500);
  EXPECT_FALSE(timers->IsRunning(CRepeatButton::kRepeatTimer));

  button->OnRelease();
  EXPECT_FALSE(timers->IsRunning(CRepeatButton::kDelayTimer));
  button->OnTimer(CRepeatButton::kDelayTimer);
  button->OnMove(wxPoint(5, 5));  // no capture after the release: nothing
  EXPECT_EQ(recorder_.scrollCodes.size(), 5u);
  for (int code : recorder_.scrollCodes) EXPECT_EQ(code, SB_PAGEUP);
}

TEST_F(ScrollBarExTest, WheelOverTheBarScrollsTheBuddy) {
  Make(15);
  bar_->m_internalSB.SetScrollInfo(Info(0, 999, 50, 100));
  bar_->Reposition();
  std::vector<int> rotations;
  buddy_->Bind(wxEVT_MOUSEWHEEL, [&](wxMouseEvent& e) { rotations.push_back(e.GetWheelRotation()); });
  for (wxWindow* piece : {static_cast<wxWindow*>(&bar_->m_internalSB), static_cast<wxWindow*>(bar_->Button(CScrollBarEx::kPageDown))}) {
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.SetEventObject(piece);
    piece->GetEventHandler()->ProcessEvent(wheel);
  }
  EXPECT_EQ(rotations, (std::vector<int>{-120, -120}));
}

TEST_F(ScrollBarExTest, InnerBarActionsReachTheBuddy) {
  Make(15);
  _CInternalSB& sb = bar_->m_internalSB;
  sb.SetScrollInfo(Info(0, 99, 10, 0));
  bar_->Reposition();
  auto timers = std::make_unique<ManualControlTimers>();
  ManualControlTimers* t = timers.get();
  sb.SetTimers(std::move(timers));
  // The buddy moves the position like an owner: pages of 10.
  buddy_->Bind(EVT_SCROLLBAREX, [&](ScrollBarExEvent& e) {
    SCROLLINFO pos{SIF_POS, 0, 0, 0, sb.GetScrollPos(), 0};
    if (e.Code() == SB_PAGEDOWN) pos.nPos += 10;
    if (e.Code() == SB_LINEUP) pos.nPos -= 1;
    if (e.Code() == SB_THUMBPOSITION) pos.nPos = e.Position();
    sb.SetScrollInfo(pos);
    e.Skip();
  });
  // 232 pixels: arrows of 17, track 198, thumb 19.
  sb.OnPress(5);
  sb.OnRelease();
  EXPECT_EQ(recorder_.scrollCodes, (std::vector<int>{SB_LINEUP, SB_ENDSCROLL}));

  // Pressing the track at 150 pages down until the thumb reaches that point.
  recorder_.scrollCodes.clear();
  sb.OnPress(150);
  EXPECT_EQ(t->Period(_CInternalSB::kDelayTimer), 500);
  sb.OnTimer(_CInternalSB::kDelayTimer);
  for (int i = 0; i < 20; ++i) sb.OnTimer(_CInternalSB::kRepeatTimer);
  sb.OnRelease();
  const int pages = static_cast<int>(std::count(recorder_.scrollCodes.begin(), recorder_.scrollCodes.end(), SB_PAGEDOWN));
  const ScrollThumb thumb = sb.Thumb();
  EXPECT_GE(pages, 2);
  EXPECT_LE(thumb.start, 150);
  EXPECT_GT(thumb.start + thumb.length, 150) << "stopped with the thumb under the pressed point";
  EXPECT_EQ(recorder_.scrollCodes.back(), SB_ENDSCROLL);

  // Dragging the thumb: track positions while it moves, the final position at the release.
  recorder_.scrollCodes.clear();
  recorder_.scrollPositions.clear();
  sb.SetScrollInfo(SCROLLINFO{SIF_POS, 0, 0, 0, 0, 0});
  const int grab = sb.Thumb().start + 5;
  sb.OnPress(grab);
  sb.OnDrag(grab + 90);
  SCROLLINFO track;
  track.fMask = SIF_TRACKPOS | SIF_POS;
  sb.GetScrollInfo(&track);
  EXPECT_EQ(track.nPos, 0);
  EXPECT_EQ(track.nTrackPos, ScrollPosFromThumb(232, 17, Info(0, 99, 10, 0), 17 + 90));
  sb.OnDrag(grab + 1000);
  sb.OnRelease();
  ASSERT_EQ(recorder_.scrollCodes, (std::vector<int>{SB_THUMBTRACK, SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
  EXPECT_EQ(recorder_.scrollPositions[0], track.nTrackPos);
  EXPECT_EQ(recorder_.scrollPositions[2], 90);
  EXPECT_EQ(sb.GetScrollPos(), 90);
}

}  // namespace
