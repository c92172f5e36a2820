// Image lists: a handle to a list of images of one size (32-bit RGBA pixels, row by row, top
// row first), addressed by index. A list has no toolkit behind it; a window program makes its
// own bitmaps from the pixels.
#pragma once

#include <cstdint>

namespace pelmor::imagelist {
struct ImageList;
}
using HIMAGELIST = pelmor::imagelist::ImageList*;

namespace pelmor::imagelist {

// One pixel: red in the low byte, then green, blue and alpha (0 transparent, 255 opaque).
constexpr std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}

// A new, empty list of cx by cy images; null when a size is not 1..256.
HIMAGELIST ImageList_Create(int cx, int cy);
// Frees the list and its images; null does nothing.
void ImageList_Destroy(HIMAGELIST list);
// Appends an image of cx * cy pixels; its index, or -1 when the list or the pixels are null.
int ImageList_Add(HIMAGELIST list, const std::uint32_t* pixels);
// The number of images; 0 for null.
int ImageList_GetImageCount(HIMAGELIST list);
// The size of every image; false (and nothing written) for null.
bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// The pixels of image `index` (cx * cy values, valid until the list is destroyed); null when
// the index is out of range.
const std::uint32_t* ImageList_GetPixels(HIMAGELIST list, int index);

}  // namespace pelmor::imagelist
