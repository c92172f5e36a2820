// File stream views over a shared file object.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/CopyStream.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/StreamClasses.h"
#include "platform/com/bstr.h"
#include "platform/win/file.h"
#include "tests/application/winapp/foundation/streams/StreamTestSupport.h"

using namespace streams_test;

namespace {

// Checks file streams against real files in a scratch folder, and at the end the chunked copy from
// one stream to another. A file object is made empty, opened by path and mode through
// IPersistFile, and then read and written through views that share it but hold separate positions;
// OpenFileStream does these steps in one call. Results are compared with the file on disk, so the
// order of opening, writing and releasing matters in each test. The write error injector, the
// write-behind settings and the working folder outlive a test unless it puts them back, which the
// tests that change them do.
ComPtr<FileStreamImpl> NewFile() {
  FileStreamImpl* f = nullptr;
  EXPECT_TRUE(CreateFileStreamImpl(&f));
  return ComPtr<FileStreamImpl>::Attach(f);
}

// The new view arrives with one reference, which Attach takes over without adding another. A null
// file is accepted and gives a view with nothing behind it. The view holds its own reference to
// the file object, so the caller may drop theirs right after this call.
ComPtr<IStream> ViewOf(FileStreamImpl* file) {
  IStream* v = nullptr;
  EXPECT_TRUE(CreateFileStreamView(&v, file));
  return ComPtr<IStream>::Attach(v);
}

// The UTF-16 copy of the path is a temporary that lives until Load returns, so the pointer is good
// for the length of the call only.
HRESULT LoadPath(IPersistFile* file, const std::string& path, DWORD mode) {
  return file->Load(pelmor::Utf8ToUtf16(path).c_str(), mode);
}

TEST(FileStreamTest, OpenModes) {
  ScratchFolder dir("streams");
  const std::string path = dir.File("log.usb");
  WriteBytes(path, Pattern(100));
  struct Case {
    DWORD mode;
    HRESULT expected;
  } cases[] = {
      {STGM_READWRITE, E_INVALIDARG},                               // no share bits
      {0x03 | STGM_SHARE_EXCLUSIVE, E_INVALIDARG},                  // unknown access
      {STGM_READWRITE | 0x50, E_INVALIDARG},                        // unknown share
      {STGM_READ | STGM_SHARE_DENY_NONE, S_OK},                     //
      {STGM_WRITE | STGM_SHARE_DENY_WRITE, S_OK},                   //
      {STGM_READWRITE | STGM_SHARE_DENY_READ, S_OK},                //
      {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, S_OK},                // 0x12
      {STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, S_OK},
  };
  // Each row needs a fresh file object, because one that has already loaded a file answers
  // STG_E_INUSE whatever the mode.
  for (const Case& c : cases) {
    auto file = NewFile();
    // The delete flag is masked out before loading, so the row that carries it runs as plain 0x12
    // and the file is still there for the opens after the loop.
    EXPECT_EQ(LoadPath(file.Get(), path, c.mode & ~STGM_DELETEONRELEASE), c.expected) << std::hex << c.mode;
  }

  auto file = NewFile();
  ASSERT_EQ(LoadPath(file.Get(), path, 0x12), S_OK);
  // The object is refused for being open already, before any question of sharing: the same path
  // and mode on a second object gives STG_E_ACCESSDENIED instead.
  EXPECT_EQ(LoadPath(file.Get(), path, 0x12), STG_E_INUSE);
  // Exclusive means exclusive: another opener of the same file is refused while it is open.
  auto other = NewFile();
  EXPECT_EQ(LoadPath(other.Get(), path, 0x12), STG_E_ACCESSDENIED);
  EXPECT_EQ(LoadPath(other.Get(), path, STGM_READ | STGM_SHARE_DENY_WRITE), STG_E_ACCESSDENIED);
  // Dropping the last reference closes the file and ends the exclusive hold. The object refused
  // twice above then loads, so a failed Load leaves an object that can be tried again.
  file = nullptr;
  EXPECT_EQ(LoadPath(other.Get(), path, STGM_READ | STGM_SHARE_DENY_WRITE), S_OK);

  // Existing files only, unless created; a folder is no file.
  EXPECT_EQ(LoadPath(NewFile().Get(), dir.File("missing"), 0x12), STG_E_ACCESSDENIED);
  EXPECT_EQ(LoadPath(NewFile().Get(), dir.Path(), STGM_READ | STGM_SHARE_DENY_NONE), STG_E_ACCESSDENIED);
  auto created = NewFile();
  EXPECT_EQ(LoadPath(created.Get(), dir.File("new.bin"), STGM_CREATE | 0x12), S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir.File("new.bin")));
}

