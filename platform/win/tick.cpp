/*
 * Serves a wrapping millisecond count and a nanosecond counter, both from the steady clock, so
 * wall-time changes do not move them. An installed source replaces the millisecond count only; an
 * atomic flag spares callers the lock while there is none.
 */
#include "platform/win/tick.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace pelmor::win {
namespace {
std::mutex g_sourceLock;
std::function<std::uint32_t()> g_source;  // guarded by g_sourceLock
std::atomic<bool> g_hasSource{false};

std::uint32_t ClockTicks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
}  // namespace

std::uint32_t GetTickCount() {
  if (!g_hasSource.load(std::memory_order_acquire)) return ClockTicks();
  std::lock_guard g(g_sourceLock);
  // The source may have been cleared since the flag was read, so it is tested again. It runs under
  // the lock and must not call GetTickCount or SetTickSource.
  return g_source ? g_source() : ClockTicks();
}

void SetTickSource(std::function<std::uint32_t()> source) {
  std::lock_guard g(g_sourceLock);
  g_source = std::move(source);
  g_hasSource.store(static_cast<bool>(g_source), std::memory_order_release);
}

std::int64_t QueryPerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

}  // namespace pelmor::win
