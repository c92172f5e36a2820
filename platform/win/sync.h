// Critical sections, events and interlocked counts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define PELMOR_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELMOR_TSAN_BUILD 1
#endif
#endif
#if defined(PELMOR_TSAN_BUILD)
#include <sanitizer/tsan_interface.h>
#endif

namespace pelmor::win {

// A recursive lock: the same thread may enter it again (callers re-enter it).
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
#if defined(PELMOR_TSAN_BUILD)
  // std::recursive_mutex ends without pthread_mutex_destroy, and objects of pooled classes
  // reuse their memory without freeing it: without this, ThreadSanitizer would take the lock of
  // a later object at the same address for this one and report lock orders across the two.
  ~CriticalSection() { __tsan_mutex_destroy(&m_, 0); }
#endif
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Holds a critical section for a scope; every early return releases it.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionLock() { cs_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& cs_;
};

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// An event object: auto-reset (one waiter released per Set, then reset) or manual-reset.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false)
      : manual_(manualReset), signalled_(initialState) {}

  // Notifies while holding the lock: a waiter woken by this call may destroy the event as soon
  // as it returns from Wait, which it cannot do before the lock is released here.
  void Set() {
    std::lock_guard g(m_);
    signalled_ = true;
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void Reset() {
    std::lock_guard g(m_);
    signalled_ = false;
  }
  // Waits up to timeoutMs (kInfinite: no limit); true when signalled.
  bool Wait(std::uint32_t timeoutMs = kInfinite) {
    std::unique_lock g(m_);
    auto ready = [this] { return signalled_; };
    if (timeoutMs == kInfinite)
      cv_.wait(g, ready);
    else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
      return false;
    if (!manual_) signalled_ = false;
    return true;
  }
  bool IsSet() {
    std::lock_guard g(m_);
    return signalled_;
  }

 private:
  const bool manual_;
  bool signalled_;
  std::mutex m_;
  std::condition_variable cv_;
};

// Interlocked operations return the new value, as their Windows counterparts do.
template <class T>
T InterlockedIncrement(std::atomic<T>& v) {
  return v.fetch_add(1, std::memory_order_acq_rel) + 1;
}
template <class T>
T InterlockedDecrement(std::atomic<T>& v) {
  return v.fetch_sub(1, std::memory_order_acq_rel) - 1;
}
template <class T>
T InterlockedExchange(std::atomic<T>& v, T value) {
  return v.exchange(value, std::memory_order_acq_rel);
}
template <class T>
T InterlockedExchangeAdd(std::atomic<T>& v, T value) {
  return v.fetch_add(value, std::memory_order_acq_rel);
}
// Returns the value before the call; stores `exchange` only when it equalled `comparand`.
template <class T>
T InterlockedCompareExchange(std::atomic<T>& v, T exchange, T comparand) {
  v.compare_exchange_strong(comparand, exchange, std::memory_order_acq_rel);
  return comparand;
}

}  // namespace pelmor::win
