// Behaviour of the storage and stream objects: modes, sharing, seeking, sizes, elements,
// copying, scratch files, write failures and use from several threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tests/platform/storage/CfbTestSupport.h"

using cfbtest::Pattern;
using cfbtest::RawFile;
using testutil::ScratchFolder;
using cfbtest::U16;

namespace {

constexpr DWORD kCreate = 0x1012;
constexpr DWORD kOpenRW = 0x12;
constexpr DWORD kOpenRO = 0x10;

LARGE_INTEGER Li(std::int64_t v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}
ULARGE_INTEGER Uli(std::uint64_t v) {
  ULARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

ComPtr<IStorage> Create(const std::string& path, DWORD mode = kCreate) {
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfile(U16(path).c_str(), mode, 0, &root), S_OK);
  return root;
}

std::vector<std::uint8_t> StreamBytes(IStorage* parent, const char16_t* name) {
  ComPtr<IStream> s;
  EXPECT_EQ(parent->OpenStream(name, nullptr, kOpenRO, 0, &s), S_OK);
  return s ? cfbtest::ReadAll(s.Get()) : std::vector<std::uint8_t>{};
}

TEST(StorageModes, CreateOpenAndAccessRules) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("modes.cfb");
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfile(U16(path).c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &root),
            STG_E_INVALIDFLAG);
  EXPECT_EQ(StgCreateDocfile(U16(path).c_str(), kCreate | STGM_TRANSACTED, 0, &root), STG_E_INVALIDFLAG);
  EXPECT_EQ(StgCreateDocfile(U16(path).c_str(), 0x13, 0, &root), STG_E_INVALIDFLAG);
  root = Create(path);
  ASSERT_EQ(cfbtest::WriteStream(root.Get(), "S", Pattern(1, 10)), S_OK);
  root = nullptr;

  // Without STGM_CREATE an existing file is kept; with it the file starts empty.
  EXPECT_EQ(StgCreateDocfile(U16(path).c_str(), kOpenRW, 0, &root), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  EXPECT_EQ(StreamBytes(root.Get(), u"S"), Pattern(1, 10));

  // A read-only storage refuses every change and every write-mode open.
  ComPtr<IStream> s;
  EXPECT_EQ(root->CreateStream(u"T", kCreate, 0, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStream(u"S", nullptr, kOpenRW, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"S"), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->OpenStream(u"S", nullptr, kOpenRO, 0, &s), S_OK);
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(s->SetSize(Uli(0)), STG_E_ACCESSDENIED);
  s = nullptr;
  root = nullptr;

  root = Create(path);
  ComPtr<IEnumSTATSTG> en;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, &en), S_OK);
  STATSTG st{};
  ULONG got = 7;
  EXPECT_EQ(en->Next(1, &st, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
}

TEST(StorageModes, ExclusiveSharingOfFilesAndElements) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("share.cfb");
  ComPtr<IStorage> root = Create(path);
  ComPtr<IStorage> again;
  EXPECT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRW, nullptr, 0, &again), STG_E_SHAREVIOLATION);
  EXPECT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &again), STG_E_SHAREVIOLATION);
  // Re-creating a file that is open elsewhere must not cut it.
  EXPECT_EQ(StgCreateDocfile(U16(path).c_str(), kCreate, 0, &again), STG_E_SHAREVIOLATION);
  EXPECT_GT(std::filesystem::file_size(path), 0u);

  ComPtr<IStream> s1, s2;
  ASSERT_EQ(root->CreateStream(u"Index", kCreate, 0, 0, &s1), S_OK);
  EXPECT_EQ(root->OpenStream(u"Index", nullptr, kOpenRW, 0, &s2), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->CreateStream(u"Index", kCreate, 0, 0, &s2), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->CreateStream(u"Index", kOpenRW, 0, 0, &s2), STG_E_FILEALREADYEXISTS);
  s1 = nullptr;
  EXPECT_EQ(root->OpenStream(u"Index", nullptr, kOpenRW, 0, &s2), S_OK);
  // Names are found without regard to case; a stream is not a storage.
  s2 = nullptr;
  EXPECT_EQ(root->OpenStream(u"INDEX", nullptr, kOpenRW, 0, &s2), S_OK);
  ComPtr<IStorage> sub;
  EXPECT_EQ(root->OpenStorage(u"Index", nullptr, kOpenRW, nullptr, 0, &sub), STG_E_FILENOTFOUND);
  EXPECT_EQ(root->CreateStorage(u"a/b", kCreate, 0, 0, &sub), STG_E_INVALIDNAME);
  EXPECT_EQ(root->CreateStorage(u"ThisNameIsThirtyTwoCharactersLon", kCreate, 0, 0, &sub), STG_E_INVALIDNAME);
  EXPECT_EQ(root->CreateStorage(u"ThisNameIsThirtyOneCharactersLo", kCreate, 0, 0, &sub), S_OK);
}

