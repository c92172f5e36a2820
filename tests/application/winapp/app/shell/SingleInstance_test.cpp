#include "application/winapp/app/shell/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
  // A private folder under dir_ whose path is `length` characters long.
  std::filesystem::path LongFolder(std::size_t length) {
    std::filesystem::path folder = dir_;
    while (folder.string().size() + 1 < length) {
      const std::size_t room = length - folder.string().size() - 1;
      folder /= std::string(std::min<std::size_t>(room, 100), 'd');
    }
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
  }
  // The hand-over round trip on socket_: a file, a raise, and nobody there after the stop.
  void ExpectHandOvers() {
    shell::InstanceServer server;
    std::string error;
    ASSERT_TRUE(server.Start(socket_, Recorder(), ::getuid(), &error)) << error;
    EXPECT_TRUE(std::filesystem::exists(socket_));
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
  static std::string Header(std::uint32_t magic, std::uint32_t kind, std::uint32_t length) {
    const std::uint32_t h[3] = {magic, kind, length};
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
  }

  std::filesystem::path dir_;
  std::string socket_;
  std::mutex lock_;
  std::vector<std::pair<shell::HandOverKind, std::string>> received_;
};

TEST_F(InstanceChannel, HandsOverAFileAndARaise) { ExpectHandOvers(); }

// A socket path longer than a socket address holds is reached through its folder: the channel
// works the same, and the socket file lies in the long folder itself.
TEST_F(InstanceChannel, LongFolderHandsOver) {
  const std::filesystem::path folder = LongFolder(200);
  ASSERT_EQ(folder.string().size(), 200u);
  socket_ = shell::InstanceSocketPath(folder.string(), "pelmor");
  ASSERT_GT(socket_.size(), sizeof(sockaddr_un::sun_path));
  ExpectHandOvers();
  // The user checks hold through the folder's descriptor as well.
  shell::InstanceServer foreign;
  ASSERT_TRUE(foreign.Start(socket_, Recorder(), ::getuid() + 1));
  EXPECT_EQ(shell::SendToRunningInstance(socket_, shell::HandOverKind::Raise, ""), shell::HandOverResult::Refused);
  foreign.Stop();
  EXPECT_EQ(foreign.RefusedCount(), 1u);
}

// When no address can be made the channel says why instead of failing without a word.
TEST_F(InstanceChannel, UnreachableSocketSaysWhy) {
  const std::filesystem::path folder = LongFolder(200);
  const std::string cases[] = {
      folder.string() + "/" + std::string(100, 's') + ".sock",  // a name too long even through the folder
      (dir_ / "missing" / std::string(120, 'm')).string() + "/pelmor.sock",  // a folder that is not there
      "relative/pelmor.sock",
  };
  for (const std::string& path : cases) {
    shell::InstanceServer server;
    std::string error;
    EXPECT_FALSE(server.Start(path, Recorder(), ::getuid(), &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
    error.clear();
    EXPECT_EQ(shell::SendToRunningInstance(path, shell::HandOverKind::Raise, "", nullptr, &error),
              shell::HandOverResult::NoChannel)
        << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST_F(InstanceChannel, SocketNamesStayShort) {
  const std::string longest(shell::kMaxSocketStem, 'n');
  const std::string tooLong(shell::kMaxSocketStem + 1, 'n');
  EXPECT_EQ(shell::InstanceSocketPath("/run/f", "pelmor"), "/run/f/pelmor.sock");
  EXPECT_EQ(shell::InstanceSocketPath("/run/f", longest), "/run/f/" + longest + ".sock");
  const std::string hashed = shell::InstanceSocketPath("/run/f", tooLong);
  EXPECT_EQ(hashed.size(), std::string("/run/f/").size() + 16 + 5) << hashed;
  EXPECT_EQ(hashed, shell::InstanceSocketPath("/run/f", tooLong));  // both starts find the same socket
  EXPECT_NE(hashed, shell::InstanceSocketPath("/run/f", tooLong + "x"));
  EXPECT_NE(hashed, shell::InstanceSocketPath("/run/f", std::string(shell::kMaxSocketStem, 'n') + "m"));
}

// Each display has its own instance; names of one display give one key, and the key is a file name.
TEST(InstanceKey, OneKeyPerDisplay) {
  const struct {
    const char* display;
    const char* key;
  } cases[] = {
      {"", "pelmor"},
      {":0", "pelmor@:0"},
      {":0.0", "pelmor@:0"},
      {":1", "pelmor@:1"},
      {"host:10.2", "pelmor@host:10"},
      {"host.example:10", "pelmor@host.example:10"},
      {"wayland-0", "pelmor@wayland-0"},
      {"/run/user/7/wayland-1", "pelmor@_run_user_7_wayland-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::InstanceKey("pelmor", c.display), c.key) << c.display;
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
