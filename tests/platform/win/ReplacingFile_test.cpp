// The file that replaces another only when complete: nothing of it under any name while it is
// written, also when its writer is killed (a real child process) or the disk fills (a small
// tmpfs); the named temp file where the file system refuses unnamed files; the modes it is
// given.
#include "platform/win/replacing_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/instance_files.h"
#include "tests/support/testutil.h"

namespace replacing_file_test {
namespace {

using namespace pelmor::win;

std::string Read(const std::string& path) { return testutil::ReadText(path); }

// Unnamed files as the file system gives them, or refused with `refusal` through the hook.
struct Refusal {
  const char* name;
  int error;  // 0: the file system's own unnamed files
};
constexpr Refusal kRefusals[] = {{"unnamed", 0}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EISDIR", EISDIR}, {"EINVAL", EINVAL}};

class Refused {
 public:
  explicit Refused(int error) {
    if (error) SetUnnamedFileInjector([error](const std::string&) { return error; });
  }
  ~Refused() { SetUnnamedFileInjector({}); }
};

// Writes count bytes of c; false when a write fails (errno kept).
bool WriteBytes(int fd, std::size_t count, char c) {
  const std::vector<char> block(64 * 1024, c);
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd, block.data(), std::min(block.size(), count - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A tmpfs of its own, mounted on a scratch folder (needs the right to mount: skipped without).
struct SmallDisk {
  testutil::ScratchFolder dir{"tmpfs"};
  bool mounted = false;
  explicit SmallDisk(const char* size) {
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted = ::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.Path().c_str(), MNT_DETACH);
  }
};

TEST(ReplacingFile, CommitReplacesTheTargetAndNothingElseIsEverInTheFolder) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    testutil::ScratchFolder dir("replace");
    const std::string target = dir.File("log.txt");
    testutil::WriteText(target, "old");
    Refused refused(r.error);
    std::vector<std::string> seen;
    std::string seenTarget;
    SetReplaceObserver([&](const ReplacingFile&) {
      seen = dir.Files();
      seenTarget = Read(target);
    });
    ReplacingFile file;
    ASSERT_EQ(file.Open(target, "kve", 0640), 0u);
    EXPECT_EQ(file.Unnamed(), r.error == 0);
    // The fallback is a temp file of the instance, which a later start removes.
    const std::vector<std::string> whileWritten = dir.Files();
    if (r.error == 0) {
      EXPECT_EQ(whileWritten, std::vector<std::string>{"log.txt"});
    } else {
      ASSERT_EQ(whileWritten.size(), 2u);
      EXPECT_EQ(whileWritten[0].substr(0, 11), "kve" + InstanceMark());
    }
    ASSERT_TRUE(WriteBytes(file.Fd(), 100000, 'n'));
    ASSERT_EQ(file.Commit(), 0u);
    SetReplaceObserver({});
    // Complete but not yet in place: the target still old, and in the folder nothing new.
    EXPECT_EQ(seenTarget, "old");
    if (r.error == 0) {
      EXPECT_EQ(seen, std::vector<std::string>{"log.txt"});
    }
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"log.txt"});
    EXPECT_EQ(Read(target), std::string(100000, 'n'));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(ReplacingFile, DiscardedOrFailedFileLeavesTheTargetAsItWas) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    testutil::ScratchFolder dir("replace");
    const std::string target = dir.File("settings.xml");
    testutil::WriteText(target, "old");
    Refused refused(r.error);
    {
      ReplacingFile file;
      ASSERT_EQ(file.Open(target, "qrx", 0600), 0u);
      ASSERT_TRUE(WriteBytes(file.Fd(), 1000, 'n'));
      file.Discard();
      EXPECT_EQ(file.Fd(), -1);
    }
    {
      // Given up without a word (an error on the way): the destructor discards it.
      ReplacingFile file;
      ASSERT_EQ(file.Open(target, "qrx", 0600), 0u);
      ASSERT_TRUE(WriteBytes(file.Fd(), 1000, 'n'));
    }
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"settings.xml"});
    EXPECT_EQ(Read(target), "old");
    // A folder gone before the commit: the rename fails, nothing is left and the cause is told.
    testutil::ScratchFolder gone("replace-gone");
    ReplacingFile file;
    ASSERT_EQ(file.Open(gone.File("x"), "qrx", 0600), 0u);
    std::filesystem::remove_all(gone.Path());
    EXPECT_NE(file.Commit(), 0u);
    EXPECT_EQ(file.Errno(), ENOENT);
    std::filesystem::create_directories(gone.Path());
  }
  // An error other than a refusal of unnamed files is the answer: no named file instead.
  testutil::ScratchFolder dir("replace");
  SetUnnamedFileInjector([](const std::string&) { return EACCES; });
  ReplacingFile file;
  EXPECT_EQ(file.Open(dir.File("x"), "qrx", 0600), kErrorAccessDenied);
  EXPECT_EQ(file.Errno(), EACCES);
  SetUnnamedFileInjector({});
  EXPECT_TRUE(dir.Files().empty());
}

