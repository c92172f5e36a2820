// Shows the reports of the error-report queue to the user: the queue's trigger (fired on the
// producer's thread) schedules a notice on the UI thread, and each notice shows the oldest report
// in an error box. Reports are shown one at a time, each once, in the order they were queued.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "application/winapp/foundation/ui/ErrorReportQueue.h"

class ErrorReportDisplay {
 public:
  // Shows one formatted report; the default opens a modal error box over the main window.
  using Show = std::function<void(const std::string& text)>;

  // Installs itself as the queue's trigger (the previous trigger is put back on destruction).
  explicit ErrorReportDisplay(Show show = {});
  ~ErrorReportDisplay();
  ErrorReportDisplay(const ErrorReportDisplay&) = delete;
  ErrorReportDisplay& operator=(const ErrorReportDisplay&) = delete;

  // One notice: shows the oldest report, and while a box is open no other; reports queued
  // meanwhile follow when it closes. False when the queue was empty.
  bool OnNotice();

  // String 237 filled with the report's text, its code and the system's text for the code.
  static std::string FormatReport(const ErrorReport& report);

 private:
  struct State;
  std::shared_ptr<State> state_;
  ErrorReportTrigger previous_;
};
