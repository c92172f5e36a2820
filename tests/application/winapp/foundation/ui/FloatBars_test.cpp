// Floating bars and the fade slider: slider sizes for the screen, inverted values, the side the
// slider takes, the fade check, fade levels, the device summary rows and the kana of copied text.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>
#include <vector>

#include "application/winapp/foundation/ui/FadeSliderCtrl.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/foundation/ui/KanaWidth.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

class ValueSink final : public IFloatTrackBarSink {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool OnValue(int value) override {
    values.push_back(value);
    return true;
  }
  std::vector<int> values;
};

TEST(FadeSlider, HeightForTheScreen) {
  struct Case {
    int steps, screen, height;
  } cases[] = {{10, 1024, 200}, {10, 300, 120}, {10, 90, 50}, {10, 401, 200}, {10, 400, 150}, {250, 1024, 1250}};
  for (const Case& c : cases) EXPECT_EQ(FloatTrackBarHeight(c.steps, c.screen), c.height) << c.screen;
}

TEST(FadeSlider, SideOfTheBar) {
  const wxRect work(0, 0, 1000, 800);
  struct Case {
    wxRect bar;
    SliderPlace expected;
  } cases[] = {
      {wxRect(100, 50, 300, 200), {400, 50, 0}},                  // room on the right
      {wxRect(680, 60, 300, 200), {680, 60, kShowAtRightEdge}},   // 20 pixels from the edge
      {wxRect(669, 60, 300, 200), {969, 60, 0}},                  // 31 pixels: still right
      {wxRect(670, 60, 300, 200), {670, 60, kShowAtRightEdge}},   // 30 pixels: left
  };
  for (const Case& c : cases) {
    const SliderPlace p = PlaceSliderBeside(c.bar, work);
    EXPECT_EQ(p.x, c.expected.x) << c.bar.x;
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.flags, c.expected.flags) << c.bar.x;
  }
}

// A bar goes right of the view when there is room, else over the view's right side, and never
// leaves the work area (a panel at the top takes the first 30 pixels here).
TEST(FloatBarPlace, BesideTheViewInsideTheWorkArea) {
  const wxRect work(0, 30, 1280, 994);
  struct Case {
    const char* what;
    wxRect view;
    wxSize bar;
    wxPoint expected;
  } cases[] = {
      {"room on the right", wxRect(0, 60, 800, 600), wxSize(300, 400), wxPoint(800, 60)},
      {"a view filling the screen", wxRect(0, 30, 1280, 994), wxSize(300, 400), wxPoint(980, 30)},
      {"a view above the work area", wxRect(0, 0, 1280, 900), wxSize(300, 400), wxPoint(980, 30)},
      {"a tall bar low down", wxRect(100, 800, 400, 200), wxSize(300, 400), wxPoint(500, 624)},
      {"a bar larger than the screen", wxRect(0, 30, 600, 600), wxSize(1400, 1200), wxPoint(0, 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceBarBeside(c.view, c.bar, work), c.expected) << c.what;
  EXPECT_EQ(KeepInside(wxRect(-20, 0, 1400, 1200), work), work);
  EXPECT_EQ(KeepInside(wxRect(10, 40, 100, 100), work), wxRect(10, 40, 100, 100));
}

TEST(FadeLevels, OutOfRangeStartsOpaque) {
  struct Case {
    long stored;
    int level;
  } cases[] = {{3, 255}, {300, 255}, {4, 255}, {5, 5}, {128, 128}, {255, 255}, {-1, 255}};
  for (const Case& c : cases) EXPECT_EQ(ClampFadeLevel(c.stored), c.level) << c.stored;
}

TEST(FadeLevels, ASliderChangeIsTheLevelSavedAtExit) {
  const int before = FadeLevelForInfoWindows();
  FadeControlForInfoWnd()->OnValue(77);  // no summary bar: nothing to fade, the level is kept
  EXPECT_EQ(FadeLevelForInfoWindows(), 77);
  FadeLevelForInfoWindows() = before;
}

TEST(KanaWidth, HalfWidthRunsBecomeFullWidth) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"},
      {"ｱｲｳ", "アイウ"},
      {"ｶﾞｷﾞ", "ガギ"},           // voiced marks join the kana before them
      {"ﾊﾟﾋﾞﾌ", "パビフ"},
      {"ｳﾞ", "ヴ"},
      {"ｱﾞ", "ア゛"},              // no combined form: the mark stays on its own
      {"x ｯﾄｰ, 漢字", "x ットー, 漢字"},
      {"｡｢｣､･", "。「」、・"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToFullWidthKana(c.in), c.out) << c.in;
}

class FloatBarsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(600, 400));
    frame->Show();
  }
  void TearDown() override {
    SetScreenHeightSource(nullptr);
    FloatBarBase::SetCursorSource(nullptr);
    FloatBarBase::SetLayeringAvailable(-1);
    DestroyDeviceSummaryBar();
    if (frame) frame->Destroy();
    pelmor::test::PumpFor(20);
  }
  wxFrame* frame = nullptr;
};