TEST(FileStreamTest, CreateEmptiesAnExistingFile) {
  ScratchFolder dir("streams");
  const std::string path = dir.File("x.bin");
  WriteBytes(path, Pattern(50));
  auto file = NewFile();
  ASSERT_EQ(LoadPath(file.Get(), path, STGM_CREATE | 0x12), S_OK);
  // The 50 bytes are gone as soon as Load returns, before anything is written.
  EXPECT_EQ(SizeOf(ViewOf(file.Get()).Get()), 0u);
}

TEST(FileStreamTest, SeekStaysInsideTheFile) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("f"), Pattern(100));
  IStream* raw = nullptr;
  ASSERT_TRUE(OpenFileStream(dir.File("f").c_str(), false, false, &raw));
  auto s = ComPtr<IStream>::Attach(raw);
  // The target is start, size or current position plus the move, held to 0..100. From 50 a move of
  // -200 gives -150 and lands on 0; from the end, -30 gives 70 and +10 stops at 100. The INT64_MAX
  // row would overflow a plain signed sum starting at 10, and has to come out at 100 rather than
  // wrap to a negative value and land on 0.
  struct Case {
    std::int64_t start, move;
    DWORD origin;
    std::uint64_t expected;
  } cases[] = {
      {0, 10, STREAM_SEEK_END, 100}, {50, -200, STREAM_SEEK_CUR, 0}, {0, 150, STREAM_SEEK_SET, 100},
      {70, -1, STREAM_SEEK_SET, 0},  {0, -30, STREAM_SEEK_END, 70},  {20, 30, STREAM_SEEK_CUR, 50},
      {0, -101, STREAM_SEEK_END, 0}, {10, INT64_MAX, STREAM_SEEK_CUR, 100},
  };
  for (const Case& c : cases) {
    // The start is set even for rows measured from the file's beginning or end, so that a position
    // left by the row before can't decide the result.
    SeekTo(s.Get(), c.start, STREAM_SEEK_SET);
    EXPECT_EQ(SeekTo(s.Get(), c.move, c.origin), c.expected) << c.start << " " << c.move << " " << c.origin;
  }
  // Origin 3 is none of the three defined ones. The refused call must leave the position at 42,
  // not apply the move of 1.
  SeekTo(s.Get(), 42, STREAM_SEEK_SET);
  ULARGE_INTEGER at{};
  EXPECT_EQ(s->Seek(Li(1), 3, &at), E_INVALIDARG);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 42u);
}

