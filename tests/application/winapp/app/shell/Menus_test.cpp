// The menus the program builds from the host's menu resources: the toolkit takes item ids only
// below 0x7FFF (an item past it is refused with a debug assertion and its menu is not shown), so
// every command must land there, each on an id of its own; and every item carries its prompt,
// which the main window shows in its message pane while the item is highlighted.
#include <gtest/gtest.h>

#include <wx/menu.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "application/winapp/app/shell/Menus.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    previousHost_ = GetHostInstance();
    SetHostInstance(GetHostModule());
    previous_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
  }
  void TearDown() override {
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    pelmor::ui::SetResourceModule(previous_);
    SetHostInstance(previousHost_);
  }
  const pelmor::ui::ResourceModule* previous_ = nullptr;
  const PelmorHostModule* previousHost_ = nullptr;
};

// Every item of the menu and of its submenus, with the path of labels that leads to it.
void WalkItems(const wxMenu* menu, const std::string& path,
               const std::function<void(const wxMenuItem*, const std::string&)>& visit) {
  for (const wxMenuItem* item : menu->GetMenuItems()) {
    const std::string where = path + " > " + item->GetItemLabelText().utf8_string();
    if (item->IsSubMenu())
      WalkItems(item->GetSubMenu(), where, visit);
    else if (!item->IsSeparator())
      visit(item, where);
  }
}

TEST_F(MenusTest, EveryItemOfEveryMenuResourceHasAnIdInTheToolkitsRangeAndItsPrompt) {
  int menus = 0;
  for (pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::English, pelmor::ui::UiLanguage::Japanese}) {
    pelmor::ui::SetUiLanguage(language);
    for (UINT id = 0; id <= 0xFFFF; ++id) {
      if (!GetHostModule()->findMenu(id)) continue;
      ++menus;
      std::unique_ptr<wxMenuBar> bar(LoadMenuBar(id));
      ASSERT_TRUE(bar) << id;
      std::map<int, std::string> ids;  // one command per id
      const std::vector<UINT> commands = MenuCommands(id);
      for (UINT command : commands) {
        const int wxId = MenuCommandId(command);
        EXPECT_TRUE(wxId >= 0 && wxId < 0x7FFF) << "menu " << id << ": command " << command << " as " << wxId;
        const auto [at, added] = ids.emplace(wxId, std::to_string(command));
        EXPECT_TRUE(added || at->second == std::to_string(command))
            << "menu " << id << ": commands " << at->second << " and " << command << " share id " << wxId;
      }
      int items = 0;
      for (std::size_t i = 0; i < bar->GetMenuCount(); ++i) {
        WalkItems(bar->GetMenu(i), std::to_string(id) + " " + bar->GetMenuLabelText(i).utf8_string(),
                  [&](const wxMenuItem* item, const std::string& where) {
                    ++items;
                    EXPECT_TRUE(item->GetId() >= 0 && item->GetId() < 0x7FFF) << where << ": " << item->GetId();
                    EXPECT_FALSE(item->GetHelp().empty()) << where << " has no prompt";
                    EXPECT_EQ(item->GetHelp().Find('\n'), wxNOT_FOUND) << where;  // the prompt alone
                  });
      }
      EXPECT_EQ(items, static_cast<int>(commands.size())) << "menu " << id;
    }
  }
  EXPECT_GE(menus, 8);  // the main window's, the log's, the VBUS log's and the pop-ups', in both languages
}

TEST_F(MenusTest, PromptIsTheFirstLineOfTheCommandsString) {
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  EXPECT_EQ(CommandPrompt(32798), "Change the capture settings");
  EXPECT_EQ(CommandPrompt(32773), "Stop the running capture");
  EXPECT_EQ(CommandPrompt(1), "");  // no string
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::Japanese);
  EXPECT_EQ(CommandPrompt(32798).utf8_string(), "キャプチャの設定を変更します");
}

}  // namespace
