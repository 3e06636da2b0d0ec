/*
 * Tells a finger from an empty sensor by local contrast: ridges spread the grey values of a
 * window, a bare surface leaves them nearly flat. FingerPresent compares the count from
 * CountedWindows, which takes one variance per grid centre.
 */
#include "sensor/type1/first_gen_presence.h"

#include "transport/ezusb/first_gen_stream.h"

namespace sensor::type1 {

double WindowVariance(std::span<const uint8_t> image, int centre_row, int centre_column) {
  const int width = transport::ezusb::kFirstGenImageWidth;
  double sum = 0;
  double squares = 0;
  for (int y = centre_row - 16; y <= centre_row + 14; y += 2) {
    for (int x = centre_column - 16; x <= centre_column + 14; x += 2) {
      const double v = image[static_cast<size_t>(y) * width + x];
      sum += v;
      squares += v * v;
    }
  }
  const double mean = sum / 256;
  // Half the samples at 100 and half at 140 give a mean of 120 and 14800 - 14400 = 400.
  return squares / 256 - mean * mean;
}

int CountedWindows(std::span<const uint8_t> image, int variance_threshold) {
  // WindowVariance indexes without a bounds check, so the size is tested here, before the first
  // window.
  if (image.size() < transport::ezusb::kFirstGenImageSize) return 0;
  int counted = 0;
  for (int row : kWindowRows) {
    for (int column : kWindowColumns) {
      if (WindowVariance(image, row, column) >= variance_threshold) ++counted;
    }
  }
  return counted;
}

bool FingerPresent(std::span<const uint8_t> image, int count_threshold, int variance_threshold) {
  return CountedWindows(image, variance_threshold) >= count_threshold;
}

}  // namespace sensor::type1