TEST(FileStreamTest, ViewsKeepTheirOwnPositionsAndCloneStartsAtZero) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("f"), Pattern(100));
  auto file = NewFile();
  ASSERT_EQ(LoadPath(file.Get(), dir.File("f"), 0x12), S_OK);
  auto a = ViewOf(file.Get());
  auto b = ViewOf(file.Get());
  std::uint8_t buf[10];
  ULONG got = 0;
  ASSERT_EQ(a->Read(buf, 10, &got), S_OK);
  SeekTo(b.Get(), 60, STREAM_SEEK_SET);
  ASSERT_EQ(b->Read(buf, 10, &got), S_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 10), Pattern(10, 60));
  // Reading 10 bytes moved a from 0 to 10, and b went from 60 to 70. Neither sees the other's
  // movement although both use one file object.
  EXPECT_EQ(SeekTo(a.Get(), 0, STREAM_SEEK_CUR), 10u);
  EXPECT_EQ(SeekTo(b.Get(), 0, STREAM_SEEK_CUR), 70u);

  IStream* c = nullptr;
  ASSERT_EQ(b->Clone(&c), S_OK);
  auto clone = ComPtr<IStream>::Attach(c);
  // The clone starts at 0, not at b's 70. The general IStream contract hands the position on to a
  // clone, so code that expects this must seek the clone itself.
  EXPECT_EQ(SeekTo(clone.Get(), 0, STREAM_SEEK_CUR), 0u);

  // A write through one view is read through another; writing at the end extends the file.
  SeekTo(a.Get(), 0, STREAM_SEEK_END);
  // The pattern carries on from offset 100, so the file holds one unbroken pattern of 120 bytes.
  // Asking the clone for 40 bytes at 90 then yields the 30 that exist.
  const auto tail = Pattern(20, 100);
  ASSERT_EQ(a->Write(tail.data(), 20, &got), S_OK);
  EXPECT_EQ(got, 20u);
  EXPECT_EQ(ReadAt(clone.Get(), 90, 40), Pattern(30, 90));
  // SetSize changes no view's position: a's next write still lands at 120.
  ASSERT_EQ(a->SetSize(Uli(50)), S_OK);
  EXPECT_EQ(SizeOf(b.Get()), 50u);
  ASSERT_EQ(a->Write(tail.data(), 1, &got), S_OK);
  // One byte written at 120 makes the size 121, although the file had been cut to 50: a write
  // beyond the end stretches the file over the gap.
  EXPECT_EQ(SizeOf(b.Get()), 121u);
  ASSERT_EQ(a->SetSize(Uli(50)), S_OK);
  // Reading at the end counts as success with no bytes, not as an error or S_FALSE. Starting from
  // E_FAIL shows that the S_OK was really delivered by the read.
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(ReadAt(b.Get(), 50, 10, &hr).empty());
  EXPECT_EQ(hr, S_OK);
}

