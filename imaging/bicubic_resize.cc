/*
 * Resamples 8-bit images with a separable cubic kernel and cuts centred windows out of them. The
 * resize works out the horizontal taps once, then for each destination row blends four source rows
 * into a float row and interpolates along that row. Its buffers live in a workspace that only
 * grows, so a caller can reuse one for images of different sizes.
 */
#include "imaging/bicubic_resize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/internal/pixel_math.h"

namespace sensor::imaging {
namespace {

using CubicTap = BicubicResizeWorkspace::Tap;

// Index and fraction of one destination position along an axis of `source_size` samples.

CubicTap TapFor(int position, float step, int source_size) {
  const float f = static_cast<float>(position) * step;
  int index = static_cast<int>(f);
  // The upper limit comes first and the lower one last; at the minimum size of 4 both give 1. The
  // fraction is taken from the limited index: going from 8 to 4 samples, position 3 gives f = 6,
  // index 5 and fraction 1, and position 0 gives index 1 and fraction -1.
  index = std::min(index, source_size - 3);
  if (index <= 1) index = 1;
  return {index, f - static_cast<float>(index)};
}

}  // namespace

float CubicInterpolate(float p0, float p1, float p2, float p3, float t) {
  // A cubic in Horner form. Four equal samples cancel every term but p1, so flat areas keep their
  // value.
  return (((-p0 + p1 - p2 + p3) * t + (2.0f * p0 - 2.0f * p1 + p2 - p3)) * t + (p2 - p0)) * t + p1;
}

void ResizeBicubic(const uint8_t* const* source_rows, uint8_t* const* destination_rows,
                   int source_width, int source_height, int destination_width,
                   int destination_height) {
  BicubicResizeWorkspace workspace;
  (void)ResizeBicubic(source_rows, destination_rows, source_width, source_height, destination_width,
                      destination_height, workspace);
}

bool ResizeBicubic(const uint8_t* const* source_rows, uint8_t* const* destination_rows,
                   int source_width, int source_height, int destination_width,
                   int destination_height, BicubicResizeWorkspace& workspace) {
  // Sizes that write nothing still return true; false is kept for a failed allocation.
  if (source_width < 4 || source_height < 4 || destination_width <= 0 || destination_height <= 0)
    return true;
  const float step_x = static_cast<float>(source_width) / static_cast<float>(destination_width);
  const float step_y = static_cast<float>(source_height) / static_cast<float>(destination_height);

  try {
    // Both buffers grow before the first output pixel, so a failure leaves the destination
    // untouched. They may be longer than this image needs, so the loops below go by the image
    // sizes.
    if (workspace.columns.size() < static_cast<size_t>(destination_width))
      workspace.columns.resize(destination_width);
    if (workspace.vertical.size() < static_cast<size_t>(source_width))
      workspace.vertical.resize(source_width);
  } catch (const std::bad_alloc&) {
    return false;
  }
  CubicTap* columns = workspace.columns.data();
  for (int j = 0; j < destination_width; ++j) columns[j] = TapFor(j, step_x, source_width);

  // The vertical pass of a destination row depends only on the row, so it runs once per source
  // column (the same kernel calls as per pixel, just shared between the pixels that need them).
  float* vertical = workspace.vertical.data();
  // Tap indices never fall as j rises, so the first and last taps bound the source columns needed.
  // Reducing 100 columns to 1 sums only columns 0..3.
  const int first_column = columns[0].index - 1;
  const int last_column = columns[destination_width - 1].index + 2;
  for (int i = 0; i < destination_height; ++i) {
    const CubicTap row = TapFor(i, step_y, source_height);
    const uint8_t* r0 = source_rows[row.index - 1];
    const uint8_t* r1 = source_rows[row.index];
    const uint8_t* r2 = source_rows[row.index + 1];
    const uint8_t* r3 = source_rows[row.index + 2];
    for (int c = first_column; c <= last_column; ++c)
      vertical[c] = CubicInterpolate(r0[c], r1[c], r2[c], r3[c], row.fraction);
    uint8_t* out = destination_rows[i];
    for (int j = 0; j < destination_width; ++j) {
      const CubicTap column = columns[j];
      const float* v = vertical + column.index - 1;
      // The vertical results stay in float until here because the kernel can overshoot: samples 0,
      // 255, 255, 0 at t = 0.5 give 318.75.
      out[j] =
          internal::TruncClampToByte(CubicInterpolate(v[0], v[1], v[2], v[3], column.fraction));
    }
  }
  return true;
}

void CropCentre(const uint8_t* source, int source_width, int source_height, uint8_t* destination,
                int destination_width, int destination_height) {
  if (destination_width <= 0 || destination_height <= 0 || destination_width > source_width ||
      destination_height > source_height)
    return;
  // The check above keeps both differences from being negative. An odd remainder leaves the extra
  // row or column at the bottom or right: 101 to 96 skips 2 before and 3 after.
  const int top = (source_height - destination_height) / 2;
  const int left = (source_width - destination_width) / 2;
  for (int k = 0; k < destination_height; ++k) {
    std::memcpy(destination + static_cast<size_t>(k) * destination_width,
                source + static_cast<size_t>(top + k) * source_width + left, destination_width);
  }
}

}  // namespace sensor::imaging