TEST(StreamSeek, PositionsSizesAndGapsReadAsZeros) {
  ScratchFolder dir("storage");
  ComPtr<IStorage> root = Create(dir.File("seek.cfb"));
  for (std::size_t base : {std::size_t(100), std::size_t(10000)}) {  // mini stream and regular sectors
    SCOPED_TRACE(base);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(U16("S" + std::to_string(base)).c_str(), kCreate, 0, 0, &s), S_OK);
    const std::vector<std::uint8_t> ones(base, 0xAA);
    ASSERT_EQ(s->Write(ones.data(), static_cast<ULONG>(ones.size()), nullptr), S_OK);
    // Shrink, then grow again: the old bytes must not come back.
    ASSERT_EQ(s->SetSize(Uli(10)), S_OK);
    ASSERT_EQ(s->SetSize(Uli(base)), S_OK);
    auto data = cfbtest::ReadAll(s.Get());
    ASSERT_EQ(data.size(), base);
    EXPECT_EQ(std::count(data.begin() + 10, data.end(), 0), static_cast<long>(base - 10));
    // Seeking past the end is allowed; writing there fills the gap with zeros.
    ULARGE_INTEGER pos{};
    ASSERT_EQ(s->Seek(Li(50), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, base + 50);
    ULONG n = 9;
    EXPECT_EQ(s->Read(data.data(), 10, &n), S_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(s->Write("Z", 1, nullptr), S_OK);
    data = cfbtest::ReadAll(s.Get());
    ASSERT_EQ(data.size(), base + 51);
    EXPECT_EQ(std::count(data.begin() + 10, data.end() - 1, 0), static_cast<long>(base + 40));
    EXPECT_EQ(data.back(), 'Z');
    // Moving before the start fails and keeps the position.
    ASSERT_EQ(s->Seek(Li(5), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s->Seek(Li(-6), STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(Li(0), 3, &pos), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(s->Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 5u);
  }
}

TEST(StreamSize, CrossingTheMiniStreamCutoffBothWaysKeepsTheBytes) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("cutoff.cfb");
  const auto big = Pattern(4, 9000);
  {
    ComPtr<IStorage> root = Create(path);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"S", kCreate, 0, 0, &s), S_OK);
    // Grow byte-range by byte-range across 4096, then shrink below it and grow once more.
    for (std::size_t off = 0; off < big.size(); off += 1000)
      ASSERT_EQ(s->Write(big.data() + off, static_cast<ULONG>(std::min<std::size_t>(1000, big.size() - off)), nullptr), S_OK);
    ASSERT_EQ(s->SetSize(Uli(4095)), S_OK);
    ASSERT_EQ(s->SetSize(Uli(4096)), S_OK);
    ASSERT_EQ(s->SetSize(Uli(3000)), S_OK);
    ComPtr<IStream> other;
    ASSERT_EQ(root->CreateStream(u"Other", kCreate, 0, 0, &other), S_OK);
    ASSERT_EQ(other->Write(big.data(), 2000, nullptr), S_OK);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  EXPECT_EQ(StreamBytes(root.Get(), u"S"), std::vector<std::uint8_t>(big.begin(), big.begin() + 3000));
  EXPECT_EQ(StreamBytes(root.Get(), u"Other"), std::vector<std::uint8_t>(big.begin(), big.begin() + 2000));
}

TEST(StreamClone, ClonesShareDataButNotPosition) {
  ScratchFolder dir("storage");
  ComPtr<IStorage> root = Create(dir.File("clone.cfb"));
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"S", kCreate, 0, 0, &s), S_OK);
  ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);
  ComPtr<IStream> c;
  ASSERT_EQ(s->Clone(&c), S_OK);
  ASSERT_EQ(c->Seek(Li(1), STREAM_SEEK_SET, nullptr), S_OK);
  char buf[4] = {};
  ULONG n = 0;
  ASSERT_EQ(c->Read(buf, 3, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "bcd");
  ASSERT_EQ(s->Write("gh", 2, nullptr), S_OK);  // s is still at 6
  ASSERT_EQ(c->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "efgh");
  // The clone keeps the element open after the original is gone.
  s = nullptr;
  ComPtr<IStream> again;
  EXPECT_EQ(root->OpenStream(u"S", nullptr, kOpenRW, 0, &again), STG_E_ACCESSDENIED);
}

