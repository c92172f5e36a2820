// Menus the user has open.
//
// A menu of the menu bar or a popup menu runs in the toolkit's own loop while the program goes on
// handling its events. Bringing another child frame of the main window to the front meanwhile
// replaces the menu bar (each child frame has its own), which closes the open menu under the
// user's hand. Work that would do so is held back while a menu is open and done once it closes.
#pragma once

#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/menu.h>

#include <functional>
#include <set>
#include <vector>

namespace pelmor::ui {

// Follows the menus that open and close anywhere in the program while it exists (one at a time;
// the main window owns it).
class MenuWatch : public wxEventFilter {
 public:
  MenuWatch();
  ~MenuWatch() override;
  MenuWatch(const MenuWatch&) = delete;
  MenuWatch& operator=(const MenuWatch&) = delete;

  int FilterEvent(wxEvent& event) override;

 private:
  friend bool IsMenuOpen();
  friend void WhenNoMenuOpen(std::function<void()> work);
  void RunHeldWhenClosed();

  std::set<const wxMenu*> open_;             // menus shown now (submenus count on their own)
  std::vector<std::function<void()>> held_;  // done in this order once no menu is open
};

// True while a menu is open (always false while no watch exists).
bool IsMenuOpen();

// Does `work` at once when no menu is open; else from the main loop once the last open menu has
// closed, after the work held back before it.
void WhenNoMenuOpen(std::function<void()> work);

}  // namespace pelmor::ui
