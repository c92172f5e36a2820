// File functions of the platform layer: positioned writes and their error codes, temporary
// files, atomic replacement, path helpers; and the mapped-view writer built on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "application/winapp/foundation/streams/MappedFileWriter.h"
#include "platform/win/file.h"
#include "platform/win/instance_files.h"
#include "tests/application/winapp/foundation/streams/StreamTestSupport.h"

using namespace pelmor::win;
using streams_test::Pattern;
using streams_test::ReadBytes;
using streams_test::ScratchFolder;
using streams_test::WriteBytes;

namespace {

// The injectors are global hooks that outlive a test body, and some tests install lambdas that
// refer to their own locals. Clearing both in a destructor also covers a test left early by a
// failed ASSERT, so no injected error reaches the next test.
class InjectorReset {
 public:
  ~InjectorReset() {
    SetWriteErrorInjector({});
    SetCrossDeviceInjector({});
  }
};

TEST(FileIo, WriteErrorsAnswerMediumFullOnlyForAFullDisk) {
  ScratchFolder dir("streams");
  InjectorReset reset;
  const int fd = ::open(dir.File("w.bin").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const auto data = Pattern(100);
  struct Case {
    int error;
    HRESULT expected;
  } cases[] = {{0, S_OK}, {ENOSPC, STG_E_MEDIUMFULL}, {EDQUOT, STG_E_MEDIUMFULL}, {EIO, STG_E_WRITEFAULT},
               {EBADF, STG_E_WRITEFAULT}};
  for (const Case& c : cases) {
    // The hook captures the loop variable by reference, so it is valid for this pass alone and is
    // replaced at the start of the next.
    SetWriteErrorInjector([&](int, std::uint64_t, std::uint32_t) { return c.error; });
    // 99 is a value no outcome produces: a failed write has to set the count to 0, not leave it
    // alone.
    std::uint32_t done = 99;
    EXPECT_EQ(WriteFileAt(fd, 0, data.data(), 100, &done), c.expected) << c.error;
    EXPECT_EQ(done, c.error ? 0u : 100u);
  }
  // The last hook refers to a loop variable that is gone and would answer EBADF itself, hiding the
  // real system call made below.
  SetWriteErrorInjector({});
  // A real failure of the system call (descriptor opened for reading only).
  const int ro = ::open(dir.File("w.bin").c_str(), O_RDONLY);
  std::uint32_t done = 0;
  EXPECT_EQ(WriteFileAt(ro, 0, data.data(), 100, &done), STG_E_WRITEFAULT);
  ::close(ro);
  ::close(fd);
}

TEST(FileIo, PositionedReadStopsAtTheEnd) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("r.bin"), Pattern(10));
  const int fd = ::open(dir.File("r.bin").c_str(), O_RDONLY);
  std::uint8_t buf[16];
  std::uint32_t done = 0;
  // Bytes 6 to 9 are left of a 10-byte file, so 16 requested bytes give 4. A short read is still
  // S_OK, and so is one that starts past the end; callers find the end from the count.
  EXPECT_EQ(ReadFileAt(fd, 6, buf, 16, &done), S_OK);
  EXPECT_EQ(done, 4u);
  // The second argument of Pattern is the position at which the sequence starts, so this equals
  // bytes 6 to 9 of the file.
  EXPECT_EQ(0, std::memcmp(buf, Pattern(4, 6).data(), 4));
  EXPECT_EQ(ReadFileAt(fd, 100, buf, 16, &done), S_OK);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(ReadFileAt(-1, 0, buf, 16, &done), STG_E_READFAULT);
  ::close(fd);
}

