// The configuration service against software units on the emulated bus.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/usb/emulated_bus.h"
#include "tests/support/unitmodel/UnitModel.h"
#include "tests/tools/cfgkeeper/CfgKeeperTestSupport.h"
#include "tools/cfgkeeper/config_service.h"

using namespace pelmor;
using namespace pelmor::cfgkeeper;
using namespace pelmor::test;
using namespace std::chrono_literals;
using cfgtest::Pattern;
using cfgtest::ScratchFolder;
using cfgtest::WriteFile;

namespace {

UnitModelOptions Unit(const std::string& serial) {
  UnitModelOptions o;
  o.serial = serial;
  return o;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : data_("svcdata") {
    options_.dataDir = data_.FsPath();
    options_.probeTimeoutMs = 200;
  }
  ~ServiceTest() override {
    if (service_) {
      service_->Stop();
      service_->WaitStopped(5000);
    }
  }

  void SetImages(std::size_t firmwareSize, std::size_t fpgaSize) {
    std::filesystem::remove(data_ / kFirmwareFileName);
    std::filesystem::remove(data_ / kFpgaFileName);
    firmware_ = Pattern(firmwareSize, 1);
    fpga_ = Pattern(fpgaSize, 2);
    if (firmwareSize) WriteFile(data_ / kFirmwareFileName, firmware_);
    if (fpgaSize) WriteFile(data_ / kFpgaFileName, fpga_);
  }

  void Start() {
    service_ = std::make_unique<ConfigService>(bus_, options_);
    EXPECT_TRUE(service_->Start());
    Settle();
  }
  void Settle() { ASSERT_TRUE(service_->WaitIdle(10000)); }

  std::shared_ptr<UnitModel> Plug(UnitModelOptions o, const std::string& path) {
    auto unit = UnitModel::Create(std::move(o));
    unit->Plug(bus_, path);
    return unit;
  }

  static int Count(const std::vector<LoggedRequest>& log, std::uint8_t request) {
    int n = 0;
    for (const auto& r : log) n += !r.bulk && r.request == request;
    return n;
  }
  static int BulkCount(const std::vector<LoggedRequest>& log) {
    int n = 0;
    for (const auto& r : log) n += r.bulk;
    return n;
  }
  bool Configured(const std::string& key) {
    for (const auto& e : service_->Units())
      if (e.key == key) return (e.flags & UnitEntry::kConfigured) != 0;
    return false;
  }

  ScratchFolder data_;
  ServiceOptions options_;
  usb::EmulatedBus bus_;
  std::unique_ptr<ConfigService> service_;
  std::vector<std::uint8_t> firmware_, fpga_;
};

TEST_F(ServiceTest, OneUnitGetsTheExactRequestSequence) {
  SetImages(0x1235, 1000);
  auto unit = Plug(Unit("QV31800001"), "1-2");
  Start();

  struct Want {
    bool bulk;
    std::uint8_t type, request;
    std::uint16_t value, index;
    std::uint32_t length;
    usb::Status status;
  };
  const Want want[] = {
      {false, 0x80, 0x06, 0x0100, 0, 18, usb::Status::Ok},          // device descriptor
      {false, 0x80, 0x06, 0x0300, 0, 256, usb::Status::Ok},         // languages
      {false, 0x80, 0x06, 0x0303, 0x0409, 256, usb::Status::Ok},    // serial number
      {false, 0xC0, 0xA9, 0x1F00, 0, 16, usb::Status::Stall},       // does firmware run? no
      {false, 0x40, 0xA0, 0xE600, 0, 1, usb::Status::Ok},           // hold the CPU in reset
      {false, 0x40, 0xA0, 0x0000, 0, 4096, usb::Status::Ok},        // first piece
      {false, 0x40, 0xA0, 0x1000, 0, 566, usb::Status::Ok},         // second piece
      {false, 0x40, 0xA0, 0xE600, 0, 1, usb::Status::Ok},           // release
      {false, 0x40, 0xB1, 0x0000, 0, 0, usb::Status::Ok},           // announce the FPGA image
      {true, 0x02, 0, 0, 0, 1024, usb::Status::Ok},                 // the FPGA image
  };
  const auto log = unit->Log();
  ASSERT_EQ(log.size(), std::size(want));
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].bulk, want[i].bulk);
    EXPECT_EQ(log[i].requestType, want[i].type);
    EXPECT_EQ(log[i].request, want[i].request);
    EXPECT_EQ(log[i].value, want[i].value);
    EXPECT_EQ(log[i].index, want[i].index);
    EXPECT_EQ(log[i].length, want[i].length);
    EXPECT_EQ(log[i].status, want[i].status);
  }
  EXPECT_EQ(log[4].data, std::vector<std::uint8_t>{0x01});
  EXPECT_EQ(log[7].data, std::vector<std::uint8_t>{0x00});
  EXPECT_TRUE(std::equal(firmware_.begin(), firmware_.begin() + 4096, log[5].data.begin()));
  EXPECT_TRUE(std::equal(firmware_.begin() + 4096, firmware_.end(), log[6].data.begin()));
  EXPECT_EQ(log[6].data.back(), 0xAA);

  ASSERT_EQ(unit->FpgaImages().size(), 1u);
  const auto image = unit->FpgaImages()[0];
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(image[i], fpga_[i ^ 1]) << i;
  for (std::size_t i = 1000; i < 1024; ++i) EXPECT_EQ(image[i], 0xFF) << i;

  EXPECT_TRUE(unit->firmwareRunning());
  EXPECT_TRUE(unit->fpgaConfigured());
  EXPECT_TRUE(unit->ProtocolErrors().empty());
  EXPECT_TRUE(Configured("serial:QV31800001"));
}

