#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "libs/speedprobe/speedprobe.h"

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(PELMOR_TEST_TMP) / "speedprobe-sysfs";
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void Device(const std::string& name, const char* speed) {
    fs::create_directories(root_ / name);
    if (speed) std::ofstream(root_ / name / "speed") << speed;
  }
  fs::path root_;
};

TEST_F(FakeSysfs, SpeedTexts) {
  struct Case {
    const char* name;
    const char* speed;  // null: no speed file
    std::uint16_t want;
  };
  const Case cases[] = {
      {"1-1", "1.5\n", 0x100}, {"1-2", "12\n", 0x101},  {"1-3", "480\n", 0x200}, {"1-4", "5000\n", 0},
      {"1-5", "10000\n", 0},   {"1-6", "", 0},          {"1-7", nullptr, 0},     {"2-1.4.3", "480", 0x200},
  };
  for (const auto& c : cases) {
    Device(c.name, c.speed);
    EXPECT_EQ(pelmor::speedprobe::TestUsbSpeedIn(root_.c_str(), c.name), c.want) << c.name;
  }
  EXPECT_EQ(pelmor::speedprobe::TestUsbSpeedIn(root_.c_str(), "9-9"), 0);  // no such device
}

TEST_F(FakeSysfs, OnlyBusPositionsAreLookedUp) {
  Device("1-3", "480");
  fs::create_directories(root_ / "x");
  std::ofstream(root_ / "x" / "speed") << "480";
  for (const char* bad : {"", "x", "../speedprobe-sysfs/1-3", "1-3/..", "usb1", "-3", "1-", "1-3.", "1--3", "1-.3"})
    EXPECT_EQ(pelmor::speedprobe::TestUsbSpeedIn(root_.c_str(), bad), 0) << bad;
}

TEST_F(FakeSysfs, ExportReadsTheRootFromTheEnvironment) {
  Device("1-2", "12");
  ::setenv("PELMOR_SYSFS_ROOT", root_.c_str(), 1);
  EXPECT_EQ(TestUsbSpeed(nullptr, "1-2"), 0x101);
  EXPECT_EQ(TestUsbSpeed(nullptr, nullptr), 0);
  ::unsetenv("PELMOR_SYSFS_ROOT");
}

}  // namespace
