#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "platform/usb/emulated_bus.h"
#include "platform/usb/socket_bus.h"

using namespace pelmor::usb;
using namespace std::chrono_literals;

namespace {

// Bulk IN 0x81 hangs (and says so); bulk IN 0x82 waits until let go and then hands out the
// next bytes of a running count, as a unit hands out captured bytes; control request 1 IN
// answers one byte; a standard CLEAR_FEATURE(ENDPOINT_HALT) is counted.
class HangingDevice : public EmulatedDevice {
 public:
  UsbId Id() const override { return {0x1234, 0x0001}; }
  TransferResult Control(const SetupPacket& s, std::span<std::uint8_t> data, TransferContext&) override {
    std::unique_lock lock(m);
    if (s.requestType == 0x02 && s.request == 1 && s.index == 0x81) {
      ++clearHalts;
      return {Status::Ok, 0};
    }
    if (s.request == 2) {  // answers once let go, however long that takes
      cv.wait(lock, [&] { return letGo; });
      return {Status::Ok, 0};
    }
    if (s.request == 1 && s.in() && !data.empty()) {
      data[0] = 0x5A;
      return {Status::Ok, 1};
    }
    return {Status::Stall, 0};
  }
  TransferResult Bulk(std::uint8_t ep, std::span<std::uint8_t> data, TransferContext& ctx) override {
    if (ep == 0x82) {
      std::unique_lock lock(m);
      ++holding;
      cv.notify_all();
      cv.wait(lock, [&] { return letGo; });
      --holding;
      for (auto& b : data) b = static_cast<std::uint8_t>(handedOut++);
      return {Status::Ok, data.size()};
    }
    if (ep != 0x81) return {Status::Stall, 0};
    {
      std::lock_guard lock(m);
      ++hanging;
    }
    cv.notify_all();
    const Status st = ctx.Hang();
    std::lock_guard lock(m);
    --hanging;
    return {st, 0};
  }
  bool WaitHolding() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return holding > 0; });
  }
  void LetGo() {
    {
      std::lock_guard lock(m);
      letGo = true;
    }
    cv.notify_all();
  }
  bool WaitHanging(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return hanging >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int hanging = 0;
  int clearHalts = 0;
  int holding = 0;
  std::size_t handedOut = 0;  // bytes of bulk IN 0x82 that left the device
  bool letGo = false;
};

class HandleTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      folder_ = std::filesystem::path(PELMOR_TEST_TMP) / ("handlecancel-" + std::to_string(::getpid()));
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
      ::chmod(folder_.c_str(), 0700);
      host_ = std::make_unique<SocketBusHost>(bus_, folder_);
      std::string error;
      client_ = CreateSocketBusBackend(folder_, &error);
      ASSERT_TRUE(client_) << error;
    }
    session_ = bus_.Attach(device_, "2-3");
  }
  void TearDown() override {
    client_.reset();
    host_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  Backend& backend() { return client_ ? *client_ : static_cast<Backend&>(bus_); }
  std::unique_ptr<DeviceHandle> OpenDevice() {
    for (int i = 0; i < 500; ++i) {  // the socket folder shows the device once it is published
      auto list = backend().ListDevices();
      if (!list.empty()) return backend().Open(list[0], nullptr);
      std::this_thread::yield();
    }
    return nullptr;
  }

  EmulatedBus bus_;
  std::shared_ptr<HangingDevice> device_ = std::make_shared<HangingDevice>();
  std::uint64_t session_ = 0;
  std::filesystem::path folder_;
  std::unique_ptr<SocketBusHost> host_;
  std::unique_ptr<Backend> client_;
};

