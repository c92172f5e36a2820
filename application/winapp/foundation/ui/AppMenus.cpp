#include "application/winapp/foundation/ui/AppMenus.h"

#include <cstdio>
#include <memory>
#include <string>

#include "application/winapp/foundation/AppFolders.h"
#include "platform/ui/messages.h"
#include "platform/win/profile/profile.h"

void RemoveUpdateMenuItem(wxMenu* popup) {
  if (!popup) return;
  const wxMenuItemList& items = popup->GetMenuItems();
  int position = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->GetId() == pelmor::ui::WxCommandId(kCheckLatestVersionCommand)) position = static_cast<int>(i);
  if (position < 0) return;
  // The item after it: none, or a submenu, counts as the end of a group.
  const bool groupEnds =
      static_cast<size_t>(position + 1) >= items.size() || items[position + 1]->IsSubMenu();
  const bool separatorBefore = position > 0 && items[position - 1]->IsSeparator();
  popup->Destroy(items[position]);
  // A separator that would now end the menu goes too.
  if (groupEnds && separatorBefore) popup->Destroy(popup->GetMenuItems()[position - 1]);
}

void InitDebugDump() {
  static std::unique_ptr<std::FILE, int (*)(std::FILE*)> dump(nullptr, &std::fclose);
  if (pelmor::win::GetProfileInt("DebugDump", "Enable", 0) == 0) return;
  std::string folder;
  if (!CopyDataFolder(&folder)) return;
  dump.reset(std::fopen((folder + "DebugDmp.txt").c_str(), "w"));
}
