// The image button's hover notices and image place, the link button's links, and the owner a
// floating popup hands the activation back to.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <vector>

#include "application/winapp/foundation/ui/FloatingPopup.h"
#include "application/winapp/foundation/ui/ImageButtons.h"
#include "platform/ui/messages.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

TEST(LinkButton, OnlyHttpAndHttpsAddressesAreOpened) {
  struct Case {
    const char* link;
    bool openable;
  } cases[] = {
      {"http://example.org/pelmor", true},
      {"https://example.org/", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"", false},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"example.org", false},
      {"https://example.org/a b", false},          // would split into two arguments
      {"https://example.org/\n--new-window", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableLink(c.link), c.openable) << c.link;
}

// Gives each test a shown frame to put its buttons in. TearDown runs even when SetUp skips for
// want of a display, so frame may still be null there.
class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(300, 200));
    frame->Show();
  }
  void TearDown() override {
    // The launcher belongs to the class, not to one button. A test's launcher holds references to
    // that test's locals, which are gone by now, so it must not stay for the next test.
    CHttpLinkBtn::SetLauncher(nullptr);
    // A frame's deletion is deferred, so the events pumped afterwards let it and its child buttons
    // really go.
    if (frame) frame->Destroy();
    pelmor::test::PumpFor(20);
  }
  wxFrame* frame = nullptr;
};

TEST_F(Buttons, HoverPostsOneNoticeOnEnteringAndOneOnLeaving) {
  std::vector<WPARAM> notices;
  // The notices are posted to the button's parent: WPARAM 1 for entering, 0 for leaving. They
  // arrive only once events are pumped.
  pelmor::ui::BindMessage(frame, MouseMoveOnBtnMessage(), [&](WPARAM w, LPARAM) { notices.push_back(w); });
  ImgBtnXRef ref;
  ASSERT_NE(ref.CreateImgBtnX(0, wxRect(10, 10, 40, 30), frame, 100), nullptr);
  ImgBtnX* button = ref.GetHwnd();
  // Three moves, all inside the 40x30 button, but only the first changes the hover state and may
  // post.
  for (int i = 0; i < 3; ++i) {
    wxMouseEvent move(wxEVT_MOTION);
    move.SetPosition(wxPoint(5 + i, 5));
    button->GetEventHandler()->ProcessEvent(move);
  }
  EXPECT_TRUE(button->IsHovering());
  wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
  button->GetEventHandler()->ProcessEvent(leave);
  // The second leave finds the button no longer hovered and must post nothing.
  button->GetEventHandler()->ProcessEvent(leave);
  pelmor::test::PumpUntil([&] { return notices.size() >= 2; }, 2000);
  // Stopping at two notices could miss a surplus one still on its way, so the queue gets a little
  // longer.
  pelmor::test::PumpFor(20);
  EXPECT_EQ(notices, (std::vector<WPARAM>{1, 0}));
}

TEST_F(Buttons, PressedButtonKeepsItsImageCentred) {
  wxImageList list(16, 12);
  wxBitmap bitmap(16, 12);
  list.Add(bitmap);
  ImgBtnXRef ref;
  // An odd size on purpose, so that the expected place shows how the halves round.
  ref.CreateImgBtnX(0, wxRect(0, 0, 41, 31), frame, 101);
  ref.SetImage(&list, 0);
  ImgBtnX* button = ref.GetHwnd();
  // Half the button less half the image, each rounded down: 41 / 2 - 16 / 2 = 12 and 31 / 2 - 12 /
  // 2 = 9.
  EXPECT_EQ(button->ImageOrigin(), wxPoint(20 - 8, 15 - 6));
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(wxPoint(3, 3));
  button->GetEventHandler()->ProcessEvent(down);
  EXPECT_TRUE(button->IsPressed());
  // The same (12, 9) as before the press: pressing does not shift the image.
  EXPECT_EQ(button->ImageOrigin(), wxPoint(12, 9));
  wxMouseEvent up(wxEVT_LEFT_UP);
  up.SetPosition(wxPoint(3, 3));
  button->GetEventHandler()->ProcessEvent(up);
  ref.SetImage(nullptr, -1);  // the list goes with this test
}

