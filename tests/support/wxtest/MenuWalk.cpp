/*
 * Drives a popup menu from a 20 ms timer while `show` blocks in the menu's own event loop. An
 * event filter notes the opened menu, the number of highlights and the last highlighted id. Each
 * tick compares that number with the highlights already taken, stores a step and sends the next
 * Down, so one key at most is awaited. A single Escape ends the walk when the first id comes round
 * or the time is up.
 */
#include "tests/support/wxtest/MenuWalk.h"

#include <wx/display.h>
#include <wx/eventfilter.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>

#include "tests/support/wxtest/WxTestApp.h"

namespace pelmor::test {
namespace {

// Sees the menu events before anyone handles them (a filter added last is asked first).
class MenuEvents : public wxEventFilter {
 public:
  MenuEvents() { wxEvtHandler::AddFilter(this); }
  ~MenuEvents() override { wxEvtHandler::RemoveFilter(this); }
  MenuEvents(const MenuEvents&) = delete;
  MenuEvents& operator=(const MenuEvents&) = delete;

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_MENU_OPEN && type != wxEVT_MENU_HIGHLIGHT && type != wxEVT_MENU_CLOSE) return Event_Skip;
    auto& e = static_cast<wxMenuEvent&>(event);
    wxMenu* menu = e.GetMenu() ? e.GetMenu() : dynamic_cast<wxMenu*>(e.GetEventObject());
    if (type == wxEVT_MENU_OPEN) {
      // The first menu to open is kept, so a submenu's open and close leave `open` and `closed`
      // alone.
      if (!open) open = menu;
    } else if (type == wxEVT_MENU_CLOSE) {
      if (menu && menu == open) closed = true;
    } else {
      const int id = e.GetMenuId();
      // Highlight events that name no real item must not count, or the walk would store a step for
      // them.
      if (id != wxID_NONE && id != wxID_SEPARATOR && id != wxID_ANY) {
        ++highlights;
        highlighted = id;
      }
    }
    return Event_Skip;
  }

  wxMenu* open = nullptr;
  bool closed = false;
  int highlights = 0;
  int highlighted = 0;
};

}  // namespace

MenuWalk WalkPopupMenu(const std::function<void()>& show, wxStatusBar* bar, int timeoutMs) {
  MenuWalk walk;
  PointerGoesBack pointer;
  wxUIActionSimulator sim;
  // Off every window the menu could open over: the bottom right corner of the display.
  const wxRect screen = wxDisplay(0u).GetGeometry();
  sim.MouseMove(screen.GetRight() - 2, screen.GetBottom() - 2);
  walk.before = bar->GetStatusText(0).utf8_string();
  MenuEvents events;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int seen = 0;        // highlights taken into the walk
  bool down = false;   // a Down was sent and its highlight is awaited
  bool escaped = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // After the Escape, later ticks must send no more keys while the menu closes.
    if (!events.open || escaped) return;
    const bool late = std::chrono::steady_clock::now() > end;
    // On the first tick `down` is false, so this lets the first Down through.
    if (!late && down && events.highlights == seen) return;  // the highlight of the last Down is to come
    if (!late && events.highlights != seen) {
      seen = events.highlights;
      down = false;
      // With items 10 and 11, the highlights 10, 11, 10 give two steps, and the third ends the
      // walk.
      if (!walk.steps.empty() && walk.steps.front().id == events.highlighted) {
        walk.finished = true;
      } else {
        MenuWalk::Step step;
        step.id = events.highlighted;
        if (const wxMenuItem* item = events.open->FindItem(step.id)) {
          step.label = item->GetItemLabelText().utf8_string();
          step.help = item->GetHelp().utf8_string();
        }
        // Read on a later tick, not in the filter, which runs before the handlers that set the
        // pane.
        step.shown = bar->GetStatusText(0).utf8_string();
        walk.steps.push_back(step);
      }
    }
    if (walk.finished || late) {
      escaped = true;
      sim.Char(WXK_ESCAPE);
      return;
    }
    down = true;
    sim.Char(WXK_DOWN);
  });
  timer.Start(20);
  show();
  timer.Stop();
  walk.afterClose = bar->GetStatusText(0).utf8_string();
  // Coming round is not enough: the menu's close event must have been seen too.
  if (!events.closed) walk.finished = false;
  return walk;
}

}  // namespace pelmor::test
