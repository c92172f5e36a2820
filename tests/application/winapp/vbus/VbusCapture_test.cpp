#include "application/winapp/vbus/VbusCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/vbus/VbusStore.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/testutil.h"

namespace {

// The run side of a connect: registers the consumer and rings it once, as a run does.
struct FakeReady final : IDocumentReady {
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool DocumentReady(UsbDB::INotifyQueueUpdate* consumer) override {
    ++calls;
    if (running) consumer->QueueUpdated();
    return running;
  }
  bool running = true;
  int calls = 0;
};

std::vector<std::uint8_t> Samples(std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {0x05, 0xC9, std::uint8_t(i), 0, 0xFF, 0x01});
  return out;
}

struct VbusCaptureTest : ::testing::Test {
  testutil::ScratchFolder dir{"vbuscapture"};
  VbusStore store;
  ComPtr<capturegen::TestPacketStreamQueue> queue;
  FakeReady ready;
  bool ownThread = true;
  std::vector<std::pair<std::function<void()>, unsigned>> scheduled;
  int stops = 0;
  std::vector<unsigned> messages;
  std::vector<int> hints;
  double period = 0.0001;
  std::uint64_t limit = 60;
  std::uint64_t now = 0x01DB000000000000;
  std::unique_ptr<VbusCapture> capture;

  void SetUp() override {
    ASSERT_EQ(store.CreateWork(dir.Path()), 0u);
    capturegen::TestPacketStreamQueue* raw = nullptr;
    ASSERT_TRUE(capturegen::CreateTestPacketStreamQueue(&raw));
    queue = ComPtr<capturegen::TestPacketStreamQueue>::Attach(raw);
    VbusCaptureHooks h;
    h.onOwnThread = [this] { return ownThread; };
    h.schedule = [this](std::function<void()> call, unsigned delay) { scheduled.emplace_back(std::move(call), delay); };
    h.stopCapture = [this] { ++stops; };
    h.message = [this](unsigned id, std::uint32_t, bool) { messages.push_back(id); };
    h.updateViews = [this](int hint) { hints.push_back(hint); };
    h.setModified = [](bool) {};
    h.captureSettings = [this](double* p, std::uint64_t* l) {
      *p = period;
      *l = limit;
    };
    h.now = [this] { return now; };
    capture = std::make_unique<VbusCapture>(&store, std::move(h));
  }
  void RunScheduled() {
    auto calls = std::move(scheduled);
    scheduled.clear();
    for (auto& c : calls) c.first();
  }
};

}  // namespace

TEST_F(VbusCaptureTest, ConnectsOnceAndNeverClears) {
  IDocControllerFromLC* controller = nullptr;
  ASSERT_TRUE(capture->GetController(&controller));
  EXPECT_FALSE(controller->Connect(1, true, queue.Get(), nullptr, &ready));  // a VBUS log is never emptied
  EXPECT_FALSE(capture->Capturing());
  EXPECT_TRUE(controller->Connect(1, false, queue.Get(), nullptr, &ready));
  EXPECT_TRUE(capture->Capturing());
  EXPECT_EQ(ready.calls, 1);
  EXPECT_FALSE(controller->Connect(1, false, queue.Get(), nullptr, &ready));
  void* none = &none;
  EXPECT_EQ(controller->QueryInterface(IDocControllerFromLC::iid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  controller->Release();
}

TEST_F(VbusCaptureTest, RunThatAlreadyEndedLeavesTheLogUnconnected) {
  ready.running = false;
  EXPECT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  EXPECT_FALSE(capture->Capturing());
}

TEST_F(VbusCaptureTest, QueuedSamplesLandInTheStoreAndDisconnectDrainsThrice) {
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  ASSERT_TRUE(capture->SetCaptureEntry());
  EXPECT_EQ(store.Interval().exponent, -4);
  EXPECT_EQ(store.StartTime(), 0x01DB000000000000u);
  queue->PushBytes(Samples(10));
  EXPECT_TRUE(capture->OnQueueUpdated());
  EXPECT_EQ(store.SampleCount(), 10u);
  const int pops = queue->PopCount();
  queue->PushBytes(Samples(2));  // the last data arrive with the stop
  EXPECT_TRUE(capture->Disconnect(false));
  EXPECT_EQ(queue->PopCount() - pops, 3);
  EXPECT_EQ(store.SampleCount(), 12u);
  EXPECT_FALSE(capture->Capturing());
  queue->PushBytes(Samples(2));
  EXPECT_TRUE(capture->OnQueueUpdated());  // the queue was let go: nothing more is taken
  EXPECT_EQ(store.SampleCount(), 12u);
}

TEST_F(VbusCaptureTest, CallsFromOtherThreadsAreScheduled) {
  ownThread = false;
  EXPECT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  EXPECT_FALSE(capture->Capturing());
  queue->PushBytes(Samples(3));
  EXPECT_TRUE(capture->OnQueueUpdated());
  EXPECT_EQ(store.SampleCount(), 0u);
  ownThread = true;
  RunScheduled();
  EXPECT_TRUE(capture->Capturing());
  EXPECT_EQ(store.SampleCount(), 3u);
  // A call that comes after the log has gone finds nothing to do.
  IDocControllerFromLC* controller = nullptr;
  capture->GetController(&controller);
  ownThread = false;
  controller->Disconnect(false);
  capture.reset();
  RunScheduled();
  EXPECT_FALSE(controller->Connect(1, false, queue.Get(), nullptr, &ready));
  controller->Release();
}

TEST_F(VbusCaptureTest, ByteLimitStopsTheCaptureAndSchedulesItsMessage) {
  period = 1.0;
  limit = 2;  // (2 x 1 + 1) x 6 = 18 bytes
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  capture->SetCaptureEntry();
  queue->PushBytes(Samples(5));
  capture->OnQueueUpdated();
  EXPECT_EQ(store.SampleBytes(), 18u);
  EXPECT_EQ(stops, 1);
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].second, 100u);
  RunScheduled();
  EXPECT_EQ(messages, std::vector<unsigned>{kIdsVbusLimitReached});
  queue->PushBytes(Samples(5));
  capture->OnQueueUpdated();
  EXPECT_EQ(store.SampleBytes(), 18u);  // later bytes are dropped
  EXPECT_EQ(stops, 1);
}

