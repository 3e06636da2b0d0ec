// Scalar quantization of the wavelet subbands: bin widths chosen from the
// subband variances for a target bit rate, and the index mapping both ways.
#pragma once

#include <array>
#include <vector>

#include "platform/wsq/internal/subband_layout.h"
#include "platform/wsq/internal/wavelet_transform.h"

namespace platform::wsq::internal {

// Bin widths Q and zero-bin widths Z per subband; Q = 0 marks a subband that
// is not coded. `bin_center` places reconstructed values inside their bin.
struct QuantTable {
  double bin_center = 0.44;
  std::array<double, kSubbandCount> q{};
  std::array<double, kSubbandCount> z{};
};

// Largest index magnitude; decoders commonly hold indices in 16 signed bits.
inline constexpr int kMaxQuantIndex = 32767;

// Per-subband variances of subbands 0..59 as the bin-width rule wants them:
// over a central crop, or over whole subbands when the image is so smooth
// that the crop of the four coarsest subbands shows little energy.
std::array<double, kCodedSubbandCount> SubbandVariances(const Plane& plane,
                                                        const SubbandLayout& layout);

// Bin widths for `bit_rate` bits per pixel, already rounded to the precision
// in which they are stored, so quantizer and decoder use the same values.
QuantTable ComputeBinWidths(const std::array<double, kCodedSubbandCount>& variances,
                            double bit_rate);

int QuantizeValue(double p, double q, double z);
double DequantizeValue(int index, double q, double z, double bin_center);

}  // namespace platform::wsq::internal
