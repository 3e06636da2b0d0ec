/*
 * Maps points of the scene's view to raw sensor pixels and back, using tables built from the
 * EEPROM calibration. RawOf evaluates Sample directly, while OutputOf inverts that same function
 * by Newton steps, so the two directions agree to within kTolerancePx. If the tables cannot be
 * built, table_width_ stays 0 and both directions return early without touching them.
 */
#include "sim/type7/type7_geometry.h"

#include <algorithm>
#include <cmath>

#include "sim/frame_pair/bent_optics.h"

namespace sim::type7 {
namespace {

// EEPROM blocks as the model reads them.
constexpr uint16_t kOriginBlock = 48;
constexpr uint16_t kExposureBlock = 52;
constexpr uint16_t kScaleBlock = 96;
constexpr uint16_t kOffsetBlock = 160;
constexpr int kMaxNewtonSteps = 20;
constexpr double kTolerancePx = 1e-3;

}  // namespace

// Each block is judged on its own, so an image with only the scales written yields those scales
// and the default origin, exposure and offsets.
Type7Calibration CalibrationFromEeprom(const sim::vendor_device::EepromImage& eeprom) {
  // One byte other than 0xFF makes a block count as written. For the exposure, bytes 54 and 55
  // take part in this test although only 52 and 53 hold the value.
  const auto blank = [&](uint16_t block) {
    for (uint16_t i = 0; i < 4; ++i)
      if (eeprom.At(block + i) != 0xFF) return false;
    return true;
  };
  const auto word = [&](uint16_t a) {
    return static_cast<uint16_t>(eeprom.At(a) << 8 | eeprom.At(a + 1));
  };
  Type7Calibration c;
  if (!blank(kOriginBlock)) {
    c.origin_x = word(kOriginBlock);
    c.origin_y = word(kOriginBlock + 2);
  }
  if (!blank(kExposureBlock)) c.exposure_less_100 = word(kExposureBlock);
  if (!blank(kOffsetBlock)) {
    c.offset_x = static_cast<int16_t>(word(kOffsetBlock));
    c.offset_y = static_cast<int16_t>(word(kOffsetBlock + 2));
  }
  if (!blank(kScaleBlock)) {
    c.scale_x = word(kScaleBlock);
    c.scale_y = word(kScaleBlock + 2);
  }
  return c;
}

Type7OutputToRaw::Type7OutputToRaw(const Type7Calibration& calibration)
    : OutputToRaw(kViewWidth, kViewHeight) {
  // Returning here leaves table_width_ at 0, which is what makes usable() false.
  if (calibration.scale_x == 0 || calibration.scale_y == 0) return;
  sim::frame_pair::OpticsTables tables =
      sim::frame_pair::BuildOpticsTables(sim::frame_pair::WithCalibration(
          sim::frame_pair::kTreffliteOptics, static_cast<float>(calibration.scale_x),
          static_cast<float>(calibration.scale_y), calibration.offset_x, calibration.offset_y));
  // Interpolation needs two rows and two columns; a smaller table would give the clamps in Sample
  // an upper bound below 0.
  if (tables.width < 2 || tables.height < 2) return;
  table_width_ = tables.width;
  table_height_ = tables.height;
  x_ = std::move(tables.x);
  y_ = std::move(tables.y);
}

// Entries are stored row by row. The flip turns a stored y of 0 into raw row 421. Nothing is
// clamped here: Sample must pass indices that lie inside the table.
Point Type7OutputToRaw::Entry(int row, int column) const {
  const size_t i = static_cast<size_t>(row) * table_width_ + column;
  return {x_[i], (kRawHeight - 1) - y_[i]};
}

// Interpolates between four neighbouring entries. The view's centre (182, 232) becomes table row
// 150, column 217. View x = 0 gives row -32, so r0 is 0 and tr is -32, which extends the first
// cell linearly past the edge.
Point Type7OutputToRaw::Sample(Point view, Point* along_x, Point* along_y) const {
  // View x runs along the table's rows, view y along its columns.
  const double row = view.x - kViewMargin;
  const double column = view.y - kViewMargin + kOutputFirstRow;
  const int r0 = std::clamp(static_cast<int>(std::floor(row)), 0, table_height_ - 2);
  const int c0 = std::clamp(static_cast<int>(std::floor(column)), 0, table_width_ - 2);
  const double tr = row - r0, tc = column - c0;  // outside 0..1 beyond the table
  const Point a = Entry(r0, c0), b = Entry(r0, c0 + 1);
  const Point c = Entry(r0 + 1, c0), d = Entry(r0 + 1, c0 + 1);
  const Point top = a + (b - a) * tc;
  const Point bottom = c + (d - c) * tc;
  if (along_x) *along_x = bottom - top;
  if (along_y) *along_y = (b - a) * (1 - tr) + (d - c) * tr;
  return top + (bottom - top) * tr;
}

Point Type7OutputToRaw::RawOf(Point view) const {
  // (0, 0) is also a real raw pixel, so only usable() tells the two cases apart.
  if (!usable()) return {0, 0};
  return Sample(view, nullptr, nullptr);
}

// Newton steps with the bilinear cell's own derivatives: the scene inverts
// the mapping once per raw pixel, half a million times per device.
std::optional<Point> Type7OutputToRaw::OutputOf(Point raw, std::optional<Point> hint) const {
  if (!usable()) return std::nullopt;
  // A hint close to the answer saves steps; without one the search starts at the view's centre.
  Point p = hint ? *hint : Point{kViewWidth / 2.0, kViewHeight / 2.0};
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    Point dx, dy;
    const Point r = Sample(p, &dx, &dy) - raw;
    // The bounds test waits for convergence because steps on the way may leave the view and come
    // back.
    if (std::hypot(r.x, r.y) < kTolerancePx) return InOutput(p) ? std::optional(p) : std::nullopt;
    // Solves the 2 x 2 system by Cramer's rule. With dx = (0, 2), dy = (4, 0) and r = (8, 2), det
    // is -8 and the step is (1, 2). A determinant near 0 means the cell has collapsed and gives no
    // usable step.
    const double det = dx.x * dy.y - dy.x * dx.y;
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
    p = p - Point{(r.x * dy.y - dy.x * r.y) / det, (dx.x * r.y - r.x * dx.y) / det};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace sim::type7
