#include "application/winapp/foundation/ui/ProgressPopups.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "tests/support/wxtest/WxTestApp.h"

namespace {

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    owner_ = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(600, 400));
    owner_->Show();
    pelmor::test::PumpFor(50);
  }
  void TearDown() override { owner_->Destroy(); }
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

}  // namespace