TEST_F(FloatBarsOnScreen, SetRangeSizesTheSliderForTheInjectedScreen) {
  ComPtr<IFloatTrackBar> slider;
  ASSERT_TRUE(CreateFloatTrackBar(frame, &slider));
  auto* impl = static_cast<FloatTrackBar*>(slider.Get());
  for (auto [screen, height] : {std::pair{1024, 200}, {300, 120}, {90, 50}}) {
    SetScreenHeightSource([screen = screen] { return screen; });
    slider->SetRange(255, 5, 10);
    EXPECT_EQ(impl->Window()->GetClientSize().y, height) << screen;
  }
  impl->Window()->Destroy();
}

TEST_F(FloatBarsOnScreen, InvertedRangePutsTheHighestValueAtTheTop) {
  ComPtr<IFloatTrackBar> slider;
  ASSERT_TRUE(CreateFloatTrackBar(frame, &slider));
  auto* impl = static_cast<FloatTrackBar*>(slider.Get());
  slider->SetRange(255, 5, 10);
  EXPECT_TRUE(impl->Inverted());
  ValueSink sink;
  EXPECT_FALSE(slider->FireValue());  // no sink yet
  slider->SetSink(&sink);
  slider->SetPos(255);
  EXPECT_EQ(impl->Slider()->GetValue(), impl->Slider()->GetMin());  // the top of a vertical slider
  slider->SetPos(30);
  EXPECT_EQ(impl->Slider()->GetValue(), 230);
  slider->SetPos(255);
  EXPECT_TRUE(slider->FireValue());
  EXPECT_EQ(sink.values, (std::vector<int>{255}));
  slider->SetSink(nullptr);  // the sink goes with this test
  impl->Window()->Destroy();
}

