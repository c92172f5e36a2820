#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "application/winapp/foundation/ui/ClipboardSource.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace fs = std::filesystem;

namespace {
fs::path TempFolder() {
  // Of this process alone: the cases run in parallel and count the files left behind.
  fs::path p = fs::path(PELMOR_TEST_TMP) / ("clipboard-" + std::to_string(::getpid()));
  fs::create_directories(p);
  return p;
}
}  // namespace

TEST(ClipboardSource, RendersOncePerFormatAndDeletesItsFiles) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  const wxDataFormat text(wxDF_TEXT);
  int renders = 0, finalReleases = 0;
  std::string path;
  {
    CClipboardSource source(
        [&](CClipboardSource::Reason reason, const wxDataFormat*, auto&, std::FILE* file) {
          if (reason == CClipboardSource::kFinalRelease) {
            ++finalReleases;
            return 1;
          }
          ++renders;
          return std::fputs("row 1\nrow 2\n", file) >= 0 ? 1 : 0;
        },
        {text}, TempFolder().string());
    ASSERT_EQ(source.GetDataSize(text), 12u);
    std::vector<char> a(12), b(12);
    ASSERT_TRUE(source.GetDataHere(text, a.data()));
    ASSERT_TRUE(source.GetDataHere(text, b.data()));
    EXPECT_EQ(std::string(a.begin(), a.end()), "row 1\nrow 2\n");
    EXPECT_EQ(a, b);
    EXPECT_EQ(renders, 1);
    path = source.RenderedPath(text);
    EXPECT_EQ(fs::path(path).filename().string().substr(0, 3), "CBT");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(finalReleases, 1);
  EXPECT_FALSE(fs::exists(path));
}

TEST(ClipboardSource, FailedRenderGivesNoDataAndLeavesNoFile) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  const wxDataFormat text(wxDF_TEXT);
  const auto before = std::distance(fs::directory_iterator(TempFolder()), fs::directory_iterator());
  int renders = 0;
  CClipboardSource source(
      [&](CClipboardSource::Reason reason, const wxDataFormat*, auto&, std::FILE*) {
        if (reason == CClipboardSource::kRenderFile) ++renders;
        return 0;
      },
      {text}, TempFolder().string());
  char buf[4];
  EXPECT_EQ(source.GetDataSize(text), 0u);
  EXPECT_FALSE(source.GetDataHere(text, buf));
  EXPECT_EQ(source.RenderedPath(text), "");
  EXPECT_EQ(renders, 2);  // each request tries again
  EXPECT_EQ(std::distance(fs::directory_iterator(TempFolder()), fs::directory_iterator()), before);
}