// Without a usable firmware file the firmware step is skipped, and the FPGA image still goes to
// the unit (a unit that starts its firmware by itself takes it).
TEST_F(ServiceTest, FirmwareFileMissingOrUnusableStillSendsTheFpgaImage) {
  struct Case {
    const char* what;
    std::size_t firmwareSize;
    mode_t mode;
  } cases[] = {{"missing", 0, 0644}, {"too large", 0x4001, 0644}, {"world-writable", 100, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetImages(c.firmwareSize, 1000);
    if (c.firmwareSize) ::chmod((data_ / kFirmwareFileName).c_str(), c.mode);
    auto o = Unit("QV31800002");
    o.fpgaNeedsFirmware = false;
    usb::EmulatedBus bus;  // a stopped service leaves its bus aborted
    auto unit = UnitModel::Create(o);
    unit->Plug(bus, "1-3");
    ConfigService service(bus, options_);
    service.Start();
    ASSERT_TRUE(service.WaitIdle(10000));
    const auto log = unit->Log();
    EXPECT_EQ(Count(log, 0xA0), 0);
    EXPECT_EQ(Count(log, 0xB1), 1);
    EXPECT_EQ(unit->fpgaLoads(), 1);
    ASSERT_EQ(service.Units().size(), 1u);
    EXPECT_EQ(service.Units()[0].flags & UnitEntry::kConfigured, UnitEntry::kConfigured);
  }
}

TEST_F(ServiceTest, MissingFpgaFileConfiguresNothingUntilItIsThere) {
  SetImages(0x800, 0);
  auto unit = Plug(Unit("QV31800003"), "1-1");
  Start();
  auto log = unit->Log();
  EXPECT_EQ(Count(log, 0xA0), 0);
  EXPECT_EQ(Count(log, 0xB1), 0);
  EXPECT_EQ(BulkCount(log), 0);
  EXPECT_FALSE(Configured("serial:QV31800003"));

  // The next arrival of any unit retries it.
  SetImages(0x800, 600);
  auto other = Plug(Unit("QV31800004"), "1-2");
  Settle();
  EXPECT_EQ(unit->fpgaLoads(), 1);
  EXPECT_EQ(other->fpgaLoads(), 1);
  EXPECT_TRUE(Configured("serial:QV31800003"));
}

TEST_F(ServiceTest, FailedFirmwareTransferSkipsTheFpgaImage) {
  SetImages(0x2000, 1000);
  auto unit = UnitModel::Create(Unit("QV31800005"));
  unit->AddFault(ControlFault(FaultKind::Stall, 0xA0, 2, 1));  // the second piece
  unit->Plug(bus_, "1-1");
  Start();
  auto log = unit->Log();
  EXPECT_EQ(Count(log, 0xA0), 3);  // hold, first piece, failed second piece; no release
  EXPECT_EQ(Count(log, 0xB1), 0);
  EXPECT_EQ(BulkCount(log), 0);
  EXPECT_FALSE(Configured("serial:QV31800005"));

  // Not configured: the next arrival tries again, and now it works.
  Plug(Unit("QV31800006"), "1-2");
  Settle();
  EXPECT_EQ(unit->firmwareLoads(), 1);
  EXPECT_TRUE(unit->fpgaConfigured());
}

TEST_F(ServiceTest, TwoUnitsInOneArrivalAreConfiguredOnceEach) {
  SetImages(0x1000, 2000);
  auto a = Plug(Unit("QV318000AA"), "1-1");
  auto b = Plug(Unit("QV318000BB"), "1-2");
  Start();
  EXPECT_EQ(a->firmwareLoads(), 1);
  EXPECT_EQ(b->firmwareLoads(), 1);
  EXPECT_EQ(a->fpgaLoads(), 1);
  EXPECT_EQ(b->fpgaLoads(), 1);

  // The next arrival leaves both alone.
  a->ClearLog();
  service_->QueueScan(false);
  auto c = Plug(Unit("QV318000CC"), "1-3");
  Settle();
  EXPECT_EQ(a->firmwareLoads(), 1);
  EXPECT_EQ(b->fpgaLoads(), 1);
  EXPECT_EQ(Count(a->Log(), 0xA9), 0);  // not even asked
  EXPECT_EQ(c->fpgaLoads(), 1);
  EXPECT_EQ(service_->Units().size(), 3u);
}

TEST_F(ServiceTest, ReplugConfiguresOnlyTheUnitThatCameBack) {
  SetImages(0x1000, 2000);
  auto a = Plug(Unit("QV318000AA"), "1-1");
  auto b = Plug(Unit("QV318000BB"), "1-2");
  Start();
  a->Unplug();
  Settle();
  EXPECT_EQ(service_->Units().size(), 1u);  // forgotten
  EXPECT_TRUE(Configured("serial:QV318000BB"));
  a->Plug(bus_, "1-4");
  Settle();
  EXPECT_EQ(a->firmwareLoads(), 2);
  EXPECT_EQ(a->fpgaLoads(), 2);
  EXPECT_EQ(b->firmwareLoads(), 1);
  EXPECT_EQ(b->fpgaLoads(), 1);
  EXPECT_TRUE(a->fpgaConfigured());
}

// Firmware that re-enumerates when it starts: the FPGA image follows on the new attachment, and
// the unit is loaded once, not again at every re-enumeration.
TEST_F(ServiceTest, ReenumeratingUnitIsConfiguredOnce) {
  SetImages(0x1000, 2000);
  auto o = Unit("QV318000RE");
  o.reenumerateOnStart = true;
  auto unit = Plug(o, "2-1");
  Start();
  EXPECT_EQ(unit->firmwareLoads(), 1);
  EXPECT_EQ(unit->fpgaLoads(), 1);
  EXPECT_TRUE(unit->fpgaConfigured());
  EXPECT_TRUE(Configured("serial:QV318000RE"));

  // It re-enumerates again (as after a bus reset): still nothing loaded again.
  service_->QueueScan(true);
  service_->QueueScan(false);
  Settle();
  EXPECT_EQ(unit->firmwareLoads(), 1);
  EXPECT_EQ(unit->fpgaLoads(), 1);
}

// A unit whose firmware already runs (configured before this service started, maybe capturing)
// is left alone.
TEST_F(ServiceTest, UnitWithRunningFirmwareIsNotReset) {
  SetImages(0x1000, 2000);
  auto unit = UnitModel::Create(Unit("QV318000UP"));
  unit->SetFirmwareRunning(true);
  unit->Plug(bus_, "1-1");
  Start();
  const auto log = unit->Log();
  EXPECT_EQ(Count(log, 0xA9), 1);
  EXPECT_EQ(Count(log, 0xA0), 0);
  EXPECT_EQ(Count(log, 0xB1), 0);
  EXPECT_TRUE(unit->firmwareRunning());
  EXPECT_TRUE(Configured("serial:QV318000UP"));
}

// Units without a serial number of their own are told apart by their bus path.
TEST_F(ServiceTest, PlaceholderSerialsAreKeyedByPath) {
  SetImages(0x1000, 2000);
  auto a = Plug(Unit("99999999"), "1-1");
  auto b = Plug(Unit(std::string(4, '\0')), "1-2");  // an empty serial string
  Start();
  EXPECT_EQ(a->fpgaLoads(), 1);
  EXPECT_EQ(b->fpgaLoads(), 1);
  EXPECT_TRUE(Configured("path:1-1"));
  EXPECT_TRUE(Configured("path:1-2"));

  Plug(Unit("QV318000CC"), "1-3");
  Settle();
  EXPECT_EQ(a->fpgaLoads(), 1);
  EXPECT_EQ(b->fpgaLoads(), 1);

  a->Unplug();
  Settle();
  a->Plug(bus_, "1-1");
  Settle();
  EXPECT_EQ(a->fpgaLoads(), 2);
  EXPECT_EQ(b->fpgaLoads(), 1);
}

TEST_F(ServiceTest, UnitWhoseSerialCannotBeReadIsNotConfigured) {
  SetImages(0x1000, 2000);
  struct Case {
    const char* what;
    SerialFault fault;
    bool shortDescriptor;
  } cases[] = {{"short device descriptor", SerialFault::None, true},
               {"bLength mismatch", SerialFault::LengthMismatch, false},
               {"serial too long", SerialFault::TooLong, false},
               {"no serial index", SerialFault::NoIndex, false}};
  std::vector<std::shared_ptr<UnitModel>> units;
  int port = 1;
  for (const auto& c : cases) {
    auto o = Unit("QV31800099");
    o.serialFault = c.fault;
    o.shortDeviceDescriptor = c.shortDescriptor;
    units.push_back(Plug(o, "4-" + std::to_string(port++)));
  }
  Start();
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(Count(units[i]->Log(), 0xA0), 0);
    EXPECT_EQ(Count(units[i]->Log(), 0xA9), 0);
    EXPECT_EQ(units[i]->fpgaLoads(), 0);
  }
  EXPECT_TRUE(service_->Units().empty());
}

