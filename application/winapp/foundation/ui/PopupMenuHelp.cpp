#include "application/winapp/foundation/ui/PopupMenuHelp.h"

namespace pelmor::ui {

const wxMenu* TopMenuOf(const wxMenu* menu) {
  while (menu && menu->GetParent()) menu = menu->GetParent();
  return menu;
}

bool IsPopupMenu(const wxMenu* menu) {
  const wxMenu* top = TopMenuOf(menu);
  return top && !top->IsAttached();
}

wxString PopupItemHelp(const wxMenu* menu, int id) {
  const wxMenu* top = TopMenuOf(menu);
  const wxMenuItem* item = top ? top->FindItem(id) : nullptr;
  if (!item || item->IsSeparator() || item->IsSubMenu()) return wxString();
  return item->GetHelp();
}

PopupMenuHelp::PopupMenuHelp(wxFrame* frame) : frame_(frame) { wxEvtHandler::AddFilter(this); }

PopupMenuHelp::~PopupMenuHelp() { wxEvtHandler::RemoveFilter(this); }

int PopupMenuHelp::FilterEvent(wxEvent& event) {
  const wxEventType type = event.GetEventType();
  if (type != wxEVT_MENU_HIGHLIGHT && type != wxEVT_MENU_CLOSE) return Event_Skip;
  auto& e = static_cast<wxMenuEvent&>(event);
  const wxMenu* menu = e.GetMenu() ? e.GetMenu() : dynamic_cast<wxMenu*>(e.GetEventObject());
  if (!IsPopupMenu(menu)) return Event_Skip;
  if (type == wxEVT_MENU_HIGHLIGHT) {
    // The toolkit reports an item left (no id) before the next one: the pane is blank between.
    frame_->DoGiveHelp(PopupItemHelp(menu, e.GetMenuId()), true);
    shown_ = true;
    // Handled: the windows it would go to next would look the item up in their menu bars.
    return Event_Processed;
  }
  // The popup itself closed (a submenu closing leaves it open): the covered text comes back. The
  // windows still hear of the close.
  if (shown_ && !menu->GetParent()) {
    shown_ = false;
    frame_->DoGiveHelp(wxString(), false);
  }
  return Event_Skip;
}

}  // namespace pelmor::ui
