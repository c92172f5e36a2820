// Round trips of the packet database's storage layout, and exchange with two independent
// readers and a writer of compound files (python3-olefile, gsf).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/platform/storage/CfbTestSupport.h"

using cfbtest::Pattern;
using testutil::ScratchFolder;
using cfbtest::U16;

namespace {

// The same flags serve for the root file and for the elements inside it. Compound-file elements
// have to be opened with STGM_SHARE_EXCLUSIVE, so all three modes carry it.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x1012
constexpr DWORD kOpenRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;                // 0x12
constexpr DWORD kOpenRO = STGM_READ | STGM_SHARE_EXCLUSIVE;                     // 0x10

const char* const kLists[] = {"Atom", "Packet", "Event", "Trans", "Sof", "ItemLst"};

// One stream of the layout. The contents are not stored: Pattern(seed, size) produces them again
// wherever they are written or compared. The path may hold at most one slash, because WriteLayout
// and VerifyLayout split it at the first one and take the rest as the stream name.
struct Expected {
  std::string path;  // "Atom/Index", "KeyAndSnapshot"
  std::uint32_t seed;
  std::size_t size;
};

// The layout with stream sizes spread over the cases that matter: empty, one byte, either side
// of the mini-stream cutoff, several MB, and more than 8 MB (past 109 FAT sectors at 512 bytes).
std::vector<Expected> LayoutStreams() {
  // Sizes are handed out in order, Index before Stream: Atom gets 0 and 1, Packet 4095 and 4096,
  // Event 4097 and 3 MiB + 17, Trans 9 MiB + 5 and 64. A stream below 4096 bytes lives in the mini
  // stream, one of exactly 4096 in ordinary sectors. The 9 MiB + 5 stream takes 18433 sectors of
  // 512 bytes, and at 128 entries per FAT sector that is 145 FAT sectors.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 17, 9 * 1024 * 1024 + 5,
                               64, 100, 4096 * 3, 200000, 513, 12};
  std::vector<Expected> out;
  std::uint32_t seed = 1;
  std::size_t k = 0;
  for (const char* list : kLists) {
    out.push_back({std::string(list) + "/Index", seed++, sizes[k++ % std::size(sizes)]});
    out.push_back({std::string(list) + "/Stream", seed++, sizes[k++ % std::size(sizes)]});
  }
  // The twelve list streams used seeds 1 to 12, so this one gets 13. It sits directly in the root,
  // which exercises the branch for paths without a slash.
  out.push_back({"KeyAndSnapshot", seed++, 22 + 16});
  return out;
}

// Creates the layout the way the database does: sub-storages and streams with 0x1012, data
// written in uneven pieces while several streams are open at once.
void WriteLayout(IStorage* root, const std::vector<Expected>& streams) {
  // Holds the sub-storages open until the function returns, since the loop below takes plain
  // pointers out of this map. A failing ASSERT leaves just this function, which therefore has to
  // return void.
  std::map<std::string, ComPtr<IStorage>> subs;
  for (const char* list : kLists) ASSERT_EQ(root->CreateStorage(U16(list).c_str(), kCreate, 0, 0, &subs[list]), S_OK);
  std::vector<ComPtr<IStream>> open;
  std::vector<std::vector<std::uint8_t>> data;
  for (const Expected& e : streams) {
    const auto slash = e.path.find('/');
    IStorage* parent = slash == std::string::npos ? root : subs[e.path.substr(0, slash)].Get();
    const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    ComPtr<IStream> s;
    ASSERT_EQ(parent->CreateStream(U16(name).c_str(), kCreate, 0, 0, &s), S_OK) << e.path;
    open.push_back(s);
    data.push_back(Pattern(e.seed, e.size));
  }
  // Interleave the writers so that the chains of different streams alternate on disk.
  const std::size_t pieces[] = {1, 4095, 7, 65536, 4096, 300, 131072};
  // Bytes written so far for each stream, used both as the offset into its data and to choose the
  // next piece size.
  std::vector<std::size_t> done(streams.size(), 0);
  // Runs passes over the streams until one pass finds nothing left to write. The empty stream gets
  // no Write call at all and must still exist with size 0 afterwards.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (done[i] >= data[i].size()) continue;
      // The piece depends on the stream and its progress, so neighbours write different amounts.
      // Stream 5 starts with pieces[5] = 300, then (5 + 300) % 7 = 4 selects 4096. The minimum
      // cuts the last piece to what remains, so the one-byte stream writes 1 and not 4095.
      const std::size_t n = std::min(pieces[(i + done[i]) % std::size(pieces)], data[i].size() - done[i]);
      ULONG written = 0;
      ASSERT_EQ(open[i]->Write(data[i].data() + done[i], static_cast<ULONG>(n), &written), S_OK);
      ASSERT_EQ(written, n);
      done[i] += n;
      more = true;
    }
  }
  // Commits while the sub-storages and streams are still open; they are released when the function
  // returns.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

