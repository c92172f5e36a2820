/*
 * Checks how image files become the bytes sent to a unit, and which files are accepted at all. The
 * first two tests feed patterns straight to the prepare functions and compare padding and byte
 * order. The load test goes through a folder and covers missing and oversized files. The last one
 * calls ReadTrustedFile with files and folders that each break one rule, and leaves the owner
 * checks to the end because they need root.
 */
#include <gtest/gtest.h>

#include "tests/tools/cfgkeeper/CfgKeeperTestSupport.h"
#include "tools/cfgkeeper/images.h"

using namespace pelmor::cfgkeeper;
using cfgtest::Pattern;
using cfgtest::ScratchFolder;
using cfgtest::WriteFile;

namespace {

TEST(Images, FirmwareIsPaddedToAnEvenSizeWithAA) {
  const auto file = Pattern(0x1235);
  const auto image = PrepareFirmware(file);
  ASSERT_EQ(image.size(), 0x1236u);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), image.begin()));
  EXPECT_EQ(image.back(), 0xAA);
  EXPECT_EQ(PrepareFirmware(Pattern(8)).size(), 8u);
  // An empty file gets no padding and stays empty, which is also how a missing firmware file is
  // reported: nothing to send.
  EXPECT_TRUE(PrepareFirmware({}).empty());
}

// The size is rounded up to a multiple of 512, so 1000 bytes become 1024, while exactly 512 stay
// 512.
TEST(Images, FpgaIsByteSwappedAndPaddedWithFF) {
  const auto file = Pattern(1000);
  const auto image = PrepareFpga(file);
  ASSERT_EQ(image.size(), 1024u);
  for (std::size_t i = 0; i < 1000; i += 2) {
    EXPECT_EQ(image[i], file[i + 1]) << i;
    EXPECT_EQ(image[i + 1], file[i]) << i;
  }
  for (std::size_t i = 1000; i < 1024; ++i) EXPECT_EQ(image[i], 0xFF) << i;

  // An odd last byte is swapped with the first pad byte.
  const auto odd = PrepareFpga(Pattern(999));
  // In a 999-byte file the last full pair is 996 and 997. Byte 998 has no partner, so it moves to
  // 999 and a pad byte takes its place.
  EXPECT_EQ(odd[997], Pattern(999)[996]);
  EXPECT_EQ(odd[998], 0xFF);
  EXPECT_EQ(odd[999], Pattern(999)[998]);
  EXPECT_EQ(PrepareFpga(Pattern(512)).size(), 512u);
}

TEST(Images, LoadFromTheDataFolder) {
  ScratchFolder dir("images");
  // No firmware file: nothing to send, no failure. No FPGA file: a failure.
  auto fw = LoadFirmwareImage(dir.FsPath());
  EXPECT_TRUE(fw.ok());
  EXPECT_TRUE(fw.bytes.empty());
  EXPECT_EQ(LoadFpgaImage(dir.FsPath()).status, FileStatus::Missing);

  // 0x4000 bytes is the largest firmware accepted; one more gives TooLarge.
  WriteFile(dir / kFirmwareFileName, Pattern(0x4000));
  WriteFile(dir / kFpgaFileName, Pattern(100));
  EXPECT_EQ(LoadFirmwareImage(dir.FsPath()).bytes.size(), 0x4000u);
  EXPECT_EQ(LoadFpgaImage(dir.FsPath()).bytes.size(), 512u);

  WriteFile(dir / kFirmwareFileName, Pattern(0x4001));
  EXPECT_EQ(LoadFirmwareImage(dir.FsPath()).status, FileStatus::TooLarge);
}

// Files a user other than root could have changed are never sent to a unit.
TEST(Images, RefusesFilesRootDoesNotAloneControl) {
  ScratchFolder dir("trust");
  std::vector<std::uint8_t> out;
  WriteFile(dir / "good", Pattern(10), 0644);
  if (::geteuid() == 0) {
    ASSERT_EQ(ReadTrustedFile(dir.FsPath(), "good", 100, out), FileStatus::Ok);
    EXPECT_EQ(out, Pattern(10));
  }

  struct Case {
    const char* what;
    mode_t mode;
  } modes[] = {{"group-writable", 0664}, {"world-writable", 0646}, {"both", 0666}};
  for (const auto& c : modes) {
    WriteFile(dir / "file", Pattern(10), c.mode);
    EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "file", 100, out), FileStatus::Refused) << c.what;
    // A refused read must also leave the output empty, whatever an earlier read put there.
    EXPECT_TRUE(out.empty());
  }

  std::filesystem::create_symlink(dir / "good", dir / "link");
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "link", 100, out), FileStatus::Refused) << "symlink";

  // Opening a fifo for reading normally waits for a writer, so a reader that did so would hang
  // here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "fifo", 100, out), FileStatus::Refused) << "fifo";
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "sub", 100, out), FileStatus::Refused) << "folder";

  WriteFile(dir / "big", Pattern(101));
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "big", 100, out), FileStatus::TooLarge);
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "absent", 100, out), FileStatus::Missing);

  if (::geteuid() != 0) GTEST_SKIP() << "owner checks need root";
  // A file owned by another user.
  WriteFile(dir / "foreign", Pattern(10), 0644);
  ASSERT_EQ(::chown((dir / "foreign").c_str(), 1234, 1234), 0);
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "foreign", 100, out), FileStatus::Refused) << "foreign owner";

  // A folder others may write: they could swap the files.
  ::chmod(dir.FsPath().c_str(), 0777);
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "good", 100, out), FileStatus::Refused) << "open folder";
  ::chmod(dir.FsPath().c_str(), 0755);
  ASSERT_EQ(::chown(dir.FsPath().c_str(), 1234, 1234), 0);
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "good", 100, out), FileStatus::Refused) << "foreign folder";
  ASSERT_EQ(::chown(dir.FsPath().c_str(), 0, 0), 0);
  // With owner and mode restored the same file is accepted, so the refusals came from the folder.
  EXPECT_EQ(ReadTrustedFile(dir.FsPath(), "good", 100, out), FileStatus::Ok);

  // A symbolic link in place of the folder.
  std::filesystem::create_directory_symlink(dir.FsPath(), dir.Path() + "-link");
  EXPECT_EQ(ReadTrustedFile(dir.Path() + "-link", "good", 100, out), FileStatus::Refused);
  // The link lies beside the scratch folder, not in it, so it is removed separately.
  std::filesystem::remove(dir.Path() + "-link");
}

}  // namespace
