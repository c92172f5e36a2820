// Opening a document or an address with the program the desktop chooses for it.
#pragma once

#include <string>

namespace pelmor::win {

// Hands `target` to the desktop's opener (xdg-open, found on PATH) as its one argument, never
// through a shell, with its input and output on /dev/null; the opener runs on by itself. True when
// the opener was started: whether it then finds a program for the target is not known here.
bool ShellOpen(const std::string& target);

}  // namespace pelmor::win
