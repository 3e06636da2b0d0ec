#include "platform/wsq/internal/scaled_number.h"

#include <cmath>

namespace platform::wsq::internal {

namespace {
// Beyond this scale 10^s leaves the exact range of double; values that small
// carry no meaning in an image header.
constexpr int kMaxScale = 255;
}  // namespace

ScaledNumber ToScaled(double x, uint32_t max_value) {
  if (!(x > 0.0) || !std::isfinite(x)) return {};
  // Smallest n with x * 10^n >= max_value; the value is kept one digit below it.
  int n = 0;
  double shifted = x;
  while (shifted < max_value && n <= kMaxScale) {
    shifted *= 10.0;
    ++n;
  }
  int scale = n - 1;
  if (scale < 0) scale = 0;  // x too large for the field: clamp below
  if (scale > kMaxScale) return {};
  double v = std::round(x * std::pow(10.0, scale));
  if (v > max_value) v = max_value;
  return {static_cast<uint8_t>(scale), static_cast<uint32_t>(v)};
}

double FromScaled(ScaledNumber n) { return n.value / std::pow(10.0, n.scale); }

}  // namespace platform::wsq::internal
