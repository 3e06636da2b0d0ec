// Conversions shared by the image routines: every result is clamped to 0..255 and converted by
// truncation toward zero. Clamping in floating point before converting keeps NaN and infinite
// values (from caller gains or degenerate polynomials) away from the undefined float-to-int
// conversion.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sensor::imaging::internal {

// trunc(clamp(v, 0, 255)); NaN gives 0. Written as two selects so the compiler emits min/max
// instructions: these sit on the per-pixel critical path and their outcome is unpredictable.
inline uint8_t TruncClampToByte(float v) {
  float c = v > 0.0f ? v : 0.0f;  // NaN compares false and becomes 0
  c = c < 255.0f ? c : 255.0f;
  return static_cast<uint8_t>(static_cast<int>(c));
}

inline uint8_t TruncClampToByte(double v) {
  double c = v > 0.0 ? v : 0.0;
  c = c < 255.0 ? c : 255.0;
  return static_cast<uint8_t>(static_cast<int>(c));
}

inline uint8_t ClampToByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace sensor::imaging::internal
