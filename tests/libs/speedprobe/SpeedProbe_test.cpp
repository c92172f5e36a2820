#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "libs/speedprobe/speedprobe.h"

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tree of each test's own: the cases run in parallel.
    root_ = fs::path(PELMOR_TEST_TMP) / ("speedprobe-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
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
  const std::string escape = "../" + root_.filename().string() + "/1-3";
  for (const std::string& bad : {std::string(), std::string("x"), escape, std::string("1-3/.."), std::string("usb1"),
                                 std::string("-3"), std::string("1-"), std::string("1-3."), std::string("1--3"),
                                 std::string("1-.3")})
    EXPECT_EQ(pelmor::speedprobe::TestUsbSpeedIn(root_.c_str(), bad.c_str()), 0) << bad;
}

TEST_F(FakeSysfs, ExportReadsTheRootFromTheEnvironment) {
  Device("1-2", "12");
  ::setenv("PELMOR_SYSFS_ROOT", root_.c_str(), 1);
  EXPECT_EQ(TestUsbSpeed(nullptr, "1-2"), 0x101);
  EXPECT_EQ(TestUsbSpeed(nullptr, nullptr), 0);
  ::unsetenv("PELMOR_SYSFS_ROOT");
}

}  // namespace