// Opens each stream afresh by path and compares its size, name, mode and contents. The mode is
// passed on to the sub-storages and streams, and Stat must report exactly that mode, so callers
// pass the one they opened the root with.
void VerifyLayout(IStorage* root, const std::vector<Expected>& streams, DWORD mode) {
  for (const Expected& e : streams) {
    const auto slash = e.path.find('/');
    // Declared outside the branch so that the sub-storage stays referenced while parent points to
    // it.
    ComPtr<IStorage> sub;
    IStorage* parent = root;
    std::string name = e.path;
    if (slash != std::string::npos) {
      ASSERT_EQ(root->OpenStorage(U16(e.path.substr(0, slash)).c_str(), nullptr, mode, nullptr, 0, &sub), S_OK);
      parent = sub.Get();
      name = e.path.substr(slash + 1);
    }
    ComPtr<IStream> s;
    ASSERT_EQ(parent->OpenStream(U16(name).c_str(), nullptr, mode, 0, &s), S_OK) << e.path;
    STATSTG st{};
    // STATFLAG_DEFAULT asks for the name as well. It comes back in memory the caller owns, so it
    // is compared first and then released with CoTaskMemFree.
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, e.size) << e.path;
    EXPECT_EQ(std::u16string(st.pwcsName), U16(name));
    EXPECT_EQ(st.grfMode, mode);
    CoTaskMemFree(st.pwcsName);
    EXPECT_TRUE(cfbtest::ReadAll(s.Get()) == Pattern(e.seed, e.size)) << e.path;
  }
}

// The parameter is the major version of the file format: 3 uses sectors of 512 bytes, 4 uses
// sectors of 4096.
class LayoutRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(LayoutRoundTrip, DatabaseLayoutSurvivesReopenReadOnlyAndReadWrite) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("cache.uvd");
  const auto streams = LayoutStreams();
  {
    // The root lives in its own block so that it is released before the raw bytes are read and the
    // file is opened again. The same holds for the read-only root below, as each open asks for
    // exclusive access.
    ComPtr<IStorage> root;
    ASSERT_EQ(pelmor::storage::CreateDocfileVersion(path.c_str(), kCreate, GetParam(), &root), S_OK);
    WriteLayout(root.Get(), streams);
  }
  const auto bytes = testutil::ReadBytes(path);
  ASSERT_GE(bytes.size(), 512u);
  // The version is a little-endian 16-bit field at offset 26, so its low byte alone tells 3 from
  // 4.
  EXPECT_EQ(bytes[26], GetParam());  // major version
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
    VerifyLayout(root.Get(), streams, kOpenRO);
    // Elements in directory order: shorter names first, then by upper-cased name.
    ComPtr<IEnumSTATSTG> en;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, &en), S_OK);
    std::vector<std::pair<std::u16string, DWORD>> seen;
    STATSTG st{};
    ULONG got = 0;
    // Next returns something other than S_OK once the elements run out, which ends the loop. Each
    // returned name is copied into the vector before its memory is freed.
    while (en->Next(1, &st, &got) == S_OK && got == 1) {
      seen.emplace_back(st.pwcsName, st.type);
      CoTaskMemFree(st.pwcsName);
    }
    // Differs from the creation order Atom, Packet, Event, Trans, Sof, ItemLst. Length decides
    // first, so Sof (3) precedes Atom (4); Event and Trans both have 5 letters and are ordered by
    // E before T.
    const std::vector<std::pair<std::u16string, DWORD>> want = {
        {u"Sof", STGTY_STORAGE},   {u"Atom", STGTY_STORAGE},    {u"Event", STGTY_STORAGE},
        {u"Trans", STGTY_STORAGE}, {u"Packet", STGTY_STORAGE},  {u"ItemLst", STGTY_STORAGE},
        {u"KeyAndSnapshot", STGTY_STREAM}};
    EXPECT_EQ(seen, want);
  }
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRW, nullptr, 0, &root), S_OK);
    VerifyLayout(root.Get(), streams, kOpenRW);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, LayoutRoundTrip, ::testing::Values(3, 4),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// The parameterized tests run under the suite name Versions/LayoutRoundTrip, so a plain TEST can
