#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/winapp/search/ui/FindHistory.h"
#include "tests/application/winapp/search/SearchTestSupport.h"

namespace search::ui {
namespace {

FindHistoryEntry Entry(int form, std::vector<BYTE> values, std::vector<BYTE> masks = {}) {
  FindHistoryEntry e;
  e.form = form;
  e.record.length = static_cast<std::uint32_t>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    e.record.values[i] = values[i];
    e.record.masks[i] = i < masks.size() ? masks[i] : 0xFF;
  }
  return e;
}

std::vector<BYTE> Le(std::initializer_list<std::int64_t> ints) {
  std::vector<BYTE> out;
  for (std::int64_t v : ints)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(static_cast<std::uint64_t>(v) >> (8 * i)));
  return out;
}

std::vector<BYTE> Cat(std::vector<BYTE> a, const std::vector<BYTE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FindHistory, NewestFirstWithoutDuplicatesAtMostTwenty) {
  std::vector<FindHistoryEntry> h;
  AddToHistory(&h, Entry(kFormHex, {1}));
  AddToHistory(&h, Entry(kFormDecimal, {1}));  // another form: another entry
  AddToHistory(&h, Entry(kFormHex, {1}));
  ASSERT_EQ(2u, h.size());
  EXPECT_EQ(kFormHex, h[0].form);
  for (int i = 0; i < 21; ++i) AddToHistory(&h, Entry(kFormHex, {static_cast<BYTE>(0x40 + i)}));
  ASSERT_EQ(kMaxHistoryEntries, h.size());
  EXPECT_EQ(0x40 + 20, h.front().record.values[0]);
  EXPECT_EQ(0x41, h.back().record.values[0]);  // 0x40 and older went
  // Bytes past the length do not count for equality.
  FindHistoryEntry a = Entry(kFormHex, {7}), b = a;
  b.record.values[5] = 9;
  EXPECT_TRUE(SameEntry(a, b));
}

TEST(FindHistory, SavesAtomicallyAndReadsBack) {
  search_test::ScratchFolder dir;
  const std::filesystem::path file = std::filesystem::path(dir.Path()) / "finddata.his";
  std::vector<FindHistoryEntry> h;
  for (int i = 0; i < 21; ++i) AddToHistory(&h, Entry(i % 4, {static_cast<BYTE>(i), 0xFF}, {0xFF, 0x0F}));
  ASSERT_TRUE(SaveFindHistory(file, h));
  struct stat st{};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // 20 records of 4 + 4 + 2 + 2 bytes and the terminator.
  EXPECT_EQ(20u * 12 + 4, std::filesystem::file_size(file));
  const std::vector<FindHistoryEntry> back = LoadFindHistory(file);
  ASSERT_EQ(h.size(), back.size());
  for (std::size_t i = 0; i < h.size(); ++i) EXPECT_TRUE(SameEntry(h[i], back[i])) << i;
  // Nothing else is left in the folder.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()));
  // A folder that cannot be written keeps the old file whole.
  EXPECT_FALSE(SaveFindHistory(std::filesystem::path(dir.Path()) / "missing" / "finddata.his", h));
  EXPECT_EQ(20u, LoadFindHistory(file).size());
  EXPECT_TRUE(LoadFindHistory(std::filesystem::path(dir.Path()) / "none.his").empty());
}

TEST(FindHistory, StoredFormAndComboText) {
  const FindHistoryEntry e = Entry(kFormHex, {0x12, 0xFF}, {0xFF, 0x0F});
  EXPECT_EQ(Cat(Le({0, 2}), {0x12, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}), SerializeFindHistory({e}));
  std::string text;
  ASSERT_TRUE(FormatHistoryBytes(e, &text));
  EXPECT_EQ("12/XF", text);
  ASSERT_TRUE(FormatHistoryBytes(Entry(kFormText, {'a', 'b'}), &text));
  EXPECT_EQ("ab", text);
  ASSERT_TRUE(FormatHistoryBytes(Entry(kFormDecimal, {1, 200}), &text));
  EXPECT_EQ("1/200", text);
  EXPECT_FALSE(FormatHistoryBytes(Entry(5, {1}), &text));
}

TEST(FindHistory, DamagedFilesKeepTheRecordsBeforeTheFault) {
  const std::vector<BYTE> good = Cat(Le({1, 1}), {0x05, 0xFF});  // binary form, one byte
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    std::size_t kept;
  };
  const Case cases[] = {
      {"terminated", Cat(Cat(good, good), Le({-1})), 2},
      {"no terminator", Cat(good, good), 2},
      {"empty", {}, 0},
      {"count 65", Cat(Cat(good, Le({0, 65})), std::vector<BYTE>(130, 0)), 1},
      {"count 0xFFFFFFFF", Cat(good, Le({0, 0xFFFFFFFF})), 1},
      {"form 7", Cat(Cat(good, Le({7, 1})), {1, 1}), 1},
      {"cut record", Cat(good, Cat(Le({0, 4}), {1, 2, 3})), 1},
      {"cut count", Cat(good, {0, 0, 0, 0, 3, 0}), 1},
      {"records after the terminator", Cat(Cat(good, Le({-1})), good), 1},
  };
  for (const Case& c : cases) {
    const std::vector<FindHistoryEntry> h = ParseFindHistory(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.kept, h.size()) << c.name;
    for (const FindHistoryEntry& e : h) EXPECT_TRUE(SameEntry(e, Entry(kFormBinary, {0x05}))) << c.name;
  }
}

}  // namespace
}  // namespace search::ui
