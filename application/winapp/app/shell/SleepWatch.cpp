#include "application/winapp/app/shell/SleepWatch.h"

SleepWatch::SleepWatch(std::unique_ptr<SleepBus> bus, std::function<bool()> capturing,
                       std::function<void()> stopCapture)
    : bus_(std::move(bus)), capturing_(std::move(capturing)), stopCapture_(std::move(stopCapture)) {}

SleepWatch::~SleepWatch() { ReleaseLocks(); }

void SleepWatch::CaptureStateChanged() {
  if (!bus_) return;
  const bool running = capturing_ && capturing_();
  if (!running) {
    ReleaseLocks();
    return;
  }
  // No new lock while the system is on its way to sleep: it waits for the locks it knows.
  if (sleeping_) return;
  if (!awake_) awake_ = bus_->TakeIdleLock();
  if (!held_) held_ = bus_->TakeDelayLock();
}

void SleepWatch::PrepareForSleep(bool sleeping) {
  sleeping_ = sleeping;
  if (sleeping) {
    if (capturing_ && capturing_() && stopCapture_) stopCapture_();
    // The capture has ended (or never ran): the system may sleep now.
    ReleaseLocks();
    return;
  }
  CaptureStateChanged();
}

void SleepWatch::ReleaseLocks() {
  if (!bus_) return;
  if (held_) bus_->ReleaseDelayLock();
  if (awake_) bus_->ReleaseIdleLock();
  held_ = false;
  awake_ = false;
}
