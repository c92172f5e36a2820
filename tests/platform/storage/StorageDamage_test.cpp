// Damaged compound files are refused with STG_E_INVALIDHEADER or STG_E_READFAULT, never a
// crash or a hang.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/platform/storage/CfbTestSupport.h"

using cfbtest::Pattern;
using cfbtest::RawFile;
using testutil::ScratchFolder;
using cfbtest::U16;

namespace {

constexpr DWORD kCreate = 0x1012;
constexpr DWORD kOpenRW = 0x12;
constexpr DWORD kOpenRO = 0x10;

// A small version-3 file: "Data" (regular sectors), "Small" (mini stream), "Sub"/"Inner".
std::vector<std::uint8_t> BaseFile(const ScratchFolder& dir) {
  const std::string path = dir.File("base.cfb");
  {
    ComPtr<IStorage> root;
    EXPECT_EQ(pelmor::storage::CreateDocfileVersion(path.c_str(), kCreate, 3, &root), S_OK);
    EXPECT_EQ(cfbtest::WriteStream(root.Get(), "Data", Pattern(1, 20000)), S_OK);
    EXPECT_EQ(cfbtest::WriteStream(root.Get(), "Small", Pattern(2, 100)), S_OK);
    ComPtr<IStorage> sub;
    EXPECT_EQ(root->CreateStorage(u"Sub", kCreate, 0, 0, &sub), S_OK);
    EXPECT_EQ(cfbtest::WriteStream(sub.Get(), "Inner", Pattern(3, 5000)), S_OK);
  }
  return testutil::ReadBytes(path);
}

// Opens and, when that works, reads every element; answers the open's result.
HRESULT OpenAndReadEverything(const std::string& path, DWORD mode) {
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorage(U16(path).c_str(), nullptr, mode, nullptr, 0, &root);
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IStorage>> work = {root};
  while (!work.empty()) {
    ComPtr<IStorage> cur = work.back();
    work.pop_back();
    ComPtr<IEnumSTATSTG> en;
    if (FAILED(cur->EnumElements(0, nullptr, 0, &en))) continue;
    STATSTG st{};
    ULONG got = 0;
    while (en->Next(1, &st, &got) == S_OK && got == 1) {
      if (st.type == STGTY_STORAGE) {
        ComPtr<IStorage> child;
        if (SUCCEEDED(cur->OpenStorage(st.pwcsName, nullptr, mode, nullptr, 0, &child))) work.push_back(child);
      } else {
        ComPtr<IStream> s;
        if (SUCCEEDED(cur->OpenStream(st.pwcsName, nullptr, mode, 0, &s))) {
          std::vector<std::uint8_t> buf(65536);
          ULONG n = 0;
          while (SUCCEEDED(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &n)) && n > 0) {
          }
        }
      }
      CoTaskMemFree(st.pwcsName);
    }
  }
  return hr;
}

struct Damage {
  const char* name;
  std::function<void(RawFile&)> apply;
};

std::uint32_t Index(const RawFile& f, const char* name) { return static_cast<std::uint32_t>(f.Find(name)); }
void SetEntryU32(RawFile& f, const char* name, std::size_t field, std::uint32_t v) {
  RawFile::SetU32(f.bytes, f.entries[Index(f, name)].fileOffset + field, v);
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> table = {
      {"TruncatedToHalf", [](RawFile& f) { f.bytes.resize(f.bytes.size() / 2); }},
      {"TruncatedInsideHeader", [](RawFile& f) { f.bytes.resize(300); }},
      {"TruncatedLastSector", [](RawFile& f) { f.bytes.erase(f.bytes.end() - f.sectorSize, f.bytes.end()); }},
      {"ChainLoop",
       [](RawFile& f) {
         const auto chain = f.Chain(f.entries[Index(f, "Data")].start);
         RawFile::SetU32(f.bytes, f.FatEntryOffset(chain.back()), chain.front());
       }},
      {"DirectoryChainLoop",
       [](RawFile& f) {
         const std::uint32_t dir = RawFile::U32(f.bytes, 48);
         RawFile::SetU32(f.bytes, f.FatEntryOffset(dir), dir);
       }},
      {"CrossLinkedChains",
       [](RawFile& f) { SetEntryU32(f, "Inner", 116, f.entries[Index(f, "Data")].start); }},
      {"SectorPastTheEnd",
       [](RawFile& f) {
         const auto chain = f.Chain(f.entries[Index(f, "Data")].start);
         RawFile::SetU32(f.bytes, f.FatEntryOffset(chain[2]), 0x00100000);
       }},
      {"StreamStartPastTheEnd", [](RawFile& f) { SetEntryU32(f, "Data", 116, 0x7FFFFFF0); }},
      {"FatSectorPastTheEnd", [](RawFile& f) { RawFile::SetU32(f.bytes, 76, 0x00FFFFFF); }},
      {"FatCountHuge", [](RawFile& f) { RawFile::SetU32(f.bytes, 44, 0x7FFFFFFF); }},
      {"DifatLoop",
       [](RawFile& f) {
         // 300 FAT sectors announced; the DIFAT sector names itself as its successor.
         const std::uint32_t s = f.Chain(f.entries[Index(f, "Data")].start).front();
         for (std::uint32_t i = 0; i < f.sectorSize / 4; ++i) RawFile::SetU32(f.bytes, f.SectorOffset(s) + 4 * i, 0);
         RawFile::SetU32(f.bytes, f.SectorOffset(s) + f.sectorSize - 4, s);
         RawFile::SetU32(f.bytes, 44, 300);
         RawFile::SetU32(f.bytes, 68, s);
         RawFile::SetU32(f.bytes, 72, 1);
       }},
      {"DirectoryCycle", [](RawFile& f) { SetEntryU32(f, "Inner", 68, Index(f, "Sub")); }},
      {"StorageIsItsOwnChild", [](RawFile& f) { SetEntryU32(f, "Sub", 76, Index(f, "Sub")); }},
      {"SiblingPointsBackToRootChild",
       [](RawFile& f) {
         const std::uint32_t top = RawFile::U32(f.bytes, f.entries[0].fileOffset + 76);
         for (const char* n : {"Data", "Small", "Sub"})
           if (Index(f, n) != top) SetEntryU32(f, n, 72, top);
       }},
      {"DirectoryIndexOutOfRange", [](RawFile& f) { RawFile::SetU32(f.bytes, f.entries[0].fileOffset + 76, 100000); }},
      {"SizeBeyondChain", [](RawFile& f) { SetEntryU32(f, "Data", 120, 40 * 1024 * 1024); }},
      {"MiniSectorPastMiniStream", [](RawFile& f) { SetEntryU32(f, "Small", 116, 5000); }},
      {"RootEntryInsideTree", [](RawFile& f) { f.bytes[f.entries[Index(f, "Sub")].fileOffset + 66] = 5; }},
      {"RootNotFirst", [](RawFile& f) { f.bytes[f.entries[0].fileOffset + 66] = 1; }},
      {"BadSectorShift", [](RawFile& f) { f.bytes[30] = 7; }},
      {"BadByteOrder", [](RawFile& f) { f.bytes[28] = 0; }},
      {"NameLengthTooLong", [](RawFile& f) { f.bytes[f.entries[Index(f, "Sub")].fileOffset + 64] = 200; }},
  };
  return table;
}

