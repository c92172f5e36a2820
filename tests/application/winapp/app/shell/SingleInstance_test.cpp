#include "application/winapp/app/shell/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

class InstanceChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(PELMOR_TEST_TMP) / ("shell-instance-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
    socket_ = (dir_ / "pelmor.sock").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  shell::InstanceServer::Handler Recorder() {
    return [this](shell::HandOverKind kind, const std::string& path) {
      std::lock_guard g(lock_);
      received_.emplace_back(kind, path);
      return kind == shell::HandOverKind::OpenFile;
    };
  }
  std::vector<std::pair<shell::HandOverKind, std::string>> Received() {
    std::lock_guard g(lock_);
    return received_;
  }
  // Sends raw bytes as a peer would and says whether an answer came back.
  bool SendRaw(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return false;
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::uint32_t answer = 0;
    const bool answered = ::recv(fd, &answer, sizeof answer, MSG_WAITALL) == sizeof answer;
    ::close(fd);
    return answered;
  }
  static std::string Header(std::uint32_t magic, std::uint32_t kind, std::uint32_t length) {
    const std::uint32_t h[3] = {magic, kind, length};
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
  }

  std::filesystem::path dir_;
  std::string socket_;
  std::mutex lock_;
  std::vector<std::pair<shell::HandOverKind, std::string>> received_;
};

TEST_F(InstanceChannel, HandsOverAFileAndARaise) {
  shell::InstanceServer server;
  ASSERT_TRUE(server.Start(socket_, Recorder(), ::getuid()));
  std::uint32_t reply = 7;
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::OpenFile, "/tmp/some log.plg", &reply),
            shell::HandOverResult::Delivered);
  EXPECT_EQ(reply, 1u);
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::Raise, "", &reply),
            shell::HandOverResult::Delivered);
  EXPECT_EQ(reply, 0u);
  const auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(shell::HandOverKind::OpenFile, std::string("/tmp/some log.plg")));
  EXPECT_EQ(got[1].first, shell::HandOverKind::Raise);
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(socket_));
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::Raise, ""), shell::HandOverResult::NoInstance);
}

TEST_F(InstanceChannel, PeerOfAnotherUserIsRefused) {
  // The server hears only another user id, so this process stands for a foreign user's process.
  shell::InstanceServer server;
  ASSERT_TRUE(server.Start(socket_, Recorder(), ::getuid() + 1));
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::OpenFile, "/etc/passwd"),
            shell::HandOverResult::Refused);
  server.Stop();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(server.RefusedCount(), 1u);
}

TEST_F(InstanceChannel, MalformedMessagesAreRefused) {
  shell::InstanceServer server;
  ASSERT_TRUE(server.Start(socket_, Recorder(), ::getuid()));
  const std::string longPath = "/" + std::string(shell::kMaxHandOverPath, 'a');
  const std::string cases[] = {
      Header(0x12345678, 1, 4) + "/a/b",                                     // wrong magic
      Header(shell::kHandOverMagic, 2, 4) + "/a/b",                          // unknown kind
      Header(shell::kHandOverMagic, 1, static_cast<std::uint32_t>(longPath.size())) + longPath,  // too long
      Header(shell::kHandOverMagic, 1, 0xFFFFFFFF),                          // absurd length, no body
      Header(shell::kHandOverMagic, 1, 10) + "/short",                       // shorter than announced
      Header(shell::kHandOverMagic, 1, 5) + "a.plg",                         // relative path
      Header(shell::kHandOverMagic, 1, 5) + std::string("/a\0bc", 5),        // zero byte inside
      Header(shell::kHandOverMagic, 0, 2) + "/x",                            // raise with a path
      Header(shell::kHandOverMagic, 1, 0),                                   // open without a path
      std::string("PL"),                                                     // truncated header
  };
  for (const std::string& c : cases) EXPECT_FALSE(SendRaw(c));
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(server.RefusedCount(), std::size(cases));
  // The channel still works after all of them.
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::OpenFile, "/x.plg"),
            shell::HandOverResult::Delivered);
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::OpenFile, longPath),
            shell::HandOverResult::Refused);
}

TEST_F(InstanceChannel, LockMarksTheFirstInstance) {
  shell::InstanceLock first;
  shell::InstanceLock second;
  EXPECT_TRUE(first.Acquire(dir_.string(), "pelmor"));
  EXPECT_FALSE(second.Acquire(dir_.string(), "pelmor"));
  EXPECT_TRUE(second.Acquire(dir_.string(), "other"));
  first.Release();
  shell::InstanceLock third;
  EXPECT_TRUE(third.Acquire(dir_.string(), "pelmor"));
}

TEST_F(InstanceChannel, RuntimeFolderMustBePrivate) {
  const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  std::string folder, error;
  ASSERT_TRUE(shell::PrepareRuntimeFolder(&folder, &error)) << error;
  EXPECT_EQ(folder, (dir_ / "pelmor").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(folder.c_str(), 0755);  // others could reach the socket: refused
  EXPECT_FALSE(shell::PrepareRuntimeFolder(&folder, &error));
  std::filesystem::remove_all(dir_ / "pelmor");
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "pelmor");  // not a real folder
  EXPECT_FALSE(shell::PrepareRuntimeFolder(&folder, &error));
  if (saved.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
