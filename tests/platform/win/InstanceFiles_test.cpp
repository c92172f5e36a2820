// Marked temporary files of instances that were killed, ended or still run; the space reserve
// on a real small file system filled by another writer.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/instance_files.h"
#include "tests/support/testutil.h"

using namespace pelmor::win;
namespace fs = std::filesystem;

namespace {

constexpr const char* kHolderVariable = "PELMOR_TEST_FILE_HOLDER";

// Run as a child of this test program (the variable names two folders): makes marked files in
// both, says so on its output, and ends when its input closes, as a program ends.
struct HolderMode {
  HolderMode() {
    const char* folders = std::getenv(kHolderVariable);
    if (!folders) return;
    const std::string both(folders);
    const std::size_t bar = both.find('|');
    std::string path;
    bool ok = bar != std::string::npos && CreateTempFile(both.substr(0, bar), "kvt", &path) == 0 &&
              CreateTempFile(both.substr(0, bar), "kvd", &path) == 0 &&
              CreateTempFile(both.substr(bar + 1), "kvv", &path) == 0;
    const char* answer = ok ? "ready\n" : "failed\n";
    if (::write(1, answer, std::strlen(answer)) < 0) ok = false;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::exit(ok ? 0 : 1);  // the exit removes the holder's own files
  }
} g_holderMode;

struct Holder {
  pid_t pid = -1;
  int input = -1;  // closing it ends the holder
};

Holder StartHolder(const std::string& temp, const std::string& saves) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string value = temp + "|" + saves;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::setenv(kHolderVariable, value.c_str(), 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    ::execv(self, argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  char answer[16] = {};
  const ssize_t n = ::read(out[0], answer, sizeof answer - 1);
  ::close(out[0]);
  EXPECT_GT(n, 0);
  EXPECT_STREQ(answer, "ready\n") << "the holder could not make its files";
  return Holder{pid, in[1]};
}

int EndHolder(Holder& h) {
  ::close(h.input);
  int status = 0;
  ::waitpid(h.pid, &status, 0);
  return status;
}

std::vector<std::string> MarkedFiles(const testutil::ScratchFolder& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.Files())
    if (name.size() > 11 && name.find('.') == 11 + 6) names.push_back(name);
  return names;
}

// The lock files and their copies live in folders of this test's own.
struct InstanceFilesTest : ::testing::Test {
  testutil::ScratchFolder runtime{"runtime"};
  testutil::ScratchFolder state{"state"};
  struct Saved {
    const char* name;
    bool had = false;
    std::string value;
  };
  std::vector<Saved> saved{{"XDG_RUNTIME_DIR", false, {}}, {"XDG_STATE_HOME", false, {}}};
  void SetUp() override {
    for (Saved& v : saved)
      if (const char* value = std::getenv(v.name)) {
        v.had = true;
        v.value = value;
      }
    ::chmod(runtime.Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  }
  void TearDown() override {
    for (const Saved& v : saved)
      if (v.had)
        ::setenv(v.name, v.value.c_str(), 1);
      else
        ::unsetenv(v.name);
  }
  void ExpectNoLockFiles() {
    for (const fs::path& folder : {runtime.FsPath() / "pelmor", state.FsPath() / "pelmor"})
      for (const auto& e : fs::directory_iterator(folder)) ADD_FAILURE() << "a lock file is left: " << e.path();
  }
};

TEST_F(InstanceFilesTest, AKilledInstancesFilesGoWhileARunningOnesStay) {
  testutil::ScratchFolder temp("temp"), saves("saves");
  Holder killed = StartHolder(temp.Path(), saves.Path());
  Holder running = StartHolder(temp.Path(), saves.Path());
  ASSERT_EQ(MarkedFiles(temp).size(), 4u);
  ASSERT_EQ(MarkedFiles(saves).size(), 2u);
  // Files that carry no mark of an ended instance are never touched.
  testutil::WriteText(temp.File("kvtuser-file.tmp"), "x");
  testutil::WriteText(saves.File("capture.plg"), "x");

  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(killed.pid, &status, 0);
  EXPECT_EQ(MarkedFiles(temp).size(), 4u);  // a kill removes nothing by itself

  EXPECT_EQ(RemoveFilesOfEndedInstances(), 3u);
  EXPECT_EQ(MarkedFiles(temp).size(), 2u);
  EXPECT_EQ(MarkedFiles(saves).size(), 1u);
  EXPECT_TRUE(fs::exists(temp / "kvtuser-file.tmp"));
  EXPECT_TRUE(fs::exists(saves / "capture.plg"));
  EXPECT_EQ(RemoveFilesOfEndedInstances(), 0u);  // the ended instance's lock file went too

  // The running instance ends as a program ends: its own files go with it.
  EXPECT_EQ(EndHolder(running), 0);
  EXPECT_TRUE(MarkedFiles(temp).empty());
  EXPECT_TRUE(MarkedFiles(saves).empty());
  EXPECT_EQ(RemoveFilesOfEndedInstances(), 0u);
  ExpectNoLockFiles();
}

// A logout or a reboot empties the runtime folder: the copies of the lock files in the state
// folder still find a killed instance's files, and still keep a running one's.
TEST_F(InstanceFilesTest, AKilledInstancesFilesGoAfterTheRuntimeFolderWasEmptied) {
  testutil::ScratchFolder temp("temp"), saves("saves");
  Holder killed = StartHolder(temp.Path(), saves.Path());
  Holder running = StartHolder(temp.Path(), saves.Path());
  ASSERT_EQ(MarkedFiles(temp).size(), 4u);
  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(killed.pid, &status, 0);
  fs::remove_all(runtime.FsPath() / "pelmor");

  EXPECT_EQ(RemoveFilesOfEndedInstances(), 3u);
  EXPECT_EQ(MarkedFiles(temp).size(), 2u);
  EXPECT_EQ(MarkedFiles(saves).size(), 1u);
  EXPECT_EQ(RemoveFilesOfEndedInstances(), 0u);  // the ended instance's copy went too

  EXPECT_EQ(EndHolder(running), 0);
  EXPECT_TRUE(MarkedFiles(temp).empty());
  EXPECT_TRUE(MarkedFiles(saves).empty());
  ExpectNoLockFiles();
}

// Without a state folder of XDG_STATE_HOME the copies go into ~/.local/state/pelmor, made private;
// a folder of someone else's or open to others is not used.
TEST_F(InstanceFilesTest, TheStateFolderIsTheUsersOwnAndPrivate) {
  testutil::ScratchFolder home("home");
  const char* oldHome = std::getenv("HOME");
  const std::string keepHome = oldHome ? oldHome : "";
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", home.Path().c_str(), 1);
  const std::string made = KeptInstancesFolder();
  EXPECT_EQ(made, home.Path() + "/.local/state/pelmor");
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
  EXPECT_EQ(KeptInstancesFolder(), "");
  ASSERT_EQ(::chmod(made.c_str(), 0700), 0);
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(KeptInstancesFolder(), made) << "a relative XDG_STATE_HOME is not used";
  if (oldHome)
    ::setenv("HOME", keepHome.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// A tmpfs of its own, mounted on a scratch folder (needs the right to mount: skipped without).
struct SmallDisk {
  testutil::ScratchFolder dir{"tmpfs"};
  bool mounted = false;
  explicit SmallDisk(const char* size) {
    const std::string options = std::string("size=") + size + ",mode=0700";
    mounted = ::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    DropSpaceReserve();
    if (mounted) ::umount2(dir.Path().c_str(), MNT_DETACH);
  }
  // Writes a filler file until the file system is full, as another program would.
  void Fill() {
    const int fd = ::open(dir.File("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(64 * 1024, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
};

TEST(SpaceReserve, AWriteIntoAMediumAnotherProgramFilledLandsWholeAndTheFolderIsReported) {
  SmallDisk disk("8m");
  if (!disk.mounted) GTEST_SKIP() << "no right to mount a tmpfs here";
  ASSERT_EQ(ArmSpaceReserve(disk.dir.Path(), 2u << 20), 0u);
  EXPECT_FALSE(SpaceReserveSpent());
  std::string path;
  int fd = -1;
  ASSERT_EQ(CreateTempFile(disk.dir.Path(), "kvt", &path, &fd), 0u);
  disk.Fill();

  std::vector<char> data(1u << 20, 'd');
  std::uint32_t done = 0;
  EXPECT_EQ(WriteFileAt(fd, 0, data.data(), static_cast<std::uint32_t>(data.size()), &done), S_OK);
  EXPECT_EQ(done, data.size());
  std::string folder;
  EXPECT_TRUE(SpaceReserveSpent(&folder));
  EXPECT_EQ(folder, AbsolutePath(disk.dir.Path()));
  // The reserve is given once: the next write that finds no room fails as the medium is full.
  std::vector<char> big(4u << 20, 'b');
  EXPECT_EQ(WriteFileAt(fd, data.size(), big.data(), static_cast<std::uint32_t>(big.size()), &done),
            STG_E_MEDIUMFULL);

  // Without room a reserve cannot be armed; with room again it can, and is whole.
  EXPECT_EQ(ArmSpaceReserve(disk.dir.Path(), 2u << 20), kErrorDiskFull);
  ::unlink(disk.dir.File("filler").c_str());
  EXPECT_EQ(ArmSpaceReserve(disk.dir.Path(), 2u << 20), 0u);
  EXPECT_FALSE(SpaceReserveSpent());
  ::close(fd);
  ::unlink(path.c_str());
}

// A reserve armed in a folder that was then deleted holds nothing there: arming again reports the
// folder gone, and once it is back the reserve is made in it anew.
TEST(SpaceReserve, AFolderDeletedUnderTheReserveIsReportedWhenArmedAgain) {
  testutil::ScratchFolder dir("reserve");
  const std::string folder = dir.File("temp");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(ArmSpaceReserve(folder, 1u << 16), 0u);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(ArmSpaceReserve(folder, 1u << 16), kErrorFileNotFound);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_EQ(ArmSpaceReserve(folder, 1u << 16), 0u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files += entry.path().filename().string().rfind("rsv", 0) == 0;
  EXPECT_EQ(files, 1u);
  DropSpaceReserve();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(SpaceReserve, AFolderThatTakesNoFilesIsRefused) {
  SmallDisk disk("1m");
  if (!disk.mounted) GTEST_SKIP() << "no right to mount a tmpfs here";
  ASSERT_EQ(::mount(nullptr, disk.dir.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(ArmSpaceReserve(disk.dir.Path(), 1u << 16), kErrorAccessDenied);
  EXPECT_FALSE(SpaceReserveSpent());
  EXPECT_EQ(ArmSpaceReserve(disk.dir.File("missing"), 1u << 16), kErrorFileNotFound);
}

}  // namespace
