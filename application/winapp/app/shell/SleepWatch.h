// Keeps a capture from being cut off by a system sleep: while a capture runs the system is kept
// from sleeping for idleness, and a delay lock on sleeping is held so that the system's
// announcement that it is about to sleep (as asked for by the user) stops the capture first,
// after which the locks are let go so the sleep proceeds. The system side (the login manager on
// the system bus) is reached through `SleepBus`; without a system bus nothing of this runs.
#pragma once

#include <functional>
#include <memory>

class SleepBus {
 public:
  virtual ~SleepBus() = default;
  // Takes the delay lock; false when the system refused it.
  virtual bool TakeDelayLock() = 0;
  virtual void ReleaseDelayLock() = 0;
  // Takes the lock that keeps the system from going idle (and sleeping for it); false when the
  // system refused it.
  virtual bool TakeIdleLock() = 0;
  virtual void ReleaseIdleLock() = 0;
};

class SleepWatch {
 public:
  // `capturing` tells whether a capture runs; `stopCapture` stops it (UI thread).
  SleepWatch(std::unique_ptr<SleepBus> bus, std::function<bool()> capturing, std::function<void()> stopCapture);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Takes the locks when a capture runs and lets them go when none runs; called whenever the
  // capture may have started or ended.
  void CaptureStateChanged();
  // The system's announcement: true before it sleeps, false once it woke up again.
  void PrepareForSleep(bool sleeping);
  bool HoldsLock() const { return held_; }
  bool KeepsAwake() const { return awake_; }

 private:
  void ReleaseLocks();

  std::unique_ptr<SleepBus> bus_;
  std::function<bool()> capturing_;
  std::function<void()> stopCapture_;
  bool held_ = false;
  bool awake_ = false;
  bool sleeping_ = false;
};

// The login manager's sleep announcements and delay locks over the system bus; null when there
// is no system bus. `onPrepare` is called on the UI thread with the announcement's flag.
std::unique_ptr<SleepBus> ConnectLoginManager(std::function<void(bool sleeping)> onPrepare);
