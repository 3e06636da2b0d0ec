/*
 * Finds the output point that a raw point comes from. The general version iterates on RawOf, which
 * subclasses supply, and the affine version solves directly; both accept a result only if InOutput
 * holds.
 */
#include "sim/vendor_device/output_to_raw.h"

#include <cmath>

namespace sim::vendor_device {
namespace {

constexpr int kMaxNewtonSteps = 20;
constexpr double kTolerancePx = 1e-3;
constexpr double kStepPx = 0.5;  // numeric derivative step

}  // namespace

bool OutputToRaw::InOutput(Point p) const {
  // Pixel centres lie at integers, so a width of 100 covers -0.5 up to, but not including, 99.5.
  return p.x >= -0.5 && p.y >= -0.5 && p.x < output_width_ - 0.5 && p.y < output_height_ - 0.5;
}

std::optional<Point> OutputToRaw::OutputOf(Point raw, std::optional<Point> hint) const {
  Point p = hint ? *hint : Point{output_width_ / 2.0, output_height_ / 2.0};
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    const Point f = RawOf(p);
    const Point r = f - raw;
    // Bounds are checked only once the steps have converged, so a guess may leave the image on the
    // way and come back.
    if (std::hypot(r.x, r.y) < kTolerancePx) return InOutput(p) ? std::optional(p) : std::nullopt;
    const Point dx = (RawOf({p.x + kStepPx, p.y}) - f) * (1 / kStepPx);
    const Point dy = (RawOf({p.x, p.y + kStepPx}) - f) * (1 / kStepPx);
    const double det = dx.x * dy.y - dy.x * dx.y;
    // A near-zero determinant means the mapping is locally flat in some direction, and dividing by
    // it would throw the guess far off.
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
    // Solve [dx dy] d = r.
    const Point d{(r.x * dy.y - dy.x * r.y) / det, (dx.x * r.y - r.x * dx.y) / det};
    p = p - d;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  return std::nullopt;
}

Point AffineOutputToRaw::RawOf(Point output) const {
  return {output.x * scale_.x + offset_.x, output.y * scale_.y + offset_.y};
}

std::optional<Point> AffineOutputToRaw::OutputOf(Point raw, std::optional<Point>) const {
  // A zero scale maps a whole axis to one point and has no inverse. Otherwise scale 2 and offset
  // 10 take raw 14 back to output 2.
  if (scale_.x == 0 || scale_.y == 0) return std::nullopt;
  const Point p{(raw.x - offset_.x) / scale_.x, (raw.y - offset_.y) / scale_.y};
  return InOutput(p) ? std::optional(p) : std::nullopt;
}

}  // namespace sim::vendor_device