TEST(FileStreamTest, StatReportsModeNameAndSize) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("stat.bin"), Pattern(33));
  auto file = NewFile();
  const DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE;
  ASSERT_EQ(LoadPath(file.Get(), dir.File("stat.bin"), mode), S_OK);
  auto view = ViewOf(file.Get());
  STATSTG st;
  // Without a name there is nothing to free. The default flag below returns a name allocated for
  // the caller, who has to release it with CoTaskMemFree.
  ASSERT_EQ(view->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
  EXPECT_EQ(st.cbSize.QuadPart, 33u);
  EXPECT_EQ(st.grfMode, mode);
  // FILETIME counts 100 ns steps from 1601, so a real date always has a nonzero upper half; zero
  // would mean the time was never filled in.
  EXPECT_NE(st.mtime.dwHighDateTime, 0u);
  ASSERT_EQ(view->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(pelmor::Utf16ToUtf8(st.pwcsName), dir.File("stat.bin"));
  CoTaskMemFree(st.pwcsName);

  LPOLESTR name = nullptr;
  // The view also answers for IPersistFile, so the path given to Load can be asked back from a
  // stream alone.
  ComPtr<IPersistFile> persist = view.As<IPersistFile>();
  ASSERT_TRUE(persist);
  ASSERT_EQ(persist->GetCurFile(&name), S_OK);
  EXPECT_EQ(pelmor::Utf16ToUtf8(name), dir.File("stat.bin"));
  CoTaskMemFree(name);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST(FileStreamTest, ViewWithoutFileObjectAndUnsupportedCalls) {
  CapturedReports reports;
  auto bare = ViewOf(nullptr);
  std::uint8_t b[4];
  // Starts at 7 so that the 0 below proves a refused read clears the count.
  ULONG n = 7;
  EXPECT_EQ(bare->Read(b, 4, &n), E_ACCESSDENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bare->Write(b, 4, &n), E_ACCESSDENIED);
  EXPECT_EQ(bare->SetSize(Uli(1)), E_ACCESSDENIED);
  STATSTG st;
  EXPECT_EQ(bare->Stat(&st, STATFLAG_NONAME), E_FAIL);
  // The refusals of a view with no file object are ordinary answers and leave no report, whereas
  // the two unsupported calls below add one each.
  EXPECT_EQ(reports.InternalErrors(), 0);

  EXPECT_EQ(bare->Commit(0), E_NOTIMPL);
  EXPECT_EQ(bare->CopyTo(nullptr, Uli(1), nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(reports.InternalErrors(), 2);
  EXPECT_NE(reports.Texts()[0].find("'FileStream.cpp' line:"), std::string::npos);

  // A file object that is not open fails the step with a report.
  auto closed = ViewOf(NewFile().Get());
  // The view keeps the unopened file object alive after the temporary is gone. That is why the
  // answer is a read fault here and E_ACCESSDENIED for the view made from null.
  EXPECT_EQ(closed->Read(b, 4, &n), STG_E_READFAULT);
  EXPECT_EQ(closed->Stat(&st, STATFLAG_NONAME), STG_E_INVALIDHANDLE);
}

TEST(FileStreamTest, FullDiskAnswersMediumFull) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("f"), Pattern(10));
  IStream* raw = nullptr;
  ASSERT_TRUE(OpenFileStream(dir.File("f").c_str(), false, false, &raw));
  auto s = ComPtr<IStream>::Attach(raw);
  int error = ENOSPC;
  // The injector's return value stands for the error of the write: ENOSPC and EIO fail it, 0 lets
  // it through. The lambda refers to the local variable, so the test can switch errors by
  // assignment, but the injector must be removed before that variable goes out of scope.
  pelmor::win::SetWriteErrorInjector([&](int, std::uint64_t, std::uint32_t) { return error; });
  const auto data = Pattern(8);
  ULONG written = 5;
  EXPECT_EQ(s->Write(data.data(), 8, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  // A failed write must not move the position. The later successful write therefore starts at 0
  // and ends at 8.
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 0u);
  error = EIO;
  EXPECT_EQ(s->Write(data.data(), 8, &written), STG_E_WRITEFAULT);
  error = 0;
  EXPECT_EQ(s->Write(data.data(), 8, &written), S_OK);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 8u);
  pelmor::win::SetWriteErrorInjector({});
}

// The size a stream answers (quick path and Stat alike) is the file's size on disk, through
// writes at and inside the end, cuts and extensions, a failed write, and, for a file not held
// exclusively, a change made by another opener.
TEST(FileStreamTest, SizeFollowsTheFile) {
  ScratchFolder dir("streams");
  const std::string path = dir.File("f");
  // Compares three sources at each step: the quick size query, Stat, and the file system's own
  // answer. A size remembered by the stream that drifts from the disk fails at the step that
  // caused it.
  const auto sizes = [&](IStream* s) {
    std::uint64_t quick = 0;
    EXPECT_EQ(GetStreamSize(s, &quick), S_OK);
    EXPECT_EQ(quick, SizeOf(s));
    EXPECT_EQ(quick, std::filesystem::file_size(path));
    return quick;
  };
  // The first round holds the file exclusively, the second lets others in. The file is rewritten
  // to 100 bytes because the first round leaves it at 70, and the stream of that round is released
  // before the rewrite.
  for (const bool shared : {false, true}) {
    WriteBytes(path, Pattern(100));
    IStream* raw = nullptr;
    ASSERT_TRUE(OpenFileStream(path.c_str(), shared, false, &raw));
    auto s = ComPtr<IStream>::Attach(raw);
    EXPECT_EQ(sizes(s.Get()), 100u);
    const auto data = Pattern(40);
    ULONG n = 0;
    SeekTo(s.Get(), 80, STREAM_SEEK_SET);
    ASSERT_EQ(s->Write(data.data(), 40, &n), S_OK);  // across the end
    EXPECT_EQ(sizes(s.Get()), 120u);
    SeekTo(s.Get(), 10, STREAM_SEEK_SET);
    ASSERT_EQ(s->Write(data.data(), 40, &n), S_OK);  // inside
    EXPECT_EQ(sizes(s.Get()), 120u);
    ASSERT_EQ(s->SetSize(Uli(30)), S_OK);
    EXPECT_EQ(sizes(s.Get()), 30u);
    EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_END), 30u);
    ASSERT_EQ(s->SetSize(Uli(64)), S_OK);
    EXPECT_EQ(sizes(s.Get()), 64u);
    pelmor::win::SetWriteErrorInjector([](int, std::uint64_t, std::uint32_t) { return EIO; });
    // The position is still 30 from the seek to the end before the extension, so these 40 bytes
    // would have reached 70. A size raised before the write had succeeded would show here as 70
    // instead of 64.
    EXPECT_EQ(s->Write(data.data(), 40, &n), STG_E_WRITEFAULT);
    pelmor::win::SetWriteErrorInjector({});
    EXPECT_EQ(sizes(s.Get()), 64u);
    SeekTo(s.Get(), 0, STREAM_SEEK_END);
    ASSERT_EQ(s->Write(data.data(), 6, &n), S_OK);
    EXPECT_EQ(sizes(s.Get()), 70u);
    if (shared) {
      // Another opener grows the file: a stream that does not hold it alone sees that at once.
      std::filesystem::resize_file(path, 90);
      EXPECT_EQ(sizes(s.Get()), 90u);
      // Seeks are held to the file's size, so 85 comes back only if the limit is the new 90; a
      // remembered 70 would stop the seek there.
      EXPECT_EQ(SeekTo(s.Get(), 85, STREAM_SEEK_SET), 85u);
    }
  }
}

