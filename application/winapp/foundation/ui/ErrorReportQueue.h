// The error-report queue of the main window: any thread appends a failure code with its text,
// and the main window, woken by the trigger, takes the reports off in order and shows them.
#pragma once

#include <functional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct ErrorReport {
  HRESULT code = S_OK;
  std::string text;
};

// Formats string-table text `formatId` printf-style with the further arguments, appends
// {code, text} to the queue and fires the trigger. Callable from any thread.
void PostErrorReport(HRESULT code, UINT formatId, ...);

// Takes the oldest report off the queue; false when the queue is empty.
bool PopErrorReport(ErrorReport* out);

// What PostErrorReport fires after queueing (the main window posts its trigger-error message
// to itself); an empty function fires nothing. Returns the previous trigger.
using ErrorReportTrigger = std::function<void()>;
ErrorReportTrigger SetErrorReportTrigger(ErrorReportTrigger trigger);

// Routes failed steps of the chained-stream defragmenter to the queue (called at start-up).
void InstallDefragFailureReports();