TEST(TempFile, IsCreatedPrivatelyUnderANameChosenAtCreation) {
  ScratchFolder dir("streams");
  std::string a, b;
  // Of a longer prefix the first three characters are used: "kvtextra" must give the same name
  // shape as "kvt".
  ASSERT_EQ(CreateTempFile(dir.Path(), "kvtextra", &a), 0u);
  ASSERT_EQ(CreateTempFile(dir.Path(), "kvt", &b), 0u);
  EXPECT_NE(a, b);
  // The prefix, the instance's mark, and six characters chosen at creation.
  const std::regex shape(".*/kvt" + InstanceMark() + "[A-Za-z0-9]{6}\\.tmp");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file already exists, empty, when the call returns, so the name is taken from then on.
  EXPECT_EQ(st.st_size, 0);

  int fd = -1;
  std::string c;
  // With a fourth argument the call also hands over the open descriptor, and closing it is up to
  // the caller.
  ASSERT_EQ(CreateTempFile(dir.Path(), "CBT", &c, &fd), 0u);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(CreateTempFile(dir.File("missing"), "tmp", &c), kErrorFileNotFound);
}

TEST(PathHelpers, RenameExtensionAndFolder) {
  // A dot counts as the start of an extension when it follows the last slash, so "/a.dir/log"
  // keeps its folder name and gains ".uvd". With several extensions the last is replaced:
  // "log.tar.gz" becomes "log.tar.x".
  struct {
    const char* path;
    const char* ext;
    const char* expected;
  } renames[] = {{"/a/b/log.usb", ".uvd", "/a/b/log.uvd"},
                 {"/a/b/log", ".uvd", "/a/b/log.uvd"},
                 {"/a.dir/log", ".uvd", "/a.dir/log.uvd"},
                 {"log.tar.gz", ".x", "log.tar.x"},
                 {"", ".x", ".x"}};
  for (const auto& r : renames) EXPECT_EQ(PathRenameExtension(r.path, r.ext), r.expected) << r.path;

  // The root keeps its slash, a bare name answers "." so that the result is a usable folder, and a
  // doubled slash is removed whole: "a//c" gives "a", not "a/".
  struct {
    const char* path;
    const char* folder;
  } folders[] = {{"/a/b/c.txt", "/a/b"}, {"/c.txt", "/"}, {"c.txt", "."}, {"a//c", "a"}};
  for (const auto& f : folders) EXPECT_EQ(PathRemoveFileSpec(f.path), f.folder) << f.path;

  EXPECT_EQ(PathAppend("/a/b", "c"), "/a/b/c");
  // A slash on both sides of the seam is merged into one.
  EXPECT_EQ(PathAppend("/a/b/", "/c"), "/a/b/c");
}

TEST(PathHelpers, ExistsAndAbsolute) {
  ScratchFolder dir("streams");
  EXPECT_TRUE(PathFileExists(dir.Path().c_str()));
  EXPECT_FALSE(PathFileExists(dir.File("nope").c_str()));
  EXPECT_FALSE(PathFileExists(""));
  // The test creates no folder x, so the ".." has to be resolved from the text of the path.
  const std::string abs = AbsolutePath("x/../y.txt");
  EXPECT_EQ(abs, (std::filesystem::current_path() / "y.txt").string());
}

TEST(FreeSpace, ReportsTheFileSystemOfThePath) {
  ScratchFolder dir("streams");
  std::uint64_t avail = 0, total = 0, free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceEx(dir.Path().c_str(), &avail, &total, &free));
  EXPECT_GT(total, 0u);
  // The space open to the caller can be less than the free space, because a file system may hold
  // back a reserve; hence an ordering and not equality.
  EXPECT_LE(avail, free);
  EXPECT_LE(free, total);
  EXPECT_FALSE(GetDiskFreeSpaceEx(dir.File("missing/folder").c_str(), &avail, &total, &free));
}

// ---- MoveFileReplacing ----

