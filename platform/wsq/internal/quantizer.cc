#include "platform/wsq/internal/quantizer.h"

#include <cmath>

#include "platform/wsq/internal/scaled_number.h"

namespace platform::wsq::internal {

namespace {

// Below this summed variance of subbands 0..3 (cropped) the crop is judged
// unrepresentative and all variances are taken over whole subbands.
constexpr double kWholeSubbandThreshold = 20000.0;
// Subbands with less variance than this carry noise only and are not coded.
constexpr double kMinCodedVariance = 1.01;
constexpr double kZeroBinRatio = 1.2;
// Bin widths of the finest coded subbands are widened by these weights:
// the eye forgives coarse detail there.
constexpr std::array<double, 8> kFineWeights = {1.32, 1.08, 1.42, 1.08, 1.32, 1.42, 1.08, 1.08};
// Smallest bin width; keeps absurd bit rates from producing zero or
// unstorable widths.
constexpr double kMinBinWidth = 1e-6;

double Variance(const Plane& plane, const Rect& r) {
  const double n = double(r.w) * r.h;
  if (n == 0) return 0.0;
  if (n == 1) {
    // Subbands of one coefficient (images under 64 pixels a side) have no
    // sample variance; take the spread about zero, the mean that
    // normalization gives, so the coarsest detail of tiny images is coded.
    const double v = plane.values[size_t(r.y) * plane.width + r.x];
    return v * v;
  }
  double sum = 0.0, sum_sq = 0.0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    const double* row = &plane.values[size_t(y) * plane.width];
    for (int x = r.x; x < r.x + r.w; ++x) {
      sum += row[x];
      sum_sq += row[x] * row[x];
    }
  }
  return (sum_sq - sum * sum / n) / (n - 1);
}

Rect CentralCrop(const Rect& r) {
  return {r.x + r.w / 8, r.y + 9 * r.h / 32, 3 * r.w / 4, 7 * r.h / 16};
}

// Fraction of the image area that subband k covers.
double AreaFraction(int k) { return k < 4 ? 1.0 / 1024 : (k < 51 ? 1.0 / 256 : 1.0 / 16); }

double Weight(int k) { return k < 52 ? 1.0 : kFineWeights[k - 52]; }

}  // namespace

std::array<double, kCodedSubbandCount> SubbandVariances(const Plane& plane,
                                                        const SubbandLayout& layout) {
  std::array<double, kCodedSubbandCount> var{};
  double coarse = 0.0;
  for (int k = 0; k < 4; ++k) coarse += Variance(plane, CentralCrop(layout.subband(k)));
  const bool whole = coarse < kWholeSubbandThreshold;
  for (int k = 0; k < kCodedSubbandCount; ++k) {
    const Rect& r = layout.subband(k);
    var[k] = Variance(plane, whole ? r : CentralCrop(r));
  }
  return var;
}

QuantTable ComputeBinWidths(const std::array<double, kCodedSubbandCount>& variances,
                            double bit_rate) {
  std::array<double, kCodedSubbandCount> relative{};  // Q' of each subband
  std::array<bool, kCodedSubbandCount> coded{}, kept{};
  for (int k = 0; k < kCodedSubbandCount; ++k) {
    coded[k] = kept[k] = variances[k] >= kMinCodedVariance;
    if (coded[k]) relative[k] = k < 4 ? 1.0 : 10.0 / (Weight(k) * std::log(variances[k]));
  }
  // Solve for the common scale q, dropping subbands whose bins would exceed
  // five standard deviations (they would quantize to zero anyway).
  double log_q = 0.0;
  for (bool dropped = true; dropped;) {
    double area = 0.0, log_p = 0.0;
    for (int k = 0; k < kCodedSubbandCount; ++k) {
      if (!kept[k]) continue;
      area += AreaFraction(k);
      log_p += AreaFraction(k) * (0.5 * std::log(variances[k]) - std::log(relative[k]));
    }
    if (area == 0.0) break;
    log_q = (bit_rate / area - 1.0) * std::log(2.0) - std::log(2.5) - log_p / area;
    dropped = false;
    for (int k = 0; k < kCodedSubbandCount; ++k) {
      if (kept[k] && std::log(relative[k]) - log_q >= std::log(5.0 * std::sqrt(variances[k]))) {
        kept[k] = false;
        dropped = true;
      }
    }
  }
  QuantTable table;
  table.bin_center = RoundToScaled(0.44, kScaled16Max);
  for (int k = 0; k < kCodedSubbandCount; ++k) {
    if (!coded[k]) continue;
    const double q = std::max(relative[k] * std::exp(-log_q), kMinBinWidth);
    table.q[k] = RoundToScaled(q, kScaled16Max);
    table.z[k] = RoundToScaled(kZeroBinRatio * q, kScaled16Max);
  }
  return table;
}

int QuantizeValue(double p, double q, double z) {
  const double half_zero = z / 2.0;
  const double mag = std::fabs(p);
  if (mag <= half_zero) return 0;
  const double bins = std::floor((mag - half_zero) / q) + 1.0;
  const int index = bins >= kMaxQuantIndex ? kMaxQuantIndex : static_cast<int>(bins);
  return p < 0 ? -index : index;
}

double DequantizeValue(int index, double q, double z, double bin_center) {
  if (index > 0) return q * (index - bin_center) + z / 2.0;
  if (index < 0) return q * (index + bin_center) - z / 2.0;
  return 0.0;
}

}  // namespace platform::wsq::internal
