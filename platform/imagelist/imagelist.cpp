#include "platform/imagelist/imagelist.h"

#include <cstddef>
#include <vector>

namespace pelmor::imagelist {

struct ImageList {
  int cx = 0, cy = 0;
  std::vector<std::vector<std::uint32_t>> images;
};

HIMAGELIST ImageList_Create(int cx, int cy) {
  if (cx < 1 || cy < 1 || cx > 256 || cy > 256) return nullptr;
  auto* list = new ImageList;
  list->cx = cx;
  list->cy = cy;
  return list;
}

void ImageList_Destroy(HIMAGELIST list) { delete list; }

int ImageList_Add(HIMAGELIST list, const std::uint32_t* pixels) {
  if (!list || !pixels) return -1;
  const std::size_t n = static_cast<std::size_t>(list->cx) * static_cast<std::size_t>(list->cy);
  list->images.emplace_back(pixels, pixels + n);
  return static_cast<int>(list->images.size() - 1);
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? static_cast<int>(list->images.size()) : 0; }

bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!list) return false;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return true;
}

const std::uint32_t* ImageList_GetPixels(HIMAGELIST list, int index) {
  if (!list || index < 0 || static_cast<std::size_t>(index) >= list->images.size()) return nullptr;
  return list->images[static_cast<std::size_t>(index)].data();
}

}  // namespace pelmor::imagelist
