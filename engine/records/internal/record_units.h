// Unit conversions shared by the record codecs: resolutions between pixels
// per centimetre and dots per inch, and coordinates between resolutions.
#pragma once

#include <cmath>

namespace engine::internal {

// ppcm x 2.54, rounded half away from zero (197 -> 500, 394 -> 1001).
constexpr int PixelsPerCmToDpi(int ppcm) { return (ppcm * 254 + 50) / 100; }

// round(dpi / 2.54) (500 -> 197).
constexpr int DpiToPixelsPerCm(int dpi) { return (dpi * 100 + 127) / 254; }

// A coordinate at `dpi` brought to 500 dpi, rounded to the nearest pixel.
constexpr int To500Dpi(int value, int dpi) { return (value * 500 + dpi / 2) / dpi; }

// Rounds half away from zero, the rounding of every record writer here.
inline int RoundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace engine::internal