// Restores the process's working folder on destruction, also when a failed ASSERT leaves the test
// early. Declared after the scratch folder, it is destroyed first, so the process has left that
// folder by the time the folder's own destructor runs.
class WorkingFolder {
 public:
  WorkingFolder() : saved_(std::filesystem::current_path()) {}
  ~WorkingFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(FileStreamTest, DeleteOnReleaseWaitsForTheLastHolderWhereverTheWorkingFolderIs) {
  ScratchFolder dir("streams");
  WorkingFolder keep;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  WriteBytes(dir.File("a/kvt1.tmp"), Pattern(10));
  WriteBytes(dir.File("b/kvt1.tmp"), Pattern(3));  // same relative name elsewhere

  std::filesystem::current_path(dir / "a");
  IStream* raw = nullptr;
  ASSERT_TRUE(OpenFileStream("kvt1.tmp", false, true, &raw));
  auto first = ComPtr<IStream>::Attach(raw);
  IStream* c = nullptr;
  ASSERT_EQ(first->Clone(&c), S_OK);
  auto second = ComPtr<IStream>::Attach(c);
  // Three references now hold the open file: the original stream, its clone and this interface.
  // Deletion may happen only when the last of them goes.
  ComPtr<IPersistFile> persist = first.As<IPersistFile>();

  // From here the relative name kvt1.tmp means the 3-byte file in b. Deleting by the name as it
  // was given would remove that one and leave the file in a.
  std::filesystem::current_path(dir / "b");
  first = nullptr;
  EXPECT_TRUE(std::filesystem::exists(dir.File("a/kvt1.tmp")));
  second = nullptr;
  EXPECT_TRUE(std::filesystem::exists(dir.File("a/kvt1.tmp")));  // the IPersistFile part still holds it
  persist = nullptr;
  EXPECT_FALSE(std::filesystem::exists(dir.File("a/kvt1.tmp")));
  EXPECT_EQ(ReadBytes(dir.File("b/kvt1.tmp")), Pattern(3));
}

TEST(FileStreamTest, DeleteOnReleaseSparesAFileThatReplacedIt) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("t.tmp"), Pattern(10));
  IStream* raw = nullptr;
  ASSERT_TRUE(OpenFileStream(dir.File("t.tmp").c_str(), false, true, &raw));
  auto s = ComPtr<IStream>::Attach(raw);
  // The opened file lives on under another name while a new 4-byte file takes its path. The
  // release has to recognise that the path no longer leads to the file it opened, and leave the
  // newcomer alone.
  std::filesystem::rename(dir.File("t.tmp"), dir.File("moved.tmp"));
  WriteBytes(dir.File("t.tmp"), Pattern(4));
  s = nullptr;
  EXPECT_EQ(ReadBytes(dir.File("t.tmp")), Pattern(4));
}

