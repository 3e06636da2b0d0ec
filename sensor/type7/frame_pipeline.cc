#include "sensor/type7/frame_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/background_filters.h"
#include "imaging/frame_stability.h"
#include "sensor/frame_pair/buffer_allocation.h"
#include "sensor/imaging/fusion_variant.h"
#include "sensor/type7/frame_geometry.h"

namespace sensor::type7 {
namespace {

// Degrees to radians as the shading blend has always computed it.
constexpr double kDegreesToRadians = 0.01745328888888889;
// Rows of the shading window: c = (height - kShadingRows) / 2 rows are left at each end.
constexpr int kShadingRows = 399;

double RowFactor(int n) { return 6e-6 * n * n - 0.0028 * n + 1.3528; }

// Two polynomials for the two sides of the optics, blended over ten columns at 60 % of the width.
double ColumnFactor(int j, int a, int b) {
  const double p1 = 3e-5 * j * j - 0.0071 * j + 1.45;
  const double p2 = 9e-5 * j * j - 0.0395 * j + 5.35;
  if (j < a) return p1;
  if (j > b) return p2;
  const double t = std::cos(static_cast<double>(j - a) / (b - a) * 90.0 * kDegreesToRadians);
  return p2 * (1.0 - t) + p1 * t;
}

}  // namespace

void CorrectShading(uint8_t* image, int width, int height) {
  if (image == nullptr || width <= 0 || height <= 0) return;
  const int c = (height - kShadingRows) / 2;
  if (!(c < height - c + 1)) return;
  // The window runs from row c over height - 2c + 1 rows; below 401 rows it would start before
  // the image or end after it, so it is cut to the rows that exist.
  const int first = std::max(c, 0);
  const int last = std::min(height - c, height - 1);
  const int middle = static_cast<int>(0.6 * width);
  const int a = middle - 5, b = middle + 5;
  // Column by column, so each column factor is computed once without a per-call table.
  for (int j = 0; j < width; ++j) {
    const double column = ColumnFactor(j, a, b);
    for (int row = first; row <= last; ++row) {
      uint8_t& p = image[static_cast<size_t>(row) * width + j];
      const double v = std::clamp(column * RowFactor(row - c) * (255 - p), 0.0, 255.0);
      p = static_cast<uint8_t>(255 - static_cast<int>(v));
    }
  }
}

imaging::FusionSettings FingerFusionSettings() {
  return {.k_stretch = 1.0f,
          .k_detail = 0.4f,
          .k_sharpen = 0.03f,
          .raw_b = 1,
          .offset = 0,
          .ramp_start = 150,
          .ramp_gain = 64};
}

imaging::FusionSettings EmptyFusionSettings() {
  return {.k_stretch = 0.0f,
          .k_detail = 0.0f,
          .k_sharpen = 0.0f,
          .raw_b = 0,
          .offset = 0,
          .ramp_start = 150,
          .ramp_gain = 64};
}

FramePipeline::FramePipeline()
    : slots_(kScratchSlotCount),
      background_frame_(kRawSize, 255),
      background_image_(kWorkSize, 255),
      output_(kImageSize, 255) {}

void FramePipeline::WarpRawFrame(const uint8_t* raw, uint8_t* out) {
  int width = 0, height = 0;
  processor_.GetOutputSize(&width, &height);
  if (width != kWarpWidth || height != kWarpHeight) return;
  if (!warp_out_.Allocate(kWarpWidth, kWarpHeight) || warp_out_.empty()) return;
  std::memset(warp_out_.data(), 255, warp_out_.ByteSize());
  if (!warp_in_.Assign(raw, kRawWidth, kRawHeight) || warp_in_.empty()) return;
  processor_.Remap(warp_in_, warp_out_);
  std::memcpy(out, warp_out_.data(), kWorkSize);
}

bool FramePipeline::TransposeAndShade(uint8_t* image) {
  uint8_t* area = slots_.GetScratchBuffer(kSlotTransposeAndFusion, kWorkSize);
  if (area == nullptr) return false;
  for (int i = 0; i < kWarpWidth; ++i) {
    uint8_t* row = area + static_cast<size_t>(i) * kWorkWidth;
    for (int k = 0; k < kWarpHeight; ++k) row[k] = image[static_cast<size_t>(k) * kWarpWidth + i];
  }
  CorrectShading(area, kWorkWidth, kWorkHeight);
  std::memcpy(image, area, kWorkSize);
  return true;
}

bool FramePipeline::TakeBackground(const uint8_t* start_frame, bool estimate) {
  if (estimate) {
    uint8_t* scratch = slots_.GetScratchBuffer(kSlotBackgroundScratch, kRawSize);
    if (scratch == nullptr) return false;
    imaging::BlockMaxBackground(start_frame, background_frame_.data(), scratch, kRawWidth,
                                kRawHeight, kBackgroundRadius);
  } else {
    std::memcpy(background_frame_.data(), start_frame, kRawSize);
  }
  WarpRawFrame(background_frame_.data(), background_image_.data());
  return TransposeAndShade(background_image_.data());
}

bool FramePipeline::BeginStream() {
  if (!frame_pair::AllocateFilled(image_n_, kWorkSize, kIdleLevel) ||
      !frame_pair::AllocateFilled(image_a_, kWorkSize, kIdleLevel) ||
      !frame_pair::AllocateFilled(previous_n_, kWorkSize, kIdleLevel)) {
    EndStream();
    return false;
  }
  have_previous_ = false;
  last_stable_ = true;
  last_finger_ = false;
  return true;
}

void FramePipeline::EndStream() {
  image_n_ = {};
  image_a_ = {};
  previous_n_ = {};
  have_previous_ = false;
}

bool FramePipeline::ProcessPair(const uint8_t* record) {
  if (!streaming() || record == nullptr) return false;
  std::memset(image_n_.data(), kIdleLevel, kWorkSize);
  std::memset(image_a_.data(), kIdleLevel, kWorkSize);
  WarpRawFrame(record + kRecordFrameN, image_n_.data());
  if (!TransposeAndShade(image_n_.data())) return false;
  WarpRawFrame(record + kRecordFrameA, image_a_.data());
  if (!TransposeAndShade(image_a_.data())) return false;
  const bool finger = record[kRecordFlag] != 0;

  bool stable = true;
  if (have_previous_) {
    stable = imaging::IsFrameStable(previous_n_.data(), image_n_.data(), kStableThresholdPercent,
                                    kWorkWidth, kWorkHeight) == 1;
  }
  have_previous_ = true;
  std::memcpy(previous_n_.data(), image_n_.data(), kWorkSize);

  // The fusion shares slot 0 with the transposes, which are done by now.
  uint8_t* fused = slots_.GetScratchBuffer(kSlotTransposeAndFusion, kWorkSize);
  if (fused == nullptr) return false;
  // A finger that moved since the last pair would blur between N and A: fuse from N alone.
  const uint8_t* second = finger && stable ? image_a_.data() : image_n_.data();
  const imaging::FusionFrames frames{
      background_image_.data(), image_n_.data(), second, fused, kWorkWidth, kWorkHeight};
  if (!imaging::RunFusion(imaging::kType7FusionVariant, frames,
                          finger ? FingerFusionSettings() : EmptyFusionSettings(), fusion_))
    return false;
  std::memcpy(output_.data(), fused + static_cast<size_t>(kImageTop) * kWorkWidth, kImageSize);
  last_stable_ = stable;
  last_finger_ = finger;
  return true;
}

void FramePipeline::ReleaseScratch() {
  slots_.Release();
  fusion_.Release();
  warp_in_.Release();
  warp_out_.Release();
}

}  // namespace sensor::type7
