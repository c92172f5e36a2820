/*
 * Charges elapsed performance-counter ticks to one running section at a time, for a single bound
 * thread. ProfilerBegin binds the caller and clears the figures, ProfilerMark closes the running
 * section and opens the next, and ProfilerEnd closes the last one, unbinds and appends the report.
 * They share one Profiler, whose lock lets other threads read the figures during a run.
 */
#include "application/winapp/foundation/ProfilerMark.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/win/tick.h"

namespace {
struct Profiler {
  std::atomic<bool> bound{false};
  std::thread::id owner;  // written only while unbound
  int running = 0;
  std::int64_t since = 0;
  pelmor::app::ProfilerSection sections[pelmor::app::kProfilerSections];
  std::mutex readLock;  // guards sections and the report file against other threads
  std::string reportFile;
};

Profiler& TheProfiler() {
  static Profiler p;
  return p;
}

bool OnBoundThread(const Profiler& p) {
  return p.bound.load(std::memory_order_acquire) && p.owner == std::this_thread::get_id();
}

// Closes the running section and starts `section` (under the lock).
void Switch(Profiler& p, int section) {
  // One clock reading ends the old section and starts the new, so no ticks are lost between them.
  // If section 2 runs since 100, a switch to 5 at 130 gives section 2 one hit and 30 ticks.
  const std::int64_t now = pelmor::win::QueryPerformanceCounter();
  auto& s = p.sections[p.running];
  ++s.hits;
  s.ticks += now - p.since;
  p.running = section;
  p.since = now;
}
}  // namespace

namespace pelmor::app {

void SetProfilerReportFile(const std::string& file) {
  Profiler& p = TheProfiler();
  std::lock_guard g(p.readLock);
  p.reportFile = file;
}

ProfilerSection GetProfilerSection(int section) {
  if (section < 0 || section >= kProfilerSections) return {};
  Profiler& p = TheProfiler();
  std::lock_guard g(p.readLock);
  return p.sections[section];
}

}  // namespace pelmor::app

void ProfilerBegin(int section) {
  if (section < 0 || section >= pelmor::app::kProfilerSections) return;
  Profiler& p = TheProfiler();
  p.bound.store(false);
  std::lock_guard g(p.readLock);
  p.owner = std::this_thread::get_id();
  for (auto& s : p.sections) s = {};
  p.running = section;
  p.since = pelmor::win::QueryPerformanceCounter();
  // Pairs with the acquire load in OnBoundThread: a thread that sees this true also sees the owner
  // written above.
  p.bound.store(true, std::memory_order_release);
}

void ProfilerMark(int section) {
  Profiler& p = TheProfiler();
  if (!OnBoundThread(p)) return;
  if (section < 0 || section >= pelmor::app::kProfilerSections) return;
  std::lock_guard g(p.readLock);
  Switch(p, section);
}

void ProfilerEnd() {
  Profiler& p = TheProfiler();
  if (!OnBoundThread(p)) return;
  std::lock_guard g(p.readLock);
  // Switching to the section already running books its final hit and ticks before the report reads
  // them.
  Switch(p, p.running);
  p.bound.store(false);
  if (p.reportFile.empty()) return;
  std::FILE* file = std::fopen(p.reportFile.c_str(), "ab");
  if (!file) return;
  for (int i = 0; i < pelmor::app::kProfilerSections; ++i)
    std::fprintf(file, "ID%02u : hit count %8lu / time %14llu\n", static_cast<unsigned>(i),
                 static_cast<unsigned long>(p.sections[i].hits), static_cast<unsigned long long>(p.sections[i].ticks));
  std::fclose(file);
}