// Which pages of the file's first bytes sit in the system's cache.
std::vector<bool> CachedPages(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An empty result means the cache could not be examined, which callers must tell apart from
  // pages not being cached.
  if (fd < 0) return {};
  // Mapping alone reads no page in, so looking does not disturb what is measured. The mapping also
  // stays valid after the descriptor is closed.
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return {};
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // mincore writes one byte per page, a partial last page included, so the count is rounded up.
  // Only the lowest bit of each byte is defined.
  std::vector<unsigned char> vec((bytes + page - 1) / page);
  const bool ok = ::mincore(map, bytes, vec.data()) == 0;
  ::munmap(map, bytes);
  if (!ok) return {};
  std::vector<bool> out;
  for (unsigned char v : vec) out.push_back((v & 1) != 0);
  return out;
}

// Temporary files are written behind: once more than the kept amount of written data of all of
// them lies behind the newest write, the oldest is on disk and out of the cache, and every byte
// still reads back.
TEST(FileStreamTest, TemporaryFilesReleaseTheirOldestWrittenPages) {
  ScratchFolder dir("streams");
  struct statfs fs{};
  ASSERT_EQ(::statfs(dir.Path().c_str(), &fs), 0);
  if (fs.f_type == 0x01021994 /* memory file system: its pages are the file */) GTEST_SKIP();
  // Four slices fit into the kept 1 MiB. Six rounds over two files write 12 slices, so 8 fall
  // behind.
  constexpr std::size_t kSlice = 256 << 10, kKeep = 1 << 20, kRounds = 6;
  SetTempFileWriteBehind(kKeep, kSlice, 0);
  // Puts the settings back on each way out of the test, including a failed ASSERT, since they
  // apply beyond the streams opened here.
  struct Reset {
    ~Reset() { ResetTempFileWriteBehind(); }
  } reset;

  // Two temporary files written in turns, a slice at a time.
  const char* names[] = {"a.tmp", "b.tmp"};
  ComPtr<IStream> files[2];
  for (int i = 0; i < 2; ++i) {
    WriteBytes(dir.File(names[i]), {});
    IStream* raw = nullptr;
    ASSERT_TRUE(OpenFileStream(dir.File(names[i]).c_str(), false, true, &raw));
    files[i] = ComPtr<IStream>::Attach(raw);
  }
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      // The pattern offset counts slices across both files: a gets slices 0, 2, 4 and so on, b
      // gets 1, 3, 5. The expected bytes further down are built with the same formula and must
      // change along with it.
      const auto bytes = Pattern(kSlice, (round * 2 + i) * kSlice);
      ULONG written = 0;
      ASSERT_EQ(files[i]->Write(bytes.data(), kSlice, &written), S_OK);
      ASSERT_EQ(written, kSlice);
    }
  }
  // 12 slices written in turns, the newest 4 kept: the first 4 of each file are released.
  const auto a = CachedPages(dir.File("a.tmp"), kRounds * kSlice);
  const auto b = CachedPages(dir.File("b.tmp"), kRounds * kSlice);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // With 4 KiB pages a slice is 64 pages and each file 384, so the first 256 pages of each must be
  // gone. The kept pages are not checked.
  const std::size_t perSlice = a.size() / kRounds;
  for (std::size_t p = 0; p < 4 * perSlice; ++p) {
    EXPECT_FALSE(a[p]) << "a, page " << p;
    EXPECT_FALSE(b[p]) << "b, page " << p;
  }

  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> expected;
    for (std::size_t round = 0; round < kRounds; ++round) {
      const auto bytes = Pattern(kSlice, (round * 2 + i) * kSlice);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(ReadBytes(dir.File(names[i])), expected) << names[i];
  }
  // Released files leave the bookkeeping: writing on after one is gone still works.
  files[0] = nullptr;
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.tmp")));
  // 1.25 MiB in one write is more than the kept amount by itself, so the budget is exceeded again
  // with only b still open.
  const auto more = Pattern(kKeep + kSlice);
  ULONG written = 0;
  ASSERT_EQ(files[1]->Write(more.data(), static_cast<ULONG>(more.size()), &written), S_OK);
  EXPECT_EQ(written, more.size());
}

