#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/tooltip.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/mainwnd/WindowPlacement.h"
#include "platform/com/comptr.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/mainwnd/windows/MainWndTestSupport.h"

namespace {

using mainwnd_test::WindowTest;
using pelmor::test::PumpFor;

class PlacementTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const std::filesystem::path folder = std::filesystem::path(PELMOR_TEST_TMP) /
                                              ("mainwnd-placement-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    path_ = (folder / "profile.ini").string();
    std::filesystem::remove(path_);
    pelmor::win::SetProfilePath(path_);
    frame_ = new wxFrame(nullptr, wxID_ANY, "Pelmor", wxPoint(10, 20), wxSize(300, 200));
    frame_->Show();
    PumpFor(50);
  }
  void TearDown() override {
    frame_->Hide();
    frame_->Destroy();
    PumpFor(50);
    WindowTest::TearDown();
  }
  void Store(const WindowPlacement& p, int dropBytes = 0, const std::string& extra = {}) {
    std::string text = PlacementToProfileText(p);
    text.resize(text.size() - 2 * dropBytes);
    ASSERT_TRUE(pelmor::win::WriteProfileString("WindowPos", "Binary", text + extra));
  }
  std::string path_;
  wxFrame* frame_ = nullptr;
};

TEST_F(PlacementTest, StoredRecordIsAppliedOnlyWhenWholeAndOnScreen) {
  const wxRect start = frame_->GetRect();
  WindowPlacement p;
  p.left = 40, p.top = 30, p.right = 440, p.bottom = 330;
  p.showCmd = WindowPlacement::kShowMaximized;

  Store(p, 1);  // 43 bytes
  EXPECT_FALSE(RestoreWindowPlacement(frame_));
  Store(p, 0, "00");  // 45 bytes
  EXPECT_FALSE(RestoreWindowPlacement(frame_));
  WindowPlacement away = p;
  away.left += 20000, away.right += 20000;  // on a display that is not there
  Store(away);
  EXPECT_FALSE(RestoreWindowPlacement(frame_));
  PumpFor(30);
  EXPECT_EQ(frame_->GetRect(), start);

  Store(p);
  EXPECT_TRUE(RestoreWindowPlacement(frame_));
  PumpFor(50);
  EXPECT_EQ(frame_->GetSize(), wxSize(400, 300));
  EXPECT_FALSE(frame_->IsMaximized());  // a stored maximised state opens normal

  // Saving writes a 44-byte record of the frame's rectangle.
  ASSERT_TRUE(SaveWindowPlacement(frame_));
  const auto saved = PlacementFromProfileText(pelmor::win::GetProfileString("WindowPos", "Binary", ""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->right - saved->left, 400);
  EXPECT_EQ(saved->bottom - saved->top, 300);
}

TEST_F(PlacementTest, StatusBarTextFromCodeWithoutAWindow) {
  auto* bar = new CQrxStatusBar();
  ASSERT_TRUE(bar->Create(frame_));
  frame_->SetStatusBar(bar);
  wxTheApp->SetTopWindow(frame_);
  IStatusBar* raw = nullptr;
  ASSERT_TRUE(GetStatusBarCtrl(&raw));
  ComPtr<IStatusBar> status = ComPtr<IStatusBar>::Attach(raw);
  status->SetText(StringIdFormat(57345));
  EXPECT_EQ(bar->GetStatusText(0), "Ready");
  status->SetText("%d of %d rows searched", 5, 9);
  EXPECT_EQ(bar->GetStatusText(0), "5 of 9 rows searched");
  status->SetText(StringIdFormat(1));  // a missing string: an empty text
  EXPECT_EQ(bar->GetStatusText(0), "");
  wxTheApp->SetTopWindow(nullptr);
}

TEST_F(WindowTest, ToolTipTextsComeFromTheStringTable) {
  wxDialog dialog(nullptr, wxID_ANY, "tips");
  auto* first = new wxButton(&dialog, 1166, "a");
  new wxButton(&dialog, 1167, "b");
  CToolTipCtrlEx tips;
  const CToolTipCtrlEx::Tool tools[] = {{1166, 62875}, {1167, 62876}, {1168, 0}};
  EXPECT_EQ(tips.AddTools(&dialog, tools, 3), 3);
  EXPECT_EQ(tips.AddTool(&dialog, 1166, 62874), 3);  // replaces the earlier entry
  std::string text;
  EXPECT_TRUE(tips.OnNeedText(1166, &text));
  EXPECT_EQ(text, "Filter: %s  Trigger: %s");
  ASSERT_NE(first->GetToolTip(), nullptr);
  EXPECT_EQ(first->GetToolTip()->GetTip(), "Filter: %s  Trigger: %s");
  EXPECT_TRUE(tips.OnNeedText(1167, &text));
  EXPECT_EQ(text, "Off");
  EXPECT_FALSE(tips.OnNeedText(1168, &text));  // mapped to 0
  EXPECT_FALSE(tips.OnNeedText(9999, &text));  // never added
  EXPECT_EQ(tips.AddTool(&dialog, 1169, 1), 4);
  EXPECT_FALSE(tips.OnNeedText(1169, &text));  // a missing string
}

}  // namespace
