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
  EXPECT_EQ(ReadFile(dir / "out.txt"), "0:Pelmor:0012345678901234567890123456789");  // the tail stays
  // The early end leaves the profile alone and still prepares the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "Tarvo, LTD."));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Tarvo" / "Pelmor" / "LogSettings.qrx"));
  // Without a display a normal start ends with a message instead of hanging.
  EXPECT_EQ(RunCommand(env + "'" + pelmor + "' > /dev/null 2>&1"), 1);
}

// Help is asked for before anything else and needs no display; switches the program does not
// know, or without their values, are ignored: the start goes on (and ends without a display).
TEST(HostProgram, CommandLineTable) {
  const auto dir = std::filesystem::path(PELMOR_TEST_TMP) / "shell-host-switches";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + (dir / "data").string() +
                          "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' ";
  const std::string pelmor = "'" + std::string(PELMOR_BIN_DIR) + "/pelmor'";
  const std::string kNoDisplay = "cannot start the user interface";
  struct Case {
    std::string args;
    int status;
    std::string out;  // expected in stdout ("" when stdout must be empty)
    std::string err;  // expected in stderr ("" when stderr must be empty)
  };
  const Case cases[] = {
      {"--help", 0, "-ZUZ-PATH folder", ""},
      {"-?", 0, "--help, -?, /?", ""},
      {"'/?'", 0, "Usage: pelmor", ""},
      {"-nosuch x.plg", 1, "", kNoDisplay},
      {"-QM", 1, "", kNoDisplay},
      {"-LOGX", 1, "", kNoDisplay},
      {"/foo", 1, "", kNoDisplay},
      {"x.plg -ZUZ-PATH", 1, "", kNoDisplay},
      {"-zuz-path -LOG", 1, "", kNoDisplay},
      {"-string 62565", 1, "", kNoDisplay},
      {"-string 0 out.txt", 1, "", kNoDisplay},
      {"-string abc out.txt", 1, "", kNoDisplay},
      {"-string 62565 /no/such/dir/x.txt", 1, "", "cannot write \"/no/such/dir/x.txt\": No such file or directory"},
  };
  for (const Case& c : cases) {
    const int status = RunCommand("cd '" + dir.string() + "' && " + env + pelmor + " " + c.args + " > out.txt 2> err.txt");
    const std::string out = ReadFile(dir / "out.txt");
    const std::string err = ReadFile(dir / "err.txt");
    EXPECT_EQ(status, c.status) << c.args << "\n" << err;
    if (c.out.empty())
      EXPECT_EQ(out, "") << c.args;
    else
      EXPECT_NE(out.find(c.out), std::string::npos) << c.args << "\n" << out;
    if (c.err.empty())
      EXPECT_EQ(err, "") << c.args;
    else
      EXPECT_NE(err.find(c.err), std::string::npos) << c.args << "\n" << err;
  }
  // None of them touched the profile or made windows: they end before start-up.
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "Tarvo, LTD."));
}

TEST(HostProgram, CoreModuleExportsOnlyTheEntry) {
  const std::string lib = std::string(PELMOR_BIN_DIR) + "/libQrxRes.so";
  const auto out = std::filesystem::path(PELMOR_TEST_TMP) / "shell-exports.txt";
  ASSERT_EQ(RunCommand("nm -D --defined-only '" + lib + "' | awk '{print $3}' | grep -v '^$' > '" + out.string() + "'"), 0);
  EXPECT_EQ(ReadFile(out), "PelmorEntry\n");
}

}  // namespace
