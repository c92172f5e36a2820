// The whole data path: simulated unit -> device worker -> capture queue -> temp files -> a
// consumer popping like the packet database. Every byte served must come out once, in order.
#include <gtest/gtest.h>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "tests/application/winapp/capture/CaptureTestSupport.h"
#include "tests/support/simlogdevice/SimLogDevice.h"
#include "tests/support/testutil.h"

namespace {

using capturetest::QueueCallback;
using simlogdevice::SimScript;

// Bytes of a long stream made from their offset (no table in memory).
void PatternAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t x = (offset + i) / 8 * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    out[i] = static_cast<std::uint8_t>(x >> (8 * ((offset + i) % 8)));
  }
}

struct RunResult {
  std::string servedSha, poppedSha;
  std::uint64_t popped = 0;
  bool consumerFailed = false;
  std::vector<int> events;
};

RunResult RunCapture(SimScript script, std::uint32_t maxPop, std::uint32_t seed) {
  testutil::ScratchFolder folder("capture-path");
  ITemporaryStreamManager* rawTemps = nullptr;
  EXPECT_TRUE(UsbDB::CreateTempStreamManager(0, 0, folder.Path().c_str(), 0, 0, &rawTemps));
  auto temps = ComPtr<ITemporaryStreamManager>::Attach(rawTemps);
  capturetest::EventLog events;
  CaptureQueue* rawQueue = nullptr;
  EXPECT_TRUE(CreateCaptureQueue(CaptureQueue::RunKind::Normal, temps.Get(), &events, nullptr, &rawQueue));
  auto queue = ComPtr<CaptureQueue>::Attach(rawQueue);
  auto consumer = capturetest::MakeConsumer();
  consumer->Start(queue.Get(), seed, maxPop);
  EXPECT_TRUE(queue->DocumentReady(consumer.Get()));

  RunResult result;
  result.servedSha = capturetest::Sha1Of(script.total, script.source);
  const std::uint64_t total = script.total;
  simlogdevice::SimLogDevice* rawSim = nullptr;
  EXPECT_TRUE(simlogdevice::CreateSimLogDevice(std::move(script), &rawSim));
  auto sim = ComPtr<simlogdevice::SimLogDevice>::Attach(rawSim);
  LogDeviceInfo info;
  info.kind = kCaptureDeviceKindPlugin;
  info.caps.readGranularity = 512;
  PluginLogDevice device(info, [sim](const char*, const char*, pelmor::sdk::ILogDevice** out) {
    sim->AddRef();
    *out = sim.Get();
    return true;
  });
  QueueCallback callback(queue.Get());
  std::int32_t flags = 0;
  EXPECT_TRUE(device.Open(&flags));
  EXPECT_TRUE(device.StartWorker(1, &callback, &flags));
  EXPECT_TRUE(callback.WaitFor([total](QueueCallback& c) { return c.accepted_ >= total; }, 600));
  EXPECT_TRUE(device.StopWorker());
  EXPECT_TRUE(device.Close());
  result.poppedSha = consumer->Finish();
  result.popped = consumer->Popped();
  result.consumerFailed = consumer->Failed();
  queue->DropConsumer();
  queue->SetEventSink(nullptr);
  result.events = events.Codes();
  return result;
}

TEST(CapturePath, Bytes1MiBWithRandomReadSizesAndShortReads) {
  // (producer bytes per ms, largest pop, seed): a slow producer makes uploads of varied sizes.
  const struct {
    std::uint64_t rate;
    std::uint32_t maxPop;
    std::uint32_t seed;
  } rows[] = {{0, 0, 1}, {0, 777, 2}, {4000, 65536, 3}, {20000, 1, 4}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "rate " << r.rate << " pop " << r.maxPop);
    SimScript script = simlogdevice::ScriptOfBytes(testutil::PatternBytes(r.maxPop == 1 ? 64 * 1024 : 0x100000, r.seed));
    script.shortReads = true;
    script.seed = r.seed;
    script.bytesPerMs = r.rate;
    script.clock = &SystemCaptureClock();
    const RunResult result = RunCapture(std::move(script), r.maxPop, r.seed);
    EXPECT_FALSE(result.consumerFailed);
    EXPECT_EQ(result.poppedSha, result.servedSha);
    EXPECT_TRUE(result.events.empty());
  }
}

TEST(CapturePath, Bytes300MiB) {
  SimScript script;
  script.total = 300ull * 0x100000;
  script.source = PatternAt;
  script.shortReads = true;
  script.seed = 7;
  const RunResult result = RunCapture(std::move(script), 16 * 0x100000, 7);
  EXPECT_FALSE(result.consumerFailed);
  EXPECT_EQ(result.popped, 300ull * 0x100000);
  EXPECT_EQ(result.poppedSha, result.servedSha);
}

}  // namespace
