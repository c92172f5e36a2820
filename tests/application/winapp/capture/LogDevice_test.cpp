#include "application/winapp/capture/LogDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/application/winapp/capture/CaptureTestSupport.h"
#include "tests/support/simlogdevice/FakeCaptureClock.h"
#include "tests/support/simlogdevice/SimLogDevice.h"
#include "tests/support/testutil.h"

namespace {

using capturetest::QueueCallback;
using capturetest::Watchdog;
using simlogdevice::FakeCaptureClock;
using simlogdevice::SimLogDevice;
using simlogdevice::SimScript;

constexpr std::uint32_t kMiB = 0x100000;

LogDeviceInfo SimInfo(std::uint16_t granularity = 1) {
  LogDeviceInfo info;
  info.kind = kCaptureDeviceKindPlugin;
  info.deviceTypeName = "SIM";
  info.devicePath = "/sim/0";
  info.caps.readGranularity = granularity;
  return info;
}

ComPtr<SimLogDevice> MakeSim(SimScript script) {
  SimLogDevice* raw = nullptr;
  EXPECT_TRUE(simlogdevice::CreateSimLogDevice(std::move(script), &raw));
  return ComPtr<SimLogDevice>::Attach(raw);
}

LogDeviceFinder FinderOf(const ComPtr<SimLogDevice>& sim) {
  return [sim](const char*, const char*, pelmor::sdk::ILogDevice** out) {
    sim->AddRef();
    *out = sim.Get();
    return true;
  };
}

// The device with its capture start reachable, for driving ReadNextPage without a worker.
class DirectDevice : public PluginLogDevice {
 public:
  using PluginLogDevice::PluginLogDevice;
  using PluginLogDevice::StartCapture;
};

TEST(LogDevice, UploadSizingTable) {
  // (bytes waiting, ms since the last read) -> bytes requested
  const struct {
    std::uint32_t buffered, ms, expect;
  } rows[] = {{0, 1000, 0}, {100, 0, 0}, {100, 199, 0}, {100, 200, 100}, {4095, 500, 4095},
              {4096, 0, 4096}, {5000, 0, 4096}, {9 * kMiB + 17, 0, 9 * kMiB}};
  for (const auto& r : rows)
    EXPECT_EQ(PluginLogDevice::UploadSize(r.buffered, r.ms), r.expect) << r.buffered << " after " << r.ms;
  // (request, granularity) -> first bulk read
  const struct {
    std::uint32_t count, granularity, expect;
  } reads[] = {{100, 1, 100}, {100, 8, 104}, {100, 0, 100}, {100, 6, 102}, {104, 8, 104},
               {9 * kMiB, 512, 4 * kMiB}, {4 * kMiB - 1, 4096, 4 * kMiB}};
  for (const auto& r : reads)
    EXPECT_EQ(PluginLogDevice::FirstReadLength(r.count, 4 * kMiB, r.granularity), r.expect)
        << r.count << " granularity " << r.granularity;
}

struct DirectFixture {
  DirectFixture(std::uint64_t total, std::uint16_t granularity = 1) {
    sim = MakeSim(simlogdevice::ScriptOfBytes(testutil::PatternBytes(total, 5)));
    device = std::make_unique<DirectDevice>(SimInfo(granularity), FinderOf(sim), &clock);
    std::int32_t flags = 0;
    EXPECT_TRUE(device->Open(&flags));
    EXPECT_TRUE(device->StartCapture(1));
  }
  FakeCaptureClock clock;
  ComPtr<SimLogDevice> sim;
  std::unique_ptr<DirectDevice> device;
};

TEST(LogDevice, ShortUploadsWaitFor200MsAndReadRoundedToTheGranularity) {
  DirectFixture f(100, 8);
  EXPECT_EQ(f.device->ReadNextPage(), nullptr);
  f.clock.Advance(199);
  EXPECT_EQ(f.device->ReadNextPage(), nullptr);
  EXPECT_TRUE(f.sim->Log().uploads.empty());
  f.clock.Advance(1);
  auto* page = f.device->ReadNextPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetLength(), 100u);
  EXPECT_EQ(f.sim->Log().uploads, std::vector<std::uint32_t>{100});
  EXPECT_EQ(f.sim->Log().readSizes, std::vector<std::uint32_t>{104});
  EXPECT_EQ(std::vector<std::uint8_t>(page->GetData(), page->GetData() + 100), testutil::PatternBytes(100, 5));
}

