// The real cfgkeeper and cfgkeeperctl programs. The daemon runs against units of this test
// process, which it reaches through the emulated bus's socket folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/usb/socket_bus.h"
#include "tests/support/unitmodel/UnitModel.h"
#include "tests/tools/cfgkeeper/CfgKeeperTestSupport.h"
#include "tools/cfgkeeper/images.h"

using namespace pelmor;
using namespace pelmor::test;
using namespace std::chrono_literals;
using cfgtest::Pattern;
using cfgtest::ScratchFolder;
using cfgtest::WriteFile;

namespace {

const std::string kDaemon = std::string(PELMOR_BIN_DIR) + "/cfgkeeper";
const std::string kController = std::string(PELMOR_BIN_DIR) + "/cfgkeeperctl";

// A started program and the file that receives its standard output. The pid stays -1 if the start
// failed; otherwise the test has to reap it, normally through WaitExit.
struct Child {
  pid_t pid = -1;
  std::filesystem::path output;
};

// Starts the program with exactly the given environment; nothing is inherited from the test. That
// is how a test without INVOCATION_ID gets a console start. A failed start is only recorded as a
// failure, so a caller that goes on to signal the pid should check it first.
Child Spawn(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
            const std::filesystem::path& output) {
  args.insert(args.begin(), program);
  // posix_spawn wants null-terminated arrays of pointers to writable characters. They point into
  // args and env, which live until the call has returned.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to the file. It is truncated on opening, so a test may use the same
  // file for several runs.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Child child;
  child.output = output;
  EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The exit status, or -1 when the child has not ended within the limit.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // 128 stands for death by a signal, so a crash cannot be mistaken for the exit codes 0, 1 and
    // 2 that the tests expect. With WNOHANG, waitpid returns 0 while the child still runs.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    // The child is still running and not reaped at this point, so the caller has to end it.
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

// Asks the condition before looking at the clock, so it is tried at least once, and returns false
// when the limit passes.
template <class F>
bool WaitUntil(F ready, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

UnitModelOptions Unit(const std::string& serial) {
  UnitModelOptions o;
  o.serial = serial;
  return o;
}

TEST(DaemonProgram, ConfiguresUnitsAndStopsOnSigtermDespiteAHungTransfer) {
  ScratchFolder data("e2edata");
  ScratchFolder bus("e2ebus");
  ::chmod(bus.FsPath().c_str(), 0700);
  // 0x1235 bytes is odd, so the image gets one pad byte, 0xAA, at offset 0x1235. The 1000 FPGA
  // bytes are filled up to 1024.
  const auto firmware = Pattern(0x1235, 3);
  const auto fpga = Pattern(1000, 4);
  WriteFile(data / cfgkeeper::kFirmwareFileName, firmware);
  WriteFile(data / cfgkeeper::kFpgaFileName, fpga);

  usb::EmulatedBus emulated;
  usb::SocketBusHost host(emulated, bus.FsPath());
  auto a = UnitModel::Create(Unit("QV318000E1"));
  a->Plug(emulated, "1-1");

  // INVOCATION_ID, which systemd sets for its services, makes this count as a start by the service
  // manager. The unit is already plugged in, so the first scan must find it.
  auto daemon = Spawn(kDaemon, {},
                      {"INVOCATION_ID=e2e", "CFGKEEPER_DATA_DIR=" + data.Path(),
                       "CFGKEEPER_EMULATED_BUS=" + bus.Path()},
                      data / "out");
  ASSERT_GT(daemon.pid, 0);

  // The unit present at the start is configured.
  ASSERT_TRUE(WaitUntil([&] { return a->fpgaConfigured(); }));
  EXPECT_EQ(a->firmwareLoads(), 1);
  const auto code = a->CodeMemory();
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), code.begin()));
  EXPECT_EQ(code[0x1235], 0xAA);
  ASSERT_EQ(a->FpgaImages().size(), 1u);
  EXPECT_EQ(a->FpgaImages()[0].size(), 1024u);
  // The bytes of each pair are swapped. With seed 4 the file begins 4, 11, so the image must begin
  // with 11.
  EXPECT_EQ(a->FpgaImages()[0][0], fpga[1]);

  // A unit plugged in later is configured; the first is left alone.
  auto b = UnitModel::Create(Unit("QV318000E2"));
  b->Plug(emulated, "1-2");
  ASSERT_TRUE(WaitUntil([&] { return b->fpgaConfigured(); }));
  // Gives the daemon time to load the first unit again, should it wrongly do so.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a->firmwareLoads(), 1);
  EXPECT_EQ(a->fpgaLoads(), 1);