// A serial string descriptor of odd length: the stray byte is no character.
TEST_F(ServiceTest, OddLengthSerialIsReadUpToItsLastWholeCharacter) {
  SetImages(0x1000, 2000);
  auto o = Unit("QV7");
  o.serialFault = SerialFault::OddLength;
  auto unit = Plug(o, "1-1");
  Start();
  EXPECT_EQ(unit->fpgaLoads(), 1);
  EXPECT_TRUE(Configured("serial:QV7"));
}

TEST_F(ServiceTest, DisconnectDuringTheFpgaImage) {
  SetImages(0x1000, 4096);
  auto unit = UnitModel::Create(Unit("QV318000DC"));
  unit->AddFault(BulkFault(FaultKind::Disconnect, kFpgaEndpoint, 0, 1));
  unit->Plug(bus_, "1-1");
  Start();
  EXPECT_FALSE(unit->plugged());
  EXPECT_TRUE(service_->Units().empty() || !Configured("serial:QV318000DC"));
  unit->Plug(bus_, "1-1");
  Settle();
  EXPECT_EQ(unit->firmwareLoads(), 2);  // power was lost with the plug
  EXPECT_TRUE(unit->fpgaConfigured());
  EXPECT_TRUE(Configured("serial:QV318000DC"));
}