// use the unprefixed name beside them.
TEST(LayoutRoundTrip, NineMegabytesAt512ByteSectorsUsesTheDifat) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("big3.cfb");
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(pelmor::storage::CreateDocfileVersion(path.c_str(), kCreate, 3, &root), S_OK);
    // 9 MiB is 18432 sectors of 512 bytes, which need 144 FAT sectors at 128 entries each. The
    // header has room for 109 FAT sector numbers, so the remaining ones must be listed in a DIFAT
    // sector.
    ASSERT_EQ(cfbtest::WriteStream(root.Get(), "Stream", Pattern(7, 9 * 1024 * 1024), 4096), S_OK);
  }
  cfbtest::RawFile raw;
  ASSERT_TRUE(raw.Parse(testutil::ReadBytes(path)));
  EXPECT_GT(raw.fatSectors.size(), 109u);
  EXPECT_GE(raw.DifatCount(), 1u);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(u"Stream", nullptr, kOpenRO, 0, &s), S_OK);
  EXPECT_TRUE(cfbtest::ReadAll(s.Get()) == Pattern(7, 9 * 1024 * 1024));
}

// More than 109 FAT sectors at 4096 bytes needs over 436 MiB; a sparse stream made with
// SetSize gets there without writing it.
TEST(LayoutRoundTrip, HalfGigabyteAt4096ByteSectorsUsesTheDifat) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("big4.cfb");
  // 500 MiB is 128000 sectors of 4096 bytes. With 1024 entries per FAT sector that makes 125 FAT
  // sectors, again more than the 109 the header can list.
  constexpr std::uint64_t kBig = 500ull * 1024 * 1024;
  const auto head = Pattern(11, 5000), tail = Pattern(12, 7000);
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(U16(path).c_str(), kCreate, 0, &root), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"Stream", kCreate, 0, 0, &s), S_OK);
    ASSERT_EQ(s->Write(head.data(), static_cast<ULONG>(head.size()), nullptr), S_OK);
    ULARGE_INTEGER size;
    size.QuadPart = kBig;
    ASSERT_EQ(s->SetSize(size), S_OK);
    LARGE_INTEGER back;
    // Places the tail at offset 524288000 - 7000 = 524281000, so that its last byte is the last
    // byte of the stream and the write does not enlarge it.
    back.QuadPart = -static_cast<std::int64_t>(tail.size());
    ASSERT_EQ(s->Seek(back, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(s->Write(tail.data(), static_cast<ULONG>(tail.size()), nullptr), S_OK);
    ASSERT_EQ(cfbtest::WriteStream(root.Get(), "After", Pattern(13, 20000)), S_OK);
  }
  // Reads just the header fields instead of loading the half gigabyte into memory.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> header(512);
  in.read(reinterpret_cast<char*>(header.data()), 512);
  // StgCreateDocfile is given no version here, so this check also fixes 4 as the version it
  // produces for these arguments.
  EXPECT_EQ(header[26], 4);
  EXPECT_GT(cfbtest::RawFile::U32(header, 44), 109u);  // FAT sectors
  EXPECT_GE(cfbtest::RawFile::U32(header, 72), 1u);    // DIFAT sectors

  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(u"Stream", nullptr, kOpenRO, 0, &s), S_OK);
  std::vector<std::uint8_t> buf(head.size() + 4096);
  ULONG got = 0;
  ASSERT_EQ(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got), S_OK);
  ASSERT_EQ(got, buf.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), buf.begin()));
  // The 4096 bytes behind the head were covered by SetSize but not written. They have to read as
  // zeros.
  EXPECT_TRUE(std::all_of(buf.begin() + head.size(), buf.end(), [](std::uint8_t b) { return b == 0; }));
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<std::int64_t>(tail.size());
  ASSERT_EQ(s->Seek(back, STREAM_SEEK_END, nullptr), S_OK);
  buf.resize(tail.size());
  ASSERT_EQ(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got), S_OK);
  EXPECT_TRUE(buf == tail);
  ComPtr<IStream> after;
  ASSERT_EQ(root->OpenStream(u"After", nullptr, kOpenRO, 0, &after), S_OK);
  EXPECT_TRUE(cfbtest::ReadAll(after.Get()) == Pattern(13, 20000));

  std::string out;
  const std::string cat = dir.File("after.bin");
  // The gsf check is an extra here: without the tool the test still passes on the checks above,
  // whereas the tests below skip.
  if (cfbtest::Run("gsf --version >/dev/null 2>&1", &out) == 0) {
    ASSERT_EQ(cfbtest::Run("gsf cat '" + path + "' After > '" + cat + "'", &out), 0);
    EXPECT_TRUE(testutil::ReadBytes(cat) == Pattern(13, 20000));
  }
}

