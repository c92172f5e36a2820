#include "platform/ui/menu_watch.h"

#include <wx/app.h>
#include <wx/menu.h>

#include <utility>

namespace pelmor::ui {
namespace {
MenuWatch* g_watch = nullptr;
}  // namespace

MenuWatch::MenuWatch() {
  wxEvtHandler::AddFilter(this);
  g_watch = this;
}

MenuWatch::~MenuWatch() {
  if (g_watch == this) g_watch = nullptr;
  wxEvtHandler::RemoveFilter(this);
}

int MenuWatch::FilterEvent(wxEvent& event) {
  // A menu event may be handled by the menu and then by its window: the set keeps each menu once.
  const wxEventType type = event.GetEventType();
  if (type == wxEVT_MENU_OPEN) {
    open_.insert(static_cast<wxMenuEvent&>(event).GetMenu());
  } else if (type == wxEVT_MENU_CLOSE) {
    if (open_.erase(static_cast<wxMenuEvent&>(event).GetMenu()) && open_.empty() && !held_.empty()) {
      // Moving along the menu bar closes one menu and opens the next: look again once the toolkit
      // has done so.
      if (wxTheApp) wxTheApp->CallAfter([] {
        if (g_watch) g_watch->RunHeldWhenClosed();
      });
    }
  }
  return Event_Skip;
}

void MenuWatch::RunHeldWhenClosed() {
  if (!open_.empty()) return;
  std::vector<std::function<void()>> held = std::move(held_);
  held_.clear();
  for (auto& work : held) work();
}

bool IsMenuOpen() { return g_watch && !g_watch->open_.empty(); }

void WhenNoMenuOpen(std::function<void()> work) {
  if (!IsMenuOpen()) {
    work();
    return;
  }
  g_watch->held_.push_back(std::move(work));
}

}  // namespace pelmor::ui
