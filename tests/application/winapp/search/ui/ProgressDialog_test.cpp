// The search's progress dialog on the real display, under a window manager: every search's dialog
// shows whole (its client area as large as its contents need) and centred over the view, the
// first of the program as every later one.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <string>

#include "application/winapp/search/ui/DlgCancel.h"
#include "tests/support/wxtest/WxTestApp.h"
#include "tests/support/xview/XServerView.h"

namespace search::ui {
namespace {

using pelmor::test::OnScreen;

// Whether the server shows the window at the client size the toolkit holds, with the frame's
// extents known to the toolkit (its size then is larger than its client size).
bool Settled(const OnScreen& s, const wxTopLevelWindow* w) {
  const wxSize client = w->GetClientSize();
  return s.viewable && w->GetSize() != client && s.width == client.x && s.height == client.y;
}

// The one progress dialog alive (an earlier one may still wait for its deletion).
CDlgCancel* LiveProgressDialog() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* d = dynamic_cast<CDlgCancel*>(w); d && !d->IsBeingDeleted()) return d;
  return nullptr;
}

TEST(ProgressDialog, EverySearchShowsItWholeAndCentredOverTheView) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  PELMOR_REQUIRE_WINDOW_MANAGER(x);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "progress view", wxPoint(200, 150), wxSize(700, 500));
  frame->Show();
  // Under load the manager may first map the frame at a size of a few pixels and give it its own
  // a moment later; the dialog is centred over the view's place as the toolkit holds it, so the
  // test goes on once the frame has its size and the toolkit and the server agree on its place.
  ASSERT_TRUE(pelmor::test::PumpUntil([&] {
    const OnScreen s = x.Find("progress view");
    return Settled(s, frame) && s.width > 600 && s.height > 400 && frame->GetScreenRect().Contains(wxPoint(s.x, s.y));
  }));
  for (int search = 1; search <= 3; ++search) {
    SCOPED_TRACE(testing::Message() << "search " << search);
    const wxRect view = frame->GetScreenRect();
    {
      DlgCancelProgress progress(frame, frame);
      CDlgCancel* dialog = LiveProgressDialog();
      ASSERT_NE(dialog, nullptr);
      const std::string title = "progress " + std::to_string(search);
      dialog->SetTitle(title);
      progress.Show();
      OnScreen s;
      ASSERT_TRUE(pelmor::test::PumpUntil([&] { return Settled(s = x.Find(title), dialog); }))
          << "on screen " << s.width << "x" << s.height;
      const wxSize needed = dialog->GetSizer()->GetMinSize();
      EXPECT_GE(s.width, needed.x);
      EXPECT_GE(s.height, needed.y);
      // The Cancel button lies whole inside what the server shows, at its natural height.
      auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL));
      ASSERT_NE(cancel, nullptr);
      EXPECT_GE(cancel->GetSize().y, cancel->GetBestSize().y);
      EXPECT_LE(cancel->GetRect().GetBottom(), s.height - 1);
      // Centred over the view, give or take the frame's borders and title bar.
      const int slack = dialog->GetSize().y - dialog->GetClientSize().y + 2;
      EXPECT_NEAR(s.x + s.width / 2, view.x + view.width / 2, slack);
      EXPECT_NEAR(s.y + s.height / 2, view.y + view.height / 2, slack);
    }
    pelmor::test::PumpFor(50);
  }
  frame->Destroy();
  pelmor::test::PumpFor(10);
}

}  // namespace
}  // namespace search::ui
