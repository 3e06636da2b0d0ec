// Directional smoothing kernels, one per direction code 0..119.
//
// Each kernel is eleven samples of weight 10201 at distances 0, +-1 .. +-5
// pixels along the ridge direction, laid as a one-pixel-wide band; every
// pixel the band overlaps gets the overlapped area times 10201. Pixel pairs
// symmetric about the centre share one tap. The total weight of every kernel
// is 112211 (11 x 10201), so the filter divides by that constant.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

inline constexpr int kKernelTotal = 112211;
inline constexpr int kKernelMaxPairs = 18;

struct KernelTap {
  int8_t dy = 0;  // the listed tap: dy < 0, or dy == 0 and dx < 0
  int8_t dx = 0;
  int32_t weight = 0;  // applies to (dy, dx) and to (-dy, -dx)
};

struct SmoothingKernel {
  int32_t centre = 0;
  int count = 0;  // number of tap pairs
  std::array<KernelTap, kKernelMaxPairs> taps{};
};

// The band rule evaluated for one code, without pinning or symmetry.
SmoothingKernel KernelFromBandRule(int code);

// The 120 kernels, built once: codes 1..29 from the band rule, codes 0 and
// 30 pinned to their reference values, the rest by transposing (k and 60 - k)
// and mirroring (k and 120 - k).
const std::array<SmoothingKernel, 120>& SmoothingKernels();

}  // namespace engine
