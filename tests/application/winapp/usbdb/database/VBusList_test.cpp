/*
 * Checks that a temporary VBUS list keeps its 4-byte samples in one file in the configured folder,
 * returns them by index, refuses a null sample or an index past the end, and takes the file with
 * it on release.
 */
#include "application/winapp/usbdb/database/VBusList.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "application/winapp/foundation/AppFolders.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

TEST(VBusTempList, AppendsSamplesIntoAFileThatGoesWithTheList) {
  ScratchFolder dir;
  SetCaptureTempSettings(false, dir.Path() + "/");
  ComPtr<IVBusList> list;
  ASSERT_TRUE(CreateVBusTempList(&list));
  EXPECT_EQ(dir.Files().size(), 1u);
  EXPECT_EQ(list->GetCount(), 0u);
  for (BYTE i = 0; i < 100; ++i) {
    const BYTE sample[4] = {i, BYTE(i + 1), BYTE(i + 2), BYTE(i + 3)};
    ASSERT_TRUE(list->Append(sample));
  }
  EXPECT_EQ(list->GetCount(), 100u);
  BYTE got[4] = {};
  ASSERT_TRUE(list->GetSample(57, got));
  EXPECT_EQ(got[0], 57);
  EXPECT_EQ(got[3], 60);
  EXPECT_FALSE(list->GetSample(100, got));
  EXPECT_FALSE(list->Append(nullptr));
  // The size is already complete while the list is open: 100 samples of 4 bytes and no header.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(dir.Path()) / dir.Files()[0]), 400u);
  list.Reset();
  EXPECT_TRUE(dir.Files().empty());
  SetCaptureTempSettings(false, dir.Path() + "/none/");
  EXPECT_FALSE(CreateVBusTempList(&list));
  SetCaptureTempSettings(true, "");
}

}  // namespace
