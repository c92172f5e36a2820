// Walks a popup menu the way a user does with the keyboard: Down highlights its items one after
// the other (the toolkit skips separators and disabled items) until the highlight comes round to
// the first again, then Escape closes it. At each highlighted item, and once the menu has closed,
// the message pane of a status bar is read. The toolkit's own highlight and close events are used:
// the keys go to the display (XTest), so a display is needed.
#pragma once

#include <wx/menu.h>
#include <wx/statusbr.h>

#include <functional>
#include <string>
#include <vector>

namespace pelmor::test {

struct MenuWalk {
  struct Step {
    int id = 0;          // the highlighted item
    std::string label;   // its text
    std::string help;    // its help text
    std::string shown;   // what the message pane showed while it was highlighted
  };
  std::vector<Step> steps;  // in the order the items were highlighted, each once
  std::string before;       // the message pane before the menu opened
  std::string afterClose;   // the message pane once the menu had closed
  bool finished = false;    // false: the walk did not come round within its time
};

// Calls `show`, which pops a menu up and returns once it has closed (the program's own way of
// showing it), walks the menu that opens and closes it, reading the message pane (field 0) of
// `bar`. Every step waits for the toolkit's event (no fixed waits), up to `timeoutMs` in all. The
// pointer is moved out of the way first and put back afterwards.
MenuWalk WalkPopupMenu(const std::function<void()>& show, wxStatusBar* bar, int timeoutMs = 60000);

}  // namespace pelmor::test
