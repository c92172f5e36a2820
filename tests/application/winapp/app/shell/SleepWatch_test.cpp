#include "application/winapp/app/shell/SleepWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A system side that records what was asked of it.
struct BusLog {
  std::vector<std::string> calls;  // the delay lock
  std::vector<std::string> idle;   // the lock on going idle
  bool grant = true;
  bool grantIdle = true;
};

class FakeBus : public SleepBus {
 public:
  explicit FakeBus(std::shared_ptr<BusLog> log) : log_(std::move(log)) {}
  bool TakeDelayLock() override {
    log_->calls.push_back("take");
    return log_->grant;
  }
  void ReleaseDelayLock() override { log_->calls.push_back("release"); }
  bool TakeIdleLock() override {
    log_->idle.push_back("take");
    return log_->grantIdle;
  }
  void ReleaseIdleLock() override { log_->idle.push_back("release"); }

 private:
  std::shared_ptr<BusLog> log_;
};

// A watch over a capture that the test starts and stops by hand.
struct Rig {
  std::shared_ptr<BusLog> log = std::make_shared<BusLog>();
  bool capturing = false;
  int stops = 0;
  std::unique_ptr<SleepWatch> watch;

  explicit Rig(bool withBus = true) {
    watch = std::make_unique<SleepWatch>(withBus ? std::make_unique<FakeBus>(log) : nullptr,
                                         [this] { return capturing; },
                                         [this] {
                                           ++stops;
                                           capturing = false;
                                         });
  }
  void Start() {
    capturing = true;
    watch->CaptureStateChanged();
  }
  void Stop() {
    capturing = false;
    watch->CaptureStateChanged();
  }
};

using Calls = std::vector<std::string>;

TEST(SleepWatch, LockIsHeldExactlyWhileCapturing) {
  Rig rig;
  rig.watch->CaptureStateChanged();  // idle: nothing to hold
  EXPECT_EQ(rig.log->calls, Calls{});
  rig.Start();
  EXPECT_TRUE(rig.watch->HoldsLock());
  rig.watch->CaptureStateChanged();  // every idle pass asks again: still one lock
  rig.Stop();
  EXPECT_FALSE(rig.watch->HoldsLock());
  rig.watch->CaptureStateChanged();
  EXPECT_EQ(rig.log->calls, (Calls{"take", "release"}));
}

// A running capture keeps the system from sleeping for idleness; the user's own sleep still
// goes ahead once the capture is stopped, and waking up with a capture running takes it again.
TEST(SleepWatch, CaptureKeepsTheSystemFromIdleSleep) {
  Rig rig;
  rig.watch->CaptureStateChanged();
  EXPECT_FALSE(rig.watch->KeepsAwake());
  rig.Start();
  EXPECT_TRUE(rig.watch->KeepsAwake());
  rig.watch->CaptureStateChanged();
  rig.Stop();
  EXPECT_FALSE(rig.watch->KeepsAwake());
  EXPECT_EQ(rig.log->idle, (Calls{"take", "release"}));

  rig.Start();
  rig.watch->PrepareForSleep(true);
  EXPECT_FALSE(rig.watch->KeepsAwake());
  rig.capturing = true;  // started again after waking
  rig.watch->PrepareForSleep(false);
  EXPECT_TRUE(rig.watch->KeepsAwake());
  rig.watch.reset();
  EXPECT_EQ(rig.log->idle, (Calls{"take", "release", "take", "release", "take", "release"}));

  // Refused: asked again on the next pass, never released.
  Rig refused;
  refused.log->grantIdle = false;
  refused.Start();
  refused.watch->CaptureStateChanged();
  refused.Stop();
  EXPECT_EQ(refused.log->idle, (Calls{"take", "take"}));
  EXPECT_EQ(refused.log->calls, (Calls{"take", "release"}));  // the delay lock goes its own way
}

TEST(SleepWatch, SleepAnnouncementStopsTheCaptureThenLetsTheSystemSleep) {
  Rig rig;
  rig.Start();
  rig.watch->PrepareForSleep(true);
  EXPECT_EQ(rig.stops, 1);
  EXPECT_FALSE(rig.capturing);
  EXPECT_FALSE(rig.watch->HoldsLock());
  EXPECT_EQ(rig.log->calls, (Calls{"take", "release"}));
  // Waking up with no capture running takes nothing.
  rig.watch->PrepareForSleep(false);
  EXPECT_EQ(rig.log->calls, (Calls{"take", "release"}));
}

TEST(SleepWatch, SleepAnnouncementWhileIdleStopsNothing) {
  Rig rig;
  rig.watch->PrepareForSleep(true);
  rig.watch->PrepareForSleep(false);
  EXPECT_EQ(rig.stops, 0);
  EXPECT_EQ(rig.log->calls, Calls{});
}

TEST(SleepWatch, NoNewLockOnTheWayToSleepButOneAfterWaking) {
  Rig rig;
  rig.watch->PrepareForSleep(true);
  rig.Start();  // a capture started between the announcement and the sleep
  EXPECT_FALSE(rig.watch->HoldsLock());
  rig.watch->PrepareForSleep(false);
  EXPECT_TRUE(rig.watch->HoldsLock());
  EXPECT_EQ(rig.log->calls, Calls{"take"});
}

TEST(SleepWatch, RefusedLockIsNeverReleasedAndIsAskedForAgain) {
  Rig rig;
  rig.log->grant = false;
  rig.Start();
  EXPECT_FALSE(rig.watch->HoldsLock());
  rig.Stop();
  EXPECT_EQ(rig.log->calls, Calls{"take"});
  rig.log->grant = true;
  rig.Start();
  EXPECT_TRUE(rig.watch->HoldsLock());
}

TEST(SleepWatch, HeldLockIsReleasedWhenTheWatchEnds) {
  Rig rig;
  rig.Start();
  rig.watch.reset();
  EXPECT_EQ(rig.log->calls, (Calls{"take", "release"}));
}

TEST(SleepWatch, WithoutASystemBusNothingIsHeld) {
  Rig rig(false);
  rig.Start();
  EXPECT_FALSE(rig.watch->HoldsLock());
  rig.Stop();
  EXPECT_EQ(rig.stops, 0);
}

}  // namespace