TEST_F(FloatBarsOnScreen, DraggingTheThumbReportsEveryMoveAndHoldsTheSlider) {
  ComPtr<IFloatTrackBar> slider;
  ASSERT_TRUE(CreateFloatTrackBar(frame, &slider));
  auto* impl = static_cast<FloatTrackBar*>(slider.Get());
  SetScreenHeightSource([] { return 1024; });
  slider->SetRange(255, 5, 10);
  slider->SetPos(255);
  ValueSink sink;
  slider->SetSink(&sink);
  slider->ShowAt(frame, 10, 10, 0);
  FadeSliderCtrl* ctrl = impl->Slider();
  ctrl->SetSize(impl->Window()->GetClientSize());
  EXPECT_EQ(ctrl->TickY(0), ctrl->ThumbHeight() / 2);
  EXPECT_EQ(ctrl->TickY(9), ctrl->GetClientSize().y - 1 - ctrl->ThumbHeight() / 2);

  auto mouse = [&](wxEventType type, int y) {
    wxMouseEvent e(type);
    e.SetPosition(wxPoint(ctrl->GetClientSize().x / 2, y));
    ctrl->GetEventHandler()->ProcessEvent(e);
  };
  const int top = ctrl->ThumbY(ctrl->GetMin());
  mouse(wxEVT_LEFT_DOWN, top);
  EXPECT_TRUE(impl->Dragging());
  EXPECT_TRUE(slider->HitTest(-500, -500));  // anywhere while the thumb is held
  mouse(wxEVT_MOTION, ctrl->ThumbY(130));
  mouse(wxEVT_MOTION, ctrl->GetClientSize().y + 50);  // below the end: the lowest level
  mouse(wxEVT_LEFT_UP, ctrl->GetClientSize().y + 50);
  EXPECT_FALSE(impl->Dragging());
  ASSERT_GE(sink.values.size(), 3u);
  EXPECT_EQ(sink.values.front(), 255);
  EXPECT_EQ(sink.values[1], 255 + 5 - ctrl->PositionAt(ctrl->ThumbY(130)));
  EXPECT_NEAR(sink.values[1], 255 + 5 - 130, 2);  // a pixel holds more than one level
  EXPECT_EQ(sink.values.back(), 5);
  slider->SetSink(nullptr);
  impl->Window()->Destroy();
}

TEST_F(FloatBarsOnScreen, FadeCheckHidesTheSliderOnceTheCursorIsOnNeither) {
  FloatBarBase::SetLayeringAvailable(1);
  ASSERT_TRUE(CreateDeviceSummaryBar(frame));
  DeviceSummaryBar* bar = GetDeviceSummaryBar();
  ASSERT_NE(bar, nullptr);
  ShowDeviceSummaryBar(true);
  bar->SetSize(100, 100, 200, 150);
  wxPoint cursor = bar->GetScreenRect().GetPosition() + wxPoint(10, 10);
  FloatBarBase::SetCursorSource([&] { return cursor; });

  bar->OnRelayMouseMove();
  EXPECT_TRUE(bar->FadeCheckRunning());
  auto* slider = static_cast<FloatTrackBar*>(bar->Slider());
  EXPECT_TRUE(slider->Window()->IsShown());
  bar->CheckFade();  // inside: opaque, nothing else
  EXPECT_FALSE(bar->IsFaded());
  EXPECT_TRUE(bar->FadeCheckRunning());

  cursor = slider->Window()->GetScreenRect().GetPosition() + wxPoint(2, 2);  // on the slider
  bar->CheckFade();
  EXPECT_TRUE(bar->IsFaded());
  EXPECT_TRUE(slider->Window()->IsShown());
  EXPECT_TRUE(bar->FadeCheckRunning());

  cursor = wxPoint(5, 390);  // on neither
  bar->CheckFade();
  EXPECT_FALSE(slider->Window()->IsShown());
  EXPECT_FALSE(bar->FadeCheckRunning());
}

TEST_F(FloatBarsOnScreen, WithoutLayeringMouseMovesDoNothing) {
  FloatBarBase::SetLayeringAvailable(0);
  ASSERT_TRUE(CreateDeviceSummaryBar(frame));
  DeviceSummaryBar* bar = GetDeviceSummaryBar();
  bar->OnRelayMouseMove();
  EXPECT_FALSE(bar->FadeCheckRunning());
  EXPECT_FALSE(bar->SetAlpha(100));
}

