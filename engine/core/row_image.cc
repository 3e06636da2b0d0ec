/*
 * Builds, clones, copies and frees row-pointer images, and allocates the integer matrices. The
 * pixels sit in one block and the row pointers point into it.
 */
#include "engine/core/row_image.h"

#include <algorithm>
#include <cstring>

namespace engine {

RowImage::RowImage(int width, int height) {
  // Leaves the members at their defaults, so the image is empty with size 0 x 0.
  if (width < 1 || height < 1) return;
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<size_t>(width) * height, 0);
  rows_.resize(height);
  for (int i = 0; i < height; ++i) rows_[i] = pixels_.data() + static_cast<size_t>(i) * width;
}

// The copy gets fresh row pointers into its own block, in block order, even if this image's
// pointers were swapped.
RowImage RowImage::Clone() const {
  RowImage copy(width_, height_);
  std::copy(pixels_.begin(), pixels_.end(), copy.pixels_.begin());
  return copy;
}

RowImage AllocImageRows(int width, int height) { return RowImage(width, height); }

void FreeImageRows(RowImage* image) {
  if (image != nullptr) image->Reset();
}

void CopyImageRows(int width, int height, const uint8_t* const* source,
                   uint8_t* const* destination) {
  // A negative width would turn into a huge size_t in memcpy.
  if (width <= 0) return;
  for (int row = 0; row < height; ++row) std::memcpy(destination[row], source[row], width);
}

RowMatrix<int32_t> AllocIntRows(int columns, int rows) { return RowMatrix<int32_t>(columns, rows); }

RowMatrix<int16_t> AllocShortRows(int columns, int rows) {
  return RowMatrix<int16_t>(columns, rows);
}

}  // namespace engine