TEST_F(Buttons, PressClicksOnlyWhenReleasedInsideAndALostCaptureLetsGo) {
  struct Case {
    const char* what;
    wxPoint release;  // {-1, -1}: the capture is lost instead
    int clicks;
  };
  const Case cases[] = {
      {"release inside", {5, 5}, 1},
      {"release outside", {60, 5}, 0},
      {"capture lost", {-1, -1}, 0},
  };
  // 40 pixels wide, so the release at x = 60 falls outside and the one at x = 5 inside.
  auto* window = new wxWindow(frame, wxID_ANY, wxPoint(0, 0), wxSize(40, 30));
  PushButtonMouse mouse;
  int clicks = 0;
  mouse.Attach(window, [&] { ++clicks; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clicks = 0;
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(wxPoint(5, 5));
    window->GetEventHandler()->ProcessEvent(down);
    EXPECT_TRUE(mouse.IsPressed());
    // With the mouse captured, a release outside the window still reaches it and can end the
    // press.
    EXPECT_TRUE(window->HasCapture());
    if (c.release.x < 0) {
      window->ReleaseMouse();  // as when another window takes the mouse
      // The event made here only tells the handler; the capture itself had to be given up by the
      // call before.
      wxMouseCaptureLostEvent lost(window->GetId());
      window->GetEventHandler()->ProcessEvent(lost);
    }
    wxMouseEvent up(wxEVT_LEFT_UP);
    // After a lost capture the release comes inside the window, so a missing click can only be due
    // to the press having been dropped.
    up.SetPosition(c.release.x < 0 ? wxPoint(5, 5) : c.release);
    window->GetEventHandler()->ProcessEvent(up);  // after a lost capture: no click either
    EXPECT_FALSE(mouse.IsPressed());
    EXPECT_FALSE(window->HasCapture());
    EXPECT_EQ(c.clicks, clicks);
  }
  window->Destroy();
}

TEST_F(Buttons, LinkClickHandsOnlyOpenableLinksOn) {
  std::vector<std::string> opened;
  // Stands in for the real launcher, so the test records links and starts no browser.
  CHttpLinkBtn::SetLauncher([&](const std::string& link) {
    opened.push_back(link);
    return true;
  });
  auto* link = new CHttpLinkBtn(frame, 102, wxPoint(0, 0), wxSize(200, 20));
  wxMouseEvent click(wxEVT_LEFT_UP);
  click.SetPosition(wxPoint(5, 5));
  link->GetEventHandler()->ProcessEvent(click);  // empty: nothing
  link->SetLink("file:///etc/passwd");
  link->GetEventHandler()->ProcessEvent(click);
  link->SetLink("https://example.org/pelmor");
  link->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/pelmor"}));
  // From the keyboard: Space presses it, other keys do not.
  for (const int key : {int('A'), int(WXK_RETURN), int(WXK_SPACE)}) {
    // The key acts on its release; no key-down is sent first.
    wxKeyEvent up(wxEVT_KEY_UP);
    up.m_keyCode = key;
    link->GetEventHandler()->ProcessEvent(up);
  }
  // One entry from the mouse click and one from Space.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/pelmor", "https://example.org/pelmor"}));
}

// The search climbs from a window to the outermost window that owns it, and does not stop at a
// popup that has a parent. A frame without a parent is its own owner, and null gives null.
TEST_F(Buttons, TopLevelOwnerOfNestedWindows) {
  auto* panel = new wxWindow(frame, wxID_ANY);
  auto* inner = new wxWindow(panel, wxID_ANY);
  auto* popup = new wxFrame(frame, wxID_ANY, "popup");
  auto* popupChild = new wxWindow(popup, wxID_ANY);
  EXPECT_EQ(TopLevelOwnerOf(inner), frame);
  EXPECT_EQ(TopLevelOwnerOf(popupChild), frame);  // through the popup to its owner
  EXPECT_EQ(TopLevelOwnerOf(frame), frame);
  EXPECT_EQ(TopLevelOwnerOf(nullptr), nullptr);
  popup->Destroy();
}

}  // namespace
