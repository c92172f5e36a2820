/*
 * Turns internal errors and debug assertions into text and passes it to the one installed
 * reporter, or to stderr when none is set. Both global entry points format first and then go
 * through Deliver, whatever thread they run on.
 */
#include "platform/win/report.h"

#include <cstdio>
#include <mutex>
#include <algorithm>
#include <string_view>

namespace pelmor::win {
namespace {
std::mutex g_lock;
Reporter g_reporter;  // guarded by g_lock

void Deliver(ReportKind kind, const std::string& text) {
  Reporter r;
  {
    // The reporter is copied under the lock but called after its release, so it may itself call
    // SetReporter or report again without deadlocking.
    std::lock_guard g(g_lock);
    r = g_reporter;
  }
  if (r) {
    r(kind, text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}
}  // namespace

Reporter SetReporter(Reporter reporter) {
  std::lock_guard g(g_lock);
  std::swap(g_reporter, reporter);
  return reporter;
}

std::string FormatInternalError(const char* sourcePath, int line) {
  std::string_view path = sourcePath ? sourcePath : "";
  const auto slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "src/view.tar.gz" gives base "view.tar" and ext "gz"; "Makefile" has no dot, so ext stays
  // empty and the text reads 'Makefile.'.
  std::string_view base = file, ext;
  const auto dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    base = file.substr(0, dot);
    ext = file.substr(dot + 1);
  }
  char buf[600];
  // The views are not null-terminated at their ends, hence the explicit lengths; two parts of at
  // most 255 bytes leave room for the rest in buf.
  std::snprintf(buf, sizeof buf, "Internal error!!\n ('%.*s.%.*s' line:%d)", int(std::min<size_t>(base.size(), 255)),
                base.data(), int(std::min<size_t>(ext.size(), 255)), ext.data(), line);
  return buf;
}
}  // namespace pelmor::win

int ReportInternalError(const char* sourcePath, int line) {
  pelmor::win::Deliver(pelmor::win::ReportKind::InternalError, pelmor::win::FormatInternalError(sourcePath, line));
  return 1;  // IDOK
}

void ShowDebugAssertion(const char* sourceName, int line) {
  char buf[600];
  std::snprintf(buf, sizeof buf, "Debug assertion!!\n ('%.500s' line:%d)", sourceName ? sourceName : "", line);
  pelmor::win::Deliver(pelmor::win::ReportKind::DebugAssertion, buf);
}
