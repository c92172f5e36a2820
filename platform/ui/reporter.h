// Shows internal-error reports and debug assertions on the UI thread.
#pragma once

#include <functional>
#include <string>

namespace pelmor::ui {

// Installs the reporter that queues every report to the UI thread (wxTheApp must exist).
// `show` displays one text there (the application shows it in its message box).
void InstallUiReporter(std::function<void(const std::string& text)> show);

}  // namespace pelmor::ui