TEST(LogDevice, FullUnitsAreRequestedAtOnceAndTheRestLater) {
  DirectFixture f(5000);
  auto* page = f.device->ReadNextPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetLength(), 4096u);
  EXPECT_EQ(f.device->GetBufferedBytes(), 5000u - 4096u);
  page->Reset();
  f.device->QueuePage(page);
  EXPECT_EQ(f.device->ReadNextPage(), nullptr) << "904 bytes wait for 200 ms after the last read";
  f.clock.Advance(200);
  page = f.device->ReadNextPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetLength(), 904u);
  EXPECT_EQ(f.sim->Log().uploads, (std::vector<std::uint32_t>{4096, 904}));
}

TEST(LogDevice, NineMebibytesAreReadAsFourFourOneIntoConsecutivePages) {
  DirectFixture f(9 * kMiB);
  std::vector<const void*> pages;
  const std::uint32_t expect[] = {4 * kMiB, 4 * kMiB, kMiB};
  for (int i = 0; i < 3; ++i) {
    auto* page = f.device->ReadNextPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetLength(), expect[i]);
    pages.push_back(page->GetData());
    // The next piece is already in flight when a page is handed out.
    EXPECT_EQ(f.sim->Log().readSizes.size(), static_cast<std::size_t>(i < 2 ? i + 2 : 3));
  }
  const auto log = f.sim->Log();
  EXPECT_EQ(log.uploads, std::vector<std::uint32_t>{9 * kMiB});
  EXPECT_EQ(log.readSizes, (std::vector<std::uint32_t>{4 * kMiB, 4 * kMiB, kMiB}));
  EXPECT_EQ(log.readBuffers, std::vector<const void*>(pages.begin(), pages.end()));
  EXPECT_NE(pages[0], pages[1]);
  EXPECT_NE(pages[1], pages[2]);
}

TEST(LogDevice, OpenFailureAnswersMinusOneAndLeavesTheDeviceClosed) {
  SimScript script = simlogdevice::ScriptOfBytes({});
  script.openFails = true;
  auto sim = MakeSim(script);
  PluginLogDevice device(SimInfo(), FinderOf(sim));
  std::int32_t flags = 0;
  EXPECT_FALSE(device.Open(&flags));
  EXPECT_EQ(flags, -1);
  EXPECT_FALSE(device.IsOpen());
  PluginLogDevice lost(SimInfo(), [](const char*, const char*, pelmor::sdk::ILogDevice**) { return false; });
  EXPECT_FALSE(lost.Open(&flags));
  EXPECT_EQ(flags, -1);
  EXPECT_EQ(CreateLogDevice(LogDeviceInfo{}), nullptr);
}

// A worker run on the test clock: the script's stream goes through a recording callback.
struct WorkerFixture {
  explicit WorkerFixture(SimScript script) {
    sim = MakeSim(std::move(script));
    device = std::make_unique<PluginLogDevice>(SimInfo(), FinderOf(sim), &clock);
    std::int32_t flags = 0;
    EXPECT_TRUE(device->Open(&flags));
  }
  FakeCaptureClock clock;
  ComPtr<SimLogDevice> sim;
  std::unique_ptr<PluginLogDevice> device;
  QueueCallback callback{nullptr};
};

