/*
 * Builds and applies the coordinate maps that straighten a raw frame. The settings' calibration
 * points yield an offset and a scale, which place the calibration grid's nodes in raw coordinates.
 * Build then treats those nodes as cubic B-spline control points and evaluates the surface once
 * per image pixel. Remap only reads the stored maps, so Build must run first and again whenever
 * the settings change.
 */
#include "sensor/type3/geometry_maps.h"

#include <algorithm>

#include "sensor/type3/spline_weights.h"
#include "sensor/type3/standin_grid.h"

namespace sensor::type3 {

GeometrySettings GeometrySettingsFor(int sub_generation) {
  if (sub_generation == 1 || sub_generation == 2) {
    return {.centre_x = 336,
            .centre_y = 236,
            .scale_y = 0.445,
            .step_x = 10.3,
            .step_y = 12.3,
            .margin_right = 14,
            .margin_top = 2,
            .points = {159, 73, 509, 73, 117, 438, 555, 438},
            .span = 394,
            .centre_kx = 335,
            .centre_ky = 256};
  }
  return {.centre_x = 325,
          .centre_y = 226,
          .scale_y = 0.44,
          .step_x = 10.3,
          .step_y = 12.3,
          .margin_right = 14,
          .margin_top = 2,
          .points = {110, 38, 540, 38, 110, 413, 540, 413},
          .span = 430,
          .centre_kx = 325,
          .centre_ky = 231};
}

GeometryScale ScaleOf(const GeometrySettings& s) {
  const CalibrationPoints& p = s.points;
  GeometryScale g{};
  // Adding 2 before dividing by 4 rounds the mean of the four points. The defaults of
  // sub-generation 1 sum to 1340 in x, giving 335 and an offset of 0.
  g.offset_x = (p[0] + p[2] + p[4] + p[6] + 2) / 4 - s.centre_kx;
  g.offset_y = (p[1] + p[3] + p[5] + p[7] + 2) / 4 - s.centre_ky;
  // Averages the widths P1 to P2 and P3 to P4; this horizontal span alone scales both axes. A span
  // of 410 against 394 is 1.04 and is cut to 1.02.
  const int span = ((p[2] - p[0]) + (p[6] - p[4])) / 2;
  g.d = std::clamp(static_cast<double>(span) / s.span, 0.98, 1.02);
  g.scale_x = g.d * 0.37;
  g.scale_y = g.d * s.scale_y;
  return g;
}

// Until Build runs, the -1 entries count as off the frame, so Remap yields an all-white image.
GeometryMaps::GeometryMaps() : x_(kImageBytes, -1.0f), y_(kImageBytes, -1.0f) {}

void GeometryMaps::Build(const GeometrySettings& settings) {
  const GeometryScale scale = ScaleOf(settings);
  const CalibrationGrid& grid = StandInGrid();
  std::array<float, kGridPoints> cx{}, cy{};
  for (int k = 0; k < kGridPoints; ++k) {
    cx[k] = static_cast<float>((grid.gx[k] - kGridCentreX) * scale.scale_x + settings.centre_x);
    cy[k] = static_cast<float>((grid.gy[k] - kGridCentreY) * scale.scale_y + settings.centre_y);
  }

  const SplineWeights& b = CubicSplineWeights();
  // Each spline cell needs four neighbouring nodes, so a side of 31 nodes has 28 cells.
  const int dense_w = static_cast<int>(settings.step_x * 28);  // 288
  const int first_col = dense_w - settings.margin_right - kImageWidth;
  const int first_row = settings.margin_top;
  // Only the window of the dense maps (288 x 344 at the usual steps) that the
  // image uses is evaluated; the rest would be thrown away.
  for (int i = 0; i < kImageHeight; ++i) {
    const int j = first_row + i;
    const double v = j / settings.step_y;
    const int iv = static_cast<int>(v);
    // The fraction is below 1, so the index cannot pass 10001, the last entry of the weight table.
    const int ey = static_cast<int>((v - iv) * kSplineSteps);
    for (int c = 0; c < kImageWidth; ++c) {
      // The dense maps are mirrored left to right.
      const int k = dense_w - 1 - (first_col + c);
      const double u = k / settings.step_x;
      const int iu = static_cast<int>(u);
      const int ex = static_cast<int>((u - iu) * kSplineSteps);
      float sx = 0.0f, sy = 0.0f;
      for (int r = 0; r < 4; ++r) {
        for (int q = 0; q < 4; ++q) {
          // The two-dimensional weight is the product of the row and column weights; the 16
          // products add up to about 1, so each result is a weighted mean of nodes.
          const float w = static_cast<float>(b.weight[r][ey] * b.weight[q][ex]);
          const int at = (iv + r) * kGridSide + iu + q;
          sx += w * cx[at];
          sy += w * cy[at];
        }
      }
      x_[i * kImageWidth + c] = sx + scale.offset_x;
      y_[i * kImageWidth + c] = sy + scale.offset_y;
    }
  }
}

void GeometryMaps::Remap(const uint8_t* raw, uint8_t* out) const {
  for (int p = 0; p < kImageBytes; ++p) {
    const float x = x_[p], y = y_[p];
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // The limits stop one short of the last column and row because the blend also reads ix + 1 and
    // the row for iy + 1.
    if (ix < 0 || ix > kRawWidth - 2 || iy < 0 || iy > kRawHeight - 2) {
      out[p] = 255;
      continue;
    }
    const float fx = x - ix, fy = y - iy;
    // Map rows count from the bottom while the buffer starts at the top: y = 10.25 blends buffer
    // rows 469 and 468 with weights 0.75 and 0.25.
    const uint8_t* a = raw + (kRawHeight - 1 - iy) * kRawWidth;
    const uint8_t* b = raw + (kRawHeight - 2 - iy) * kRawWidth;
    const float value = (1 - fy) * (1 - fx) * a[ix] + (1 - fy) * fx * a[ix + 1] +
                        fy * (1 - fx) * b[ix] + fy * fx * b[ix + 1];
    out[p] = static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
  }
}

}  // namespace sensor::type3
