/*
 * Keeps one contiguous pixel buffer and a table of row pointers into it in step, and builds the
 * image operations on that pair. Allocate is the base: Assign, CopyFrom, Resize and
 * EstimateBackground obtain their storage through it, and it calls PointRows after installing a
 * new buffer. EstimateBackground reduces the image to a coarse block grid and expands it again
 * into a smooth background. FuseExposures treats its own image as such a background and hands raw
 * pointers to RunFusion.
 */
#include "imaging/gray_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/background_filters.h"
#include "imaging/exposure_fusion.h"
#include "imaging/fusion_variant.h"
#include "imaging/fusion_workspace.h"
#include "imaging/image_corrections.h"

namespace sensor::imaging {
namespace {

constexpr int kBackgroundBlock = 8;
constexpr int kBackgroundRadius = 16;

bool SameSize(const GrayImage& a, const GrayImage& b) {
  return a.width() == b.width() && a.height() == b.height();
}

// Fifth smallest of nine bytes, sorted with the module's byte comparator.
uint8_t MedianOf9(uint8_t values[9]) {
  std::qsort(values, 9, 1, CompareBytes);
  return values[4];
}

}  // namespace

// Must follow each replacement of pixels_, since the pointers aim into that buffer. Allocate has
// already given rows_ its height_ entries, so the resize here needs no memory and cannot throw
// outside the try block.
void GrayImage::PointRows() {
  rows_.resize(height_);
  for (int y = 0; y < height_; ++y) rows_[y] = pixels_.data() + static_cast<size_t>(y) * width_;
}

bool GrayImage::Allocate(int width, int height) {
  if (width <= 0 || height <= 0) {
    Release();
    return true;
  }
  // The old contents survive this path, so a caller that needs zeroed pixels cannot count on
  // Allocate to clear an image of the same size.
  if (width == width_ && height == height_ && !pixels_.empty()) return true;
  // Emptying the image first means a failed allocation below leaves zero dimensions and no stale
  // row pointers.
  Release();
  try {
    // Both vectors are built as locals, so if the second one throws, the members are not left half
    // replaced.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
    std::vector<uint8_t*> rows(height);
    pixels_ = std::move(pixels);
    rows_ = std::move(rows);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  PointRows();
  return true;
}

void GrayImage::Release() {
  pixels_ = {};
  rows_ = {};
  width_ = height_ = 0;
}

bool GrayImage::CopyFrom(const GrayImage& other) {
  if (this == &other) return true;
  return Assign(other.data(), other.width(), other.height());
}

// `pixels` must not point into this image: a change of size discards the old buffer before the
// copy. With a non-positive dimension the image ends up empty and `pixels` is not read.
bool GrayImage::Assign(const uint8_t* pixels, int width, int height) {
  if (!Allocate(width, height)) return false;
  if (!empty()) std::memcpy(pixels_.data(), pixels, ByteSize());
  return true;
}

void GrayImage::FlipVertical() {
  // Bytes are swapped, not pointers, so rows_[y] keeps pointing at row y of the buffer. With
  // height 5, rows 0 and 4 then 1 and 3 trade places, and row 2 stays.
  for (int i = 0, j = height_ - 1; i < j; ++i, --j)
    std::swap_ranges(rows_[i], rows_[i] + width_, rows_[j]);
}

bool GrayImage::Resize(int width, int height) {
  if (width == width_ && height == height_) return true;
  GrayImage resized;
  if (!resized.Allocate(width, height)) return false;
  const int rows = std::min(height, height_);
  const int columns = std::min(width, width_);
  // A non-positive width leaves `resized` empty; the columns test then keeps a negative count from
  // becoming a huge memcpy length. Going from 4 x 4 to 6 x 2 copies 4 bytes in each of 2 rows.
  for (int y = 0; y < rows && columns > 0; ++y) std::memcpy(resized[y], rows_[y], columns);
  *this = std::move(resized);
  return true;
}

bool GrayImage::InvertInto(GrayImage& dst) const {
  if (!SameSize(*this, dst)) return false;
  const size_t size = ByteSize();
  for (size_t i = 0; i < size; ++i) dst.pixels_[i] = static_cast<uint8_t>(255 - pixels_[i]);
  return true;
}

void GrayImage::EstimateBackground(GrayImage& out, GrayImage& scratch) const {
  if (empty() || !out.Allocate(width_, height_) || !scratch.Allocate(width_, height_)) return;
  // Rounding up gives a partial block at the far edge its own cell: width 20 yields (20 + 7) / 8 =
  // 3 cells, the last covering columns 16 to 19.
  const int grid_width = (width_ + kBackgroundBlock - 1) / kBackgroundBlock;
  const int grid_height = (height_ + kBackgroundBlock - 1) / kBackgroundBlock;
  std::vector<uint8_t> maxima(static_cast<size_t>(grid_width) * grid_height, 0);
  for (int y = 0; y < height_; ++y) {
    uint8_t* block_row = maxima.data() + static_cast<size_t>(y / kBackgroundBlock) * grid_width;
    for (int x = 0; x < width_; ++x) {
      uint8_t& block = block_row[x / kBackgroundBlock];
      block = std::max(block, rows_[y][x]);
    }
  }
  // Inner blocks take the median of their neighbourhood: a lone bright block (dust, a ridge
  // highlight) does not spread into the background the way the maximum would.
  std::vector<uint8_t> blocks = maxima;
  // Border blocks lack nine neighbours and keep their maximum, so a grid under 3 cells either way
  // gets no medians. Reading from `maxima` while writing to `blocks` keeps finished medians out of
  // later neighbourhoods.
  for (int i = 1; i < grid_height - 1; ++i) {
    for (int k = 1; k < grid_width - 1; ++k) {
      uint8_t neighbourhood[9];
      int n = 0;
      for (int di = -1; di <= 1; ++di) {
        for (int dk = -1; dk <= 1; ++dk)
          neighbourhood[n++] = maxima[static_cast<size_t>(i + di) * grid_width + k + dk];
      }
      // Eight cells of 180 around one of 250 give 180 here.
      blocks[static_cast<size_t>(i) * grid_width + k] = MedianOf9(neighbourhood);
    }
  }
  // Each pixel takes the value of its block, which leaves steps at the block edges for the box
  // mean to smooth; its radius of 16 reaches two blocks to either side.
  for (int y = 0; y < height_; ++y) {
    const uint8_t* block_row =
        blocks.data() + static_cast<size_t>(y / kBackgroundBlock) * grid_width;
    for (int x = 0; x < width_; ++x) out[y][x] = block_row[x / kBackgroundBlock];
  }
  BoxMeanClipped(out.data(), scratch.data(), width_, height_, kBackgroundRadius);
}

void GrayImage::FuseExposures(const GrayImage& frame_a, const GrayImage& frame_b, GrayImage& out,
                              float k_stretch, float k_detail, float k_sharpen, int raw_b,
                              int offset, int ramp_start, int ramp_gain) const {
  // FusionFrames carries one width and height for all four buffers, so the sizes must agree before
  // bare pointers are passed on.
  if (!SameSize(*this, frame_a) || !SameSize(*this, frame_b) || !SameSize(*this, out) || empty())
    return;
  FusionWorkspace workspace;
  const FusionSettings settings{.k_stretch = k_stretch,
                                .k_detail = k_detail,
                                .k_sharpen = k_sharpen,
                                .raw_b = raw_b,
                                .offset = offset,
                                .ramp_start = ramp_start,
                                .ramp_gain = ramp_gain};
  const FusionFrames frames{.background = data(),
                            .frame_a = frame_a.data(),
                            .frame_b = frame_b.data(),
                            .out = out.data(),
                            .width = width_,
                            .height = height_};
  // The enhancement has no error path: when the workspace cannot grow, `out` keeps what it held.
  (void)RunFusion(kModuleFusionVariant, frames, settings, workspace);
}

}  // namespace sensor::imaging
