// The signals that ask a program to end (SIGTERM from a logout or a service manager, SIGINT from
// a terminal, SIGHUP when the terminal goes) take the path of File > Exit: the user is asked
// about unsaved logs and the temp files are removed on the way out. File > Exit waits for the
// modal dialogs and message boxes that are up, and ends them as their Cancel would; a signal
// during the start-up also waits for the main loop. While the exit runs, a second such signal
// ends the program at once, with the system's default action; an exit cancelled at the question
// leaves the handling in place for the next signal.
#pragma once

// Installs the handlers; the first signal queues File > Exit on the application's main window.
// UI thread, once the main window exists. False when the handlers cannot be installed.
bool InstallExitSignals();
// Gives the signals their default action back and stops watching them (program end).
void RemoveExitSignals();
