// The software unit behaves as the boot loader and firmware of the real unit do.
#include <gtest/gtest.h>

#include "tests/support/unitmodel/UnitModel.h"

using namespace pelmor::usb;
using namespace pelmor::test;

namespace {

UnitModelOptions Serial(const std::string& serial) {
  UnitModelOptions o;
  o.serial = serial;
  return o;
}

class UnitModelTest : public ::testing::Test {
 protected:
  // Finds the unit by its session, because more than one may be plugged in: the descriptor test
  // has units on both 1-1 and 1-2. The result is null when the bus does not list the unit.
  std::unique_ptr<DeviceHandle> PlugAndOpen(std::shared_ptr<UnitModel> unit, const std::string& path = "1-1") {
    unit->Plug(bus_, path);
    for (const auto& d : bus_.ListDevices())
      if (d.session == unit->session()) return bus_.Open(d, nullptr);
    return nullptr;
  }
  // Data is taken by value, so a braced list can be passed and the buffer lives until Control
  // returns.
  static TransferResult Out(DeviceHandle& h, std::uint8_t request, std::uint16_t value,
                            std::vector<std::uint8_t> data) {
    return h.Control(kVendorOut, request, value, 0, data, 1000);
  }
  EmulatedBus bus_;
};

TEST_F(UnitModelTest, DescriptorsCarryIdsAndSerial) {
  auto unit = UnitModel::Create(Serial("AB12"));
  auto h = PlugAndOpen(unit);
  std::uint8_t dev[18];
  // Type 1 is the device descriptor: vendor id at offset 8 and product id at offset 10, both low
  // byte first, and the index of the serial string at offset 16.
  auto r = GetDescriptor(*h, 1, 0, 0, dev, 1000);
  ASSERT_EQ(r.transferred, 18u);
  EXPECT_EQ(dev[8] | (dev[9] << 8), kDefaultUnitId.vendor);
  EXPECT_EQ(dev[10] | (dev[11] << 8), kDefaultUnitId.product);
  std::uint8_t s[256];
  // Type 3 is a string descriptor: a two-byte header, then two bytes a character. "AB12" gives 2 +
  // 4 * 2 = 10 bytes, with its last character at offset 8.
  r = GetDescriptor(*h, 3, dev[16], 0x0409, s, 1000);
  ASSERT_EQ(r.transferred, 10u);
  EXPECT_EQ(s[0], 10);
  EXPECT_EQ(s[2], 'A');
  EXPECT_EQ(s[8], '2');

  auto bad = UnitModel::Create([] {
    UnitModelOptions o;
    o.serialFault = SerialFault::LengthMismatch;
    o.shortDeviceDescriptor = true;
    return o;
  }());
  auto hb = PlugAndOpen(bad, "1-2");
  // Eight bytes end before the string index at offset 16, so the next call names string 3
  // outright.
  EXPECT_EQ(GetDescriptor(*hb, 1, 0, 0, dev, 1000).transferred, 8u);
  r = GetDescriptor(*hb, 3, 3, 0x0409, s, 1000);
  EXPECT_EQ(s[0], r.transferred + 2);
}

TEST_F(UnitModelTest, FirmwareRunsAfterReleaseAndTakesTheFpgaImage) {
  auto unit = UnitModel::Create([] {
    UnitModelOptions o = Serial("QV31800007");
    o.variant = 1;
    return o;
  }());
  auto h = PlugAndOpen(unit);
  // The boot loader knows neither the identity nor the FPGA request.
  std::uint8_t id[16];
  EXPECT_EQ(h->Control(kVendorIn, kRequestIdentity, 0x1F00, 0, id, 1000).status, Status::Stall);
  EXPECT_EQ(Out(*h, kRequestFpga, 0, {}).status, Status::Stall);

  // The order matters: 1 in the control register holds the CPU in reset, the code is then written
  // with the request's value as its address, and 0 releases the CPU into the new firmware.
  EXPECT_TRUE(Out(*h, kRequestFirmware, kCpuControlRegister, {1}).ok());
  EXPECT_TRUE(unit->cpuHeldInReset());
  EXPECT_TRUE(Out(*h, kRequestFirmware, 0x1000, {0xDE, 0xAD}).ok());
  EXPECT_EQ(Out(*h, kRequestFirmware, 0x3FFF, {1, 2}).status, Status::Stall);  // beyond the code memory
  EXPECT_TRUE(Out(*h, kRequestFirmware, kCpuControlRegister, {0}).ok());
  EXPECT_TRUE(unit->firmwareRunning());
  EXPECT_EQ(unit->firmwareLoads(), 1);
  EXPECT_EQ(unit->CodeMemory()[0x1001], 0xAD);

  auto r = h->Control(kVendorIn, kRequestIdentity, 0x1F00, 0, id, 1000);
  ASSERT_EQ(r.transferred, 16u);
  // Byte 0 matches the number of serial characters that follow. The ten-character serial is cut to
  // its first eight, and the variant comes after them in byte 9.
  EXPECT_EQ(id[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 1), 8), "QV318000");
  EXPECT_EQ(id[9], 1);

