// Numbered timers and a millisecond tick source for controls. Controls take them through an
// interface so that a test can fire the timers itself and set the clock.
#pragma once

#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class ControlTimers {
 public:
  virtual ~ControlTimers() = default;
  // Starts (or restarts) timer `id` with period `ms`; it fires until stopped.
  virtual void Start(int id, int ms) = 0;
  virtual void Stop(int id) = 0;
  virtual bool IsRunning(int id) const = 0;
};

using TickSource = std::function<std::uint32_t()>;

// The tick count of the machine in milliseconds (wraps after 49.7 days).
std::uint32_t SystemTickCount();

// Timers of the wx main loop; `fire(id)` runs on the UI thread at each expiry.
class WxControlTimers : public ControlTimers {
 public:
  explicit WxControlTimers(std::function<void(int)> fire);
  ~WxControlTimers() override;
  void Start(int id, int ms) override;
  void Stop(int id) override;
  bool IsRunning(int id) const override;

 private:
  class Timer;
  std::function<void(int)> fire_;
  std::map<int, std::unique_ptr<Timer>> timers_;
};

// Timers that only record what was asked; the owner (a test) fires them by calling the
// control's timer handler.
class ManualControlTimers : public ControlTimers {
 public:
  void Start(int id, int ms) override { running_[id] = ms; }
  void Stop(int id) override { running_.erase(id); }
  bool IsRunning(int id) const override { return running_.count(id) != 0; }
  // The period of a running timer, 0 when it is not running.
  int Period(int id) const {
    auto it = running_.find(id);
    return it == running_.end() ? 0 : it->second;
  }

 private:
  std::map<int, int> running_;
};