class MoveFileReplacingTest : public ::testing::Test {
 protected:
  // The two files differ in size and pattern start, so a test can tell which content the target
  // holds. Mode 0640 differs from the 0600 of a temporary file, which shows whether a copy carried
  // the mode over.
  void SetUp() override {
    source = dir.File("new.usb");
    target = dir.File("log.usb");
    WriteBytes(source, Pattern(3000, 1));
    WriteBytes(target, Pattern(500, 9));
    ::chmod(source.c_str(), 0640);
  }
  ScratchFolder dir{"streams"};
  // Declared after the folder and therefore destroyed before it, so the hooks are cleared first.
  InjectorReset reset;
  std::string source, target;
};

TEST_F(MoveFileReplacingTest, EqualNamesTouchNothing) {
  // Success without any work matters here: a move that ended by removing its source would delete
  // the target itself.
  EXPECT_EQ(MoveFileReplacing(target.c_str(), target.c_str()), 0u);
  EXPECT_EQ(ReadBytes(target), Pattern(500, 9));
}

TEST_F(MoveFileReplacingTest, ReplacesByRenameAndByCopyAcrossFileSystems) {
  for (bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "copy" : "rename");
    // The first pass uses up the source and overwrites the target, so each pass rebuilds both
    // files.
    SetUp();
    int asked = 0;
    // The hook's answer picks the path: false lets the rename go ahead, true makes the move behave
    // as if the names lay on different file systems. It must be asked once per move.
    SetCrossDeviceInjector([&](const char*, const char*) {
      ++asked;
      return crossDevice;
    });
    EXPECT_EQ(MoveFileReplacing(source.c_str(), target.c_str()), 0u);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadBytes(target), Pattern(3000, 1));
    EXPECT_FALSE(PathFileExists(source.c_str()));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // A rename keeps the mode by itself, while a copy creates a new file and has to transfer it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"log.usb"});  // no temporary file left
  }
}

TEST_F(MoveFileReplacingTest, MovesOntoANewName) {
  const std::string fresh = dir.File("fresh.usb");
  SetCrossDeviceInjector([](const char*, const char*) { return true; });
  EXPECT_EQ(MoveFileReplacing(source.c_str(), fresh.c_str()), 0u);
  EXPECT_EQ(ReadBytes(fresh), Pattern(3000, 1));
  EXPECT_FALSE(PathFileExists(source.c_str()));
}

TEST_F(MoveFileReplacingTest, AFailedMoveLeavesTheOldTargetIntact) {
  SetCrossDeviceInjector([](const char*, const char*) { return true; });
  // The copy finds the target's file system full.
  SetWriteErrorInjector([](int, std::uint64_t offset, std::uint32_t) { return offset > 0 ? 0 : ENOSPC; });
  // The hook fails writes at offset 0 with ENOSPC, so the copy breaks at its start. The error has
  // to come back as disk full, with the source kept and the partial copy removed.
  EXPECT_EQ(MoveFileReplacing(source.c_str(), target.c_str()), kErrorDiskFull);
  EXPECT_EQ(ReadBytes(target), Pattern(500, 9));
  EXPECT_EQ(ReadBytes(source), Pattern(3000, 1));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"log.usb", "new.usb"}));

  // A missing source, on either path.
  SetWriteErrorInjector({});
  for (bool crossDevice : {false, true}) {
    SetCrossDeviceInjector([=](const char*, const char*) { return crossDevice; });
    EXPECT_EQ(MoveFileReplacing(dir.File("gone.usb").c_str(), target.c_str()), kErrorFileNotFound);
    EXPECT_EQ(ReadBytes(target), Pattern(500, 9));
  }
  // A target folder that does not exist.
  EXPECT_NE(MoveFileReplacing(source.c_str(), dir.File("no/such/x.usb").c_str()), 0u);
  // The hook from the last pass still answers true here. The source may be removed only after the
  // target is in place, so it must survive this failure.
  EXPECT_EQ(ReadBytes(source), Pattern(3000, 1));
}

