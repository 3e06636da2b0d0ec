/*
 * Checks that a VARIANT really holds enough bytes for its claimed width and height before copying
 * pixels out, and keeps one such image in a box that owns its array.
 */
#include "enroll_ui/dialogs/gray_image.h"

#include <cstring>

namespace enroll_ui {

namespace com = platform::com;

bool IsGrayImagePresent(const com::VARIANT& image, com::LONG width, com::LONG height) {
  if (width <= 0 || height <= 0) return false;
  com::SAFEARRAY* array = com::ByteArrayOf(image);
  if (array == nullptr || array->pvData == nullptr || array->cDims != 1 || array->cbElements != 1) {
    return false;
  }
  // Multiplied in 64 bits, so 65536 × 65537 gives 4295032832 and not the 65536 that 32 bits would
  // leave.
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  return count <= SIZE_MAX / 4 && count <= com::SafeArrayElementCount(array);
}

std::optional<GrayPixels> ReadGrayImage(const com::VARIANT& image, com::LONG width,
                                        com::LONG height) {
  if (!IsGrayImagePresent(image, width, height)) return std::nullopt;
  com::SAFEARRAY* array = com::ByteArrayOf(image);
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  GrayPixels pixels{width, height, std::vector<uint8_t>(static_cast<size_t>(count))};
  std::memcpy(pixels.pixels.data(), array->pvData, pixels.pixels.size());
  return pixels;
}

ImageBox::ImageBox() { com::VariantInit(&image_); }

ImageBox::~ImageBox() { Clear(); }

bool ImageBox::Set(const com::VARIANT& image, com::LONG width, com::LONG height) {
  // Clearing first leaves the box empty with size 0 × 0 when the copy fails; it also means `image`
  // must not be the box's own image().
  Clear();
  if (com::FAILED(com::VariantCopy(&image_, &image))) return false;
  width_ = width;
  height_ = height;
  return true;
}

void ImageBox::Clear() {
  (void)com::VariantClear(&image_);
  width_ = 0;
  height_ = 0;
}

}  // namespace enroll_ui