TEST_F(VbusCaptureTest, WorkFileCapEndsTheCaptureWithItsMessage) {
  store.SetWorkFileCap(0x400000);
  period = 0;  // no period: only the size cap bounds the capture
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  capture->SetCaptureEntry();
  queue->PushBytes(Samples(0x400000 / 6));
  EXPECT_FALSE(capture->OnQueueUpdated());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(messages, std::vector<unsigned>{kIdsVbusFileTooLarge});
  EXPECT_EQ(store.SampleBytes(), 0x400000u - 0x8000u);
}

TEST(VbusAdditionTest, AddsOnlyAtTheLogsOwnPeriodAndAsksForUnsavedSamples) {
  SamplingInterval ms100;
  ms100.SetSeconds(0.1);
  const struct {
    std::uint64_t samples;
    bool modified;
    double period;
    VbusCaptureAddition expected;
  } cases[] = {
      {0, false, 0.001, VbusCaptureAddition::kAdd},    // empty: takes any period
      {0, true, 0.001, VbusCaptureAddition::kAdd},
      {601, false, 0.1, VbusCaptureAddition::kAdd},    // saved samples at the same period
      {601, true, 0.1, VbusCaptureAddition::kAsk},     // unsaved samples at the same period
      {601, true, 0.001, VbusCaptureAddition::kNewLog},  // one log holds one period
      {601, false, 0.001, VbusCaptureAddition::kNewLog},
      {1, true, 1.0, VbusCaptureAddition::kNewLog},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VbusAdditionFor(c.samples, c.modified, ms100, c.period), c.expected)
        << c.samples << " " << c.modified << " " << c.period;
}

// A second capture into a log that holds samples: the old samples keep their bytes, the log its
// period and start time, the new samples follow them, and the time limit counts only the new
// samples, also when the log is already as long as the limit. A trailing partial sample of the
// first capture does not shift the added ones.
TEST_F(VbusCaptureTest, SecondCaptureAddsAfterTheKeptSamples) {
  period = 0.1;
  limit = 1;  // (1 x 10 + 1) samples per capture
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  ASSERT_TRUE(capture->SetCaptureEntry());
  std::vector<std::uint8_t> first = Samples(11);
  queue->PushBytes(first);
  capture->OnQueueUpdated();
  ASSERT_TRUE(store.LimitReached());
  capture->Disconnect(false);
  EXPECT_EQ(store.SampleCount(), 11u);
  EXPECT_EQ(stops, 1);

  now += 600000000;  // a minute later
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  ASSERT_TRUE(capture->SetCaptureEntry());
  EXPECT_FALSE(store.LimitReached());
  EXPECT_EQ(store.StartTime(), 0x01DB000000000000u);
  EXPECT_EQ(store.Interval().mantissa, 1);
  EXPECT_EQ(store.Interval().exponent, -1);
  std::vector<std::uint8_t> second;
  for (int i = 0; i < 20; ++i) second.insert(second.end(), {0x05, 0xC9, 0x00, 0x03, 0x00, 0x02});
  queue->PushBytes(second);
  capture->OnQueueUpdated();
  capture->Disconnect(false);
  EXPECT_EQ(store.SampleCount(), 22u);
  EXPECT_EQ(stops, 2);
  std::vector<VbusRawReading> raw(22);
  ASSERT_EQ(store.ReadRaw(0, 22, raw.data()), 22u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(raw[i].voltage, i) << i;
  for (std::size_t i = 11; i < 22; ++i) EXPECT_EQ(raw[i].voltage, 0x300u) << i;

  // A partial sample at the end of a capture (no limit this time) is dropped before the next.
  limit = 0;
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  ASSERT_TRUE(capture->SetCaptureEntry());
  const std::vector<std::uint8_t> partial{0x05, 0xC9, 0x01};
  queue->PushBytes(partial);
  capture->OnQueueUpdated();
  capture->Disconnect(false);
  ASSERT_TRUE(capture->Connect(1, false, queue.Get(), &ready));
  ASSERT_TRUE(capture->SetCaptureEntry());
  queue->PushBytes(Samples(2));
  capture->OnQueueUpdated();
  capture->Disconnect(false);
  EXPECT_EQ(store.SampleBytes(), 24u * 6);
  double volts = 0, amperes = 0;
  EXPECT_TRUE(store.GetSample(22, &volts, &amperes));
  EXPECT_TRUE(store.GetSample(23, &volts, &amperes));
}
