/*
 * Converts points between a module's finished picture and its raw camera frame, so a scene can be
 * painted where the module's own correction will look for it. For types 2 and 4 the raw row is a
 * quadratic in the output row and the sideways scale varies with the row, so the inverse must
 * solve the row first and then the column. Both directions share the same constants and must be
 * changed together. Type 3 interpolates prebuilt tables instead.
 */
#include "sim/camera_module/camera_module_geometry.h"

#include <algorithm>
#include <cmath>

namespace sim::camera_module {
namespace {

// The smaller root of a k^2 + b k + c = 0 (the pipelines' rows run on the
// rising side of their parabolas); none when there is no real root.
std::optional<double> SmallerRoot(double a, double b, double c) {
  const double d = b * b - 4 * a * c;
  if (d < 0) return std::nullopt;
  // Stable form: b < 0 here, so -b + sqrt(d) does not cancel.
  const double q = -0.5 * (b - std::sqrt(d));
  // The roots multiply to c / a and q / a is the larger one, which leaves c / q.
  return c / q;
}

std::optional<Point> Inside(const OutputToRaw& m, Point p) {
  if (!m.InOutput(p)) return std::nullopt;
  return p;
}

}  // namespace

Point Type2Geometry::RawOf(Point o) const {
  if (!vuz_) {
    const double i = o.y, j = o.x;
    const double y = 2 * i * (i + 6500) / 10000;
    const double x = 320 + (4 * y + 18000) * (144 - j) / 10000;
    return {x, y};
  }
  // Rows and columns both count backwards here: output row 307 is k = 0, and column 143 (m = 127)
  // lands on raw x 320.
  const double k = 307 - o.y, m = 270 - o.x;
  const double y = (92400 + 15400 * k + 1.5 * (6 + k) * (6 + k)) / 10000;
  const double x = 320 + (3 * y + 24000) * (127 - m) / 10000;
  return {x, y};
}

std::optional<Point> Type2Geometry::OutputOf(Point raw, std::optional<Point>) const {
  if (!vuz_) {
    // 2 i^2 + 13000 i - 10000 y = 0
    const double i = (-13000 + std::sqrt(13000.0 * 13000 + 80000 * raw.y)) / 4;
    const double j = 144 - (raw.x - 320) * 10000 / (4 * raw.y + 18000);
    return Inside(*this, {j, i});
  }
  // 1.5 k^2 + 15418 k + (92454 - 10000 y) = 0
  const double c = 92454 - 10000 * raw.y;
  const double k = (-15418 + std::sqrt(15418.0 * 15418 - 6 * c)) / 3;
  const double m = 127 - (raw.x - 320) * 10000 / (3 * raw.y + 24000);
  const Point out{270 - m, 307 - k};
  // The module's correction writes only rows 11-307 and columns 17-270.
  if (out.y < 10.5 || out.y > 307.5 || out.x < 16.5 || out.x > 270.5) return std::nullopt;
  return Inside(*this, out);
}

Point Type4Geometry::HalfOf(Point o) const {
  const double k = 319 - o.y, j = o.x;
  if (!offset_) {
    // In half-size coordinates scaled by 256; the parabola peaks at k = 799, so picture rows stay
    // on its rising side.
    const double m = (k * (1598 - k) * 1408 - 582400) / 10000;
    // Equals (3061504 - 2176 k) * (144 - j), so column 144 sits at x = 160 on every row.
    const double acc = 440856576 - 313344 * k + j * (2176 * k - 3061504);
    return {160 + acc / 10000 / 256, m / 256};
  }
  const double m = (k * (3843 - k) * 512 + 25509120) / 10000;
  const double n = 230000 - 110 * k;
  const double acc = (n / 10) * 128 * (144 - j);
  return {*offset_ + acc / 10000 / 256, m / 256};
}

std::optional<Point> Type4Geometry::OutputOfHalf(Point h) const {
  double k = 0, j = 0;
  if (!offset_) {
    // 1408 k^2 - 1408 * 1598 k + (582400 + 2560000 y) = 0
    const auto root = SmallerRoot(1408, -1408.0 * 1598, 582400 + 2560000 * h.y);
    // No root means the point lies beyond the parabola's peak, where no output row reaches.
    if (!root) return std::nullopt;
    k = *root;
    // The smaller root is at most 799, which keeps this divisor away from zero.
    j = ((h.x - 160) * 2560000 - 440856576 + 313344 * k) / (2176 * k - 3061504);
  } else {
    // 512 k^2 - 512 * 3843 k + (2560000 y - 25509120) = 0
    const auto root = SmallerRoot(512, -512.0 * 3843, 2560000 * h.y - 25509120);
    if (!root) return std::nullopt;
    k = *root;
    const double n = 230000 - 110 * k;
    j = 144 - (h.x - *offset_) * 2560000 / ((n / 10) * 128);
  }
  return Inside(*this, {j, 319 - k});
}

Point Type4Geometry::RawOf(Point output) const {
  const Point h = HalfOf(output);
  return {2 * h.x + 1, 2 * h.y};
}

std::optional<Point> Type4Geometry::OutputOf(Point raw, std::optional<Point>) const {
  return OutputOfHalf({(raw.x - 1) / 2, raw.y / 2});
}

std::shared_ptr<const OutputToRaw> Type3Geometry(const Type3OpticsSettings& settings) {
  constexpr int kImageWidth = kType3ImageWidth, kImageHeight = kType3ImageHeight;
  auto maps = std::make_shared<const Type3Maps>(BuildType3Maps(settings));
  // The lambda shares ownership of the tables, so they live as long as the mapping.
  return std::make_shared<sim::vendor_device::FunctionOutputToRaw>(
      kImageWidth, kImageHeight, [maps](Point output) {
        const double x = std::clamp(output.x, 0.0, kImageWidth - 1.0);
        const double y = std::clamp(output.y, 0.0, kImageHeight - 1.0);
        // Stopping one short of the last column keeps a[1] inside the row; at the right edge fx
        // becomes 1 instead. Rows work alike.
        const int c = std::min(static_cast<int>(x), kImageWidth - 2);
        const int i = std::min(static_cast<int>(y), kImageHeight - 2);
        const double fx = x - c, fy = y - i;
        auto at = [&](const std::vector<float>& m) {
          const float* a = m.data() + i * kImageWidth + c;
          const float* b = a + kImageWidth;
          return (1 - fy) * ((1 - fx) * a[0] + fx * a[1]) + fy * ((1 - fx) * b[0] + fx * b[1]);
        };
        return Point{at(maps->x), kType3RawHeight - 1 - at(maps->y)};
      });
}

}  // namespace sim::camera_module