class DamagedFile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DamagedFile, IsRefusedReadOnlyAndReadWrite) {
  ScratchFolder dir("storage");
  RawFile raw;
  ASSERT_TRUE(raw.Parse(BaseFile(dir)));
  ASSERT_GE(raw.Find("Inner"), 0);
  const Damage& d = Damages()[GetParam()];
  d.apply(raw);
  const std::string path = dir.File("damaged.cfb");
  testutil::WriteBytes(path, raw.bytes);
  for (DWORD mode : {kOpenRO, kOpenRW}) {
    ComPtr<IStorage> root;
    const HRESULT hr = StgOpenStorage(U16(path).c_str(), nullptr, mode, nullptr, 0, &root);
    EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_READFAULT) << d.name << " mode " << mode << " hr " << std::hex << hr;
    EXPECT_EQ(root.Get(), nullptr);
  }
  // A refused read/write open leaves the file as it was.
  EXPECT_TRUE(testutil::ReadBytes(path) == raw.bytes) << d.name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFile, ::testing::Range<std::size_t>(0, Damages().size()),
                         [](const auto& info) { return std::string(Damages()[info.param].name); });

TEST(DamagedFile, UndamagedBaseOpensAndReads) {
  ScratchFolder dir("storage");
  const std::string path = dir.File("ok.cfb");
  testutil::WriteBytes(path, BaseFile(dir));
  EXPECT_EQ(OpenAndReadEverything(path, kOpenRO), S_OK);
}

TEST(DamagedFile, OtherFilesAreNotCompoundFiles) {
  ScratchFolder dir("storage");
  ComPtr<IStorage> root;
  const std::string text = dir.File("text.txt");
  testutil::WriteBytes(text, std::vector<std::uint8_t>(5000, 'x'));
  EXPECT_EQ(StgOpenStorage(U16(text).c_str(), nullptr, kOpenRO, nullptr, 0, &root), STG_E_FILEALREADYEXISTS);
  const std::string empty = dir.File("empty");
  testutil::WriteBytes(empty, {});
  EXPECT_EQ(StgOpenStorage(U16(empty).c_str(), nullptr, kOpenRO, nullptr, 0, &root), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgIsStorageFile(U16(text).c_str()), S_FALSE);
  EXPECT_EQ(StgOpenStorage(U16(dir.File("missing")).c_str(), nullptr, kOpenRO, nullptr, 0, &root),
            STG_E_FILENOTFOUND);
}

// Random byte damage in the header, tables and directory: whatever the open answers, opening
// and reading every element finishes without a crash.
TEST(DamagedFile, RandomByteDamageNeverCrashes) {
  ScratchFolder dir("storage");
  const auto base = BaseFile(dir);
  RawFile raw;
  ASSERT_TRUE(raw.Parse(base));
  std::mt19937 rng(12345);
  const std::string path = dir.File("fuzz.cfb");
  const std::size_t hot = std::min<std::size_t>(base.size(), 8 * 512);  // header, FAT, directory
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    auto bytes = base;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) bytes[rng() % hot] = static_cast<std::uint8_t>(rng());
    testutil::WriteBytes(path, bytes);
    if (FAILED(OpenAndReadEverything(path, round % 2 ? kOpenRW : kOpenRO))) ++refused;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