  std::vector<std::uint8_t> image(1024, 0x5A);
  EXPECT_EQ(h->Bulk(kFpgaEndpoint, image, 1000).status, Status::Stall);  // not announced
  EXPECT_TRUE(Out(*h, kRequestFpga, 0, {}).ok());
  EXPECT_TRUE(h->Bulk(kFpgaEndpoint, image, 1000).ok());
  EXPECT_TRUE(unit->fpgaConfigured());
  ASSERT_EQ(unit->FpgaImages().size(), 1u);
  EXPECT_EQ(unit->FpgaImages()[0], image);
  EXPECT_EQ(unit->ProtocolErrors().size(), 1u);  // the write beyond the code memory

  // Power lost: everything is gone.
  unit->Unplug();
  EXPECT_FALSE(unit->firmwareRunning());
  EXPECT_FALSE(unit->fpgaConfigured());
}

TEST_F(UnitModelTest, CodeWrittenWhileRunningIsAProtocolError) {
  auto unit = UnitModel::Create();
  auto h = PlugAndOpen(unit);
  // The CPU was not put into reset first. The transfer still succeeds, so the breach shows only in
  // ProtocolErrors().
  EXPECT_TRUE(Out(*h, kRequestFirmware, 0, {1, 2, 3, 4}).ok());
  ASSERT_EQ(unit->ProtocolErrors().size(), 1u);
}

TEST_F(UnitModelTest, ReenumeratesWithFirmwareRunning) {
  auto unit = UnitModel::Create([] {
    UnitModelOptions o;
    o.reenumerateOnStart = true;
    return o;
  }());
  auto h = PlugAndOpen(unit, "3-2");
  const auto first = unit->session();
  Out(*h, kRequestFirmware, kCpuControlRegister, {1});
  Out(*h, kRequestFirmware, 0, {1, 2});
  EXPECT_TRUE(Out(*h, kRequestFirmware, kCpuControlRegister, {0}).ok());
  // Starting the firmware makes the unit leave and return on the same path under a new session.
  // Unlike Unplug, this keeps the firmware running.
  EXPECT_NE(unit->session(), first);
  EXPECT_EQ(Out(*h, kRequestFpga, 0, {}).status, Status::NoDevice);  // the old handle is dead
  auto list = bus_.ListDevices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "3-2");
  auto h2 = bus_.Open(list[0], nullptr);
  EXPECT_TRUE(Out(*h2, kRequestFpga, 0, {}).ok());
  EXPECT_TRUE(unit->firmwareRunning());
}

TEST_F(UnitModelTest, FaultsStrikeTheChosenTransfers) {
  auto unit = UnitModel::Create();
  auto h = PlugAndOpen(unit);
  // With 1, 1 the first matching request passes, the second stalls and the third passes again.
  unit->AddFault(ControlFault(FaultKind::Stall, kRequestFirmware, 1, 1));
  EXPECT_TRUE(Out(*h, kRequestFirmware, kCpuControlRegister, {1}).ok());
  EXPECT_EQ(Out(*h, kRequestFirmware, 0, {1}).status, Status::Stall);
  EXPECT_TRUE(Out(*h, kRequestFirmware, 0, {1, 2}).ok());

  unit->AddFault(ControlFault(FaultKind::Hang, kRequestFpga));
  // Sets the firmware running without a load, since the boot loader would stall the FPGA request
  // before the hang could be seen.
  unit->SetFirmwareRunning(true);
  EXPECT_EQ(h->Control(kVendorOut, kRequestFpga, 0, 0, {}, 50).status, Status::Timeout);

  unit->ClearFaults();
  unit->AddFault(BulkFault(FaultKind::Disconnect));
  EXPECT_TRUE(Out(*h, kRequestFpga, 0, {}).ok());
  std::vector<std::uint8_t> image(4096);
  auto r = h->Bulk(kFpgaEndpoint, image, 1000);
  EXPECT_EQ(r.status, Status::NoDevice);
  EXPECT_FALSE(unit->plugged());
  EXPECT_TRUE(bus_.ListDevices().empty());

  const auto log = unit->Log();
  ASSERT_FALSE(log.empty());
  // The transfer that lost the device is logged too, as the last entry.
  EXPECT_TRUE(log.back().bulk);
  EXPECT_EQ(log.back().status, Status::NoDevice);
}

}  // namespace
