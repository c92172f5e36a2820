#include "application/winapp/mainwnd/ErrorReports.h"

#include <wx/app.h>

#include <utility>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "platform/ui/resources.h"

namespace {
constexpr UINT kReportFormat = 237;

void ShowErrorBox(const std::string& text) {
  wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  ShowMessageBox(main, MessageText(text), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                 wxOK | wxICON_ERROR);
}
}  // namespace

struct ErrorReportDisplay::State {
  Show show;
  bool showing = false;
};

ErrorReportDisplay::ErrorReportDisplay(Show show) : state_(std::make_shared<State>()) {
  state_->show = show ? std::move(show) : Show(&ShowErrorBox);
  std::weak_ptr<State> weak = state_;
  previous_ = SetErrorReportTrigger([this, weak] {
    // Any thread: the notice runs on the UI thread, and only while this display lives.
    if (!wxTheApp) return;
    wxTheApp->CallAfter([this, weak] {
      if (weak.lock()) OnNotice();
    });
  });
}

ErrorReportDisplay::~ErrorReportDisplay() {
  SetErrorReportTrigger(std::move(previous_));
  state_.reset();
}

bool ErrorReportDisplay::OnNotice() {
  // A notice that arrives while a box is open (its modal loop runs the notice) waits: the open
  // box's caller goes on with the queue when the box closes, so boxes never stack out of order.
  if (state_->showing) return false;
  std::shared_ptr<State> keep = state_;
  ErrorReport report;
  if (!PopErrorReport(&report)) return false;
  keep->showing = true;
  do {
    keep->show(FormatReport(report));
  } while (PopErrorReport(&report));
  keep->showing = false;
  return true;
}

std::string ErrorReportDisplay::FormatReport(const ErrorReport& report) {
  const std::string format = pelmor::ui::LoadResourceString(kReportFormat);
  const std::string system = FormatSystemMessage(static_cast<DWORD>(report.code));
  return pelmor::ui::FormatText(format.c_str(), report.text.c_str(), static_cast<unsigned>(report.code),
                                system.c_str());
}
