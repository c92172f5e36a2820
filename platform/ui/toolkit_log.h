// Where the toolkit's own log messages go: its debug and trace messages to the program's trace
// (they are meant for developers, not for stderr or the user), everything else to the toolkit's
// usual target (message boxes for errors and warnings).
#pragma once

#include <functional>
#include <string>

namespace pelmor::ui {

// Makes the routing the active log target of the toolkit (wxTheApp must exist). `trace`
// receives each debug or trace message; empty drops them.
void InstallToolkitLog(std::function<void(const std::string& text)> trace);

}  // namespace pelmor::ui