  // A third unit hangs in the middle of its FPGA image; SIGTERM still ends the daemon at once.
  auto c = UnitModel::Create(Unit("QV318000E3"));
  c->AddFault(BulkFault(FaultKind::Hang));
  c->Plug(emulated, "1-3");
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& r : c->Log())
      if (r.request == kRequestFpga) return true;
    return false;
  }));
  // The log shows the announcement of the image; the short wait lets the transfer after it begin
  // and hang.
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
  const int status = WaitExit(daemon.pid, 3000ms);
  // A daemon that ignored the signal is killed and reaped, so it does not outlive the test.
  if (status < 0) ::kill(daemon.pid, SIGKILL), ::waitpid(daemon.pid, nullptr, 0);
  EXPECT_EQ(status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_FALSE(c->fpgaConfigured());
}

TEST(DaemonProgram, RefusesUntrustedImagesEndToEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "the image files must be root's";
  ScratchFolder data("e2eperm");
  ScratchFolder bus("e2ebus2");
  ::chmod(bus.FsPath().c_str(), 0700);
  // The firmware file is acceptable; only the FPGA file is at fault. Still, no firmware may be
  // sent, so the FPGA image has to be checked before the unit is touched.
  WriteFile(data / cfgkeeper::kFirmwareFileName, Pattern(0x100));
  WriteFile(data / cfgkeeper::kFpgaFileName, Pattern(512), 0666);  // anybody could have written it

  usb::EmulatedBus emulated;
  usb::SocketBusHost host(emulated, bus.FsPath());
  auto a = UnitModel::Create(Unit("QV318000E4"));
  a->Plug(emulated, "2-1");
  auto daemon = Spawn(kDaemon, {},
                      {"INVOCATION_ID=e2e", "CFGKEEPER_DATA_DIR=" + data.Path(),
                       "CFGKEEPER_EMULATED_BUS=" + bus.Path()},
                      data / "out");
  // The daemon reads the unit's serial before it looks at the images.
  ASSERT_TRUE(WaitUntil([&] { return a->Log().size() >= 3; }));
  // Reading the serial takes three requests. This wait leaves time for a firmware request that
  // must not come.
  std::this_thread::sleep_for(300ms);
  ::kill(daemon.pid, SIGTERM);
  EXPECT_EQ(WaitExit(daemon.pid, 3000ms), 0);
  for (const auto& r : a->Log()) EXPECT_NE(r.request, kRequestFirmware);
  EXPECT_EQ(a->fpgaLoads(), 0);
}

TEST(DaemonProgram, ArgumentsAndConsoleStart) {
  ScratchFolder dir("e2eargs");
  auto withArg = Spawn(kDaemon, {"-x"}, {"INVOCATION_ID=e2e"}, dir / "out1");
  EXPECT_EQ(WaitExit(withArg.pid, 5000ms), 2);
  EXPECT_EQ(cfgtest::ReadText(dir / "out1"), "Illegal argument\n");

  // Started from a console, not by the service manager.
  auto console = Spawn(kDaemon, {}, {}, dir / "out2");
  EXPECT_EQ(WaitExit(console.pid, 5000ms), 1);

  // A socket folder anybody may write is refused.
  ScratchFolder bus("e2eopen");
  ::chmod(bus.FsPath().c_str(), 0777);
  // INVOCATION_ID is given, so the open socket folder is what remains to cause exit code 1.
  auto open = Spawn(kDaemon, {}, {"INVOCATION_ID=e2e", "CFGKEEPER_EMULATED_BUS=" + bus.Path()}, dir / "out3");
  EXPECT_EQ(WaitExit(open.pid, 5000ms), 1);
}

TEST(ControllerProgram, IllegalArguments) {
  ScratchFolder dir("e2ectl");
  // No switch at all, a word without a dash, and a bad switch after a good one. The controller
  // exits with 1 here, where the daemon uses 2.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"start"}, {"-start", "-bogus"}}) {
    auto ctl = Spawn(kController, args, {}, dir / "out");
    EXPECT_EQ(WaitExit(ctl.pid, 5000ms), 1);
    EXPECT_EQ(cfgtest::ReadText(dir / "out"), "Illegal argument\n");
  }
}

}  // namespace
