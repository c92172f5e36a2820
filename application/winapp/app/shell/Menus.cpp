#include "application/winapp/app/shell/Menus.h"

#include <wx/docview.h>
#include <wx/filename.h>

#include <algorithm>
#include <vector>

#include "application/winapp/mainwnd/MainToolBar.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

namespace {
const PelmorHostModule* g_host = nullptr;
// The framework's command of the first recent file; every recent file shows its prompt.
constexpr UINT kRecentFileCommand = 57616;

struct StockCommand {
  UINT command;
  int wxId;
};
constexpr StockCommand kStockCommands[] = {
    {57600, wxID_NEW},   {57601, wxID_OPEN},        {57602, wxID_CLOSE},  {57603, wxID_SAVE},
    {57604, wxID_SAVEAS}, {57606, wxID_PRINT_SETUP}, {57643, wxID_UNDO},   {57664, wxID_ABOUT},
    {57665, wxID_EXIT},  {57670, wxID_HELP},        {57616, wxID_FILE1},
};
}  // namespace

const PelmorHostModule* GetHostInstance() { return g_host; }
void SetHostInstance(const PelmorHostModule* host) { g_host = host; }

int MenuCommandId(UINT command) {
  for (const StockCommand& s : kStockCommands)
    if (s.command == command) return s.wxId;
  return pelmor::ui::WxCommandId(command);
}

wxString CommandPrompt(UINT command) {
  return wxString::FromUTF8(SplitCommandHelp(pelmor::ui::LoadResourceString(command)).prompt);
}

wxMenuBar* LoadMenuBar(UINT id) {
  if (!g_host || !g_host->findMenu) return nullptr;
  const MenuResource* menu = g_host->findMenu(id);
  if (!menu) return nullptr;
  const bool japanese = pelmor::ui::GetUiLanguage() == pelmor::ui::UiLanguage::Japanese;
  auto label = [japanese](const MenuEntry& e) {
    const char* t = japanese && e.japanese ? e.japanese : e.english;
    return wxString::FromUTF8(t ? t : "");
  };
  auto* bar = new wxMenuBar;
  std::vector<std::pair<wxMenu*, wxString>> stack;  // open popups with their labels
  for (std::size_t i = 0; i < menu->count; ++i) {
    const MenuEntry& e = menu->entries[i];
    switch (e.kind) {
      case MenuEntryKind::Popup:
        stack.emplace_back(new wxMenu, label(e));
        break;
      case MenuEntryKind::EndPopup: {
        if (stack.empty()) break;
        auto [popup, text] = stack.back();
        stack.pop_back();
        if (stack.empty())
          bar->Append(popup, text);
        else
          stack.back().first->AppendSubMenu(popup, text);
        break;
      }
      case MenuEntryKind::Separator:
        if (!stack.empty()) stack.back().first->AppendSeparator();
        break;
      case MenuEntryKind::Item:
        if (!stack.empty()) stack.back().first->Append(MenuCommandId(e.id), label(e), CommandPrompt(e.id));
        break;
      case MenuEntryKind::CheckItem:
        if (!stack.empty()) stack.back().first->AppendCheckItem(MenuCommandId(e.id), label(e), CommandPrompt(e.id));
        break;
    }
  }
  for (auto& [popup, text] : stack) delete popup;  // an unclosed popup in the resource
  if (wxDocManager* manager = wxDocManager::GetDocumentManager()) {
    for (std::size_t i = 0; i < bar->GetMenuCount(); ++i)
      if (bar->GetMenu(i)->FindItem(wxID_FILE1)) manager->FileHistoryUseMenu(bar->GetMenu(i));
  }
  return bar;
}

std::vector<UINT> MenuCommands(UINT id) {
  std::vector<UINT> commands;
  const MenuResource* menu = g_host && g_host->findMenu ? g_host->findMenu(id) : nullptr;
  for (std::size_t i = 0; menu && i < menu->count; ++i)
    if (menu->entries[i].kind == MenuEntryKind::Item || menu->entries[i].kind == MenuEntryKind::CheckItem)
      commands.push_back(menu->entries[i].id);
  return commands;
}

std::unique_ptr<wxMenu> LoadPopupMenu(UINT id, std::size_t index) {
  std::unique_ptr<wxMenuBar> bar(LoadMenuBar(id));
  if (!bar || index >= bar->GetMenuCount()) return nullptr;
  return std::unique_ptr<wxMenu>(bar->Remove(index));
}

namespace {
bool IsRecentFileItem(const wxMenuItem* item) {
  return item->GetId() >= wxID_FILE1 && item->GetId() < wxID_FILE1 + static_cast<int>(RecentFileList::kMaxFiles);
}
}  // namespace

void RecentFileList::AddFileToHistory(const wxString& file) {
  wxFileHistory::AddFileToHistory(file);
  AddFilesToMenu();
}

void RecentFileList::RemoveFileFromHistory(std::size_t i) {
  wxFileHistory::RemoveFileFromHistory(i);
  AddFilesToMenu();
}

void RecentFileList::UseMenu(wxMenu* menu) {
  menus_.erase(std::remove_if(menus_.begin(), menus_.end(), [](const ShownIn& m) { return !m.menu; }), menus_.end());
  if (!menu || std::any_of(menus_.begin(), menus_.end(), [menu](const ShownIn& m) { return m.menu == menu; })) return;
  const wxMenuItem* item = menu->FindItem(wxID_FILE1);
  if (!item) return;
  menus_.push_back({menu, item->GetItemLabel()});
  Show(menus_.back());
}

void RecentFileList::RemoveMenu(wxMenu* menu) {
  menus_.erase(std::remove_if(menus_.begin(), menus_.end(), [menu](const ShownIn& m) { return !m.menu || m.menu == menu; }),
               menus_.end());
}

void RecentFileList::AddFilesToMenu() {
  for (const ShownIn& m : menus_)
    if (m.menu) Show(m);
}

void RecentFileList::AddFilesToMenu(wxMenu* menu) {
  for (const ShownIn& m : menus_)
    if (m.menu == menu) Show(m);
}

void RecentFileList::Show(const ShownIn& where) const {
  wxMenu* menu = where.menu.get();
  if (!menu) return;
  // The list takes the place of the items shown before (the resource's item at first).
  std::size_t at = 0;
  for (std::size_t i = menu->GetMenuItemCount(); i-- > 0;) {
    wxMenuItem* item = menu->FindItemByPosition(i);
    if (!IsRecentFileItem(item)) continue;
    at = i;
    menu->Destroy(item);
  }
  const std::size_t count = std::min(GetCount(), kMaxFiles);
  if (count == 0) {
    menu->Insert(at, wxID_FILE1, where.emptyLabel, CommandPrompt(kRecentFileCommand))->Enable(false);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    wxString path = GetHistoryFile(i);
    path.Replace("&", "&&");
    menu->Insert(at + i, wxID_FILE1 + static_cast<int>(i), wxString::Format("&%zu %s", i + 1, path),
                 CommandPrompt(kRecentFileCommand));
  }
}
