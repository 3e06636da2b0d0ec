/*
 * Sizes the fusion buffers from one frame size, frees them together and reports the memory held.
 * Before the first Prepare and after Release the planes are empty and both half dimensions are
 * zero.
 */
#include "imaging/fusion_workspace.h"

#include <new>

namespace sensor::imaging {

bool FusionWorkspace::Prepare(int width, int height) {
  if (width < 0 || height < 0) return false;
  const int half_width = width / 2, half_height = height / 2;
  const size_t half = static_cast<size_t>(half_width) * half_height;
  const size_t full = static_cast<size_t>(width) * height;
  const size_t table = static_cast<size_t>(half_width + 1) * (half_height + 1);
  try {
    for (auto& plane : half_) plane.resize(half);
    corrected_a_.resize(full);
    corrected_b_.resize(full);
    column_minimum_.resize(half_width);
    column_maximum_.resize(half_width);
    span_minimum_.resize(half_width);
    span_maximum_.resize(half_width);
    table_.resize(table);
    sharpen_gain_.resize(2 * static_cast<size_t>(width));
    ramp_terms_.resize(static_cast<size_t>(half_width) * kRampDetailValues);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set only once every resize has succeeded, so a failed call leaves the former dimensions.
  half_width_ = half_width;
  half_height_ = half_height;
  return true;
}

// Moving in an empty workspace gives the heap blocks back, which resizing to zero would not, and
// also resets dimensions and levels.
void FusionWorkspace::Release() { *this = FusionWorkspace(); }

size_t FusionWorkspace::ByteSize() const {
  // Counts capacity, not size, because a vector keeps its larger block after a smaller frame.
  size_t bytes = corrected_a_.capacity() + corrected_b_.capacity() + column_minimum_.capacity() +
                 column_maximum_.capacity() + span_minimum_.capacity() + span_maximum_.capacity() +
                 table_.capacity() * sizeof(int32_t) + sharpen_gain_.capacity() * sizeof(float) +
                 ramp_terms_.capacity() * sizeof(int64_t);
  for (const auto& plane : half_) bytes += plane.capacity();
  return bytes;
}

}  // namespace sensor::imaging
