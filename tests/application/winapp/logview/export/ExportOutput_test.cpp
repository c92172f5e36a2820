#include "application/winapp/logview/export/ExportOutput.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "application/winapp/logview/export/BinaryExport.h"
#include "application/winapp/logview/export/TextExport.h"
#include "tests/application/winapp/logview/export/ExportFixture.h"

using namespace capturegen;
using namespace logexport;
namespace fs = std::filesystem;

namespace export_test {
namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A folder on a file system with no room left: a 64 KiB tmpfs filled up when one can be mounted,
// with a file "old.bin" of one whole page made before it filled; otherwise the export goes to a name linked to
// /dev/full, which refuses every write with ENOSPC as a full disk does.
class FullFolder {
 public:
  explicit FullFolder(fs::path folder) : folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) return;
    std::ofstream(folder_ / "old.bin", std::ios::binary) << OldBytes();
    std::FILE* filler = std::fopen((folder_ / "filler").c_str(), "wb");
    const std::vector<char> block(4096, 'x');
    while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    if (filler) std::fclose(filler);
  }
  ~FullFolder() {
    if (mounted_) ::umount(folder_.c_str());
  }
  bool Mounted() const { return mounted_; }
  // What the folder holds after the exports up to `last` of `cases` (each name a link to the
  // device without the mount).
  template <class Cases>
  std::set<std::string> Entries(const Cases& cases, const std::string& last) const {
    std::set<std::string> names;
    if (mounted_) return {"filler", "old.bin"};
    for (const auto& c : cases) {
      names.insert(c.name);
      if (last == c.name) break;
    }
    return names;
  }
  // A page full: what is appended needs room of its own.
  static std::string OldBytes() { return std::string(4096, 'k'); }
  fs::path Target(const std::string& name) const {
    const fs::path path = folder_ / name;
    if (!mounted_) fs::create_symlink("/dev/full", path);
    return path;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Text, CSV and binary exports onto a full disk fail with ENOSPC and leave no file behind; an
// export appended to an older file gives it back its old bytes. The same exports into a folder
// with room keep their files.
TEST_F(ExportTest, AFailedExportLeavesNoFileBehind) {
  CaptureWriter w;
  for (int i = 0; i < 40; ++i) w.Transaction(kPidIn, 3, 1, 64, kPidData0, kPidAck);
  Use(w);
  const RowRangeSet rows = WholeLog(ctx.view);
  const auto writer = [&](int kind) -> ExportWrite {
    return [&, kind](FileWriter& out, bool* cancelled) {
      if (kind == 0) return WriteRowsAsText(ctx, out, rows, 2, cancelled);
      if (kind == 1) {
        OutputMethod lines(out);
        return WriteRowsAsCsv(ctx, lines, rows, kCsvPlain, cancelled);
      }
      std::uint64_t written = 0;
      return WriteBinaryPayloads(ctx, out, rows, BinaryOptions{3, 1, 0, 0}, &written, cancelled);
    };
  };
  const fs::path base = fs::path(PELMOR_TEST_TMP) / "export-output";
  FullFolder full(base / "full");
  struct Case {
    const char* name;
    int kind;  // 0 text, 1 CSV, 2 binary
    bool append;
  };
  std::vector<Case> cases = {{"rows.txt", 0, false}, {"rows.csv", 1, false}, {"data.bin", 2, false}};
  if (full.Mounted()) cases.push_back({"old.bin", 2, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = full.Target(c.name);
    const ExportOutcome r = ExportToFile(path, c.append, c.kind == 2, 4096, writer(c.kind));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ENOSPC);
    if (c.append) {
      EXPECT_TRUE(ReadAll(path) == FullFolder::OldBytes()) << fs::file_size(path) << " bytes";
    } else if (full.Mounted()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " stayed";
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));  // the device it names got the bytes
    }
    EXPECT_EQ(Entries(base / "full"), full.Entries(cases, c.name));  // no temp file stays

    const fs::path roomy = base / c.name;
    fs::remove(roomy);
    const ExportOutcome done = ExportToFile(roomy, false, c.kind == 2, 4096, writer(c.kind));
    EXPECT_TRUE(done.ok);
    EXPECT_GE(fs::file_size(roomy), 64u * 40);
  }
}

