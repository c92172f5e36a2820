// Internal-error reports and debug assertions. GTK must never be touched off the UI thread,
// so these go through one reporter hook: stderr by default, queued to the UI thread by the
// application, captured by tests.
#pragma once

#include <functional>
#include <string>

namespace pelmor::win {

enum class ReportKind { InternalError, DebugAssertion };

// Receives the formatted text of each report. May be called on any thread.
using Reporter = std::function<void(ReportKind kind, const std::string& text)>;

// Installs a reporter and returns the one it replaces; an empty function restores stderr.
Reporter SetReporter(Reporter reporter);

// The text of an internal-error report for a source path and line.
std::string FormatInternalError(const char* sourcePath, int line);

}  // namespace pelmor::win

// "Internal error!!\n ('Name.ext' line:N)" for the base name and extension of sourcePath.
// Returns the message-box result (IDOK, 1); callers go on with their own error result.
int ReportInternalError(const char* sourcePath, int line);

// "Debug assertion!!\n ('%s' line:%d)" with the source text exactly as passed.
void ShowDebugAssertion(const char* sourceName, int line);

#define PELMOR_REPORT_INTERNAL_ERROR() ReportInternalError(__FILE__, __LINE__)
