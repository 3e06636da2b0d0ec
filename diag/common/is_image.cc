/*
 * Implements the pixel work on 8-bit frames: cropping, pasting, statistics, subsampling,
 * mirroring, resizing and inversion. Pixels are mostly reached through the row table, so size
 * changes go through Create or Free, which keep table and planes in step. CopyWindow, CopyRegion
 * and ResizeBicubic refuse one object as both source and target, while Subsample and Transpose
 * first take a deep copy.
 */
#include "diag/common/is_image.h"

#include <cmath>

#include "imaging/replicate_edges.h"

namespace diag {

bool CISImage::CopyWindow(const CISImage& source, int x, int y) {
  // A negative x would read before the start of a source row.
  if (y < 0 || x < 0 || this == &source) return false;
  if (source.width_ > width_ + x && source.height_ > height_ + y) {
    for (int i = 0; i < height_; ++i) {
      std::memcpy(Row(i), source.Row(y + i) + x, static_cast<size_t>(width_));
    }
    return true;
  }
  const int w = std::min(width_, source.width_);
  const int h = std::min(height_, source.height_);
  // The offset counts only on an axis where the source is smaller than this image. Pasting 40
  // columns at x = 70 into 100 columns leaves room for 30, so 30 are copied.
  const int px = (w == width_) ? 0 : x;
  const int py = (h == height_) ? 0 : y;
  // Clip the pasted rectangle to this image.
  const int columns = std::min(w, width_ - px);
  const int rows = std::min(h, height_ - py);
  // A paste point beyond the right edge makes columns negative; without this guard the cast to
  // size_t would turn it into a huge length.
  for (int i = 0; i < rows && columns > 0; ++i) {
    std::memcpy(Row(py + i) + px, source.Row(i), static_cast<size_t>(columns));
  }
  return true;
}

bool CISImage::CopyRegion(const CISImage& source, int x, int y, int width, int height) {
  if (this == &source) return false;
  // The sums are taken in 64 bits so that a large offset plus a large size cannot overflow int and
  // slip past the check.
  if (static_cast<int64_t>(x) + width > source.width_ ||
      static_cast<int64_t>(y) + height > source.height_) {
    return false;
  }
  if (resizable_) {
    Create(width, height);
  } else if (width_ < width || height_ < height) {
    return false;
  }
  // A negative x shortens the copy instead of shifting it: x = -2 with width 10 copies source
  // columns 0..7 to columns 0..7 here. A negative y repeats the first row: with y = -2, rows 0, 1
  // and 2 all read source row 0.
  const int columns = x < 0 ? x + width : width;
  for (int i = 0; i < height && columns > 0; ++i) {
    std::memcpy(Row(i), source.Row(std::max(0, y + i)) + std::max(0, x),
                static_cast<size_t>(columns));
  }
  tag_a_ = source.tag_a_;
  tag_b_ = source.tag_b_;
  return true;
}

bool CISImage::GetMeanAndHistogram(float* mean, int histogram[256]) const {
  if (Empty() || mean == nullptr || histogram == nullptr) return true;
  std::fill(histogram, histogram + 256, 0);
  *mean = 0.0f;
  // A float holds whole numbers exactly only up to 16777216. Sums beyond that are rounded as they
  // grow, so an integer sum could give a slightly different mean.
  for (unsigned char v : planes_[0]) {
    ++histogram[v];
    *mean += v;  // accumulated in single precision, as the callers expect
  }
  *mean /= static_cast<float>(PixelCount());
  return true;
}

// Keeps one pixel out of each step x step block. The phase picks the column within the block; rows
// are taken from the block's top. The sizes must divide evenly, which also keeps p + j * step
// inside the row.
bool CISImage::Subsample(const CISImage& source, int step, int phase) {
  if (step <= 0 || source.Empty() || source.width_ % step != 0 || source.height_ % step != 0) {
    return false;
  }
  const CISImage copy = (this == &source) ? source : CISImage();
  const CISImage& from = (this == &source) ? copy : source;
  // Brings any phase into 0..step-1, as % keeps the sign: phase -1 with step 4 gives -1, then 3.
  const int p = ((phase % step) + step) % step;
  Create(from.width_ / step, from.height_ / step);
  for (int i = 0; i < height_; ++i) {
    const unsigned char* in = from.Row(i * step);
    unsigned char* out = Row(i);
    for (int j = 0; j < width_; ++j) out[j] = in[p + j * step];
  }
  tag_a_ = from.tag_a_;
  tag_b_ = from.tag_b_;
  return true;
}

bool CISImage::FlipVertical() {
  std::vector<unsigned char> scratch(static_cast<size_t>(std::max(width_, 0)));
  // Swaps rows from the outside in, so the middle row of an odd height stays: with 5 rows, 0 and 4
  // then 1 and 3 change places.
  for (int i = 0; i < height_ / 2; ++i) {
    unsigned char* top = Row(i);
    unsigned char* bottom = Row(height_ - 1 - i);
    std::memcpy(scratch.data(), top, scratch.size());
    std::memcpy(top, bottom, scratch.size());
    std::memcpy(bottom, scratch.data(), scratch.size());
  }
  return true;
}

bool CISImage::FlipHorizontal() {
  for (int i = 0; i < height_; ++i) std::reverse(Row(i), Row(i) + width_);
  return true;
}

bool CISImage::Transpose() {
  const CISImage old(*this);
  // Free leaves the tags alone, so the transposed frame keeps them. The old pixels live only in
  // the local copy from here on, and the image stays empty if Create throws.
  Free();
  Create(old.height_, old.width_);
  for (int i = 0; i < height_; ++i) {
    for (int j = 0; j < width_; ++j) Row(i)[j] = old.Row(j)[i];
  }
  return true;
}

bool CISImage::ResizeCanvas(int width, int height) {
  if (width == width_ && height == height_) return true;
  // The new canvas starts zero-filled and the old pixels are anchored at its top left, so growing
  // adds zeros at the right and bottom and shrinking cuts there.
  CISImage built(width, height);
  const int columns = std::min(width, width_);
  for (int i = 0; i < std::min(height, height_) && columns > 0; ++i) {
    std::memcpy(built.Row(i), Row(i), static_cast<size_t>(columns));
  }
  // Must come before CopyFrom, which throws on a size change when the image is not resizable.
  Create(width, height);
  CopyFrom(built);  // the tags become the built image's -1 and 0
  return true;
}

namespace {

// Returns p1 at t = 0 and p2 at t = 1. Between them it can overshoot the inputs: 0, 100, 100, 0 at
// t = 0.5 gives 112.5, which is why the caller clamps.
double CatmullRom(double p0, double p1, double p2, double p3, double t) {
  return p1 +
         0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

// Integer base of a sample position, kept where its four taps are inside.
int BaseIndex(float position, int size) {
  // The result lies in 1..size-3, so taps base-1 to base+2 exist. With size 10, position 9 gives
  // base 7 and taps 6..9; the caller's fraction is then 2, outside 0..1.
  int base = static_cast<int>(position);
  base = std::min(base, size - 3);
  if (base < 2) base = 1;
  return base;
}

}  // namespace

void ResizeBicubic(const CISImage& source, CISImage& destination) {
  const int ws = source.Width();
  const int hs = source.Height();
  const int wd = destination.Width();
  const int hd = destination.Height();
  // Four is the smallest size for which BaseIndex can place all four taps inside the source.
  if (ws < 4 || hs < 4 || wd <= 0 || hd <= 0 || &source == &destination) return;
  const float rx = static_cast<float>(ws) / static_cast<float>(wd);
  const float ry = static_cast<float>(hs) / static_cast<float>(hd);
  std::vector<int> ix(static_cast<size_t>(wd));
  std::vector<double> fx(static_cast<size_t>(wd));
  // Column positions are the same for every output row, so they are worked out once.
  for (int j = 0; j < wd; ++j) {
    const float sx = static_cast<float>(j) * rx;
    ix[j] = BaseIndex(sx, ws);
    fx[j] = static_cast<double>(sx) - ix[j];
  }
  for (int i = 0; i < hd; ++i) {
    const float sy = static_cast<float>(i) * ry;
    const int iy = BaseIndex(sy, hs);
    const double fy = static_cast<double>(sy) - iy;
    const unsigned char* r0 = source.Row(iy - 1);
    const unsigned char* r1 = source.Row(iy);
    const unsigned char* r2 = source.Row(iy + 1);
    const unsigned char* r3 = source.Row(iy + 2);
    unsigned char* out = destination.Row(i);
    for (int j = 0; j < wd; ++j) {
      double column[4];
      // Interpolates down four neighbouring columns first, then once across their results.
      for (int k = 0; k < 4; ++k) {
        const int c = ix[j] - 1 + k;
        column[k] = CatmullRom(r0[c], r1[c], r2[c], r3[c], fy);
      }
      const double v = CatmullRom(column[0], column[1], column[2], column[3], fx[j]);
      // Drops the fraction instead of rounding, so 127.9 becomes 127. The limits are tested before
      // the cast because converting an out-of-range double is undefined.
      const double truncated = std::trunc(v);
      out[j] = truncated >= 255.0 ? 255
               : truncated <= 0.0 ? 0
                                  : static_cast<unsigned char>(truncated);
    }
  }
}

void ReplicateBorder(unsigned char* pixels, int width, int height) {
  // The core fills whatever rows it can reach on small frames; the frame
  // rule here only holds with a full 4-pixel border around one inner pixel.
  constexpr int kBorder = 4;
  constexpr int kMinimumSize = 2 * kBorder + 1;
  if (pixels == nullptr || width < kMinimumSize || height < kMinimumSize) return;
  sensor::imaging::ReplicateEdges(pixels, width, height, kBorder, kBorder);
}

// Source and destination may be the same image, since each pixel is read before it is written. The
// destination keeps its own tags.
bool InvertImage(const CISImage& source, CISImage& destination) {
  if (source.Width() != destination.Width() || source.Height() != destination.Height()) {
    return false;
  }
  const unsigned char* in = source.Data();
  unsigned char* out = destination.Data();
  for (int k = 0; k < source.PixelCount(); ++k) out[k] = static_cast<unsigned char>(255 - in[k]);
  return true;
}

}  // namespace diag