// The order of the tree is checked from the file itself: in-order walk sorted by (length,
// upper-cased name), no red node with a red child, and the same black count on every path.
void CheckTree(const RawFile& f, std::uint32_t node, std::vector<std::u16string>* inorder, int* blackHeight) {
  struct Frame {
    std::uint32_t node;
    int blacks;
  };
  std::vector<Frame> stack;
  int expected = -1;
  std::uint32_t cur = node;
  int blacks = 0;
  auto black = [&](std::uint32_t n) { return f.entries[n].color == 1; };
  for (;;) {
    while (cur != 0xFFFFFFFFu) {
      ASSERT_LT(cur, f.entries.size());
      const int b = blacks + (black(cur) ? 1 : 0);
      if (!black(cur)) {
        for (std::uint32_t k : {f.entries[cur].left, f.entries[cur].right})
          if (k != 0xFFFFFFFFu) {
            EXPECT_TRUE(black(k)) << "red node with a red child";
          }
      }
      for (std::uint32_t k : {f.entries[cur].left, f.entries[cur].right}) {
        if (k == 0xFFFFFFFFu) {
          if (expected < 0) expected = b;
          EXPECT_EQ(b, expected) << "black heights differ";
        }
      }
      stack.push_back({cur, b});
      blacks = b;
      cur = f.entries[cur].left;
    }
    if (stack.empty()) break;
    const Frame fr = stack.back();
    stack.pop_back();
    inorder->push_back(f.entries[fr.node].name);
    cur = f.entries[fr.node].right;
    blacks = fr.blacks;
  }
  *blackHeight = expected;
}