// A writer killed (SIGKILL) in the middle of its file: the target keeps its old bytes and the
// folder holds nothing else, under any name.
TEST(ReplacingFile, WriterKilledMidWriteLeavesTheTargetAndNothingElse) {
  testutil::ScratchFolder dir("replace-killed");
  const std::string target = dir.File("big.csv");
  testutil::WriteText(target, "old bytes");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ReplacingFile file;
    if (file.Open(target, "kve", 0644) != 0 || !WriteBytes(file.Fd(), 8u << 20, 'n')) ::_exit(2);
    // Half written: the parent kills it now; it never gets further.
    const char c = 'w';
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer ended before it wrote";
  ::close(ready[0]);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"big.csv"});
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"big.csv"});
  EXPECT_EQ(Read(target), "old bytes");
}

// A disk that fills while the file is written: the write fails, the target keeps its old bytes,
// nothing is left, and the room the new file took is free again.
TEST(ReplacingFile, DiskThatFillsLeavesTheTargetAsItWasAndNothingElse) {
  for (const Refusal& r : {kRefusals[0], kRefusals[1]}) {
    SCOPED_TRACE(r.name);
    SmallDisk disk("2m");
    if (!disk.mounted) GTEST_SKIP() << "no right to mount a tmpfs here";
    const std::string target = disk.dir.File("rows.txt");
    testutil::WriteText(target, std::string(100000, 'o'));
    std::uint64_t freeBefore = 0, freeAfter = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx(disk.dir.Path().c_str(), &freeBefore, nullptr, nullptr));
    Refused refused(r.error);
    {
      ReplacingFile file;
      ASSERT_EQ(file.Open(target, "kve", 0644), 0u);
      EXPECT_FALSE(WriteBytes(file.Fd(), 3u << 20, 'n'));
      EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(disk.dir.Files(), std::vector<std::string>{"rows.txt"});
    EXPECT_EQ(Read(target), std::string(100000, 'o'));
    ASSERT_TRUE(GetDiskFreeSpaceEx(disk.dir.Path().c_str(), &freeAfter, nullptr, nullptr));
    EXPECT_EQ(freeAfter, freeBefore);
    // The whole-file writer reports the full disk in the same way.
    EXPECT_EQ(WriteFileReplacing(target, std::string(3u << 20, 'n'), "his", 0600), kErrorDiskFull);
    EXPECT_EQ(disk.dir.Files(), std::vector<std::string>{"rows.txt"});
    EXPECT_EQ(Read(target), std::string(100000, 'o'));
  }
}

// A file moved across file systems goes through the same file: the copy is never seen beside
// the target, and keeps the source's mode.
TEST(ReplacingFile, MoveAcrossFileSystemsCopiesThroughAnUnnamedFile) {
  testutil::ScratchFolder from("replace-from"), to("replace-to");
  const std::string source = from.File("kvd.tmp"), target = to.File("log.uvd");
  testutil::WriteText(source, "cache");
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  testutil::WriteText(target, "old cache");
  SetCrossDeviceInjector([](const char*, const char*) { return true; });
  bool unnamed = false;
  std::vector<std::string> seen;
  SetReplaceObserver([&](const ReplacingFile& file) {
    unnamed = file.Unnamed();
    seen = to.Files();
  });
  EXPECT_EQ(MoveFileReplacing(source.c_str(), target.c_str()), 0u);
  SetReplaceObserver({});
  SetCrossDeviceInjector({});
  EXPECT_TRUE(unnamed);
  EXPECT_EQ(seen, std::vector<std::string>{"log.uvd"});
  EXPECT_EQ(Read(target), "cache");
  EXPECT_TRUE(from.Files().empty());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace replacing_file_test