TEST_F(MoveFileReplacingTest, ARealMoveAcrossFileSystems) {
  // /dev/shm is a memory file system on most Linux systems: a move from there crosses devices.
  struct stat shm, here;
  // The device numbers are compared after both stat calls have succeeded, since the structures are
  // not filled before that.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.Path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to move from";
  std::string from;
  ASSERT_EQ(CreateTempFile("/dev/shm", "tmp", &from), 0u);
  WriteBytes(from, Pattern(70000, 3));
  // No hook is installed, so the differing devices themselves bring about the copy.
  EXPECT_EQ(MoveFileReplacing(from.c_str(), target.c_str()), 0u);
  EXPECT_EQ(ReadBytes(target), Pattern(70000, 3));
  EXPECT_FALSE(PathFileExists(from.c_str()));
}

// ---- MappedFileWriter ----

struct MappedRun {
  // One entry for each newly opened window, holding its full size; the remainders of a partly
  // filled window are not recorded.
  std::vector<std::uint32_t> windows;
  std::vector<std::uint8_t> file;
};

// Fills a file of `total` bytes with the pattern, writing `step` bytes at a time.
MappedRun WriteMapped(const std::string& path, std::uint64_t total, std::uint32_t step) {
  MappedRun run;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  FileMapping mapping;
  EXPECT_TRUE(CreateFileMapping(fd, total, &mapping));
  {
    // The inner block destroys the writer before the descriptor is closed and the file is read
    // back.
    MappedFileWriter writer(mapping);
    std::uint64_t written = 0;
    bool fresh = true;
    for (;;) {
      void* window = nullptr;
      // The result is the room left in the current window, so a partly filled window is offered
      // again with its remainder.
      const std::uint32_t n = writer.GetWindow(&window);
      if (n == 0) break;
      if (fresh) run.windows.push_back(n);
      const std::uint32_t put = std::min(n, step);
      const auto bytes = Pattern(put, written);
      std::memcpy(window, bytes.data(), put);
      EXPECT_TRUE(writer.Advance(put));
      written += put;
      // Using up all the room means that the next call opens another window, whose size is then
      // recorded.
      fresh = put == n;
    }
    // GetWindow also answers 0 when a view cannot be mapped, so the total tells a finished file
    // from an aborted one.
    EXPECT_EQ(written, total);
  }
  ::close(fd);
  run.file = ReadBytes(path);
  return run;
}

TEST(MappedFileWriterTest, WindowsOfAtMostEightMebibytes) {
  ScratchFolder dir("streams");
  constexpr std::uint32_t MiB = 1u << 20;
  // The step does not divide the window: the first 8 MiB take two steps of 3 MiB + 5 and a last
  // one of 2 MiB - 10. Then a new window starts, which shows that steps are cut at window ends.
  const MappedRun big = WriteMapped(dir.File("big.usb"), 20ull * MiB, 3 * MiB + 5);
  EXPECT_EQ(big.windows, (std::vector<std::uint32_t>{8 * MiB, 8 * MiB, 4 * MiB}));
  EXPECT_EQ(big.file, Pattern(20 * MiB));

  // A size equal to one full window must not produce a further, empty window.
  const MappedRun exact = WriteMapped(dir.File("exact.usb"), 8ull * MiB, 8 * MiB);
  EXPECT_EQ(exact.windows, (std::vector<std::uint32_t>{8 * MiB}));
  EXPECT_EQ(exact.file.size(), 8u * MiB);
}

TEST(MappedFileWriterTest, UnmappableViewAnswersAnEmptyWindow) {
  FileMapping none;  // no file behind it
  // With 100 bytes still to write, the 0 below must come from the failed mapping and not from
  // having reached the end.
  none.size = 100;
  MappedFileWriter writer(none);
  // A non-null start value shows that the failing call clears the pointer.
  void* window = reinterpret_cast<void*>(1);
  EXPECT_EQ(writer.GetWindow(&window), 0u);
  EXPECT_EQ(window, nullptr);
}

}  // namespace