// ---------------------------------------------------------------------------------------------
// Independent readers

bool HaveOlefile() {
  // Names the interpreter by its full path, the same one that later runs the script, so the answer
  // holds for that run even if another python3 comes first in PATH.
  std::string out;
  return cfbtest::Run("/usr/bin/python3 -c 'import olefile' 2>/dev/null", &out) == 0;
}
bool HaveGsf() {
  std::string out;
  return cfbtest::Run("gsf --version >/dev/null 2>&1", &out) == 0;
}

// Lists "path size crc32" of every stream, read by olefile with defects of level INCORRECT
// and above raised as errors.
const char kOlefileScript[] = R"(import sys, zlib, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
for entry in ole.listdir(streams=True, storages=False):
    name = '/'.join(entry)
    data = ole.openstream(entry).read()
    if len(data) != ole.get_size(entry):
        raise SystemExit('size mismatch ' + name)
    print(name, len(data), zlib.crc32(data) & 0xffffffff)
ole.close()
)";

// Builds the text the olefile script should print, with the CRC as an unsigned decimal number.
// Whole lines are sorted here and in SortedLines, so the order in which olefile walks the
// directory does not matter.
std::string ExpectedListing(const std::vector<Expected>& streams) {
  std::vector<std::string> lines;
  for (const Expected& e : streams)
    lines.push_back(e.path + " " + std::to_string(e.size) + " " + std::to_string(cfbtest::Crc32(Pattern(e.seed, e.size))));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Puts captured output into the form ExpectedListing returns: sorted lines, each ending in a
// newline. Unexpected lines are kept, so a warning mixed in through 2>&1 makes the comparison
// fail.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class ExternalReaders : public ::testing::TestWithParam<int> {};

TEST_P(ExternalReaders, OlefileStrictAndGsfReadOurFiles) {
  if (!HaveOlefile() || !HaveGsf()) GTEST_SKIP() << "python3-olefile or gsf missing (scripts/install-deps.sh)";
  ScratchFolder dir("storage");
  const std::string path = dir.File("layout.cfb");
  const auto streams = LayoutStreams();
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(pelmor::storage::CreateDocfileVersion(path.c_str(), kCreate, GetParam(), &root), S_OK);
    WriteLayout(root.Get(), streams);
    // Destroy and re-create an element so that freed sectors and entries are reused.
    ASSERT_EQ(cfbtest::WriteStream(root.Get(), "Scratch", Pattern(99, 50000)), S_OK);
    ASSERT_EQ(root->DestroyElement(u"Scratch"), S_OK);
  }
  const std::string script = dir.File("check.py");
  // The - 1 leaves out the terminating zero of the string literal, which Python would not accept
  // in a source file.
  testutil::WriteBytes(script, std::vector<std::uint8_t>(kOlefileScript, kOlefileScript + sizeof(kOlefileScript) - 1));
  std::string out;
  ASSERT_EQ(cfbtest::Run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(SortedLines(out), ExpectedListing(streams));

  ASSERT_EQ(cfbtest::Run("gsf list '" + path + "' 2>&1", &out), 0) << out;
  for (const Expected& e : streams) {
    // The newline at the end keeps a path from matching as the beginning of a longer one.
    const std::string line = std::to_string(e.size) + " " + e.path + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << e.path << " in\n" << out;
  }
  for (const Expected& e : streams) {
    const std::string cat = dir.File("cat.bin");
    ASSERT_EQ(cfbtest::Run("gsf cat '" + path + "' '" + e.path + "' > '" + cat + "'", &out), 0) << e.path;
    EXPECT_TRUE(testutil::ReadBytes(cat) == Pattern(e.seed, e.size)) << e.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, ExternalReaders, ::testing::Values(3, 4),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

TEST(ForeignFiles, FilesWrittenByGsfAreReadCorrectly) {
  if (!HaveGsf()) GTEST_SKIP() << "gsf missing (scripts/install-deps.sh)";
  ScratchFolder dir("storage");
  const std::string src = dir.File("src");
  std::filesystem::create_directories(src + "/Sub/Deeper");
  struct File {
    std::string path;
    std::size_t size;
  };
  // Covers the empty stream, both sides of the 4096-byte cutoff, a file large enough to need a
  // DIFAT at 512-byte sectors, and elements nested two storages deep.
  const std::vector<File> files = {{"Empty", 0},         {"One", 1},          {"Small", 4095},
                                   {"Cutoff", 4096},     {"Above", 4097},     {"Big", 9 * 1024 * 1024 + 3},
                                   {"Sub/Index", 700},   {"Sub/Stream", 70000}, {"Sub/Deeper/Leaf", 33}};
  // A file's seed is 100 plus its position in the list. The checks at the end rely on this: Small
  // is 102 and Sub/Stream is 107, so inserting a file before them means changing those numbers.
  std::uint32_t seed = 100;
  for (const File& f : files) testutil::WriteBytes(src + "/" + f.path, Pattern(seed++, f.size));
  const std::string ole = dir.File("gsf.ole");
  // Changing into the source folder lets the files be named relative to it, so the elements start
  // at the root of the new file. Naming Sub is enough to bring in its contents.
  std::string cmd = "cd '" + src + "' && gsf createole '" + ole + "'";
  for (const char* top : {"Empty", "One", "Small", "Cutoff", "Above", "Big", "Sub"}) cmd += std::string(" ") + top;
  std::string out;
  ASSERT_EQ(cfbtest::Run(cmd + " 2>&1", &out), 0) << out;

  for (DWORD mode : {kOpenRO, kOpenRW}) {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(U16(ole).c_str(), nullptr, mode, nullptr, 0, &root), S_OK);
    // Both passes compare against the same files, so the seeds have to start over.
    seed = 100;
    for (const File& f : files) {
      ComPtr<IStorage> cur = root;
      std::string rest = f.path;
      // Opens one storage per slash: for Sub/Deeper/Leaf first Sub, then Deeper, leaving Leaf as
      // the stream name. Assigning cur drops the reference to the previous storage, so Deeper is
      // used after Sub has been released here.
      for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
        ComPtr<IStorage> next;
        ASSERT_EQ(cur->OpenStorage(U16(rest.substr(0, slash)).c_str(), nullptr, mode, nullptr, 0, &next), S_OK);
        cur = next;
        rest = rest.substr(slash + 1);
      }
      ComPtr<IStream> s;
      ASSERT_EQ(cur->OpenStream(U16(rest).c_str(), nullptr, mode, 0, &s), S_OK) << f.path;
      EXPECT_TRUE(cfbtest::ReadAll(s.Get()) == Pattern(seed++, f.size)) << f.path;
    }
  }
  // Change the foreign file with our engine, then let gsf read it back.
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(U16(ole).c_str(), nullptr, kOpenRW, nullptr, 0, &root), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(root->OpenStream(u"Small", nullptr, kOpenRW, 0, &s), S_OK);
    LARGE_INTEGER end{};
    // A newly opened stream is positioned at 0, where the write would overwrite the old contents.
    // Appending 10000 bytes to 4095 gives 14095, which also moves the stream across the cutoff.
    ASSERT_EQ(s->Seek(end, STREAM_SEEK_END, nullptr), S_OK);
    const auto more = Pattern(5, 10000);
    ASSERT_EQ(s->Write(more.data(), static_cast<ULONG>(more.size()), nullptr), S_OK);
    ASSERT_EQ(root->DestroyElement(u"Big"), S_OK);
  }
  auto expect = Pattern(102, 4095);
  const auto more = Pattern(5, 10000);
  expect.insert(expect.end(), more.begin(), more.end());
  const std::string cat = dir.File("cat.bin");
  ASSERT_EQ(cfbtest::Run("gsf cat '" + ole + "' Small > '" + cat + "'", &out), 0);
  EXPECT_TRUE(testutil::ReadBytes(cat) == expect);
  ASSERT_EQ(cfbtest::Run("gsf list '" + ole + "'", &out), 0);
  EXPECT_EQ(out.find(" Big\n"), std::string::npos) << out;
  // Sub/Stream was not touched by the changes, so its bytes must have survived the growth of Small
  // and the removal of Big.
  ASSERT_EQ(cfbtest::Run("gsf cat '" + ole + "' Sub/Stream > '" + cat + "'", &out), 0);
  EXPECT_TRUE(testutil::ReadBytes(cat) == Pattern(107, 70000));
}

}  // namespace

