#include "application/winapp/foundation/ui/ProgressPopups.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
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

TEST_F(PopupTest, SavingProgressCancelIsSeenByTheNextPump) {
  {
    CDlgSavingProgress progress(owner_);
    EXPECT_TRUE(progress.IsShown());
    EXPECT_FALSE(owner_->IsEnabled());
    progress.Progress()->SetRange32(0, 0xFFFFFFFFu);
    progress.Progress()->SetPos(0x80000000u);
    EXPECT_NEAR(progress.Progress()->GetValue(), progress.Progress()->GetRange() / 2, 1);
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
