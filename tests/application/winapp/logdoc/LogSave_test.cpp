/*
 * Saves generated logs over existing, new and impossible targets and checks what is on disk after
 * success, cancel, a full disk or an error. The fixture puts a small old file in a scratch folder
 * and holds a 32768-byte head and a longer data stream. The saving tests pass both to
 * WriteLogFileReplacing and then compare the target with either the old bytes or head plus data.
 * FullDisk replaces the write and reserve calls through SaveIo; its settings are static, so they
 * must be cleared between tests. Folder listings show whether a temp file was left behind.
 */
#include "application/winapp/logdoc/LogSave.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/win/file.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"

using namespace logtest;
using logfile::SaveResult;

namespace {

// The disk fills up at a chosen byte offset of the file being written, until `spaceAfter`
// questions were answered (the user freed space).
struct FullDisk {
  // Minus one switches the limit off. The settings are static because SaveIo gets the addresses of
  // static functions, which have no object to read them from.
  static inline off_t fullAt = -1;
  static inline bool fallocateFull = false;
  static inline int shortHeadWrite = -1;
  // Acts as a disk with room up to fullAt. With fullAt 100, a 32768-byte write at offset 0 is cut
  // to 100 bytes and returns 100; the next write, at offset 100, fails with ENOSPC. The caller
  // meets both a short count and an error.
  static ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) {
    // Cuts a write at offset 0 and leaves later offsets alone. Putting an old head back through
    // this hook is cut too, but to the same bytes the failed write had changed.
    if (shortHeadWrite >= 0 && at == 0) return ::pwrite(fd, b, std::min<std::size_t>(n, shortHeadWrite), at);
    if (fullAt >= 0 && at + static_cast<off_t>(n) > fullAt) {
      if (at >= fullAt) {
        errno = ENOSPC;
        return -1;
      }
      n = static_cast<std::size_t>(fullAt - at);
    }
    return ::pwrite(fd, b, n, at);
  }
  // posix_fallocate returns the error number instead of setting errno, so ENOSPC is returned the
  // same way.
  static int Fallocate(int fd, off_t at, off_t len) { return fallocateFull ? ENOSPC : ::posix_fallocate(fd, at, len); }
  static logfile::SaveIo Io() { return {&Pwrite, &Fallocate}; }
  FullDisk() { Reset(); }
  ~FullDisk() { Reset(); }
  static void Reset() {
    fullAt = -1;
    fallocateFull = false;
    shortHeadWrite = -1;
  }
};

class LogSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.Path() + "/target.plg";
    old_ = Bytes(5000, 0xAB);
    WriteFile(target_, old_);
    head_ = Bytes(32768, 0x11);
    // An odd length, 3145745 bytes, so a copy in blocks of an even size has to end with a partial
    // one.
    data_ = FixtureData(3 * 1024 * 1024 + 17);
    atoms_ = testutil::MemoryStreamOn(data_.data(), data_.size());
  }
  Bytes Expected() const {
    Bytes all = head_;
    all.insert(all.end(), data_.begin(), data_.end());
    return all;
  }
  // Only the target is left in the folder: no temp file.
  void ExpectOnlyTarget() { EXPECT_EQ(dir_.Files(), std::vector<std::string>{"target.plg"}); }

  testutil::ScratchFolder dir_;
  // The tests do not name this member: its constructor and destructor clear the static settings
  // around each test, even one that stops at a failed ASSERT.
  FullDisk disk_;
  std::string target_;
  Bytes old_, head_, data_;
  ComPtr<IStream> atoms_;
};

TEST_F(LogSaveTest, NewFileReplacesTheTargetOnlyWhenComplete) {
  // With the common umask 022 a new file gets 0644, so finding 0640 after the save shows that the
  // mode was carried over.
  chmod(target_.c_str(), 0640);
  struct stat before {};
  stat(target_.c_str(), &before);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  logfile::SaveCallbacks cb;
  cb.progress = [&](std::uint64_t done, std::uint64_t total) {
    progress.emplace_back(done, total);
    return true;
  };
  const auto out = logfile::WriteLogFileReplacing(head_, atoms_.Get(), target_, cb);
  ASSERT_EQ(out.result, SaveResult::Saved) << out.error;
  EXPECT_EQ(ReadFile(target_), Expected());
  struct stat after {};
  stat(target_.c_str(), &after);
  // Another inode means that a new file took over the name, rather than the old one being
  // overwritten.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  ExpectOnlyTarget();
  ASSERT_FALSE(progress.empty());
  // Progress counts the data without the head, and the last call reports all of it as done.
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t(data_.size()), std::uint64_t(data_.size())));

  // A target that did not exist is created with the mode of a new file of the user's (0666
  // less the umask), not the private mode of the temp file it was written as.
  const std::string fresh = dir_.Path() + "/fresh.plg";
  const mode_t oldMask = ::umask(002);
  EXPECT_EQ(pelmor::win::NewUserFileMode(), 0664u);
  // The stream was already read by the save above, so the full content expected here also shows
  // that a save does not start from where the last one left the stream.
  ASSERT_EQ(logfile::WriteLogFileReplacing(head_, atoms_.Get(), fresh, {}).result, SaveResult::Saved);
  ::umask(oldMask);
  EXPECT_EQ(ReadFile(fresh), Expected());
  struct stat made {};
  ASSERT_EQ(::stat(fresh.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0664u);
}

