// The help texts of popup menus in the main window's message pane.
//
// A frame shows the help text of a highlighted menu item by looking the item up in its own menu
// bar. A popup menu (a window's context menu, a toolbar button's drop-down, a dialog's menu) is in
// no menu bar: its items were looked up in vain and the pane went blank, or it was never told when
// the menu was shown from a dialog. Every popup's items are looked up in the popup itself here,
// wherever it is shown, and the text they covered comes back when the popup closes.
#pragma once

#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/menu.h>

namespace pelmor::ui {

// The menu that `menu` belongs to at the top: itself, or the menu its submenu chain hangs from.
const wxMenu* TopMenuOf(const wxMenu* menu);

// True for a menu shown on its own (as a popup), not from a menu bar.
bool IsPopupMenu(const wxMenu* menu);

// The help text of item `id` of a popup menu (found in its whole tree); empty for no item, a
// separator or a submenu.
wxString PopupItemHelp(const wxMenu* menu, int id);

// Shows the help texts of every popup menu of the program in `frame`'s message pane (through its
// DoGiveHelp) while it exists; the frame owns it. Menus of a menu bar are the frames' own.
class PopupMenuHelp : public wxEventFilter {
 public:
  explicit PopupMenuHelp(wxFrame* frame);
  ~PopupMenuHelp() override;
  PopupMenuHelp(const PopupMenuHelp&) = delete;
  PopupMenuHelp& operator=(const PopupMenuHelp&) = delete;

  int FilterEvent(wxEvent& event) override;

 private:
  wxFrame* frame_;
  bool shown_ = false;  // a help text covers the pane's text
};

}  // namespace pelmor::ui