TEST_F(ServiceTest, TimedOutTransferLeavesTheUnitForTheNextArrival) {
  SetImages(0x1000, 1000);
  options_.controlTimeoutMs = 100;
  auto unit = UnitModel::Create(Unit("QV318000TO"));
  unit->AddFault(ControlFault(FaultKind::Hang, 0xB1, 0, 1));
  unit->Plug(bus_, "1-1");
  Start();
  EXPECT_EQ(unit->Log().back().status, usb::Status::Timeout);
  EXPECT_FALSE(Configured("serial:QV318000TO"));
  Plug(Unit("QV318000XX"), "1-2");
  Settle();
  // The firmware already runs and we loaded it: only the FPGA image is due.
  EXPECT_EQ(unit->firmwareLoads(), 1);
  EXPECT_EQ(unit->fpgaLoads(), 1);
  EXPECT_TRUE(Configured("serial:QV318000TO"));
}

// A stop while the unit hangs in the middle of the FPGA image ends the worker at once, not at
// the transfer's time-out.
TEST_F(ServiceTest, StopEndsAHungTransferPromptly) {
  SetImages(0x1000, 1000);
  options_.bulkTimeoutBaseMs = 60000;
  auto unit = UnitModel::Create(Unit("QV318000HG"));
  unit->AddFault(BulkFault(FaultKind::Hang));
  unit->Plug(bus_, "1-1");
  service_ = std::make_unique<ConfigService>(bus_, options_);
  service_->Start();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (Count(unit->Log(), 0xB1) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(Count(unit->Log(), 0xB1), 1);
  std::this_thread::sleep_for(50ms);  // the bulk transfer is hanging now

  const auto t0 = std::chrono::steady_clock::now();
  service_->Stop();
  EXPECT_TRUE(service_->WaitStopped(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(unit->Log().back().status, usb::Status::Cancelled);
  service_.reset();
}

}  // namespace