TEST(Elements, ManyElementsFormAValidRedBlackTree) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("tree.cfb");
  std::vector<std::string> names;
  {
    ComPtr<IStorage> root = Create(path);
    for (int i = 0; i < 150; ++i) {
      const std::string name = (i % 3 ? "s" : "Stream") + std::to_string((i * 37) % 151);
      ComPtr<IStream> s;
      ASSERT_EQ(root->CreateStream(U16(name).c_str(), kCreate, 0, 0, &s), S_OK);
      ASSERT_EQ(s->Write(name.data(), static_cast<ULONG>(name.size()), nullptr), S_OK);
      names.push_back(name);
    }
    for (int i = 0; i < 150; i += 4) ASSERT_EQ(root->DestroyElement(U16(names[i]).c_str()), S_OK);
    ASSERT_EQ(root->RenameElement(U16(names[1]).c_str(), u"Renamed"), S_OK);
    EXPECT_EQ(root->RenameElement(U16(names[2]).c_str(), U16(names[3]).c_str()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->RenameElement(u"Nothing", u"Else"), STG_E_FILENOTFOUND);
  }
  RawFile raw;
  ASSERT_TRUE(raw.Parse(testutil::ReadBytes(path)));
  std::vector<std::u16string> inorder;
  int blackHeight = 0;
  CheckTree(raw, raw.entries[0].child, &inorder, &blackHeight);
  std::vector<std::u16string> want;
  for (int i = 0; i < 150; ++i)
    if (i % 4 != 0) want.push_back(i == 1 ? u"Renamed" : U16(names[i]));
  auto less = [](const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
      if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]);
    }
    return false;
  };
  std::sort(want.begin(), want.end(), less);
  EXPECT_EQ(inorder, want);
  EXPECT_GT(blackHeight, 0);

  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  EXPECT_EQ(StreamBytes(root.Get(), u"Renamed"), std::vector<std::uint8_t>(names[1].begin(), names[1].end()));
  ComPtr<IStream> gone;
  EXPECT_EQ(root->OpenStream(U16(names[0]).c_str(), nullptr, kOpenRO, 0, &gone), STG_E_FILENOTFOUND);
}