TEST_F(FloatBarsOnScreen, DeviceSummaryRowsByLevel) {
  EXPECT_FALSE(IsDeviceSummaryBarVisible());  // none made yet
  EXPECT_FALSE(AddDeviceSummaryItem(0, "x", "y"));
  ASSERT_TRUE(CreateDeviceSummaryBar(frame));
  EXPECT_FALSE(IsDeviceSummaryBarVisible());  // made hidden
  ShowDeviceSummaryBar(true);
  EXPECT_TRUE(IsDeviceSummaryBarVisible());
  ASSERT_TRUE(AddDeviceSummaryItem(0, "Device", ""));
  ASSERT_TRUE(AddDeviceSummaryItem(1, "bcdUSB", "0x0200"));
  ASSERT_TRUE(AddDeviceSummaryItem(1, "Configuration 1", ""));
  ASSERT_TRUE(AddDeviceSummaryItem(2, "bNumInterfaces", "1"));
  ASSERT_TRUE(AddDeviceSummaryItem(0, kNoDeviceInformation, nullptr));
  ExpandDeviceSummary();
  wxTreeListCtrl* list = GetDeviceSummaryBar()->List();
  std::vector<std::string> rows;
  for (wxTreeListItem i = list->GetFirstItem(); i.IsOk(); i = list->GetNextItem(i)) {
    int depth = 0;
    for (wxTreeListItem p = list->GetItemParent(i); p != list->GetRootItem(); p = list->GetItemParent(p)) ++depth;
    rows.push_back(std::to_string(depth) + " " + (list->GetItemText(i, 0) + "=" + list->GetItemText(i, 1)).ToStdString());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"0 Device=", "1 bcdUSB=0x0200", "1 Configuration 1=", "2 bNumInterfaces=1",
                                            "0 No device information="}));
  ClearDeviceSummary();
  EXPECT_FALSE(list->GetFirstItem().IsOk());
  ShowDeviceSummaryBar(false);
  EXPECT_FALSE(IsDeviceSummaryBarVisible());
}

// The summary opens beside the view (not over the main window's menu), its columns as wide as
// their texts and the bar wide enough to show both; the user's place is kept afterwards.
TEST_F(FloatBarsOnScreen, DeviceSummaryFitsItsContentBesideTheView) {
  ASSERT_TRUE(CreateDeviceSummaryBar(frame));
  DeviceSummaryBar* bar = GetDeviceSummaryBar();
  const wxRect work = WorkAreaOf(frame);
  const wxRect view(work.x, work.y + 40, 500, 300);
  PlaceDeviceSummaryBar(view);
  EXPECT_EQ(bar->GetPosition(), PlaceBarBeside(view, bar->GetSize(), work));
  ShowDeviceSummaryBar(true);
  const std::string name = "Configuration information";
  const std::string value = "Self powered, remote wakeup, 500 mA from the bus";
  ASSERT_TRUE(AddDeviceSummaryItem(0, "Device", ""));
  ASSERT_TRUE(AddDeviceSummaryItem(1, "Configuration 1", ""));
  ASSERT_TRUE(AddDeviceSummaryItem(2, name.c_str(), value.c_str()));
  ExpandDeviceSummary();
  // The name three levels in and the value beside it fit the bar.
  wxTreeListCtrl* list = bar->List();
  EXPECT_GT(bar->GetClientSize().x, list->GetTextExtent(name).x + 3 * 24 + list->GetTextExtent(value).x);
  EXPECT_TRUE(work.Contains(bar->GetRect())) << bar->GetRect().x << "," << bar->GetRect().y;
  // Moved by the user, hidden and shown again: it stays where the user put it.
  bar->Move(work.GetTopLeft() + wxPoint(10, 10));
  ShowDeviceSummaryBar(false);
  PlaceDeviceSummaryBar(wxRect(work.x + 200, work.y + 200, 100, 100));
  EXPECT_EQ(bar->GetPosition(), work.GetTopLeft() + wxPoint(10, 10));
}

