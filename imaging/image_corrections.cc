/*
 * Adjusts shading, sharpness and contrast of gray images, using only arguments and local buffers.
 * Shading and sharpening write to an output that may be the input, while the contrast path changes
 * its image in place. NormalizeContrast collects variance and mean per block through
 * MeasureBlockStatistics, then gives the largest variance and the two averages to
 * ApplyContrastGain, which applies a single gain to the whole image.
 */
#include "imaging/image_corrections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/internal/pixel_math.h"

namespace sensor::imaging {
namespace {

constexpr int kContrastBlock = 16;
// The margin only limits where statistics are gathered; the resulting gain is applied to the
// border pixels too.
constexpr int kContrastMargin = 48;

}  // namespace

void CorrectShadingPolynomial(const GrayImage& in, GrayImage& out, float a2, float a1, float a0,
                              float b2, float b1, float b0, float low, float high) {
  if (&out != &in && (out.width() != in.width() || out.height() != in.height())) {
    if (!out.Allocate(in.width(), in.height())) return;
  }
  const float span = high - low;
  // The column factor depends on j alone, so it is computed once and reused for each row.
  std::vector<float> column_gain(in.width());
  for (int j = 0; j < in.width(); ++j) {
    const float c = static_cast<float>(j);
    column_gain[j] = span / (a2 * c * c + a1 * c + a0);
  }
  for (int i = 0; i < in.height(); ++i) {
    const float r = static_cast<float>(i);
    const float row_gain = span / (b2 * r * r + b1 * r + b0);
    const uint8_t* source = in[i];
    uint8_t* target = out[i];
    for (int j = 0; j < in.width(); ++j) {
      // `low` is the fixed point: a pixel at that level stays there whatever the finite gains.
      // With low 10, pixel 60 and gains 2 and 1, the result is 50 * 2 * 1 + 10 = 110.
      target[j] = internal::TruncClampToByte(
          (static_cast<float>(source[j]) - low) * column_gain[j] * row_gain + low);
    }
  }
}

void SharpenBox3(const GrayImage& in, GrayImage& out) {
  const int width = in.width(), height = in.height();
  // Every output pixel needs its unsharpened neighbours, so an in-place call works from a copy.
  GrayImage copy;
  const GrayImage* source = &in;
  if (&out == &in) {
    if (!copy.CopyFrom(in)) return;
    source = &copy;
  } else if (!out.Allocate(width, height)) {
    return;
  }
  // Summing each column over the window's rows first lets a pixel's window sum come from at most
  // three additions of column totals.
  std::vector<int> column_sum(width), column_count(width);
  for (int y = 0; y < height; ++y) {
    const int top = std::max(0, y - 1), bottom = std::min(height - 1, y + 1);
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int r = top; r <= bottom; ++r) sum += (*source)[r][x];
      column_sum[x] = sum;
      column_count[x] = bottom - top + 1;
    }
    for (int x = 0; x < width; ++x) {
      const int left = std::max(0, x - 1), right = std::min(width - 1, x + 1);
      int s = 0, n = 0;
      for (int c = left; c <= right; ++c) {
        s += column_sum[c];
        n += column_count[c];
      }
      // This is 2p minus the window mean, with a single division at the end so the mean is not
      // truncated on its own. A pixel of 100 among eight of 80 has s = 740 and n = 9, giving (1800
      // - 740) / 9 = 117.
      const int v = (2 * n * (*source)[y][x] - s) / n;
      out[y][x] = v < 1 ? 0 : (v >= 255 ? 255 : static_cast<uint8_t>(v));
    }
  }
}

BlockStatistics MeasureBlockStatistics(const GrayImage& image, int x, int y, int block_width,
                                       int block_height) {
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(image.width(), x + block_width);
  const int y1 = std::min(image.height(), y + block_height);
  int64_t sum = 0, sum_squares = 0, n = 0;
  int maximum = 0;
  for (int r = y0; r < y1; ++r) {
    for (int c = x0; c < x1; ++c) {
      const int p = image[r][c];
      sum += p;
      sum_squares += p * p;
      maximum = std::max(maximum, p);
      ++n;
    }
  }
  // A block wholly outside the image leaves the loops without a pixel; the zero defaults avoid
  // dividing by 0.
  if (n == 0) return {};
  const float count = static_cast<float>(n);
  const float s = static_cast<float>(sum);
  // Variance comes from the running sums in one pass: pixels 10 and 20 give (500 - 900 / 2) / 2 =
  // 25, with mean 15.
  return {(static_cast<float>(sum_squares) - s * s / count) / count, s / count, maximum};
}

void ApplyContrastGain(GrayImage& image, float max_variance, float mean_variance,
                       float mean_level) {
  // Without variance the gain divides by zero; there is no contrast to normalise anyway.
  if (!(max_variance > 0.0f)) return;
  // The cap of 1 means contrast is reduced or kept, not raised. Mean variance 9 and largest
  // variance 400 give (3 - 1.5) * 8 / 20 = 0.6, which moves a pixel of 150 at mean level 100 to
  // 130. A mean variance below 2.25 makes the numerator negative, so the gain lands on 0.125.
  const float gain =
      std::clamp((std::sqrt(mean_variance) - 1.5f) * 8.0f / std::sqrt(max_variance), 0.125f, 1.0f);
  const size_t size = image.ByteSize();
  uint8_t* pixels = image.data();
  for (size_t i = 0; i < size; ++i) {
    pixels[i] = internal::TruncClampToByte((static_cast<float>(pixels[i]) - mean_level) * gain +
                                           mean_level);
  }
}

void NormalizeContrast(GrayImage& image) {
  float max_variance = 0.0f, variance_sum = 0.0f, mean_sum = 0.0f;
  int blocks = 0;
  // Only a block's start is tested against the far margin, so the last block may reach up to 15
  // pixels into it. It still lies inside the image, because the margin is wider than a block.
  for (int y = kContrastMargin; y < image.height() - kContrastMargin; y += kContrastBlock) {
    for (int x = kContrastMargin; x < image.width() - kContrastMargin; x += kContrastBlock) {
      const BlockStatistics block =
          MeasureBlockStatistics(image, x, y, kContrastBlock, kContrastBlock);
      max_variance = std::max(max_variance, block.variance);
      variance_sum += block.variance;
      mean_sum += block.mean;
      ++blocks;
    }
  }
  if (blocks == 0) return;
  const float count = static_cast<float>(blocks);
  // Each block holds the same 256 pixels, so a plain average over blocks weights the pixels
  // equally.
  ApplyContrastGain(image, max_variance, variance_sum / count, mean_sum / count);
}

int CompareBytes(const void* a, const void* b) {
  const uint8_t x = *static_cast<const uint8_t*>(a), y = *static_cast<const uint8_t*>(b);
  return (x > y) - (x < y);
}

}  // namespace sensor::imaging