TEST(LogDevice, WorkerReportsEachEndOfTheUnitOnce) {
  enum Fault { ReadFails, BufferedFails, SelfStop, SelfStopError };
  for (Fault fault : {ReadFails, BufferedFails, SelfStop, SelfStopError}) {
    SCOPED_TRACE(fault);
    SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(100000, 1));
    if (fault == ReadFails) script.readFailsAt = 50000;
    if (fault == BufferedFails) script.bufferedFailsAfter = 2;
    script.selfStop = fault == SelfStop || fault == SelfStopError;
    script.selfStopError = fault == SelfStopError;
    WorkerFixture f(script);
    ASSERT_TRUE(f.device->StartWorker(1, &f.callback, nullptr));
    if (fault == ReadFails || fault == BufferedFails) {
      ASSERT_TRUE(f.callback.WaitFor([](QueueCallback& c) { return c.deviceEnded_ > 0; }));
    } else {
      ASSERT_TRUE(f.callback.WaitFor([](QueueCallback& c) { return c.stoppedClean_ + c.stoppedWithError_ > 0; }));
    }
    // Many idle passes later the report still stands alone.
    const std::uint64_t idles = f.callback.Idles();
    ASSERT_TRUE(f.callback.WaitFor([idles](QueueCallback& c) { return c.idles_ >= idles + 20; }));
    EXPECT_TRUE(f.device->StopWorker());
    EXPECT_EQ(f.callback.DeviceEnded(), fault == ReadFails || fault == BufferedFails ? 1 : 0);
    EXPECT_EQ(f.callback.StoppedClean(), fault == SelfStop ? 1 : 0);
    EXPECT_EQ(f.callback.StoppedWithError(), fault == SelfStopError ? 1 : 0);
    EXPECT_EQ(f.callback.Ends(), 1);
    if (fault == ReadFails) {
      EXPECT_EQ(f.callback.Accepted(), 50000u) << "the bytes before the failure are kept";
    }
    if (fault == SelfStop || fault == SelfStopError) {
      EXPECT_EQ(f.callback.Accepted(), 100000u);
    }
  }
}

// A stop the unit does not take is never reported as done. It is asked once more after the
// drain; when the unit still records, StopWorker answers false and the run stays one until a
// stop succeeds. What the unit delivered is kept throughout.
TEST(LogDevice, StopTheUnitDidNotTakeIsNotReportedAsDone) {
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(100000, 3));
    script.stopFailures = failures;
    WorkerFixture f(script);
    ASSERT_TRUE(f.device->StartWorker(1, &f.callback, nullptr));
    ASSERT_TRUE(f.callback.WaitFor([](QueueCallback& c) { return c.accepted_ >= 100000; }));
    EXPECT_EQ(f.device->StopWorker(), failures == 1);
    EXPECT_EQ(f.callback.Accepted(), 100000u);
    if (failures == 2) {
      EXPECT_TRUE(f.device->IsCapturing());
      EXPECT_TRUE(f.device->StopWorker());
    }
    EXPECT_FALSE(f.device->IsCapturing());
    std::vector<std::int32_t> modes(static_cast<std::size_t>(failures) + 2, 0);  // a start, then each stop
    modes[0] = 1;
    EXPECT_EQ(f.sim->Log().captureModes, modes);
  }
}

TEST(LogDevice, RefusedDataAreReadButNotPassedOn) {
  class Refusing final : public LogDeviceCallback {
   public:
    std::uint32_t OnData(const void*, std::uint32_t length) override {
      ++calls;
      return calls == 1 ? length / 2 : length;
    }
    void OnIdle() override {}
    void OnTrigger() override {}
    void OnEnd() override {}
    void OnStopWait() override {}
    void OnDeviceEnded() override {}
    void OnDeviceStopped(bool) override {
      std::lock_guard lock(m);
      stopped = true;
      cv.notify_all();
    }
    std::atomic<int> calls{0};
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
  } callback;
  SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(3 * 4096 * 1024 + 5, 2));
  script.selfStop = true;
  script.shortReads = true;
  WorkerFixture f(script);
  ASSERT_TRUE(f.device->StartWorker(1, &callback, nullptr));
  {
    std::unique_lock lock(callback.m);
    ASSERT_TRUE(callback.cv.wait_for(lock, std::chrono::seconds(60), [&] { return callback.stopped; }));
  }
  EXPECT_TRUE(f.device->StopWorker());
  EXPECT_EQ(callback.calls, 1);
  EXPECT_EQ(f.sim->Log().served, 3u * 4096 * 1024 + 5);
}

