// The host program as users start it, without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostProgram, StringSwitchWritesTheTextWithoutADisplay) {
  const auto dir = std::filesystem::path(PELMOR_TEST_TMP) / "shell-host-string";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::ofstream old(dir / "out.txt");
    old << "0123456789012345678901234567890123456789";
  }
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + (dir / "data").string() +
                          "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' ";
  const std::string pelmor = std::string(PELMOR_BIN_DIR) + "/pelmor";
  ASSERT_EQ(RunCommand("cd '" + dir.string() + "' && " + env + "'" + pelmor + "' -string 62565 out.txt"), 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "0:Pelmor:0");
  // The early end leaves the profile alone and still prepares the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "Tarvo, LTD."));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Tarvo" / "Pelmor" / "LogSettings.qrx"));
  // Without a display a normal start ends with a message instead of hanging.
  EXPECT_EQ(RunCommand(env + "'" + pelmor + "' > /dev/null 2>&1"), 1);
}

TEST(HostProgram, CoreModuleExportsOnlyTheEntry) {
  const std::string lib = std::string(PELMOR_BIN_DIR) + "/libQrxRes.so";
  const auto out = std::filesystem::path(PELMOR_TEST_TMP) / "shell-exports.txt";
  ASSERT_EQ(RunCommand("nm -D --defined-only '" + lib + "' | awk '{print $3}' | grep -v '^$' > '" + out.string() + "'"), 0);
  EXPECT_EQ(ReadFile(out), "PelmorEntry\n");
}

}  // namespace