TEST(Elements, DestroyedSpaceIsReusedAndOpenHandlesAreReverted) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("destroy.cfb");
  ComPtr<IStorage> root = Create(path);
  auto fill = [&](int seed) {
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Packet", kCreate, 0, 0, &sub), S_OK);
    ASSERT_EQ(cfbtest::WriteStream(sub.Get(), "Index", Pattern(seed, 3000)), S_OK);
    ASSERT_EQ(cfbtest::WriteStream(sub.Get(), "Stream", Pattern(seed + 1, 2 * 1024 * 1024)), S_OK);
  };
  fill(1);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  const auto sizeAfterFirst = std::filesystem::file_size(path);
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"Packet", nullptr, kOpenRW, nullptr, 0, &sub), S_OK);
  ComPtr<IStream> open;
  ASSERT_EQ(sub->OpenStream(u"Stream", nullptr, kOpenRW, 0, &open), S_OK);
  ASSERT_EQ(root->DestroyElement(u"Packet"), S_OK);
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);
  ComPtr<IStream> s;
  EXPECT_EQ(sub->CreateStream(u"New", kCreate, 0, 0, &s), STG_E_REVERTED);
  EXPECT_EQ(root->DestroyElement(u"Packet"), STG_E_FILENOTFOUND);
  open = nullptr;
  sub = nullptr;
  fill(10);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(std::filesystem::file_size(path), sizeAfterFirst);
  ASSERT_EQ(root->OpenStorage(u"Packet", nullptr, kOpenRW, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(StreamBytes(sub.Get(), u"Stream"), Pattern(11, 2 * 1024 * 1024));
}

TEST(Copy, StorageCopyToAnotherFileWhileElementsAreOpen) {
  ScratchFolder dir("storage");
  ComPtr<IStorage> root = Create(dir.File("src.cfb"));
  const CLSID cls = MakeGuid("F8D305DD-D7BD-4E0C-90A2-57E6F91C202F");
  ComPtr<IStorage> atom, deep;
  ASSERT_EQ(root->CreateStorage(u"Atom", kCreate, 0, 0, &atom), S_OK);
  ASSERT_EQ(atom->SetClass(cls), S_OK);
  ComPtr<IStream> index;
  ASSERT_EQ(atom->CreateStream(u"Index", kCreate, 0, 0, &index), S_OK);
  const auto data = Pattern(8, 300000);
  ASSERT_EQ(index->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
  ASSERT_EQ(atom->CreateStorage(u"Deep", kCreate, 0, 0, &deep), S_OK);
  ASSERT_EQ(cfbtest::WriteStream(deep.Get(), "Leaf", Pattern(9, 10)), S_OK);
  ASSERT_EQ(cfbtest::WriteStream(root.Get(), "KeyAndSnapshot", Pattern(10, 40)), S_OK);
  ASSERT_EQ(cfbtest::WriteStream(root.Get(), "Skip", Pattern(11, 40)), S_OK);

  const std::string copyPath = dir.File("copy.cfb");
  {
    ComPtr<IStorage> copy = Create(copyPath);
    OLECHAR skip[] = u"Skip";
    OLECHAR* exclude[] = {skip, nullptr};
    ASSERT_EQ(root->CopyTo(0, nullptr, exclude, copy.Get()), S_OK);
    // Copying a storage into itself would never end.
    EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, atom.Get()), STG_E_ACCESSDENIED);
  }
  ComPtr<IStorage> copy;
  ASSERT_EQ(StgOpenStorage(U16(copyPath).c_str(), nullptr, kOpenRO, nullptr, 0, &copy), S_OK);
  ComPtr<IStorage> catom, cdeep;
  ASSERT_EQ(copy->OpenStorage(u"Atom", nullptr, kOpenRO, nullptr, 0, &catom), S_OK);
  STATSTG st{};
  ASSERT_EQ(catom->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(st.clsid == cls);
  EXPECT_EQ(StreamBytes(catom.Get(), u"Index"), data);
  ASSERT_EQ(catom->OpenStorage(u"Deep", nullptr, kOpenRO, nullptr, 0, &cdeep), S_OK);
  EXPECT_EQ(StreamBytes(cdeep.Get(), u"Leaf"), Pattern(9, 10));
  EXPECT_EQ(StreamBytes(copy.Get(), u"KeyAndSnapshot"), Pattern(10, 40));
  ComPtr<IStream> none;
  EXPECT_EQ(copy->OpenStream(u"Skip", nullptr, kOpenRO, 0, &none), STG_E_FILENOTFOUND);

  // Moving an element within the file.
  ASSERT_EQ(root->MoveElementTo(u"KeyAndSnapshot", atom.Get(), u"Moved", 0), S_OK);
  EXPECT_EQ(StreamBytes(atom.Get(), u"Moved"), Pattern(10, 40));
  EXPECT_EQ(root->OpenStream(u"KeyAndSnapshot", nullptr, kOpenRO, 0, &none), STG_E_FILENOTFOUND);
}

TEST(Copy, StreamCopyToCopiesFromThePosition) {
  ScratchFolder dir("storage");
  ComPtr<IStorage> root = Create(dir.File("scopy.cfb"));
  ComPtr<IStream> a, b;
  ASSERT_EQ(root->CreateStream(u"A", kCreate, 0, 0, &a), S_OK);
  ASSERT_EQ(root->CreateStream(u"B", kCreate, 0, 0, &b), S_OK);
  const auto data = Pattern(3, 3 * 1024 * 1024 + 5);
  ASSERT_EQ(a->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
  ASSERT_EQ(a->Seek(Li(5), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER read{}, written{};
  ASSERT_EQ(a->CopyTo(b.Get(), Uli(~0ull), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, data.size() - 5);
  EXPECT_EQ(written.QuadPart, data.size() - 5);
  EXPECT_EQ(cfbtest::ReadAll(b.Get()), std::vector<std::uint8_t>(data.begin() + 5, data.end()));
}

TEST(ScratchFiles, DeletedAfterTheLastReleaseEvenAfterAChangeOfFolder) {
  ScratchFolder dir("storage");
  // A null name makes a file in the temporary folder.
  const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", dir.Path().c_str(), 1);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreate | STGM_DELETEONRELEASE, 0, &root), S_OK);
  if (oldTmp.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
  }
  STATSTG st{};
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  const std::string scratch = pelmor::Utf16ToUtf8(st.pwcsName);
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(scratch.rfind(dir.Path() + "/", 0), 0u) << scratch;
  EXPECT_EQ(std::filesystem::status(scratch).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"KeyAndSnapshot", kCreate, 0, 0, &s), S_OK);
  root = nullptr;
  EXPECT_TRUE(std::filesystem::exists(scratch));
  s = nullptr;
  EXPECT_FALSE(std::filesystem::exists(scratch));

  // A relative name is deleted by its full path after the working folder changed.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  ASSERT_EQ(StgCreateDocfile(u"relative.cfb", kCreate | STGM_DELETEONRELEASE, 0, &root), S_OK);
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("relative.cfb")));
  root = nullptr;
  EXPECT_FALSE(std::filesystem::exists(dir.File("relative.cfb")));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(WriteFaults, FullDiskAndOtherErrorsAreReportedAndTheFileStaysUsable) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("faults.cfb");
  ComPtr<IStorage> root = Create(path);
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"Stream", kCreate, 0, 0, &s), S_OK);
  const auto data = Pattern(6, 100000);
  ASSERT_EQ(s->Write(data.data(), 50000, nullptr), S_OK);
  int err = ENOSPC;
  pelmor::storage::SetWriteFaultHook([&](std::uint64_t, std::size_t) { return err; });
  ULONG written = 7;
  EXPECT_EQ(s->Write(data.data() + 50000, 50000, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  err = EIO;
  EXPECT_EQ(s->Write(data.data() + 50000, 50000, &written), STG_E_WRITEFAULT);
  EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_WRITEFAULT);
  pelmor::storage::SetWriteFaultHook(nullptr);
  // The failed writes did not move the position; writing again completes the stream.
  ASSERT_EQ(s->Write(data.data() + 50000, 50000, &written), S_OK);
  s = nullptr;
  root = nullptr;
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  EXPECT_EQ(StreamBytes(root.Get(), u"Stream"), data);
}

TEST(Threads, StreamsOfOneFileWrittenAndReadFromSeveralThreads) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("threads.cfb");
  constexpr int kThreads = 4;
  constexpr std::size_t kSize = 3 * 1024 * 1024;
  std::vector<std::size_t> iterations;
  {
    ComPtr<IStorage> root = Create(path);
    std::vector<ComPtr<IStorage>> subs(kThreads);
    for (int t = 0; t < kThreads; ++t)
      ASSERT_EQ(root->CreateStorage(U16("T" + std::to_string(t)).c_str(), kCreate, 0, 0, &subs[t]), S_OK);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    iterations.assign(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread keeps a small and a large stream growing in its own storage.
        const auto data = Pattern(20 + t, kSize);
        ComPtr<IStream> big, small;
        if (FAILED(subs[t]->CreateStream(u"Stream", kCreate, 0, 0, &big)) ||
            FAILED(subs[t]->CreateStream(u"Index", kCreate, 0, 0, &small))) {
          ++failures[t];
          return;
        }
        for (std::size_t off = 0; off < kSize;) {
          const std::size_t n = std::min<std::size_t>(1000 + (off % 7) * 700, kSize - off);
          if (FAILED(big->Write(data.data() + off, static_cast<ULONG>(n), nullptr))) ++failures[t];
          if (FAILED(small->Write(data.data() + off, 1, nullptr))) ++failures[t];
          ++iterations[t];
          off += n;
        }
        if (cfbtest::ReadAll(big.Get()) != data) ++failures[t];
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U16(path).c_str(), nullptr, kOpenRO, nullptr, 0, &root), S_OK);
  for (int t = 0; t < kThreads; ++t) {
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(U16("T" + std::to_string(t)).c_str(), nullptr, kOpenRO, nullptr, 0, &sub), S_OK);
    EXPECT_TRUE(StreamBytes(sub.Get(), u"Stream") == Pattern(20 + t, kSize)) << t;
    EXPECT_EQ(StreamBytes(sub.Get(), u"Index").size(), iterations[t]) << t;
  }
}

}  // namespace