// What the unit delivers after the stop is handed on (OnIdle flushes the queue's open chunk)
// as soon as a drain pass finds nothing more, not only by OnEnd. A unit that took the stop and
// holds nothing more ends the drain there; one still recording is drained for the full second.
TEST(LogDevice, TheDrainHandsOnWhatCameAndEndsOnceTheUnitHoldsNoMore) {
  class HandOnRecorder final : public LogDeviceCallback {
   public:
    std::uint32_t OnData(const void*, std::uint32_t length) override {
      accepted += length;
      notHandedOn += length;
      return length;
    }
    void OnIdle() override { notHandedOn = 0; }
    void OnTrigger() override {}
    void OnEnd() override { notHandedOnAtEnd = notHandedOn; }
    void OnStopWait() override {}
    void OnDeviceEnded() override {}
    void OnDeviceStopped(bool) override {}
    std::uint64_t accepted = 0, notHandedOn = 0, notHandedOnAtEnd = ~0ull;
  };
  // Stopped at once, the worker mostly meets the stop before its first read: the bytes come
  // in the drain.
  for (int stopFailures : {0, 1}) {
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(testing::Message() << "stop failures " << stopFailures << ", run " << run);
      SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(100000, 5));
      script.stopFailures = stopFailures;
      WorkerFixture f(script);
      // The drain's time passes only once the stop reached the unit: on this clock a worker
      // would otherwise sleep through the whole drain while the stopping thread waits its turn.
      f.clock.SetSleepGate([&f](std::uint32_t ms) {
        if (ms != CLogDevice::kDrainIdleSleepMs) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (f.sim->Log().captureModes.size() < 2 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      HandOnRecorder callback;
      ASSERT_TRUE(f.device->StartWorker(1, &callback, nullptr));
      f.device->StopWorker();
      // Only the drain's idle passes sleep for this long.
      const std::uint32_t drained = f.clock.SleepsOf(CLogDevice::kDrainIdleSleepMs) * CLogDevice::kDrainIdleSleepMs;
      EXPECT_EQ(callback.accepted, 100000u);
      EXPECT_EQ(callback.notHandedOnAtEnd, 0u);
      if (stopFailures == 0) {
        EXPECT_LT(drained, CLogDevice::kDrainMs);
      } else {
        EXPECT_GE(drained, CLogDevice::kDrainMs);
        EXPECT_TRUE(f.device->StopWorker());
      }
    }
  }
}

TEST(LogDevice, FailedStartEndsTheWorkerWithoutCallbacks) {
  SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(1000, 1));
  script.startFails = true;
  WorkerFixture f(script);
  EXPECT_FALSE(f.device->StartWorker(1, &f.callback, nullptr));
  EXPECT_FALSE(f.device->IsWorkerRunning());
  EXPECT_EQ(f.callback.Ends(), 0);
  EXPECT_EQ(f.callback.Accepted(), 0u);
  EXPECT_GE(f.sim->Log().aborts, 1);
  // The device is still open and can start again once the unit does.
  EXPECT_TRUE(f.device->IsOpen());
  EXPECT_TRUE(f.device->Close());
  EXPECT_EQ(f.sim->Log().closes, 1);
  EXPECT_FALSE(f.device->StartWorker(1, &f.callback, nullptr)) << "closed";
  EXPECT_FALSE(f.device->StopWorker()) << "closed";
}

TEST(LogDevice, StopReturnsWhenTheUnitNeverCompletesARead) {
  // Real clock: the drain deadline passes in real time while the read hangs. What the hanging
  // read received before it hung comes with the abort and is captured data too.
  for (std::uint32_t held : {0u, 1000u}) {
    SCOPED_TRACE(held);
    SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(64 * 1024, 4));
    script.hangAt = 32 * 1024;
    script.hangHolds = held;
    auto sim = MakeSim(script);
    PluginLogDevice device(SimInfo(), FinderOf(sim));
    std::int32_t flags = 0;
    ASSERT_TRUE(device.Open(&flags));
    QueueCallback callback(nullptr);
    ASSERT_TRUE(device.StartWorker(1, &callback, nullptr));
    ASSERT_TRUE(callback.WaitFor([](QueueCallback& c) { return c.accepted_ >= 32 * 1024; }));
    {
      Watchdog watchdog(10, "StopWorker with a hanging read");
      EXPECT_TRUE(device.StopWorker());
      EXPECT_TRUE(device.Close());
    }
    EXPECT_EQ(callback.Accepted(), 32u * 1024 + held);
    EXPECT_EQ(sim->Log().served, 32u * 1024 + held);
    EXPECT_EQ(callback.Ends(), 1);
    EXPECT_GE(sim->Log().aborts, 1);
    EXPECT_EQ(sim->Log().closes, 1);
  }
}

}  // namespace
