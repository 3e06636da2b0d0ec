/*
 * Judges finger presence by contrast: FingerPresent compares the number of windows that
 * CountedWindows finds strong enough by WindowValue, which itself checks no bounds.
 */
#include "sensor/type0/digent_presence.h"

#include "sensor/type0/adapter_entry_points.h"

namespace sensor::type0 {

int64_t WindowValue(std::span<const uint8_t> image, int centre_row, int centre_column) {
  int64_t sum = 0;
  int64_t squares = 0;
  for (int y = centre_row - 4; y <= centre_row + 4; y += 2) {
    for (int x = centre_column - 4; x <= centre_column + 4; x += 2) {
      const int64_t v = image[static_cast<size_t>(y) * kAdapterImageWidth + x];
      sum += v;
      squares += v * v;
    }
  }
  // The truncated division rounds the result up: 13 samples of 100 and 12 of 198 give 600448 -
  // 540519 = 59929.
  return squares - sum * sum / 25;
}

int CountedWindows(std::span<const uint8_t> image, int variance_threshold) {
  // A short image counts no window, before WindowValue indexes it.
  if (image.size() < static_cast<size_t>(kAdapterImageWidth) * kAdapterImageHeight) return 0;
  int counted = 0;
  for (int row : kWindowRows) {
    for (int column : kWindowColumns) {
      if (WindowValue(image, row, column) >= variance_threshold) ++counted;
    }
  }
  return counted;
}

bool FingerPresent(std::span<const uint8_t> image, int count_threshold, int variance_threshold) {
  return CountedWindows(image, variance_threshold) >= count_threshold;
}

}  // namespace sensor::type0
