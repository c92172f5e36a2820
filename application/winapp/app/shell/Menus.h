// Menus built from the host's menu resources.
#pragma once

#include <wx/filehistory.h>
#include <wx/menu.h>
#include <wx/weakref.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "host/res/HostModule.h"

// The host module handed to the core at entry (null before).
const PelmorHostModule* GetHostInstance();
void SetHostInstance(const PelmorHostModule* host);

// The wx id of a command: the framework's own commands become wx's stock ids (handled by the
// document manager and the frames), every other command is folded below 32767.
int MenuCommandId(UINT command);

// The prompt of a command (the first line of its string), shown in the message pane while its
// menu item or toolbar button is highlighted; empty when the command has none.
wxString CommandPrompt(UINT command);

// A menu bar built from menu resource `id` in the user-interface language, each item with its
// command's prompt as its help text; null when the host has no such menu. A menu with the
// recent-file item is handed to the document manager's recent files, which fill it in place of
// that item.
wxMenuBar* LoadMenuBar(UINT id);

// The commands of menu resource `id` (its items, in order); empty when the host has no such menu.
std::vector<UINT> MenuCommands(UINT id);

// Popup `index` of menu resource `id` on its own (for a context or drop-down menu); null when
// the menu or the popup is missing.
std::unique_ptr<wxMenu> LoadPopupMenu(UINT id, std::size_t index);

// The recent files as the File menus show them: the files stand in place of the menu's "Recent
// File" item (above Exit), numbered from 1; with none the item itself stands there, disabled.
// Every menu bar, the main frame's and each log frame's, shows the same list; a menu that is gone
// with its frame is forgotten.
class RecentFileList : public wxFileHistory {
 public:
  static constexpr std::size_t kMaxFiles = 8;
  RecentFileList() : wxFileHistory(kMaxFiles) {}

  void AddFileToHistory(const wxString& file) override;
  void RemoveFileFromHistory(std::size_t i) override;
  void UseMenu(wxMenu* menu) override;
  void RemoveMenu(wxMenu* menu) override;
  void AddFilesToMenu() override;
  void AddFilesToMenu(wxMenu* menu) override;

 private:
  struct ShownIn {
    wxWeakRef<wxMenu> menu;
    wxString emptyLabel;  // the resource's own text of the item
  };
  void Show(const ShownIn& where) const;
  std::vector<ShownIn> menus_;
};