TEST_P(HandleTest, CancelEndsOnlyThisHandlesTransferAndLeavesHandleUsable) {
  auto a = OpenDevice();
  auto b = OpenDevice();
  ASSERT_TRUE(a && b);
  std::uint8_t buf[16];
  auto readA = std::async(std::launch::async, [&] { return a->Bulk(0x81, buf, 60000); });
  std::uint8_t bufB[16];
  auto readB = std::async(std::launch::async, [&] { return b->Bulk(0x81, bufB, 60000); });
  ASSERT_TRUE(device_->WaitHanging(2));
  a->CancelTransfers();
  EXPECT_EQ(readA.get().status, Status::Cancelled);
  // The other handle's read still runs; the cancelled handle carries on.
  EXPECT_EQ(readB.wait_for(0s), std::future_status::timeout);
  std::uint8_t one[1] = {0};
  auto r = a->Control(0xC0, 1, 0, 0, one, 1000);
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(one[0], 0x5A);
  EXPECT_EQ(a->ClearHalt(0x81, 1000).status, Status::Ok);
  {
    std::lock_guard lock(device_->m);
    EXPECT_EQ(device_->clearHalts, 1);
  }
  // Unplugging ends the read in flight with NoDevice.
  bus_.Detach(session_);
  EXPECT_EQ(readB.get().status, Status::NoDevice);
}

TEST_P(HandleTest, DeviceSideTimeoutLeavesHandleUsable) {
  auto a = OpenDevice();
  ASSERT_TRUE(a);
  std::uint8_t buf[16];
  EXPECT_EQ(a->Bulk(0x81, buf, 20).status, Status::Timeout);
  std::uint8_t one[1] = {0};
  EXPECT_EQ(a->Control(0xC0, 1, 0, 0, one, 1000).status, Status::Ok);
}

// A transfer the far side answers after the client gave up on it (a host starved of processor
// time, or a program paused in a debugger) fails alone; the handle carries on over a new
// connection instead of failing every later transfer, which stopped a live capture for good.
TEST_P(HandleTest, LateAnswerLeavesHandleUsable) {
  if (!GetParam()) GTEST_SKIP() << "only the socket bus has a round trip to wait for";
  auto a = OpenDevice();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Control(0x40, 2, 0, 0, {}, 0).status, Status::Timeout);
  {
    std::lock_guard lock(device_->m);
    device_->letGo = true;
  }
  device_->cv.notify_all();
  std::uint8_t one[1] = {0};
  auto r = a->Control(0xC0, 1, 0, 0, one, 1000);
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(one[0], 0x5A);
}

// The bytes of a read the client gave up on (its answer came too late, or the read was
// cancelled) while the device had already handed them out are not lost: the next reads of the
// endpoint bring them, in order, before any later bytes; other transfers go on meanwhile.
TEST_P(HandleTest, BytesOfAGivenUpReadComeWithTheNextReads) {
  if (!GetParam()) GTEST_SKIP() << "only the socket bus has a round trip to give up on";
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "answered late");
    auto a = OpenDevice();
    ASSERT_TRUE(a);
    {
      std::lock_guard lock(device_->m);
      device_->letGo = false;
      device_->handedOut = 0;
    }
    std::vector<std::uint8_t> first(4096);
    auto read = std::async(std::launch::async, [&] { return a->Bulk(0x82, first, cancel ? 60000 : 0); });
    ASSERT_TRUE(device_->WaitHolding());
    if (cancel) a->CancelTransfers();
    EXPECT_EQ(read.get().status, cancel ? Status::Cancelled : Status::Timeout);
    std::uint8_t one[1] = {0};
    EXPECT_EQ(a->Control(0xC0, 1, 0, 0, one, 1000).status, Status::Ok);
    device_->LetGo();
    std::vector<std::uint8_t> got;
    // The 4096 bytes given up on in reads of 1000 (the last one short), then a new read's 1000.
    const std::size_t want[] = {1000, 1000, 1000, 1000, 96, 1000};
    for (std::size_t i = 0; i < std::size(want); ++i) {
      std::vector<std::uint8_t> buf(1000);
      const auto r = a->Bulk(0x82, buf, 5000);
      ASSERT_EQ(r.status, Status::Ok) << "read " << i;
      EXPECT_EQ(r.transferred, want[i]) << "read " << i;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.transferred));
    }
    std::lock_guard lock(device_->m);
    ASSERT_EQ(got.size(), device_->handedOut) << "bytes the device handed out, against those read";
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<std::uint8_t>(i)) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HandleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SocketBus" : "EmulatedBus"; });

}  // namespace
