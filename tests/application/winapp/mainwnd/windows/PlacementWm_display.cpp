// The main window's placement under a window manager: a frame closed maximised or minimised keeps
// the rectangle it had before, so the next start opens it at the size the user gave it.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "application/winapp/mainwnd/WindowPlacement.h"
#include "platform/win/profile/profile.h"
#include "tests/support/wxtest/WxTestApp.h"
#include "tests/support/xview/XServerView.h"

namespace {

WindowPlacement Saved(wxFrame* frame) {
  EXPECT_TRUE(SaveWindowPlacement(frame));
  const auto saved = PlacementFromProfileText(pelmor::win::GetProfileString("WindowPos", "Binary", ""));
  EXPECT_TRUE(saved);
  return saved.value_or(WindowPlacement{});
}

void ExpectNormalRect(const WindowPlacement& p, const wxRect& r) {
  EXPECT_EQ(p.left, r.x);
  EXPECT_EQ(p.top, r.y);
  EXPECT_EQ(p.right - p.left, r.width);
  EXPECT_EQ(p.bottom - p.top, r.height);
}

TEST(PlacementUnderWindowManager, MaximisedOrMinimisedFrameKeepsItsNormalRectangle) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  PELMOR_REQUIRE_WINDOW_MANAGER(x);
  const std::filesystem::path folder =
      std::filesystem::path(PELMOR_TEST_TMP) / ("mainwnd-placement-wm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string profile = (folder / "profile.ini").string();
  std::filesystem::remove(profile);
  pelmor::win::SetProfilePath(profile);

  const std::string title = "placement owner";
  auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(100, 100), wxSize(500, 400));
  EXPECT_FALSE(RestoreWindowPlacement(frame));  // no record yet; the frame is followed all the same
  frame->Show();
  // Framed by the manager (the frame's extents known to the toolkit) and at the size the server
  // shows: on the way the toolkit passes through sizes the window never had on screen.
  auto settled = [&] {
    const pelmor::test::OnScreen seen = x.Find(title);
    const wxSize client = frame->GetClientSize();
    return seen.viewable && frame->GetSize() != client && client.x > 300 && seen.width == client.x &&
           seen.height == client.y;
  };
  ASSERT_TRUE(pelmor::test::PumpUntil(settled));
  const wxRect normal = frame->GetRect();
  {
    SCOPED_TRACE("closed normal");
    const WindowPlacement p = Saved(frame);
    EXPECT_EQ(p.showCmd, WindowPlacement::kShowNormal);
    ExpectNormalRect(p, normal);
  }

  // The title bar's maximise button: the frame fills the work area.
  frame->Maximize(true);
  const wxSize work = wxGetClientDisplayRect().GetSize();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] {
    return frame->IsMaximized() && frame->GetSize().x > work.x * 3 / 4 && frame->GetSize().y > work.y * 3 / 4;
  }));
  {
    SCOPED_TRACE("closed maximised");
    const WindowPlacement p = Saved(frame);
    EXPECT_EQ(p.showCmd, WindowPlacement::kShowMaximized);
    ExpectNormalRect(p, normal);
  }

  frame->Maximize(false);
  ASSERT_TRUE(pelmor::test::PumpUntil(
      [&] { return !frame->IsMaximized() && frame->GetSize().x < work.x * 3 / 4 && settled(); }));
  const wxRect restored = frame->GetRect();
  frame->Iconize(true);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return frame->IsIconized() && !x.Find(title).viewable; }));
  {
    SCOPED_TRACE("closed minimised");
    const WindowPlacement p = Saved(frame);
    EXPECT_EQ(p.showCmd, WindowPlacement::kShowMinimized);
    ExpectNormalRect(p, restored);
  }
  frame->Destroy();
  pelmor::test::PumpFor(50);
}

}  // namespace