// The temp file and the lock file share the id 0badf00d in their names. The lock file is merely
// written, not locked, so it looks like one whose owner died, and the save is expected to delete
// both.
TEST_F(LogSaveTest, TheTempFileOfASaveKilledBeforeGoesAtTheNextSaveThere) {
  // An instance killed while saving here left its temp file, and its lock file (which lists
  // this folder) is no longer held by anyone.
  testutil::ScratchFolder runtime("runtime");
  ::chmod(runtime.Path().c_str(), 0700);
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv. The pointer is later just
  // tested for null, to tell an unset variable from an empty one.
  const std::string keep = oldRuntime ? oldRuntime : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string keepState = oldState ? oldState : "";
  ::setenv("XDG_STATE_HOME", (runtime.Path() + "/state").c_str(), 1);
  ASSERT_EQ(::mkdir((runtime.Path() + "/pelmor").c_str(), 0700), 0);
  const std::string line = std::filesystem::absolute(dir_.Path()).lexically_normal().string() + "\n";
  WriteFile(runtime.Path() + "/pelmor/files-0badf00d.lock", Bytes(line.begin(), line.end()));
  WriteFile(dir_.Path() + "/kvv0badf00dQx81Zt.tmp", Bytes(70000, 0x55));

  const auto out = logfile::WriteLogFileReplacing(head_, atoms_.Get(), target_, {});
  // The environment is put back before the checks below, since a failed ASSERT returns from the
  // test at once.
  if (oldRuntime)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  if (oldState)
    ::setenv("XDG_STATE_HOME", keepState.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  ASSERT_EQ(out.result, SaveResult::Saved) << out.error;
  EXPECT_EQ(ReadFile(target_), Expected());
  ExpectOnlyTarget();
  EXPECT_FALSE(std::filesystem::exists(runtime.Path() + "/pelmor/files-0badf00d.lock"));
}

TEST_F(LogSaveTest, CancelInTheProgressLeavesTheTarget) {
  logfile::SaveCallbacks cb;
  cb.progress = [](std::uint64_t done, std::uint64_t) { return done == 0; };  // cancel after the first window
  EXPECT_EQ(logfile::WriteLogFileReplacing(head_, atoms_.Get(), target_, cb).result, SaveResult::Cancelled);
  EXPECT_EQ(ReadFile(target_), old_);
  ExpectOnlyTarget();
}

// A full disk, found when reserving or at a chosen byte while writing, asks Retry/Cancel; the
// old file stays as it was until the new one is complete.
TEST_F(LogSaveTest, FullDiskAsksAndNeverHarmsTheOldFile) {
  struct Case {
    const char* name;
    bool atReserve;
    // Offset in the new file, head included: 32768 + 1234567 = 1267335 runs out 1234567 bytes into
    // the data. With -1 there is no limit.
    off_t fullAt;
    int retriesBeforeSpace;  // -1: the user cancels
    SaveResult result;
  } cases[] = {
      {"reserve, cancel", true, -1, -1, SaveResult::Cancelled},
      {"reserve, retry", true, -1, 2, SaveResult::Saved},
      {"inside the head, cancel", false, 100, -1, SaveResult::Cancelled},
      {"inside the data, cancel", false, 32768 + 9 * 1024 * 1024 / 4, -1, SaveResult::Cancelled},
      {"inside the data, retry", false, 32768 + 1234567, 1, SaveResult::Saved},
  };
  for (const Case& c : cases) {
    FullDisk::Reset();
    // In the cases that set just fullAt, the reservation goes to the real disk, so the shortage
    // first shows while writing.
    FullDisk::fallocateFull = c.atReserve;
    FullDisk::fullAt = c.fullAt;
    int asked = 0;
    logfile::SaveCallbacks cb;
    cb.askRetryDiskFull = [&] {
      ++asked;
      if (c.retriesBeforeSpace < 0) return false;
      // With 2, the first Retry meets a disk that is still full and leads to a second question;
      // that one clears the limit and the save completes.
      if (asked >= c.retriesBeforeSpace) FullDisk::Reset();  // space was freed
      return true;
    };
    const auto out = logfile::WriteLogFileReplacing(head_, atoms_.Get(), target_, cb, FullDisk::Io());
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_GE(asked, 1) << c.name;
    if (c.result == SaveResult::Saved) {
      EXPECT_EQ(ReadFile(target_), Expected()) << c.name;
      // The next case needs the old bytes in place again.
      WriteFile(target_, old_);
    } else {
      EXPECT_EQ(ReadFile(target_), old_) << c.name;
    }
    ExpectOnlyTarget();
  }
}

// The same on a real small file system, where the machine lets the test mount one.
TEST_F(LogSaveTest, FullSmallFileSystemAsksAndKeepsTheOldFile) {
  const std::string mountPoint = dir_.Path() + "/small";
  std::filesystem::create_directories(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a file system here";
  // Unmounts on every return from the test, before the fixture goes and with it the scratch folder
  // holding the mount point.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mountPoint};
  const std::string target = mountPoint + "/target.plg";
  // The old 5000 bytes fit into the 1 MiB file system while the new file of over 3 MiB cannot, so
  // Retry alone does not help.
  WriteFile(target, old_);
  int asked = 0;
  logfile::SaveCallbacks cb;
  cb.askRetryDiskFull = [&] { return ++asked < 2; };  // Retry once, then Cancel
  const auto out = logfile::WriteLogFileReplacing(head_, atoms_.Get(), target, cb);
  EXPECT_EQ(out.result, SaveResult::Cancelled);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ReadFile(target), old_);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mountPoint), {}), 1);
}

