/*
 * Checks listing, opening, transfers, hot-plug events and aborts of the USB backends. The BusTest
 * cases run twice: devices are attached to and detached from the emulated bus directly, while the
 * checks go through backend(), which is either that bus or a socket client of a host serving it.
 * EchoDevice keeps what it was sent and EventLog collects hot-plug events, each under its own
 * mutex because other threads may call them. Separate tests cover an unplug during a transfer, the
 * permissions of the socket folder, the text form of USB ids and the libusb backend.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/usb/emulated_bus.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/socket_bus.h"

using namespace pelmor::usb;
using namespace std::chrono_literals;

namespace {

// A device that answers vendor request 1 IN with the bytes 0..n-1, takes request 2 OUT and bulk
// OUT into `received`, hangs on request 3, and answers bulk IN 0x81 with the sum of what it got.
class EchoDevice : public EmulatedDevice {
 public:
  UsbId Id() const override { return {0x1234, 0x5678}; }
  TransferResult Control(const SetupPacket& s, std::span<std::uint8_t> data, TransferContext& ctx) override {
    // Hangs before taking the lock, so a stuck transfer does not block other transfers or a test
    // that reads the kept data. The status tells what ended the wait.
    if (s.request == 3) return {ctx.Hang(), 0};
    std::lock_guard lock(m);
    if (s.request == 1 && s.in()) {
      std::iota(data.begin(), data.end(), std::uint8_t{0});
      return {Status::Ok, data.size()};
    }
    if (s.request == 2 && !s.in()) {
      // Replaces the earlier data instead of adding to it, so `received` holds one transfer only.
      received.assign(data.begin(), data.end());
      lastValue = s.value;
      lastIndex = s.index;
      return {Status::Ok, data.size()};
    }
    return {Status::Stall, 0};
  }
  TransferResult Bulk(std::uint8_t ep, std::span<std::uint8_t> data, TransferContext& ctx) override {
    std::lock_guard lock(m);
    if (ep == 0x02) {
      received.assign(data.begin(), data.end());
      return {Status::Ok, data.size()};
    }
    // The size check keeps the four-byte copy below inside the caller's buffer.
    if (ep == 0x81 && data.size() >= 4) {
      std::uint32_t sum = std::accumulate(received.begin(), received.end(), 0u);
      std::memcpy(data.data(), &sum, 4);
      return {Status::Ok, 4};
    }
    return {Status::Stall, 0};
  }
  // Guards the three fields below; public so that a test can hold it while reading them.
  std::mutex m;
  std::vector<std::uint8_t> received;
  std::uint16_t lastValue = 0, lastIndex = 0;
};

struct EventLog {
  std::mutex m;
  std::vector<std::pair<HotplugEvent, DeviceInfo>> events;
  // The callback keeps a pointer to this log, so the log must outlive the watch it is given to.
  HotplugCallback Callback() {
    return [this](HotplugEvent e, const DeviceInfo& d) {
      std::lock_guard lock(m);
      events.emplace_back(e, d);
    };
  }
  std::size_t size() {
    std::lock_guard lock(m);
    return events.size();
  }
  // A copy of event i, read under the lock (the hot-plug thread may be appending).
  std::pair<HotplugEvent, DeviceInfo> At(std::size_t i) {
    std::lock_guard lock(m);
    return events.at(i);
  }
  // Polls through size(), which takes and frees the lock on each round, so the callback can append
  // between rounds. Holding the lock here would deadlock, as the mutex is not recursive. More than
  // n events also count as success.
  bool WaitFor(std::size_t n, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

std::filesystem::path MakeTempFolder(const char* name) {
  std::filesystem::path base = PELMOR_TEST_TMP;
  std::filesystem::create_directories(base);
  std::string templ = (base / (std::string(name) + "-XXXXXX")).string();
  // mkdtemp writes the final name over the X's in `templ` and creates the folder with mode 0700,
  // which the socket backend's permission check accepts. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  EXPECT_NE(::mkdtemp(templ.data()), nullptr);
  return templ;
}

// The same checks run against the in-process bus and against the bus seen through its socket
// folder, so the two cannot drift apart.
class BusTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      folder_ = MakeTempFolder("sockbus");
      host_ = std::make_unique<SocketBusHost>(bus_, folder_);
      std::string error;
      client_ = CreateSocketBusBackend(folder_, &error);
      ASSERT_TRUE(client_) << error;
    }
  }
  // The client goes before the host and the host before its folder. The bus is a member declared
  // ahead of them and outlives both. In the in-process run all three are empty and nothing
  // happens.
  void TearDown() override {
    client_.reset();
    host_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  // The cast gives both branches the type Backend&; without it the two would be different classes.
  Backend& backend() { return client_ ? *client_ : static_cast<Backend&>(bus_); }

  EmulatedBus bus_;
  std::filesystem::path folder_;
  std::unique_ptr<SocketBusHost> host_;
  std::unique_ptr<Backend> client_;
};

TEST_P(BusTest, ArrivalTransfersAndRemoval) {
  EventLog log;
  ASSERT_TRUE(backend().WatchHotplug({0x1234, 0x5678}, log.Callback()));
  auto dev = std::make_shared<EchoDevice>();
  const auto session = bus_.Attach(dev, "1-4.2");
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.At(0).first, HotplugEvent::Arrived);
  EXPECT_EQ(log.At(0).second.path, "1-4.2");
  EXPECT_EQ(log.At(0).second.id, (UsbId{0x1234, 0x5678}));

  auto list = backend().ListDevices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "1-4.2");
  auto handle = backend().Open(list[0], nullptr);
  ASSERT_TRUE(handle);

  std::uint8_t in[300];
  auto r = handle->Control(0xC0, 1, 0, 0, in, 1000);
  EXPECT_EQ(r.status, Status::Ok);
  ASSERT_EQ(r.transferred, sizeof in);
  // The device's count wraps at 256, so byte 299 is 299 - 256 = 43.
  EXPECT_EQ(in[299], static_cast<std::uint8_t>(299));

  std::uint8_t out[3] = {7, 8, 9};
  r = handle->Control(0x40, 2, 0xE600, 5, out, 1000);
  EXPECT_TRUE(r.ok());
  {
    // The device may have run on the socket host's thread: read what it kept under its lock.
    std::lock_guard lock(dev->m);
    EXPECT_EQ(dev->received, std::vector<std::uint8_t>({7, 8, 9}));
    EXPECT_EQ(dev->lastValue, 0xE600);
    EXPECT_EQ(dev->lastIndex, 5);
  }
  EXPECT_EQ(handle->Control(0x40, 9, 0, 0, {}, 1000).status, Status::Stall);

  // One megabyte must reach the device in a single Bulk call: if it were split, the device would
  // keep the last piece only and the sum would differ. The bytes run through 0..255 4096 times, so
  // the sum is 4096 * 32640 = 133693440.
  std::vector<std::uint8_t> big(1 << 20);
  std::iota(big.begin(), big.end(), std::uint8_t{1});
  r = handle->Bulk(0x02, big, 5000);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, big.size());
  std::uint8_t sum[4];
  r = handle->Bulk(0x81, sum, 1000);
  ASSERT_EQ(r.transferred, 4u);
  std::uint32_t got;
  std::memcpy(&got, sum, 4);
  EXPECT_EQ(got, std::accumulate(big.begin(), big.end(), 0u));

  ASSERT_TRUE(bus_.Detach(session));
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.At(1).first, HotplugEvent::Left);
  EXPECT_EQ(log.At(1).second.session, log.At(0).second.session);
  EXPECT_EQ(handle->Control(0xC0, 1, 0, 0, in, 1000).status, Status::NoDevice);
  EXPECT_TRUE(backend().ListDevices().empty());
  Status st = Status::Ok;
  // The list entry is stale by now. The status starts as Ok, so NoDevice can only have come from
  // Open.
  EXPECT_FALSE(backend().Open(list[0], &st));
  EXPECT_EQ(st, Status::NoDevice);
  backend().StopHotplug();
}

TEST_P(BusTest, FilterPassesOnlyMatchingIds) {
  EventLog log;
  backend().WatchHotplug({0x1111, 0x2222}, log.Callback());
  bus_.Attach(std::make_shared<EchoDevice>(), "2-1");
  // There is no event to wait for, so a fixed pause gives a wrongly passed one time to arrive.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(log.size(), 0u);
  backend().StopHotplug();
}

TEST_P(BusTest, HungTransferEndsAtTimeOutOrAbort) {
  bus_.Attach(std::make_shared<EchoDevice>(), "1-1");
  auto list = backend().ListDevices();
  ASSERT_EQ(list.size(), 1u);
  auto handle = backend().Open(list[0], nullptr);
  ASSERT_TRUE(handle);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(handle->Control(0x40, 3, 0, 0, {}, 100).status, Status::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);

  auto handle2 = backend().Open(list[0], nullptr);
  std::thread aborter([&] {
    std::this_thread::sleep_for(100ms);
    backend().AbortTransfers();
  });
  t0 = std::chrono::steady_clock::now();
  // The time-out is a minute, so an end within two seconds can only come from the abort on the
  // other thread.
  EXPECT_EQ(handle2->Control(0x40, 3, 0, 0, {}, 60000).status, Status::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
  aborter.join();
  // Once aborted, transfers fail at once.
  EXPECT_EQ(handle2->Control(0xC0, 1, 0, 0, {}, 1000).status, Status::Cancelled);
}

// Bool() gives false and true, so each case runs once on the bus itself and once through the
// socket, with the name telling which.
INSTANTIATE_TEST_SUITE_P(InProcessAndSocket, BusTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Socket" : "InProcess"; });

TEST(EmulatedBus, UnplugDuringHungTransferAnswersNoDevice) {
  EmulatedBus bus;
  const auto session = bus.Attach(std::make_shared<EchoDevice>(), "1-1");
  auto handle = bus.Open(bus.ListDevices().at(0), nullptr);
  std::thread unplug([&] {
    std::this_thread::sleep_for(50ms);
    bus.Detach(session);
  });
  // The same hang as in the bus tests, now ended by the device leaving: the waiting transfer
  // reports NoDevice, not Timeout or Cancelled.
  EXPECT_EQ(handle->Control(0x40, 3, 0, 0, {}, 60000).status, Status::NoDevice);
  unplug.join();
}

TEST(SocketBus, RefusesFoldersOthersCanWrite) {
  auto folder = MakeTempFolder("sockperm");
  std::string error;
  ASSERT_TRUE(CreateSocketBusBackend(folder, &error));
  // Write permission for the group alone (0770), for others alone (0757) or for both (0777) is
  // enough for a refusal.
  for (mode_t mode : {0770, 0777, 0757}) {
    ::chmod(folder.c_str(), mode);
    EXPECT_FALSE(CreateSocketBusBackend(folder, &error)) << std::oct << mode;
  }
  ::chmod(folder.c_str(), 0700);
  EXPECT_FALSE(CreateSocketBusBackend(folder / "missing", &error));
  // The target has mode 0700 again and would be accepted by its own name, so the refusal is due to
  // the link.
  std::filesystem::create_symlink(folder, folder.string() + "-link");
  EXPECT_FALSE(CreateSocketBusBackend(folder.string() + "-link", &error));
  std::filesystem::remove(folder.string() + "-link");
  // Only root can give a folder away, so the ownership check is left out for other users. It comes
  // last because the folder stays foreign afterwards.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(CreateSocketBusBackend(folder, &error));
  }
  std::filesystem::remove_all(folder);
}

TEST(UsbId, ParseAndFormat) {
  // Ids are one to four hex digits on each side, in either case. Refused are a missing half, a
  // fifth digit, a zero vendor, a character that is not hex and a third part.
  struct Case {
    const char* text;
    std::optional<UsbId> want;
  } cases[] = {
      {"2a61:0318", UsbId{0x2A61, 0x0318}}, {"04B4:8613", UsbId{0x04B4, 0x8613}}, {"1:2", UsbId{1, 2}},
      {"", std::nullopt}, {"2a61", std::nullopt}, {"2a61:", std::nullopt}, {"12345:1", std::nullopt},
      {"0:1", std::nullopt}, {"2a6g:0318", std::nullopt}, {"2a61:0318:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUsbId(c.text), c.want) << c.text;
  EXPECT_EQ(FormatUsbId({0x2A61, 0x318}), "2a61:0318");
  ::setenv(kUnitIdVariable, "1234:abcd", 1);
  EXPECT_EQ(UnitUsbId(), (UsbId{0x1234, 0xABCD}));
  ::setenv(kUnitIdVariable, "nonsense", 1);
  // A value that does not parse counts as unset and gives the default id.
  EXPECT_EQ(UnitUsbId(), kDefaultUnitId);
  ::unsetenv(kUnitIdVariable);
  EXPECT_EQ(UnitUsbId(), kDefaultUnitId);
}

// No unit is attached to the machines the tests run on; what can be checked is that the real
// backend starts, lists, refuses a device that is not there, and stops cleanly.
TEST(LibusbBackend, StartsListsAndStops) {
  std::string error;
  auto backend = CreateLibusbBackend(&error);
  if (!backend) GTEST_SKIP() << "libusb cannot start here: " << error;
  for (const auto& d : backend->ListDevices()) EXPECT_FALSE(d.path.empty());
  DeviceInfo absent;
  absent.session = 255 * 256 + 127;
  Status st = Status::Ok;
  // Open must both return null and change the status from Ok to NoDevice.
  EXPECT_FALSE(backend->Open(absent, &st));
  EXPECT_EQ(st, Status::NoDevice);
  backend->WatchHotplug(kDefaultUnitId, [](HotplugEvent, const DeviceInfo&) {});
  backend->StopHotplug();
  backend->AbortTransfers();
}

}  // namespace
