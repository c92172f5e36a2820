// The help texts of popup menus in the main window's message pane: a popup menu, wherever it is
// shown from, shows each highlighted item's own help text there (not one its window's menu bar has
// for the same command), and the text the pane had comes back once the popup closes.
#include "application/winapp/foundation/ui/PopupMenuHelp.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statusbr.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/wxtest/MenuWalk.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

constexpr int kFirst = 1001, kSecond = 1002, kDisabled = 1003, kThird = 1004, kNoHelp = 1005, kSubItem = 1006;

// Three items with help texts, a separator, a disabled item (never highlighted) and one without a
// help text; with `submenu`, a submenu after them.
std::unique_ptr<wxMenu> MakePopup(bool submenu = false) {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kFirst, "First", "Help of the first item");
  menu->Append(kSecond, "Second", "Help of the second item");
  menu->AppendSeparator();
  menu->Append(kDisabled, "Disabled", "Help of the disabled item")->Enable(false);
  menu->Append(kThird, "Third", "Help of the third item");
  menu->Append(kNoHelp, "Fourth");
  if (submenu) {
    auto* sub = new wxMenu;
    sub->Append(kSubItem, "Inner", "Help of the inner item");
    menu->AppendSubMenu(sub, "More");
  }
  return menu;
}

class PopupMenuHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    main_ = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(500, 300));
    main_->CreateStatusBar();
    main_->SetStatusText("Ready");
    help_ = std::make_unique<pelmor::ui::PopupMenuHelp>(main_);
    panel_ = new wxPanel(main_);
    // A second frame whose menu bar has the first command with a help text of its own, as a
    // log's frame has commands of its menu in its view's popup.
    other_ = new wxFrame(main_, wxID_ANY, "other", wxPoint(100, 100), wxSize(300, 200));
    other_->CreateStatusBar();
    other_->SetStatusText("other's own text");
    auto* bar = new wxMenuBar;
    auto* menu = new wxMenu;
    menu->Append(kFirst, "First", "The menu bar's help of the first command");
    bar->Append(menu, "Menu");
    other_->SetMenuBar(bar);
    otherPanel_ = new wxPanel(other_);
    dialog_ = new wxDialog(main_, wxID_ANY, "dialog", wxPoint(150, 150), wxSize(200, 150));
    main_->Show();
    other_->Show();
    dialog_->Show();
    pelmor::test::PumpFor(50);
  }
  void TearDown() override {
    help_.reset();
    if (main_) main_->Destroy();
    pelmor::test::PumpFor(10);
  }

  wxFrame* main_ = nullptr;
  std::unique_ptr<pelmor::ui::PopupMenuHelp> help_;
  wxPanel* panel_ = nullptr;
  wxFrame* other_ = nullptr;
  wxPanel* otherPanel_ = nullptr;
  wxDialog* dialog_ = nullptr;
};

TEST_F(PopupMenuHelpTest, EveryItemOfAPopupShowsItsHelpTextWhereverThePopupIsShownFrom) {
  const struct {
    const char* what;
    std::function<wxWindow*()> from;
  } cases[] = {
      {"the main window itself", [this] { return static_cast<wxWindow*>(main_); }},
      {"a window inside the main window", [this] { return static_cast<wxWindow*>(panel_); }},
      {"a window of another frame with a menu bar", [this] { return static_cast<wxWindow*>(otherPanel_); }},
      {"a dialog", [this] { return static_cast<wxWindow*>(dialog_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<wxMenu> menu = MakePopup();
    wxWindow* from = c.from();
    const pelmor::test::MenuWalk walk =
        pelmor::test::WalkPopupMenu([&] { from->PopupMenu(menu.get(), wxPoint(4, 4)); }, main_->GetStatusBar());
    EXPECT_TRUE(walk.finished);
    ASSERT_EQ(walk.steps.size(), 4u);  // First, Second, Third, Fourth
    // The item without a help text leaves the pane blank rather than the text before it.
    const char* expected[] = {"Help of the first item", "Help of the second item", "Help of the third item", ""};
    for (std::size_t i = 0; i < walk.steps.size(); ++i) {
      SCOPED_TRACE(walk.steps[i].label);
      EXPECT_EQ(walk.steps[i].shown, expected[i]);
    }
    EXPECT_EQ(walk.before, "Ready");
    EXPECT_EQ(walk.afterClose, "Ready");
    EXPECT_EQ(other_->GetStatusBar()->GetStatusText(0), "other's own text");
  }
}

TEST_F(PopupMenuHelpTest, TheItemsOfASubmenuShowTheirHelpTextsAndThePopupStaysOpenOverItsClose) {
  std::unique_ptr<wxMenu> menu = MakePopup(true);
  const wxMenuItem* more = menu->FindItemByPosition(menu->GetMenuItemCount() - 1);
  ASSERT_TRUE(more && more->IsSubMenu());
  EXPECT_TRUE(pelmor::ui::IsPopupMenu(more->GetSubMenu()));
  EXPECT_EQ(pelmor::ui::TopMenuOf(more->GetSubMenu()), menu.get());
  EXPECT_EQ(pelmor::ui::PopupItemHelp(more->GetSubMenu(), kSubItem), "Help of the inner item");
  EXPECT_EQ(pelmor::ui::PopupItemHelp(menu.get(), kSubItem), "Help of the inner item");
  EXPECT_EQ(pelmor::ui::PopupItemHelp(menu.get(), more->GetId()), "");
  EXPECT_EQ(pelmor::ui::PopupItemHelp(menu.get(), 4711), "");
  // A submenu that closes leaves the popup's help text; the popup's close puts "Ready" back.
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, kSubItem, more->GetSubMenu());
  highlight.SetEventObject(more->GetSubMenu());
  more->GetSubMenu()->ProcessEvent(highlight);
  EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "Help of the inner item");
  wxMenuEvent subClose(wxEVT_MENU_CLOSE, 0, more->GetSubMenu());
  subClose.SetEventObject(more->GetSubMenu());
  more->GetSubMenu()->ProcessEvent(subClose);
  EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "Help of the inner item");
  wxMenuEvent close(wxEVT_MENU_CLOSE, wxID_ANY, menu.get());
  close.SetEventObject(menu.get());
  menu->ProcessEvent(close);
  EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "Ready");
}

TEST_F(PopupMenuHelpTest, MenusOfAMenuBarAreLeftToTheirFrame) {
  wxMenu* barMenu = other_->GetMenuBar()->GetMenu(0);
  EXPECT_FALSE(pelmor::ui::IsPopupMenu(barMenu));
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, kFirst, barMenu);
  highlight.SetEventObject(barMenu);
  other_->GetEventHandler()->ProcessEvent(highlight);
  EXPECT_EQ(other_->GetStatusBar()->GetStatusText(0), "The menu bar's help of the first command");
  EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "Ready");
}

}  // namespace
