#include "application/winapp/foundation/ProfilerMark.h"

#include <atomic>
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
  std::mutex readLock;  // guards sections against readers on other threads
};

Profiler& TheProfiler() {
  static Profiler p;
  return p;
}
}  // namespace

namespace pelmor::app {

void BindSectionProfiler() {
  Profiler& p = TheProfiler();
  p.bound.store(false);
  std::lock_guard g(p.readLock);
  p.owner = std::this_thread::get_id();
  for (auto& s : p.sections) s = {};
  p.running = 0;
  p.since = pelmor::win::QueryPerformanceCounter();
  p.bound.store(true);
}

void UnbindSectionProfiler() { TheProfiler().bound.store(false); }

ProfilerSection GetProfilerSection(int section) {
  if (section < 0 || section >= kProfilerSections) return {};
  Profiler& p = TheProfiler();
  std::lock_guard g(p.readLock);
  return p.sections[section];
}

}  // namespace pelmor::app

void ProfilerMark(int section) {
  Profiler& p = TheProfiler();
  if (!p.bound.load(std::memory_order_acquire) || p.owner != std::this_thread::get_id()) return;
  if (section < 0 || section >= pelmor::app::kProfilerSections) return;
  const std::int64_t now = pelmor::win::QueryPerformanceCounter();
  std::lock_guard g(p.readLock);
  auto& s = p.sections[p.running];
  ++s.hits;
  s.ticks += now - p.since;
  p.running = section;
  p.since = now;
}
