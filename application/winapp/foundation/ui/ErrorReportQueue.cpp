#include "application/winapp/foundation/ui/ErrorReportQueue.h"

#include <cstdarg>
#include <deque>
#include <mutex>
#include <utility>

#include "application/winapp/foundation/streams/Defragmenter.h"
#include "platform/ui/resources.h"

namespace {
std::mutex g_lock;
std::deque<ErrorReport> g_queue;
ErrorReportTrigger g_trigger;
}  // namespace

void PostErrorReport(HRESULT code, UINT formatId, ...) {
  const std::string format = pelmor::ui::LoadResourceString(formatId);
  va_list args;
  va_start(args, formatId);
  std::string text = pelmor::ui::FormatTextV(format.c_str(), args);
  va_end(args);
  ErrorReportTrigger trigger;
  {
    std::lock_guard g(g_lock);
    g_queue.push_back(ErrorReport{code, std::move(text)});
    trigger = g_trigger;
  }
  if (trigger) trigger();
}

bool PopErrorReport(ErrorReport* out) {
  std::lock_guard g(g_lock);
  if (g_queue.empty()) return false;
  if (out) *out = std::move(g_queue.front());
  g_queue.pop_front();
  return true;
}

ErrorReportTrigger SetErrorReportTrigger(ErrorReportTrigger trigger) {
  std::lock_guard g(g_lock);
  return std::exchange(g_trigger, std::move(trigger));
}

namespace {
void ReportDefragFailure(HRESULT result, UINT stringId, DWORD measure) {
  PostErrorReport(result, stringId, static_cast<unsigned>(measure));
}
}  // namespace

void InstallDefragFailureReports() { SetDefragFailureReporter(&ReportDefragFailure); }