// A file cannot be renamed over a folder, which the system reports as EISDIR. The folder and its
// content have to survive the attempt.
TEST_F(LogSaveTest, AFailedRenameRemovesTheTempFileAndSaysWhy) {
  const std::string targetDir = dir_.Path() + "/target-is-a-folder";
  std::filesystem::create_directories(targetDir + "/inside");
  const auto out = logfile::WriteLogFileReplacing(head_, atoms_.Get(), targetDir, {});
  EXPECT_EQ(out.result, SaveResult::Failed);
  EXPECT_EQ(out.error, EISDIR);
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"target-is-a-folder", "target.plg"}));
  EXPECT_TRUE(std::filesystem::exists(targetDir + "/inside"));
}

TEST_F(LogSaveTest, HeadRewriteKeepsTheFileAndItsData) {
  Bytes file = Bytes(4096, 0x22);
  const Bytes tail = FixtureData(10000);
  file.insert(file.end(), tail.begin(), tail.end());
  WriteFile(target_, file);
  struct stat before {};
  stat(target_.c_str(), &before);
  const Bytes head(4096, 0x33);
  int error = 0;
  ASSERT_TRUE(logfile::RewriteHeadInPlace(target_, head, &error));
  const Bytes now = ReadFile(target_);
  EXPECT_EQ(Bytes(now.begin(), now.begin() + 4096), head);
  EXPECT_EQ(Bytes(now.begin() + 4096, now.end()), tail);
  struct stat after {};
  stat(target_.c_str(), &after);
  // The same inode shows that the head was written into the existing file, unlike a full save,
  // which replaces it.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A short write puts the old head back.
  FullDisk::shortHeadWrite = 1000;
  EXPECT_FALSE(logfile::RewriteHeadInPlace(target_, Bytes(4096, 0x44), &error, FullDisk::Io()));
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(ReadFile(target_), now);
  EXPECT_FALSE(logfile::RewriteHeadInPlace(dir_.Path() + "/missing.plg", head, &error));
}

// A dot starts an extension when it is in the last part of the path and not that part's first
// character, so b.d and .hidden stay whole. A bare name gives "." and a file in the root gives
// "/", never an empty folder.
TEST(LogSavePathsTest, ExtensionAndFolder) {
  EXPECT_EQ(logfile::ReplaceExtension("/a/b/x.plg", ".uvd"), "/a/b/x.uvd");
  EXPECT_EQ(logfile::ReplaceExtension("/a/b.d/x", ".uvd"), "/a/b.d/x.uvd");
  EXPECT_EQ(logfile::ReplaceExtension("/a/.hidden", ".uvd"), "/a/.hidden.uvd");
  EXPECT_EQ(logfile::FolderOf("/a/b/x.plg"), "/a/b");
  EXPECT_EQ(logfile::FolderOf("x.plg"), ".");
  EXPECT_EQ(logfile::FolderOf("/x.plg"), "/");
}

}  // namespace
