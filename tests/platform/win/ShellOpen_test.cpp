// The desktop's opener started for a target: the target arrives as one argument, untouched by
// any shell, and a desktop without an opener is answered quietly.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win/shell_open.h"

namespace fs = std::filesystem;

namespace {

class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("pelmor-shell-open-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (const char* path = std::getenv("PATH")) path_ = path;
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    fs::remove_all(folder_);
  }
  // An opener on PATH that writes the arguments it was given, one per line, into `seen`.
  void InstallOpener() {
    const fs::path opener = folder_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << Seen().string()
                          << ".part\"\nmv \"" << Seen().string() << ".part\" \"" << Seen().string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("PATH", (folder_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  fs::path Seen() const { return folder_ / "seen.txt"; }

  fs::path folder_;
  std::string path_;
};

TEST_F(ShellOpenTest, TheTargetIsTheOpenersOneArgumentAsGiven) {
  InstallOpener();
  const std::string target = "https://example.com/a b?x=1&y=$(touch " + (folder_ / "ran").string() + ");echo `id`";
  ASSERT_TRUE(pelmor::win::ShellOpen(target));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(Seen()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(Seen()));
  std::stringstream seen;
  seen << std::ifstream(Seen()).rdbuf();
  EXPECT_EQ(seen.str(), target + "\n");
  EXPECT_FALSE(fs::exists(folder_ / "ran"));
}

TEST_F(ShellOpenTest, WithoutAnOpenerNothingStarts) {
  ::setenv("PATH", folder_.string().c_str(), 1);
  EXPECT_FALSE(pelmor::win::ShellOpen("https://example.com/"));
}

}  // namespace
