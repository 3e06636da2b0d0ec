/*
 * Prepares raw frames for composition and fuses a background and two frames into one finger image.
 * TransposeFrame turns a raw frame in place, and NormalizeFrameGeometry crops the turned frame
 * around its centre and scales it to the work size. ComposeFingerImage then fuses either the whole
 * area or just the window that FindWindowBox finds in frame A, leaving the rest white. The steps
 * share the scratch slots and the fusion and resize state of the object, so calls on one composer
 * must not overlap.
 */
#include "sensor/type5/frame_composer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "sensor/imaging/fusion_variant.h"
#include "sensor/type5/frame_geometry.h"

namespace sensor::type5 {
namespace {

// Transpose in square tiles so that both the rows read and the rows written stay in the cache.
constexpr int kTransposeTile = 32;

// Rows of a width x height block.
void PointRows(uint8_t* block, uint8_t** rows, int width, int height) {
  // Only pointers are set up, so a resize through these rows writes straight into the block. The
  // rows are valid as long as the block is.
  for (int y = 0; y < height; ++y) rows[y] = block + static_cast<size_t>(y) * width;
}

// The copy is packed: its rows lie box.width() apart, not source_width, so later steps can treat
// the box as an image of its own.
void CopyBox(const uint8_t* source, int source_width, const WindowBox& box, uint8_t* destination) {
  for (int y = 0; y < box.height(); ++y) {
    std::memcpy(destination + static_cast<size_t>(y) * box.width(),
                source + static_cast<size_t>(box.top + y) * source_width + box.left, box.width());
  }
}

// The fusion writes whole 2 x 2 blocks only. An odd last row or column starts white, so the
// sharpening, which reads it as the neighbour of the row or column before, sees the same value
// whatever the buffer held ...
void WhitenOddEdges(uint8_t* image, int width, int height) {
  if (height % 2 == 1) std::memset(image + static_cast<size_t>(height - 1) * width, 255, width);
  if (width % 2 == 1) {
    for (int y = 0; y < height; ++y) image[static_cast<size_t>(y) * width + width - 1] = 255;
  }
}

// ... and afterwards takes its neighbour's values.
void FillOddEdges(uint8_t* image, int width, int height) {
  // The row goes first, so that the corner comes out right: in a 5 x 3 image, pixel (row 2, column
  // 4) ends with the value of (1, 3). A side of length 1 has no neighbour to copy and stays white.
  if (height >= 2 && height % 2 == 1) {
    std::memcpy(image + static_cast<size_t>(height - 1) * width,
                image + static_cast<size_t>(height - 2) * width, width);
  }
  if (width >= 2 && width % 2 == 1) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = image + static_cast<size_t>(y) * width;
      row[width - 1] = row[width - 2];
    }
  }
}

}  // namespace

CompositionSettings FingerCompositionSettings(bool cropped_window) {
  return {.fusion = {.k_stretch = 1.0f,
                     .k_detail = 0.4f,
                     .k_sharpen = 0.03f,
                     .raw_b = 1,
                     .offset = 0,
                     .ramp_start = 176,
                     .ramp_gain = 64},
          .cropped_window = cropped_window};
}

// The three k_ factors are not named here, so they keep the defaults of their type, unlike in the
// finger settings.
CompositionSettings EmptyCompositionSettings(bool cropped_window) {
  return {.fusion = {.raw_b = 0, .offset = 0, .ramp_start = 176, .ramp_gain = 64},
          .cropped_window = cropped_window};
}

WindowBox FindWindowBox(const uint8_t* frame_a, int width, int height) {
  WindowBox whole{0, 0, height, width};
  if (width <= 0 || height <= 0) return {};
  // The top left pixel serves as the background value: whatever differs from it counts as window.
  // The box spans all such pixels, so unmarked rows in between do not split it.
  const uint8_t first = frame_a[0];
  int first_row = -1, last_row = -1, first_column = width, last_column = -1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = frame_a + static_cast<size_t>(y) * width;
    int row_first = -1, row_last = -1;
    for (int x = 0; x < width; ++x) {
      if (row[x] != first) {
        if (row_first < 0) row_first = x;
        row_last = x;
      }
    }
    if (row_first < 0) continue;
    if (first_row < 0) first_row = y;
    last_row = y;
    first_column = std::min(first_column, row_first);
    last_column = std::max(last_column, row_last);
  }
  // A uniform frame shows no window: compose all of it.
  if (first_row < 0) return whole;
  WindowBox box;
  // Steps back one line and, where there is room, forward two, which trims the border of the
  // window. Marked rows 10 to 50 give top 9, then 11, with bottom 50 exclusive, so rows 11 to 49
  // are composed. A window that starts at row 0 begins at row 2 instead.
  box.top = first_row == 0 ? 0 : first_row - 1;
  box.left = first_column == 0 ? 0 : first_column - 1;
  box.bottom = last_row;
  box.right = last_column;
  if (box.top + 2 < box.bottom) box.top += 2;
  if (box.left + 2 < box.right) box.left += 2;
  // The last marked row and column are outside the box; a window of one marked line is empty.
  box.bottom = std::max(box.bottom, box.top);
  box.right = std::max(box.right, box.left);
  return box;
}

FrameComposer::FrameComposer()
    : slots_(kScratchSlotCount), crop_width_(kDefaultCropWidth), crop_height_(kDefaultCropHeight) {}

bool FrameComposer::SetCrop(int crop_width, int crop_height) {
  // A refused size leaves the previous crop in force. There is no upper limit here;
  // NormalizeFrameGeometry cuts the crop to the frame.
  if (crop_width < kMinCropSide || crop_height < kMinCropSide) return false;
  crop_width_ = crop_width;
  crop_height_ = crop_height;
  return true;
}

