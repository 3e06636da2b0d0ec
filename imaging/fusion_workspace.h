// Work buffers of the two-frame fusion, owned by the caller: a sensor model keeps one among its
// stream buffers (they grow to the frame size once and are reused, so a steady stream allocates
// nothing; Release frees them with the model's other stream buffers), `GrayImage::FuseExposures`
// makes one per call.
//
// After a fusion the intermediate planes and levels stay readable, for diagnosis and tests.
// One fusion at a time per workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sensor::imaging {

// Half-resolution planes of the fusion (width / 2 x height / 2 bytes each).
enum class FusionPlane {
  kBackgroundHalf,
  kFrameAHalf,
  kBackgroundMean,  // 9 x 9 local means
  kFrameAMean,
  kConsistency,  // signed votes -4..4 stored as two's complement
  kStructure,
  kCorrectedAHalf,
  kCorrectedBHalf,
  kCorrectedAMean,  // after the level stretch
  kCorrectedBMean,
  kLocalMinimum,  // 9 x 9 extremes of the corrected B
  kLocalMaximum,
  kLocalMinimumMean,
  kLocalMaximumMean,
  kBlendWeight,
  kCount,
};

// Scalar results of one fusion.
struct FusionLevels {
  int corrected_lo = 0, corrected_hi = 0;  // levels of the corrected A mean
  int range_lo = 0, range_hi = 0;          // levels of the local minimum mean
  float bright = 0.0f;                     // bright level (255 without samples)
  int dark_level = 0;
  int brightness_flag = 0;     // 1: the blend runs
  int64_t background_sum = 0;  // sum of the background at half resolution
  int64_t corrected_sum = 0;   // sum of the corrected A at half resolution, before the blend
};

class FusionWorkspace {
 public:
  // The detail term is limited to -32..32 before the ramp scales it.
  static constexpr int kRampDetailLimit = 32;
  static constexpr int kRampDetailValues = 2 * kRampDetailLimit + 1;

  FusionWorkspace() = default;
  FusionWorkspace(FusionWorkspace&&) noexcept = default;
  FusionWorkspace& operator=(FusionWorkspace&&) noexcept = default;
  FusionWorkspace(const FusionWorkspace&) = delete;
  FusionWorkspace& operator=(const FusionWorkspace&) = delete;

  // Grows the buffers for a width x height fusion; false when the heap refuses (the workspace
  // then keeps its former buffers).
  [[nodiscard]] bool Prepare(int width, int height);
  void Release();

  int half_width() const { return half_width_; }
  int half_height() const { return half_height_; }
  const uint8_t* Plane(FusionPlane plane) const { return half_[static_cast<int>(plane)].data(); }
  const FusionLevels& levels() const { return levels_; }
  // Bytes held, for memory reports.
  size_t ByteSize() const;

 private:
  friend class FusionRun;

  uint8_t* MutablePlane(FusionPlane plane) { return half_[static_cast<int>(plane)].data(); }

  int half_width_ = 0;
  int half_height_ = 0;
  std::vector<uint8_t> half_[static_cast<int>(FusionPlane::kCount)];
  std::vector<uint8_t> corrected_a_;  // full resolution
  std::vector<uint8_t> corrected_b_;  // full resolution (unused when B is taken raw)
  std::vector<uint8_t> column_minimum_, column_maximum_, span_minimum_, span_maximum_;
  std::vector<int32_t> table_;       // one integral table, rebuilt for every window sum
  std::vector<float> sharpen_gain_;  // per column, for two half-resolution rows
  std::vector<int64_t> ramp_terms_;  // per half-resolution column and detail value
  FusionLevels levels_;
};

}  // namespace sensor::imaging
