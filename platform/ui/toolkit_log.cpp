/*
 * Splits log records by level between a callback and the toolkit's usual target, which the routing
 * target owns and flushes along with itself.
 */
#include "platform/ui/toolkit_log.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/log.h>

#include <memory>

namespace pelmor::ui {
namespace {

class RoutingLog : public wxLog {
 public:
  RoutingLog(std::function<void(const std::string&)> trace, wxLog* next) : trace_(std::move(trace)), next_(next) {}

  void Flush() override {
    if (next_) next_->Flush();
    wxLog::Flush();
  }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
    // Higher numbers are less severe in wx, so this takes debug, trace and whatever ranks beyond
    // them.
    if (level >= wxLOG_Debug) {
      if (trace_) trace_(msg.utf8_string());
      return;
    }
    if (next_) next_->LogRecord(level, msg, info);
  }

 private:
  std::function<void(const std::string&)> trace_;
  std::unique_ptr<wxLog> next_;
};

}  // namespace

void InstallToolkitLog(std::function<void(const std::string& text)> trace) {
  wxAppTraits* traits = wxTheApp ? wxTheApp->GetTraits() : nullptr;
  wxLog* usual = traits ? traits->CreateLogTarget() : nullptr;
  // SetActiveTarget hands back the previous target, which the caller must delete.
  delete wxLog::SetActiveTarget(new RoutingLog(std::move(trace), usual));
}

}  // namespace pelmor::ui
