// Conversions shared by the image routines: every result is clamped to 0..255 and converted by
// truncation toward zero. Clamping in floating point before converting keeps NaN and infinite
// values (from caller gains or degenerate polynomials) away from the undefined float-to-int
// conversion.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sensor::imaging::internal {

// trunc(clamp(v, 0, 255)); NaN gives 0.
inline uint8_t TruncClampToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline uint8_t TruncClampToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline uint8_t ClampToByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace sensor::imaging::internal