namespace {

// A version-4 file laid out by hand from the format's rules (no writer of ours involved):
//   sector 0 FAT, 1 directory, 2 mini FAT, 3 mini stream, 4-5 "Big";
//   Root -> {"Big" (5000 bytes), "Folder" -> {"Tiny" (100 bytes, mini stream)}}.
std::vector<std::uint8_t> HandBuiltVersion4() {
  constexpr std::uint32_t kSector = 4096;
  // kFree and kNone share a value but belong to different tables: the first marks an unused sector
  // in a FAT, the second a missing sibling or child in a directory entry.
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFat = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
  std::vector<std::uint8_t> f(7 * kSector, 0);
  auto u16 = [&](std::size_t off, std::uint16_t v) {
    f[off] = static_cast<std::uint8_t>(v);
    f[off + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto u32 = [&](std::size_t off, std::uint32_t v) { cfbtest::RawFile::SetU32(f, off, v); };
  // The header fills one whole 4096-byte sector in version 4, hence the + 1: sector 0 starts at
  // 4096 and sector 5 at 24576. With the header that makes the 7 sectors allocated above.
  auto sector = [&](std::uint32_t s) { return std::size_t(s + 1) * kSector; };
  const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(sig, sig + 8, f.begin());
  u16(24, 0x3E);
  u16(26, 4);
  u16(28, 0xFFFE);
  // Sector sizes are stored as powers of two: 12 gives 4096, which must agree with kSector, and
  // the 6 below gives mini sectors of 64 bytes.
  u16(30, 12);
  u16(32, 6);
  u32(40, 1);     // directory sectors
  u32(44, 1);     // FAT sectors
  u32(48, 1);     // first directory sector
  u32(56, 4096);  // mini stream cutoff
  u32(60, 2);     // first mini FAT sector
  u32(64, 1);
  u32(68, kEnd);  // no DIFAT sectors
  u32(72, 0);
  // The first of the header's 109 FAT locations points to sector 0. The loop marks the other 108
  // as free, the last of them at offset 508.
  u32(76, 0);
  for (int i = 1; i < 109; ++i) u32(76 + 4 * i, kFree);
  // Indexed by sector number. Sector 0 is marked as the FAT itself, sectors 1 to 3 are chains of
  // one sector, and 4 leads to 5 because 5000 bytes need two sectors.
  const std::uint32_t fat[] = {kFat, kEnd, kEnd, kEnd, 5, kEnd};
  for (std::uint32_t i = 0; i < kSector / 4; ++i) u32(sector(0) + 4 * i, i < std::size(fat) ? fat[i] : kFree);
  // Fills one 128-byte directory entry. The name length is stored in bytes and includes the
  // terminating zero, so "Big" gives 8. Fields not written here stay zero from the initial fill.
  auto entry = [&](std::uint32_t id, const std::u16string& name, std::uint8_t type, std::uint8_t color,
                   std::uint32_t left, std::uint32_t right, std::uint32_t child, std::uint32_t start,
                   std::uint32_t size) {
    const std::size_t e = sector(1) + 128 * id;
    for (std::size_t i = 0; i < name.size(); ++i) u16(e + 2 * i, name[i]);
    u16(e + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    f[e + 66] = type;
    f[e + 67] = color;
    u32(e + 68, left);
    u32(e + 72, right);
    u32(e + 76, child);
    u32(e + 116, start);
    u32(e + 120, size);
  };
  // A sector holds 32 entries, of which 4 to 31 are unused. Their links must be set explicitly,
  // because a zero would refer to entry 0, the root.
  for (std::uint32_t id = 4; id < kSector / 128; ++id) entry(id, u"", 0, 0, kNone, kNone, kNone, 0, 0);
  // For the root, start and size describe the mini stream: sector 3, with 128 bytes for the two
  // 64-byte mini sectors that Tiny occupies.
  entry(0, u"Root Entry", 5, 1, kNone, kNone, 2, 3, 128);
  entry(1, u"Big", 2, 0, kNone, kNone, kNone, 4, 5000);
  // Folder heads the tree of the root's children, with Big as its left sibling because shorter
  // names sort first. Its own child is entry 3, Tiny.
  entry(2, u"Folder", 1, 1, 1, kNone, 3, 0, 0);
  // Start 0 is a mini sector number here, not a sector of the file, because 100 bytes are below
  // the cutoff.
  entry(3, u"Tiny", 2, 1, kNone, kNone, kNone, 0, 100);
  // Tiny's 100 bytes fill mini sector 0 with 64 and continue in mini sector 1 with 36.
  const std::uint32_t minifat[] = {1, kEnd};
  for (std::uint32_t i = 0; i < kSector / 4; ++i) u32(sector(2) + 4 * i, i < 2 ? minifat[i] : kFree);
  const auto tiny = Pattern(30, 100), big = Pattern(31, 5000);
  std::copy(tiny.begin(), tiny.end(), f.begin() + static_cast<std::ptrdiff_t>(sector(3)));
  // One copy suffices for both sectors of Big because 4 and 5 are adjacent in the file.
  std::copy(big.begin(), big.end(), f.begin() + static_cast<std::ptrdiff_t>(sector(4)));
  return f;
}

TEST(ForeignFiles, HandBuiltVersion4FileIsReadAndExtended) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("hand4.cfb");
  testutil::WriteBytes(path, HandBuiltVersion4());
  const std::string script = dir.File("check.py");
  testutil::WriteBytes(script, std::vector<std::uint8_t>(kOlefileScript, kOlefileScript + sizeof(kOlefileScript) - 1));
  std::string out;
  const bool olefile = HaveOlefile();
  if (olefile) {  // the hand-built file itself is well formed
    ASSERT_EQ(cfbtest::Run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(SortedLines(out), ExpectedListing({{"Big", 31, 5000}, {"Folder/Tiny", 30, 100}}));
  }
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRW, nullptr, 0, &root), S_OK);
    // The lambda returns a ComPtr whose temporary lives until the end of the full expression, so
    // the stream stays open during ReadAll and is released right after. It uses EXPECT_EQ because
    // ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_TRUE(cfbtest::ReadAll([&] {
      ComPtr<IStream> s;
      EXPECT_EQ(root->OpenStream(u"Big", nullptr, kOpenRO, 0, &s), S_OK);
      return s;
    }().Get()) == Pattern(31, 5000));
    ComPtr<IStorage> folder;
    ASSERT_EQ(root->OpenStorage(u"Folder", nullptr, kOpenRW, nullptr, 0, &folder), S_OK);
    ComPtr<IStream> tiny;
    ASSERT_EQ(folder->OpenStream(u"Tiny", nullptr, kOpenRW, 0, &tiny), S_OK);
    EXPECT_TRUE(cfbtest::ReadAll(tiny.Get()) == Pattern(30, 100));
    // Grow the small stream past the cutoff (it leaves the mini stream) and add an element.
    const auto more = Pattern(32, 6000);
    // There is no Seek before this write: it relies on ReadAll having left the position at the
    // end. The 6000 bytes then follow the first 100, giving the 6100 checked below.
    ASSERT_EQ(tiny->Write(more.data(), static_cast<ULONG>(more.size()), nullptr), S_OK);
    ASSERT_EQ(cfbtest::WriteStream(folder.Get(), "Added", Pattern(33, 300)), S_OK);
  }
  if (olefile) {
    ASSERT_EQ(cfbtest::Run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1", &out), 0) << out;
    auto grown = Pattern(30, 100);
    const auto more = Pattern(32, 6000);
    grown.insert(grown.end(), more.begin(), more.end());
    EXPECT_NE(out.find("Folder/Tiny 6100 " + std::to_string(cfbtest::Crc32(grown))), std::string::npos) << out;
    EXPECT_NE(out.find("Folder/Added 300 " + std::to_string(cfbtest::Crc32(Pattern(33, 300)))), std::string::npos)
        << out;
    EXPECT_NE(out.find("Big 5000 "), std::string::npos) << out;
  }
}

}  // namespace
