// GaborKernelBank: precomputed even Gabor kernels for every quantised ridge
// orientation and ridge period.
//
// Growing ridges filters every pixel a dozen or more times with the kernel
// of its local orientation and period; building each kernel on the fly would
// cost more than the filtering, so the bank builds them once. Each kernel is
// zero-mean (flat areas give no response) and scaled so that a unit sinusoid
// of its own orientation and period comes back with unit amplitude.
// Immutable after construction; safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::fingerprint {

class GaborKernelBank {
 public:
  static constexpr int kRadius = 7;
  static constexpr int kSide = 2 * kRadius + 1;
  // Each kernel row is stored with this many taps (the last ones zero) so the
  // filter loop runs over whole blocks of eight.
  static constexpr int kRowStride = 16;
  static constexpr int kTaps = kSide * kRowStride;
  static constexpr int kOrientations = 36;
  static constexpr double kPeriodStep = 0.25;

  GaborKernelBank();

  // Index of the kernel closest to an orientation (radians, counter-clockwise
  // as viewed, any value) and a period (pixels, clamped to the bank's range).
  uint16_t IndexFor(double orientation, double period) const;
  const float* Taps(uint16_t index) const { return &taps_[static_cast<size_t>(index) * kTaps]; }
  int size() const { return orientation_count_ * period_count_; }

 private:
  void Build(int orientation_index, int period_index);

  int orientation_count_ = kOrientations;
  int period_count_ = 0;
  std::vector<float> taps_;
};

}  // namespace sim::fingerprint
