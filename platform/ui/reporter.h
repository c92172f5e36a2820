// Shows internal-error reports and debug assertions in a message box on the UI thread.
#pragma once

#include <functional>
#include <string>

namespace pelmor::ui {

// Installs the reporter that queues every report to the UI thread (wxTheApp must exist).
// `show` displays one text there; by default a modal OK message box.
void InstallUiReporter(std::function<void(const std::string& text)> show = {});

}  // namespace pelmor::ui