// What a reader went through is released at a later write, well inside the budget, once enough
// was written after its writeback started; a partly read slice and unread slices stay.
TEST(FileStreamTest, TemporaryFilesReleaseWhatWasReadThrough) {
  ScratchFolder dir("streams");
  struct statfs fs{};
  ASSERT_EQ(::statfs(dir.Path().c_str(), &fs), 0);
  if (fs.f_type == 0x01021994 /* memory file system: its pages are the file */) GTEST_SKIP();
  constexpr std::size_t kSlice = 256 << 10;
  struct Reset {
    ~Reset() { ResetTempFileWriteBehind(); }
  } reset;
  // When the last byte is written, slice 0 has three slices written after it and slice 1 has two.
  // A settle distance of one slice lets both go, three slices only slice 0, and four slices
  // neither. Slice 2 is only half read and stays in each case.
  const struct {
    std::uint64_t settle;
    std::size_t released;  // slices
  } cases[] = {{kSlice, 2}, {3 * kSlice, 1}, {4 * kSlice, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settle);
    // The 64 MiB budget is far above the 1 MiB written, so a release here can come only from
    // reading, not from exceeding the kept amount.
    SetTempFileWriteBehind(64 << 20, kSlice, c.settle);
    const std::string name = dir.File("t" + std::to_string(c.settle) + ".tmp");
    WriteBytes(name, {});
    IStream* raw = nullptr;
    ASSERT_TRUE(OpenFileStream(name.c_str(), false, true, &raw));
    auto writer = ComPtr<IStream>::Attach(raw);
    IStream* clone = nullptr;
    ASSERT_EQ(writer->Clone(&clone), S_OK);
    auto reader = ComPtr<IStream>::Attach(clone);

    // A slice per write: the system caches a write in pieces no larger than the write, and
    // only whole pieces leave the cache.
    const auto bytes = Pattern(4 * kSlice);
    ULONG done = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kSlice)
      ASSERT_EQ(writer->Write(bytes.data() + at, kSlice, &done), S_OK);
    // Two and a half slices read, in pieces.
    std::vector<std::uint8_t> back(5 * kSlice / 2);
    for (std::size_t at = 0; at < back.size(); at += kSlice / 2) {
      ASSERT_EQ(reader->Read(back.data() + at, kSlice / 2, &done), S_OK);
      ASSERT_EQ(done, kSlice / 2);
    }
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
    // On disk before the release, which does not wait for it.
    {
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::fdatasync(fd), 0);
      ::close(fd);
    }
    // This one byte gives the stream the occasion to release. It lands behind the four slices,
    // outside the range examined below, and is why the expected contents end with one extra byte.
    ASSERT_EQ(writer->Write(bytes.data(), 1, &done), S_OK);

    const auto cached = CachedPages(name, 4 * kSlice);
    ASSERT_FALSE(cached.empty());
    const std::size_t perSlice = cached.size() / 4;
    std::size_t released = 0;
    for (std::size_t p = 0; p < cached.size(); ++p) released += cached[p] ? 0 : 1;
    // The exact count also proves that the partly read and unread slices are still cached; the
    // loop after it shows that the released pages are the first ones.
    EXPECT_EQ(released, c.released * perSlice);
    for (std::size_t p = 0; p < c.released * perSlice; ++p) EXPECT_FALSE(cached[p]) << "page " << p;
    // The file reads back whole.
    auto expected = bytes;
    expected.push_back(bytes[0]);
    EXPECT_EQ(ReadBytes(name), expected);
  }
}

