// A capture clock the test moves: NowMs answers the test's time, Sleep moves it on at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "application/winapp/capture/CaptureClock.h"

namespace simlogdevice {

class FakeCaptureClock final : public ICaptureClock {
 public:
  explicit FakeCaptureClock(std::uint32_t start = 1000) : now_(start) {}

  std::uint32_t NowMs() override { return now_.load(); }
  bool Sleep(std::uint32_t ms, pelmor::win::Event* wake) override {
    if (wake && wake->Wait(0)) return true;
    if (gate_) gate_(ms);
    now_.fetch_add(ms);
    sleeps_.fetch_add(1);
    {
      std::lock_guard lock(lengthsLock_);
      ++lengths_[ms];
    }
    std::this_thread::yield();  // a worker idling on this clock leaves the processor to others
    return false;
  }
  void Advance(std::uint32_t ms) { now_.fetch_add(ms); }
  // Called with the length of every sleep before the time moves on (it may hold the sleeper
  // back until the test is ready); set before the clock is used.
  void SetSleepGate(std::function<void(std::uint32_t)> gate) { gate_ = std::move(gate); }
  int Sleeps() const { return sleeps_.load(); }
  // The sleeps of this length so far.
  int SleepsOf(std::uint32_t ms) {
    std::lock_guard lock(lengthsLock_);
    return lengths_[ms];
  }

 private:
  std::atomic<std::uint32_t> now_;
  std::atomic<int> sleeps_{0};
  std::mutex lengthsLock_;
  std::map<std::uint32_t, int> lengths_;
  std::function<void(std::uint32_t)> gate_;
};

}  // namespace simlogdevice