// While an export is written its target keeps its old bytes, or is absent, and nothing else is
// in its folder: a kill at any moment leaves no cut file under any name. Complete, the export replaces the old file with the old
// file's mode (an appended one starts with the old bytes); a link to the target stays a link. A
// dropped cancel and a failure leave the target as it was; no temp file stays in the folder.
TEST(ExportToFileTest, TheTargetChangesOnlyWhenTheExportIsComplete) {
  const fs::path dir = fs::path(PELMOR_TEST_TMP) / "export-replace";
  enum End { kDone, kCancelDropped, kCancelKept, kFailed };
  struct Case {
    const char* name;
    bool old;      // a file "old" is there first (mode 0640)
    bool append;
    bool link;     // the export names a link to the file
    End end;
    const char* want;  // the file afterwards; null: none
  } cases[] = {
      {"new file", false, false, false, kDone, "new-bytes"},
      {"replaced", true, false, false, kDone, "new-bytes"},
      {"appended", true, true, false, kDone, "oldnew-bytes"},
      {"appended to nothing", false, true, false, kDone, "new-bytes"},
      {"appended, cancel dropped", true, true, false, kCancelDropped, "old"},
      {"replaced, cancel dropped", true, false, false, kCancelDropped, "old"},
      {"replaced, cancel kept", true, false, false, kCancelKept, "new-bytes"},
      {"replaced, failed", true, false, false, kFailed, "old"},
      {"new file, failed", false, false, false, kFailed, nullptr},
      {"through a link", true, false, true, kDone, "new-bytes"},
      {"appended through a link", true, true, true, kDone, "oldnew-bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    const fs::path file = dir / "real" / "out.bin";
    const fs::path named = c.link ? dir / "link.bin" : file;
    if (c.old) {
      std::ofstream(file, std::ios::binary) << "old";
      fs::permissions(file, fs::perms(0640));
    }
    if (c.link) fs::create_symlink(file, named);
    const std::set<std::string> before = Entries(dir / "real");
    bool seenDuring = false;
    const ExportOutcome r = ExportToFile(named.string(), c.append, c.end == kCancelDropped, 4096,
                                         [&](FileWriter& out, bool* cancelled) {
                                           if (!out.Write("new-", 4) || !out.Flush()) return false;
                                           // Half written: the target is as it was, and the
                                           // folder holds nothing new under any name.
                                           seenDuring = (c.old ? ReadAll(file) == "old" : !fs::exists(file)) &&
                                                        Entries(dir / "real") == before;
                                           if (!out.Write("bytes", 5)) return false;
                                           *cancelled = c.end == kCancelDropped || c.end == kCancelKept;
                                           return c.end != kFailed;
                                         });
    EXPECT_TRUE(seenDuring);
    EXPECT_EQ(r.ok, c.end != kFailed);
    EXPECT_EQ(r.error, 0);
    if (c.want) {
      EXPECT_EQ(ReadAll(file), c.want);
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.old ? fs::perms(0640) : fs::perms(0666 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }()));
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(named)));
    }
    std::set<std::string> after = before;
    if (c.want) after.insert("out.bin");
    EXPECT_EQ(Entries(dir / "real"), after);
  }
}

// An export killed (SIGKILL) while it writes, in a real process: the old file keeps its bytes
// and nothing else is left in its folder, whether the export replaces or appends.
TEST(ExportToFileTest, AKilledExportLeavesTheOldFileAndNothingElse) {
  const fs::path dir = fs::path(PELMOR_TEST_TMP) / "export-killed";
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended" : "replaced");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "big.csv";
    std::ofstream(file, std::ios::binary) << "old rows";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ExportToFile(file.string(), append, false, kExportBufferSize, [&](FileWriter& out, bool*) {
        const std::string line(1000, 'r');
        for (int i = 0; i < 8000; ++i)
          if (!out.Write(line.data(), line.size())) ::_exit(2);
        if (!out.Flush()) ::_exit(2);
        // 8 MB written: the parent kills the export here.
        const char c = 'w';
        if (::write(ready[1], &c, 1) != 1) ::_exit(3);
        for (;;) ::pause();
        return true;
      });
      ::_exit(4);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the export ended before it wrote";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(Entries(dir), std::set<std::string>{"big.csv"});
    EXPECT_EQ(ReadAll(file), "old rows");
  }
}

}  // namespace
}  // namespace export_test
