#include <gtest/gtest.h>

#include "application/winapp/foundation/ui/FileVersionInfo.h"
#include "application/winapp/foundation/ui/VersionStamp.h"
#include "platform/com/comptr.h"

// This test program carries a version block of its own, read back from its file below.
PELMOR_VERSION_STAMP("2, 0, 5, 1", "2.0", "version test")

namespace {
ComPtr<IFileVersionInfo> FromBlock(const std::vector<std::uint8_t>& block) {
  IFileVersionInfo* raw = nullptr;
  if (!CreateFileVersionInfoFromBlock(block, &raw)) return {};
  return ComPtr<IFileVersionInfo>::Attach(raw);
}
}  // namespace

TEST(FileVersionInfo, FirstValidTableIsTheDefault) {
  auto info = FromBlock(pelmor::version::BuildVersionBlock(
      {{"040904B0", {{"FileVersion", "1.2.3.4"}, {"ProductVersion", "1.2"}}},
       {"041104B0", {{"FileVersion", "ja-1.2.3.4"}}}}));
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->GetString("FileVersion"), "1.2.3.4");
  EXPECT_STREQ(info->GetString("ProductVersion"), "1.2");
  EXPECT_STREQ(info->GetString("PrivateBuild"), "");
  EXPECT_TRUE(info->SetLanguage(0x0411, 0x04B0));
  EXPECT_STREQ(info->GetString("FileVersion"), "ja-1.2.3.4");
  EXPECT_TRUE(info->SetLanguage(0x0407, 0x04B0));  // no such table
  EXPECT_STREQ(info->GetString("FileVersion"), "");
}

TEST(FileVersionInfo, TableWithNonHexKeyIsReadOverButNotStored) {
  auto info = FromBlock(pelmor::version::BuildVersionBlock(
      {{"04X904B0", {{"FileVersion", "lost"}}}, {"040904E4", {{"FileVersion", "kept"}}}}));
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->GetString("FileVersion"), "kept");
}

TEST(FileVersionInfo, DamagedBlocksNeverReadPastTheirEnd) {
  auto block = pelmor::version::BuildVersionBlock({{"040904B0", {{"FileVersion", "1.0"}}}});
  for (std::size_t cut = 0; cut < block.size(); cut += 3) {
    std::vector<std::uint8_t> part(block.begin(), block.begin() + cut);
    IFileVersionInfo* raw = nullptr;
    if (CreateFileVersionInfoFromBlock(part, &raw)) {
      EXPECT_NE(raw->GetString("FileVersion"), nullptr);
      raw->Release();
    }
  }
  block[0] = 0xFF;  // a root longer than the data is refused
  block[1] = 0xFF;
  EXPECT_EQ(FromBlock(block), nullptr);
}

TEST(FileVersionInfo, ModuleFilesCarryTheirVersionBlock) {
  IFileVersionInfo* raw = nullptr;
  ASSERT_TRUE(CreateFileVersionInfo("/proc/self/exe", &raw));
  auto info = ComPtr<IFileVersionInfo>::Attach(raw);
  EXPECT_STREQ(info->GetString("FileVersion"), "2, 0, 5, 1");
  EXPECT_STREQ(info->GetString("FileDescription"), "version test");
  EXPECT_EQ(GetAppVersionString(0), "2. 0. 5. 1");  // commas become points, the blanks stay
  EXPECT_EQ(GetAppVersionString(1), "2.0");

  EXPECT_FALSE(CreateFileVersionInfo("/bin/sh", &raw));  // an ELF file without the block
  EXPECT_FALSE(CreateFileVersionInfo("/nonexistent/file", &raw));
}
