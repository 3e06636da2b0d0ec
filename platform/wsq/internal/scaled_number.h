// Decimal "scaled numbers" of WSQ headers: a scale byte s and an unsigned
// integer v standing for v / 10^s. Header values (mean, scale, bin widths,
// filter taps) travel in this form, so the encoder also rounds its own
// values through it to quantize with exactly what the decoder will read.
#pragma once

#include <cstdint>

namespace platform::wsq::internal {

struct ScaledNumber {
  uint8_t scale = 0;
  uint32_t value = 0;
};

// Largest integer of the two field widths used by the format.
inline constexpr uint32_t kScaled16Max = 0xFFFFu;
inline constexpr uint32_t kScaled32Max = 0xFFFFFFFFu;

// Most digits of x that fit below `max_value`; x <= 0 (and NaN) give 0/0.
ScaledNumber ToScaled(double x, uint32_t max_value);

double FromScaled(ScaledNumber n);

// x as a decoder will see it after ToScaled.
inline double RoundToScaled(double x, uint32_t max_value) {
  return FromScaled(ToScaled(x, max_value));
}

}  // namespace platform::wsq::internal
