#include "platform/imagelist/imagelist.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pelmor::imagelist;

namespace {

TEST(ImageListTest, ImagesAreCopiedAndFoundByIndex) {
  HIMAGELIST list = ImageList_Create(3, 2);
  ASSERT_NE(list, nullptr);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 3);
  EXPECT_EQ(cy, 2);
  std::vector<std::uint32_t> red(6, Rgba(255, 0, 0)), blue(6, Rgba(0, 0, 255, 128));
  EXPECT_EQ(ImageList_Add(list, red.data()), 0);
  EXPECT_EQ(ImageList_Add(list, blue.data()), 1);
  red.assign(6, 0);  // the list keeps its own copy
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  const std::uint32_t* first = ImageList_GetPixels(list, 0);
  const std::uint32_t* second = ImageList_GetPixels(list, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::vector<std::uint32_t>(first, first + 6), std::vector<std::uint32_t>(6, 0xFF0000FFu));
  EXPECT_EQ(second[5], 0x80FF0000u);
  for (int bad : {-1, 2}) EXPECT_EQ(ImageList_GetPixels(list, bad), nullptr) << bad;
  EXPECT_EQ(ImageList_Add(list, nullptr), -1);
  ImageList_Destroy(list);
}

TEST(ImageListTest, BadSizesAndNullListsAreRefused) {
  for (auto [cx, cy] : {std::pair{0, 16}, {16, 0}, {-1, 5}, {257, 16}}) EXPECT_EQ(ImageList_Create(cx, cy), nullptr);
  const std::uint32_t pixel = 0;
  EXPECT_EQ(ImageList_Add(nullptr, &pixel), -1);
  EXPECT_EQ(ImageList_GetImageCount(nullptr), 0);
  EXPECT_FALSE(ImageList_GetIconSize(nullptr, nullptr, nullptr));
  EXPECT_EQ(ImageList_GetPixels(nullptr, 0), nullptr);
  ImageList_Destroy(nullptr);
}

}  // namespace
