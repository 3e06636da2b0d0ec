#include "imaging/picture_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sensor::imaging {

int64_t RowLikenessPercent(const uint8_t* frame, int stride, int rows, FrameRegion region) {
  if (frame == nullptr || stride <= 0 || rows <= 1) return 100;
  const int top = std::max(region.top, 0);
  const int bottom = std::min(region.bottom, rows - 1);  // each row's partner lies below it
  const int left = std::max(region.left, 0);
  const int right = std::min(region.right, stride);
  int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int r = top; r < bottom; r += 2) {
    const uint8_t* row = frame + static_cast<size_t>(r) * stride;
    const uint8_t* below = row + stride;
    for (int c = left; c < right; c += 2) {
      const int64_t x = row[c], y = below[c];
      sx += x;
      sy += y;
      sxx += x * x;
      syy += y * y;
      sxy += x * y;
      ++n;
    }
  }
  if (n == 0) return 100;
  // In doubles: the sums of a large region overflow no 64-bit integer, but their products would.
  const double mean_x = static_cast<double>(sx) / n, mean_y = static_cast<double>(sy) / n;
  const double var_x = static_cast<double>(sxx) / n - mean_x * mean_x;
  const double var_y = static_cast<double>(syy) / n - mean_y * mean_y;
  // Less than a level of deviation is no variance: rounding alone leaves that much.
  if (var_x < 1.0 || var_y < 1.0) return 100;
  const double covariance = static_cast<double>(sxy) / n - mean_x * mean_y;
  return static_cast<int64_t>(100.0 * covariance / std::sqrt(var_x * var_y));
}

namespace {

// Sums of the pairs (x, y) of a correlation.
struct PairSums {
  int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;

  void Add(int64_t x, int64_t y) {
    ++n;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }

  // The correlation in percent; kNoVariance when either side has less than a level of deviation.
  int64_t Percent() const {
    if (n == 0) return kNoVariance;
    const double mean_x = static_cast<double>(sx) / n, mean_y = static_cast<double>(sy) / n;
    const double var_x = static_cast<double>(sxx) / n - mean_x * mean_x;
    const double var_y = static_cast<double>(syy) / n - mean_y * mean_y;
    if (var_x < 1.0 || var_y < 1.0) return kNoVariance;
    const double covariance = static_cast<double>(sxy) / n - mean_x * mean_y;
    return static_cast<int64_t>(100.0 * covariance / std::sqrt(var_x * var_y));
  }

  static constexpr int64_t kNoVariance = -1000;
};

}  // namespace

int64_t NeighbourLikenessPercent(const uint8_t* image, int width, int height) {
  if (image == nullptr || width <= 1 || height <= 1) return 100;
  PairSums down, right;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image + static_cast<size_t>(y) * width;
    const uint8_t* below = y + 1 < height ? row + width : nullptr;
    for (int x = 0; x < width; ++x) {
      if (below != nullptr) down.Add(row[x], below[x]);
      if (x + 1 < width) right.Add(row[x], row[x + 1]);
    }
  }
  const int64_t a = down.Percent(), b = right.Percent();
  if (a == PairSums::kNoVariance && b == PairSums::kNoVariance) return 100;
  if (a == PairSums::kNoVariance) return b;
  if (b == PairSums::kNoVariance) return a;
  return std::min(a, b);
}

namespace {

constexpr int kFlowBlock = 24;  // pixels a side: some three ridges
constexpr int kFlowSmooth = 2;  // the box that smooths away sensor noise reaches this far
constexpr int kFlowReach = 2;   // gradients span twice this
constexpr int kFlowMargin = kFlowSmooth + kFlowReach;
// The image's outermost pixels are left out: what a model makes there is its own (the edge of
// its geometry correction, the corners its gain lifts or darkens), straight edges that would
// read as ridge flow in any picture, nonsense too. A finger's ridges lie well inside.
constexpr int kFlowBorder = 12;
constexpr int kFlowInset = std::max(kFlowMargin, kFlowBorder);

// Sum of the 5 x 5 box around (x, y), which lies inside the image.
int BoxSum(const uint8_t* image, int width, int x, int y) {
  int sum = 0;
  for (int yy = y - kFlowSmooth; yy <= y + kFlowSmooth; ++yy) {
    const uint8_t* row = image + static_cast<size_t>(yy) * width;
    for (int xx = x - kFlowSmooth; xx <= x + kFlowSmooth; ++xx) sum += row[xx];
  }
  return sum;
}

}  // namespace

int64_t RidgeFlowPercent(const uint8_t* image, int width, int height) {
  if (image == nullptr || width <= 2 * kFlowInset || height <= 2 * kFlowInset) return 100;
  double coherent = 0, energy = 0;
  for (int by = kFlowInset; by < height - kFlowInset; by += kFlowBlock) {
    for (int bx = kFlowInset; bx < width - kFlowInset; bx += kFlowBlock) {
      int64_t gxx = 0, gyy = 0, gxy = 0;
      // Every second pixel each way: a block's ridges show as well, at a quarter of the work.
      for (int y = by; y < std::min(by + kFlowBlock, height - kFlowInset); y += 2) {
        for (int x = bx; x < std::min(bx + kFlowBlock, width - kFlowInset); x += 2) {
          const int64_t gx =
              BoxSum(image, width, x + kFlowReach, y) - BoxSum(image, width, x - kFlowReach, y);
          const int64_t gy =
              BoxSum(image, width, x, y + kFlowReach) - BoxSum(image, width, x, y - kFlowReach);
          gxx += gx * gx;
          gyy += gy * gy;
          gxy += gx * gy;
        }
      }
      const double d = static_cast<double>(gxx - gyy);
      const double cross = static_cast<double>(gxy);
      coherent += std::sqrt(d * d + 4.0 * cross * cross);
      energy += static_cast<double>(gxx + gyy);
    }
  }
  if (energy <= 0) return 100;
  return static_cast<int64_t>(100.0 * coherent / energy);
}

bool LooksLikePrint(const uint8_t* image, int width, int height) {
  return NeighbourLikenessPercent(image, width, height) >= kLeastPrintLikenessPercent &&
         RidgeFlowPercent(image, width, height) >= kLeastPrintRidgeFlowPercent;
}

bool LooksLikePicture(const uint8_t* frame, int stride, int rows, FrameRegion region) {
  return RowLikenessPercent(frame, stride, rows, region) >= kLeastPictureRowLikenessPercent;
}

}  // namespace sensor::imaging
