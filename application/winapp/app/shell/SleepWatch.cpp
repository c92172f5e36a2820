#include "application/winapp/app/shell/SleepWatch.h"

SleepWatch::SleepWatch(std::unique_ptr<SleepBus> bus, std::function<bool()> capturing,
                       std::function<void()> stopCapture)
    : bus_(std::move(bus)), capturing_(std::move(capturing)), stopCapture_(std::move(stopCapture)) {}

SleepWatch::~SleepWatch() {
  if (held_ && bus_) bus_->ReleaseDelayLock();
}

void SleepWatch::CaptureStateChanged() {
  if (!bus_) return;
  const bool running = capturing_ && capturing_();
  // No new lock while the system is on its way to sleep: it waits for the locks it knows.
  if (running && !held_ && !sleeping_) {
    held_ = bus_->TakeDelayLock();
  } else if (!running && held_) {
    bus_->ReleaseDelayLock();
    held_ = false;
  }
}

void SleepWatch::PrepareForSleep(bool sleeping) {
  sleeping_ = sleeping;
  if (sleeping) {
    if (capturing_ && capturing_() && stopCapture_) stopCapture_();
    // The capture has ended (or never ran): the system may sleep now.
    if (held_ && bus_) bus_->ReleaseDelayLock();
    held_ = false;
    return;
  }
  CaptureStateChanged();
}
