// Which modal windows are up: the modal dialogs and message boxes running, and whether an event
// loop other than the main one runs. Work that must not run under a question the user has not
// answered yet (opening a file handed over, the exit) looks here. UI thread only.
#pragma once

#include <vector>

class wxDialog;

namespace shell {

// Starts watching the modal dialogs and message boxes; once, when the toolkit runs.
void WatchModalDialogs();
// The modal dialogs and message boxes running, innermost last. A dialog may be in it twice (a
// file dialog announces itself, then its base class does).
const std::vector<wxDialog*>& RunningModalDialogs();
// True while the event loop running is not the application's main one: a modal loop of its own,
// a yield inside some work, or no loop at all (the start-up pumping events itself before the
// main loop runs).
bool InsideNestedLoop();
// A modal dialog or message box is up, or a nested loop runs.
bool ModalWindowUp();

}  // namespace shell
