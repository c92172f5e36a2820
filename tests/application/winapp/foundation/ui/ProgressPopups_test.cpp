#include "application/winapp/foundation/ui/ProgressPopups.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/evtloop.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include <cstdint>
#include <cstdlib>
#include <wx/uiaction.h>

#include "tests/support/wxtest/WxTestApp.h"

namespace {

// A native (GLib) idle source stands for a system request that reaches the program while a popup
// pumps: native sources are dispatched by the pump, wx's own queued calls are not. GLib is loaded
// with the toolkit; its function is looked up rather than linked.
void AddNativeIdle(int (*function)(void*), void* data) {
  using IdleAdd = unsigned (*)(int (*)(void*), void*);
  auto add = reinterpret_cast<IdleAdd>(dlsym(RTLD_DEFAULT, "g_idle_add"));
  ASSERT_NE(add, nullptr);
  add(function, data);
}

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    owner_ = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(600, 400));
    owner_->Show();
    pelmor::test::PumpFor(50);
  }
  void TearDown() override {
    if (owner_) owner_->Destroy();
  }
  wxFrame* owner_ = nullptr;
};

TEST_F(PopupTest, InformationPanelFitsItsTextWithMargins) {
  auto* info = new CDlgInformation(owner_);
  info->SetMessageText("first line\na longer second line");
  const wxSize text = info->TextExtent();
  info->Show(true);
  EXPECT_EQ(info->GetSize(), wxSize(text.x + 30, text.y + 20));
  EXPECT_FALSE(owner_->IsEnabled());
  info->Destroy();
  pelmor::test::PumpFor(20);
  EXPECT_TRUE(owner_->IsEnabled());
}

// The panel's edge is etched, 3 pixels in: along each side a shadow line and a highlight line
// side by side, shadow outside at the top and left, highlight outside at the bottom and right.
TEST_F(PopupTest, InformationPanelEdgeIsEtched) {
  auto* info = new CDlgInformation(owner_);
  info->SetMessageText("x");
  const wxRect client(0, 0, 100, 40);
  wxBitmap bitmap(client.GetSize(), 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    info->Draw(dc, client);
  }
  info->Destroy();
  const wxImage image = bitmap.ConvertToImage();
  auto colourAt = [&](int x, int y) { return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
  const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW);
  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT);
  ASSERT_NE(shadow, highlight);
  struct Point {
    int x, y;
    wxColour expected;
  };
  // The edge runs from 3 to 96 across and from 3 to 36 down; samples away from the corners.
  for (const Point& p : {Point{3, 20, shadow}, Point{4, 20, highlight}, Point{95, 20, shadow}, Point{96, 20, highlight},
                         Point{50, 3, shadow}, Point{50, 4, highlight}, Point{50, 35, shadow}, Point{50, 36, highlight}})
    EXPECT_EQ(colourAt(p.x, p.y), p.expected) << p.x << "," << p.y;
}

// Destroying a top-level window only hides it until the next idle time. The keys that waited
// behind the step that showed the panel (a stop pressed right after a start) are handled before
// that idle time and must find the owner enabled: a disabled window drops them.
// Dragged past an edge of the parent's client area the panel stops at that edge; a panel larger
// than the area keeps its left and top edges inside.
TEST(InformationPanelDrag, StopsAtTheEdgesOfTheParentsClientArea) {
  const wxRect area(100, 50, 400, 300);  // right edge 499, bottom edge 349
  const wxSize size(120, 40);
  struct Case {
    const char* what;
    wxPoint to;
    wxSize size;
    wxPoint expected;
  };
  const Case cases[] = {
      {"inside", {200, 100}, size, {200, 100}},
      {"past the right edge", {450, 100}, size, {380, 100}},
      {"past the bottom edge", {200, 330}, size, {200, 310}},
      {"past the bottom-right corner", {900, 900}, size, {380, 310}},
      {"past the left edge", {60, 100}, size, {100, 100}},
      {"past the top-left corner", {-30, -30}, size, {100, 50}},
      {"right at the edge", {380, 310}, size, {380, 310}},
      {"wider and taller than the area", {150, 80}, {500, 350}, {100, 50}},
  };
  for (const Case& c : cases) EXPECT_EQ(CDlgInformation::KeepInside(c.to, c.size, area), c.expected) << c.what;
}

TEST_F(PopupTest, DestroyedInformationPanelFreesItsOwnerAtOnce) {
  auto* info = new CDlgInformation(owner_);
  info->SetMessageText("Starting the capture");
  info->Show(true);
  ASSERT_FALSE(owner_->IsEnabled());
  info->Destroy();
  EXPECT_TRUE(owner_->IsEnabled());
  EXPECT_FALSE(info->IsShown());
  pelmor::test::PumpFor(20);
  EXPECT_TRUE(owner_->IsEnabled());
}

TEST_F(PopupTest, SavingProgressCancelIsSeenByTheNextPump) {
  {
    CDlgSavingProgress progress(owner_);
    EXPECT_TRUE(progress.IsShown());
    EXPECT_FALSE(owner_->IsEnabled());
    progress.Progress()->SetRange32(0, 0xFFFFFFFFu);
    progress.Progress()->SetPos(0x80000000u);
    EXPECT_EQ(progress.Progress()->Percent(), 50u);
    EXPECT_FALSE(progress.PumpMessages());
    // The Cancel button, as a click would send it.
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    progress.FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(progress.PumpMessages());
    EXPECT_TRUE(owner_->IsEnabled());
    EXPECT_FALSE(progress.IsShown());
  }
  EXPECT_TRUE(owner_->IsEnabled());
}