// A refill grows the bar without pulling it back from where the user put it partly off the
// screen; a bar inside the work area that grows past its edge moves back in.
TEST_F(FloatBarsOnScreen, DeviceSummaryRefillKeepsTheUsersPlace) {
  ASSERT_TRUE(CreateDeviceSummaryBar(frame));
  DeviceSummaryBar* bar = GetDeviceSummaryBar();
  const wxRect work = WorkAreaOf(frame);
  ShowDeviceSummaryBar(true);
  auto fill = [](const char* value) {
    ClearDeviceSummary();
    ASSERT_TRUE(AddDeviceSummaryItem(0, "Device", ""));
    ASSERT_TRUE(AddDeviceSummaryItem(1, "bcdUSB", value));
    ExpandDeviceSummary();
  };
  fill("0x0200");
  const wxPoint off(work.GetRight() - 60, work.y + 20);
  bar->Move(off);
  fill("0x0110");
  EXPECT_EQ(bar->GetPosition(), off);

  bar->Move(work.GetRight() + 1 - bar->GetSize().x, work.y + 20);
  fill("Self powered, remote wakeup, 500 mA from the bus, and a long text besides");
  EXPECT_TRUE(work.Contains(bar->GetRect())) << bar->GetRect().x << "," << bar->GetRect().width;
}

// A bar the user drags while it is still being placed beside the view stays where the user
// takes it (the placement is asked again for a while after the bar is shown).
TEST_F(FloatBarsOnScreen, DeviceSummaryDraggedWhileBeingPlacedStaysThere) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  ASSERT_TRUE(CreateDeviceSummaryBar(frame));
  DeviceSummaryBar* bar = GetDeviceSummaryBar();
  const wxRect work = WorkAreaOf(frame);
  PlaceDeviceSummaryBar(wxRect(work.x, work.y + 40, 500, 300));
  ShowDeviceSummaryBar(true);
  // The button held away from every window, as in a drag of the bar's title bar.
  struct Release {
    ~Release() { (void)std::system("xdotool mouseup 1"); }
  } release;
  ASSERT_EQ(std::system("xdotool mousemove 1279 1023 mousedown 1"), 0);
  const wxPoint taken = work.GetTopLeft() + wxPoint(30, 320);
  bar->Move(taken);
  pelmor::test::PumpFor(800);
  EXPECT_EQ(bar->GetScreenPosition(), taken);
}

}  // namespace

// A bar made smaller than its list can be laid out in (the first tool window of a run is, for a
// moment, under a window manager) leaves the list at its smallest size instead of giving it
// scroll bars of negative height; made larger again, the list fills it.
TEST_F(FloatBarsOnScreen, DeviceClassListTooSmallKeepsTheListsSmallestSize) {
  DeviceClassListBar* bar = CreateDeviceClassListBar(frame);
  ASSERT_NE(bar, nullptr);
  bar->Show();
  wxTreeListCtrl* list = bar->List();
  const wxSize smallest = list->FromDIP(wxSize(160, 160));
  struct Case {
    wxSize client;
    wxSize list;
  };
  const Case cases[] = {
      {wxSize(300, 200), wxSize(300, 200)},
      {wxSize(20, 10), smallest},
      {wxSize(200, 20), wxSize(200, smallest.y)},
      {wxSize(280, 150), wxSize(280, smallest.y)},
      {wxSize(280, 180), wxSize(280, 180)},
  };
  for (const Case& c : cases) {
    bar->SetClientSize(c.client);
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return bar->GetClientSize() == c.client && list->GetSize() == c.list; }))
        << "client " << c.client.x << "x" << c.client.y << ": list " << list->GetSize().x << "x" << list->GetSize().y;
  }
  bar->Destroy();
}

// The class-list bar opens at the screen's point (25, 15) and is held there while it is mapped: a
// window manager putting the new window elsewhere (at the corner, over the main window's title and
// menu bar) is overruled.
TEST_F(FloatBarsOnScreen, DeviceClassListIsHeldAtItsPointWhileMapped) {
  DeviceClassListBar* bar = CreateDeviceClassListBar(frame);
  ASSERT_NE(bar, nullptr);
  bar->Show();
  const wxRect work = WorkAreaOf(bar);
  const wxPoint at = KeepInside(wxRect(wxPoint(25, 15), bar->GetSize()), work).GetPosition();
  bar->Move(work.GetTopLeft());
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return bar->GetScreenPosition() == at; }))
      << bar->GetScreenPosition().x << "," << bar->GetScreenPosition().y;
  bar->Destroy();
}