bool FrameComposer::TransposeFrame(uint8_t* frame) {
  uint8_t* t = slots_.GetScratchBuffer(kSlotTransposeAndResult, kRawSize);
  // The frame has not been touched yet, so a failed allocation leaves it in its original
  // orientation.
  if (t == nullptr) return false;
  // Destination row i (0..895), column c (0..431) := source row c, column i.
  for (int c0 = 0; c0 < kRawHeight; c0 += kTransposeTile) {
    const int c1 = std::min(c0 + kTransposeTile, kRawHeight);
    for (int i0 = 0; i0 < kRawWidth; i0 += kTransposeTile) {
      const int i1 = std::min(i0 + kTransposeTile, kRawWidth);
      for (int c = c0; c < c1; ++c) {
        const uint8_t* source = frame + static_cast<size_t>(c) * kRawWidth;
        // The pixel at source row 2, column 5 moves from index 2 x 896 + 5 = 1797 to 5 x 432 + 2 =
        // 2162.
        for (int i = i0; i < i1; ++i) t[static_cast<size_t>(i) * kRawHeight + c] = source[i];
      }
    }
  }
  std::memcpy(frame, t, kRawSize);
  return true;
}

bool FrameComposer::NormalizeFrameGeometry(const uint8_t* transposed, uint8_t* destination) {
  // The transposed frame is 432 wide and 896 high.
  const int cw = std::min(crop_width_, kRawHeight);
  const int ch = std::min(crop_height_, kRawWidth);
  uint8_t* crop = slots_.GetScratchBuffer(kSlotCrop, static_cast<size_t>(cw) * ch);
  uint8_t** crop_rows = slots_.GetScratchRowArray(kRowsCrop, ch);
  uint8_t** target_rows = slots_.GetScratchRowArray(kRowsResized, kWorkHeight);
  if (crop == nullptr || crop_rows == nullptr || target_rows == nullptr) return false;
  imaging::CropCentre(transposed, kRawHeight, kRawWidth, crop, cw, ch);
  PointRows(crop, crop_rows, cw, ch);
  PointRows(destination, target_rows, kWorkWidth, kWorkHeight);
  // The resize writes nothing from a crop under 4 x 4; the target then stays zero.
  if (cw < kMinCropSide || ch < kMinCropSide) {
    std::memset(destination, 0, kWorkSize);
    return true;
  }
  return imaging::ResizeBicubic(crop_rows, target_rows, cw, ch, kWorkWidth, kWorkHeight, resize_);
}

bool FrameComposer::Fuse(const uint8_t* background, const uint8_t* frame_a, const uint8_t* frame_b,
                         uint8_t* out, int height, int width,
                         const imaging::FusionSettings& settings) {
  const imaging::FusionFrames frames{background, frame_a, frame_b, out, width, height};
  // The order matters: the scratch must fit the size before the fusion runs, the odd edges must be
  // white before it, and they can take their neighbours' values only after it. When the fusion
  // fails, the edges of out may already be white.
  if (!fusion_.Prepare(width, height)) return false;
  WhitenOddEdges(out, width, height);
  if (!imaging::RunFusion(imaging::kType5FusionVariant, frames, settings, fusion_)) return false;
  FillOddEdges(out, width, height);
  return true;
}

bool FrameComposer::ComposeWindow(const uint8_t* background, const uint8_t* frame_a,
                                  const uint8_t* frame_b, uint8_t* out, int height, int width,
                                  const CompositionSettings& settings) {
  const WindowBox box = FindWindowBox(frame_a, width, height);
  const size_t box_size = static_cast<size_t>(box.width()) * box.height();
  if (box_size == 0) {
    std::memset(out, 255, static_cast<size_t>(width) * height);
    return true;
  }
  // All four buffers are in use at the same time, so each needs a slot of its own.
  uint8_t* g = slots_.GetScratchBuffer(kSlotBoxBackground, box_size);
  uint8_t* a = slots_.GetScratchBuffer(kSlotBoxFrameA, box_size);
  uint8_t* b = slots_.GetScratchBuffer(kSlotBoxFrameB, box_size);
  uint8_t* result = slots_.GetScratchBuffer(kSlotBoxResult, box_size);
  if (g == nullptr || a == nullptr || b == nullptr || result == nullptr) return false;
  CopyBox(background, width, box, g);
  CopyBox(frame_a, width, box, a);
  CopyBox(frame_b, width, box, b);
  // A box one pixel thin has no half-resolution pixel: it stays white like the rest.
  std::memset(result, 255, box_size);
  if (!Fuse(g, a, b, result, box.height(), box.width(), settings.fusion)) return false;
  // out is first written here, after the fusion has succeeded, so a failure above leaves the
  // caller's image as it was.
  std::memset(out, 255, static_cast<size_t>(width) * height);
  for (int y = 0; y < box.height(); ++y) {
    std::memcpy(out + static_cast<size_t>(box.top + y) * width + box.left,
                result + static_cast<size_t>(y) * box.width(), box.width());
  }
  return true;
}

bool FrameComposer::ComposeFingerImage(const uint8_t* background, const uint8_t* frame_a,
                                       const uint8_t* frame_b, uint8_t* out, int height, int width,
                                       const CompositionSettings& settings) {
  // A negative side would turn into a huge size_t in the fills and copies below.
  if (height < 0 || width < 0) return false;
  if (settings.cropped_window)
    return ComposeWindow(background, frame_a, frame_b, out, height, width, settings);
  return Fuse(background, frame_a, frame_b, out, height, width, settings.fusion);
}

// Drops the working memory but keeps the crop size, so a crop set earlier still holds afterwards.
void FrameComposer::Release() {
  slots_.Release();
  fusion_.Release();
  resize_ = {};
}

}  // namespace sensor::type5
