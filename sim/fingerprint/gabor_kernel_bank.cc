/*
 * Fills one table with a filter kernel for each pair of quantised orientation and period, then
 * maps a pixel's local values to the nearest entry. The constructor fixes the number of periods,
 * sizes the table and has Build write each kernel in place. Build and IndexFor must agree on the
 * layout, orientation first and period within it.
 */
#include "sim/fingerprint/gabor_kernel_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fingerprint/orientation_model.h"
#include "sim/fingerprint/ridge_period_model.h"

namespace sim::fingerprint {
namespace {

// Gaussian envelope widths relative to the period: narrow across the ridges
// (one ridge and its neighbours), longer along them to keep ridges continuous.
constexpr double kSigmaAcrossPerPeriod = 0.36;
constexpr double kSigmaAlongPerPeriod = 0.45;
// Keeps the envelope inside the fixed window for long periods.
constexpr double kMaxSigma = GaborKernelBank::kRadius / 1.9;

// The inverse of the rounding in IndexFor; both must use the same origin and step.
double PeriodOf(int period_index) {
  return RidgePeriodModel::kMinPeriod + period_index * GaborKernelBank::kPeriodStep;
}

}  // namespace

GaborKernelBank::GaborKernelBank() {
  // The extra 1 keeps both ends of the range. This must be set before size() is used below.
  period_count_ =
      static_cast<int>(std::lround((RidgePeriodModel::kMaxPeriod - RidgePeriodModel::kMinPeriod) /
                                   kPeriodStep)) +
      1;
  // Zero filling matters: Build writes 15 taps of each 16-tap row and leaves the last as padding.
  taps_.assign(static_cast<size_t>(size()) * kTaps, 0.0f);
  for (int o = 0; o < orientation_count_; ++o) {
    for (int p = 0; p < period_count_; ++p) Build(o, p);
  }
}

uint16_t GaborKernelBank::IndexFor(double orientation, double period) const {
  const double step = std::numbers::pi / orientation_count_;
  // With 5-degree steps, 179 degrees rounds to step 36, which wraps to 0, since ridges at 180 and
  // 0 degrees run the same way.
  const int o =
      static_cast<int>(std::lround(FoldOrientation(orientation) / step)) % orientation_count_;
  const double clamped =
      std::clamp(period, RidgePeriodModel::kMinPeriod, RidgePeriodModel::kMaxPeriod);
  const int p = std::clamp(
      static_cast<int>(std::lround((clamped - RidgePeriodModel::kMinPeriod) / kPeriodStep)), 0,
      period_count_ - 1);
  return static_cast<uint16_t>(o * period_count_ + p);
}

void GaborKernelBank::Build(int orientation_index, int period_index) {
  const double theta = orientation_index * std::numbers::pi / orientation_count_;
  const double period = PeriodOf(period_index);
  // The cap is 7 / 1.9, about 3.68 pixels. It takes hold across the ridges above a period of about
  // 10.2 and along them above about 8.2, so the envelope is round for longer periods.
  const double sigma_across = std::min(kSigmaAcrossPerPeriod * period, kMaxSigma);
  const double sigma_along = std::min(kSigmaAlongPerPeriod * period, kMaxSigma);
  // Along-ridge unit vector in image layout is (cos, -sin); across is (sin, cos).
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  std::vector<double> envelope(kSide * kSide);
  std::vector<double> wave(kSide * kSide);
  double envelope_sum = 0;
  double dc = 0;
  for (int dy = -kRadius; dy <= kRadius; ++dy) {
    for (int dx = -kRadius; dx <= kRadius; ++dx) {
      const double across = dx * s + dy * c;
      const double along = dx * c - dy * s;
      const int k = (dy + kRadius) * kSide + dx + kRadius;
      envelope[k] = std::exp(-0.5 * (across * across / (sigma_across * sigma_across) +
                                     along * along / (sigma_along * sigma_along)));
      wave[k] = std::cos(2 * std::numbers::pi * across / period);
      envelope_sum += envelope[k];
      dc += envelope[k] * wave[k];
    }
  }
  // Now the envelope-weighted mean of the wave. Subtracting it makes the taps sum to zero.
  dc /= envelope_sum;
  // Unit gain for a matched sinusoid: sum of kernel * wave.
  double gain = 0;
  for (int k = 0; k < kSide * kSide; ++k) gain += envelope[k] * (wave[k] - dc) * wave[k];
  float* out =
      &taps_[static_cast<size_t>(orientation_index * period_count_ + period_index) * kTaps];
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      const int k = row * kSide + col;
      // Dividing by gain makes the kernel's response to its own wave exactly 1 at the centre, up
      // to rounding.
      out[row * kRowStride + col] = static_cast<float>(envelope[k] * (wave[k] - dc) / gain);
    }
  }
}

}  // namespace sim::fingerprint
