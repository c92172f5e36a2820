#include "platform/ui/reporter.h"

#include <wx/app.h>

#include "platform/win/report.h"

namespace pelmor::ui {

void InstallUiReporter(std::function<void(const std::string& text)> show) {
  pelmor::win::SetReporter([show](pelmor::win::ReportKind, const std::string& text) {
    // Worker threads never touch a window: the box is shown from the UI thread's queue.
    if (wxTheApp) wxTheApp->CallAfter([show, text] { show(text); });
  });
}

}  // namespace pelmor::ui