TEST(FileStreamTest, OpenFileStreamModes) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("f"), Pattern(10));
  EXPECT_FALSE(OpenFileStream(dir.File("missing").c_str(), true, false, nullptr));
  IStream* raw = nullptr;
  EXPECT_FALSE(OpenFileStream(dir.File("missing").c_str(), true, false, &raw));
  // 0x22 is read-write with writers denied, 0x12 read-write exclusive, and 0x4000012 adds delete
  // on release. The deleting row has to come last, because its release removes the file the other
  // rows open.
  for (auto [shareRead, del, mode] : {std::tuple{true, false, DWORD(0x22)}, std::tuple{false, false, DWORD(0x12)},
                                      std::tuple{false, true, DWORD(0x4000012)}}) {
    ASSERT_TRUE(OpenFileStream(dir.File("f").c_str(), shareRead, del, &raw));
    // Released at the end of each pass, which closes the file; otherwise the exclusive open of the
    // next row would be refused.
    auto s = ComPtr<IStream>::Attach(raw);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.grfMode, mode);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
}

TEST(FileStreamTest, MadeByClassIdentifier) {
  ScratchFolder dir("streams");
  WriteBytes(dir.File("f"), Pattern(10));
  RegisterStreamClasses();
  IPersistFile* pf = nullptr;
  ASSERT_EQ(CreateComponentInstance(CLSID_FileStream, nullptr, 0, IID_IPersistFile, reinterpret_cast<void**>(&pf)),
            S_OK);
  auto persist = ComPtr<IPersistFile>::Attach(pf);
  ASSERT_EQ(LoadPath(persist.Get(), dir.File("f"), 0x12), S_OK);
  // Loading through one interface and reading through the other works because both belong to the
  // same component.
  ComPtr<IStream> s = persist.As<IStream>();
  ASSERT_TRUE(s);
  EXPECT_EQ(ReadAt(s.Get(), 2, 5), Pattern(5, 2));
  void* p = nullptr;
  EXPECT_EQ(CreateComponentInstance(CLSID_FileStream, nullptr, 0, IID_IStorage, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

// ---- CopyStream ----

// Records the size of every write it takes.
class RecordingSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public ISequentialStream {
 public:
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Takes the whole count each time, so the copy never meets a short write and the recorded sizes
  // show how the copy itself cuts its chunks.
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    sizes.push_back(count);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + count);
    if (written) *written = count;
    return S_OK;
  }
  std::vector<ULONG> sizes;
  std::vector<std::uint8_t> bytes;
};

TEST(CopyStreamTest, StopsAtAShortRead) {
  constexpr ULONG MiB = 1u << 20;
  auto source = MemStream(Pattern(5 * MiB / 2));
  RCObject2<RecordingSink>* sink = nullptr;
  ASSERT_TRUE(RCObject2<RecordingSink>::Create(&sink));
  // Takes over the reference from Create, while the raw pointer stays in use below for the
  // recorded fields; it is valid as long as this holder lives.
  auto hold = ComPtr<ISequentialStream>::Attach(sink);
  std::uint64_t read = 0, written = 0;
  // Asks for 3 MiB from a source of 2.5 MiB. The third read brings only half a chunk, which ends
  // the copy with S_OK, so callers learn of the shortfall from the two counts and not from the
  // result code.
  EXPECT_EQ(CopyStream(source.Get(), sink, 3 * MiB, &read, &written), S_OK);
  EXPECT_EQ(read, 5u * MiB / 2);
  EXPECT_EQ(written, 5u * MiB / 2);
  EXPECT_EQ(sink->sizes, (std::vector<ULONG>{MiB, MiB, MiB / 2}));
  EXPECT_EQ(sink->bytes, Pattern(5 * MiB / 2));
  EXPECT_EQ(MemBuffer::FreeAll(), 1u);  // the buffer went back to be reused
}

}  // namespace