TEST_F(PopupTest, ClipboardPopupEscCancelsAtTheNextPumpAndFreesTheOwner) {
  {
    CDlgInfoWriteClipbd popup(owner_);
    EXPECT_FALSE(popup.IsShown());  // its user shows it
    EXPECT_FALSE(owner_->IsEnabled());
    popup.SetMessageText("Copying 12 rows");
    popup.Show();
    pelmor::test::PumpFor(20);
    bool found = false;
    for (wxWindow* child : popup.GetChildren())
      if (auto* text = dynamic_cast<wxStaticText*>(child)) found = found || text->GetLabel() == "Copying 12 rows";
    EXPECT_TRUE(found);
    EXPECT_FALSE(popup.PumpMessages());
    // Esc, as the keyboard delivers it to the dialog.
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    esc.SetEventObject(&popup);
    popup.GetEventHandler()->ProcessEvent(esc);
    EXPECT_TRUE(popup.PumpMessages());
    EXPECT_TRUE(popup.PumpMessages());  // stays cancelled
    EXPECT_TRUE(owner_->IsEnabled());
    EXPECT_FALSE(popup.IsShown());
  }
  EXPECT_TRUE(owner_->IsEnabled());
}

TEST_F(PopupTest, QuitMetWhilePumpingEndsThePumpingAndIsLeftForTheLoop) {
  wxGUIEventLoop loop;
  // Bounds the run should the quit request be lost.
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(99); });
  guard.StartOnce(20000);
  bool laterHandled = false;
  bool firstPump = true, secondPump = true, quitPending = false;
  wxTheApp->CallAfter([&] {
    CDlgSavingProgress progress(owner_);
    // A quit request arrives while the operation pumps.
    AddNativeIdle(
        [](void* l) {
          static_cast<wxEventLoopBase*>(l)->ScheduleExit(0);
          return 0;
        },
        &loop);
    firstPump = progress.PumpMessages();
    quitPending = QuitRequestedWhilePumping();
    // Once quit was asked for nothing else is pumped.
    wxTheApp->CallAfter([&] { laterHandled = true; });
    secondPump = progress.PumpMessages();
    EXPECT_FALSE(laterHandled);
  });
  const int rc = loop.Run();
  guard.Stop();
  EXPECT_FALSE(firstPump);
  EXPECT_FALSE(secondPump);
  EXPECT_TRUE(quitPending);
  EXPECT_EQ(rc, 1);
  pelmor::test::PumpFor(20);  // the later call runs in the ordinary loop
  EXPECT_TRUE(laterHandled);
  EXPECT_TRUE(owner_->IsEnabled());
}

}  // namespace

TEST_F(PopupTest, ProgressBarPercentAndRepaints) {
  struct Case {
    std::uint32_t lower, upper, pos;
    unsigned percent;
  };
  for (const Case& k : {Case{0, 100, 0, 0}, Case{0, 100, 41, 41}, Case{0, 100, 100, 100}, Case{0, 4000000000u, 3000000000u, 75},
                        Case{7, 7, 7, 0}, Case{10, 20, 5, 0}, Case{10, 20, 30, 100}, Case{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 100}}) {
    CProgressCtrl2 bar(owner_, wxID_ANY);
    bar.SetRange32(k.lower, k.upper);
    bar.SetPos(k.pos);
    EXPECT_EQ(bar.Percent(), k.percent) << k.lower << ".." << k.upper << " at " << k.pos;
  }
  CProgressCtrl2 bar(owner_, wxID_ANY);
  bar.SetPos(41);
  const int after = bar.Invalidations();
  bar.SetPos(41);  // the same percentage: nothing is repainted
  EXPECT_EQ(bar.Invalidations(), after);
  bar.SetPos(42);
  EXPECT_EQ(bar.Invalidations(), after + 1);
}

// The percentage is drawn across the bar: over the filled half in the selection's text colour,
// over the rest in the button text colour.
TEST_F(PopupTest, ProgressBarDrawsItsPercentInTwoColours) {
  CProgressCtrl2 bar(owner_, wxID_ANY);
  bar.SetFont(wxFont(wxFontInfo(14).Bold()));
  bar.SetRange32(0, 100);
  bar.SetPos(50);
  const wxRect client(0, 0, 120, 24);
  wxBitmap bitmap(client.GetSize(), 24);
  {
    wxMemoryDC dc(bitmap);
    bar.Draw(dc, client);
  }
  const wxImage image = bitmap.ConvertToImage();
  auto colourAt = [&](int x, int y) { return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
  const wxColour filled = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  const wxColour rest = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  ASSERT_NE(filled, rest);
  EXPECT_EQ(colourAt(1, 1), filled);
  EXPECT_EQ(colourAt(118, 1), rest);
  // Text pixels on both sides of the edge at x = 60: in each part some pixels differ from its
  // background, and those nearest to the text colour of their part.
  const wxColour texts[2] = {wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT),
                             wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)};
  const wxColour backs[2] = {filled, rest};
  auto distance = [](const wxColour& a, const wxColour& b) {
    return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
  };
  for (int part = 0; part < 2; ++part) {
    int text = 0;
    for (int y = 0; y < client.height; ++y) {
      for (int x = part ? 61 : 0; x < (part ? client.width : 60); ++x) {
        const wxColour c = colourAt(x, y);
        if (c != backs[part] && distance(c, texts[part]) < distance(c, backs[part])) ++text;
      }
    }
    EXPECT_GT(text, 5) << (part ? "the rest" : "the filled part");
  }
}
