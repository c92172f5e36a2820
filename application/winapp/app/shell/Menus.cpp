#include "application/winapp/app/shell/Menus.h"

#include <vector>

#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

namespace {
const PelmorHostModule* g_host = nullptr;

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
        if (!stack.empty()) stack.back().first->Append(MenuCommandId(e.id), label(e));
        break;
      case MenuEntryKind::CheckItem:
        if (!stack.empty()) stack.back().first->AppendCheckItem(MenuCommandId(e.id), label(e));
        break;
    }
  }
  for (auto& [popup, text] : stack) delete popup;  // an unclosed popup in the resource
  return bar;
}

std::unique_ptr<wxMenu> LoadPopupMenu(UINT id, std::size_t index) {
  std::unique_ptr<wxMenuBar> bar(LoadMenuBar(id));
  if (!bar || index >= bar->GetMenuCount()) return nullptr;
  return std::unique_ptr<wxMenu>(bar->Remove(index));
}
