// The type-3 prism correction: two coordinate maps (raw column X, raw row Y
// counted from the bottom) for every pixel of the 260 x 340 image, built
// once per opened device from the calibration grid and the device's four
// calibration points, then used to sample each 640 x 480 raw frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sensor::type3 {

inline constexpr int kRawWidth = 640, kRawHeight = 480;
inline constexpr int kRawBytes = kRawWidth * kRawHeight;  // 307200
inline constexpr int kImageWidth = 260, kImageHeight = 340;
inline constexpr int kImageBytes = kImageWidth * kImageHeight;  // 88400

// The four calibration points P1..P4 as (x, y) pairs: P1x, P1y, ..., P4y.
using CalibrationPoints = std::array<int, 8>;

struct GeometrySettings {
  int centre_x, centre_y;  // where the grid centre lands in the raw frame
  double scale_y;          // Y scale before the span correction (X is 0.37)
  double step_x, step_y;   // dense pixels per grid step
  int margin_right, margin_top;
  CalibrationPoints points;  // defaults until the device's record replaces them
  int span;                  // point span that means scale 1.0
  int centre_kx, centre_ky;  // where the points' mean lies on a nominal device
};

// Settings of sub-generation 0, or of 1 and 2 (any other value: as 0).
GeometrySettings GeometrySettingsFor(int sub_generation);

// The span correction of the calibration points: d limited to 0.98..1.02.
struct GeometryScale {
  int offset_x, offset_y;
  double d, scale_x, scale_y;
};
GeometryScale ScaleOf(const GeometrySettings& settings);

class GeometryMaps {
 public:
  GeometryMaps();

  // Rebuilds X and Y from the settings and the stand-in calibration grid.
  void Build(const GeometrySettings& settings);

  // out (kImageBytes) := raw (kRawBytes) sampled bilinearly through the
  // maps; 255 where the map points off the frame.
  void Remap(const uint8_t* raw, uint8_t* out) const;

  const std::vector<float>& x() const { return x_; }
  const std::vector<float>& y() const { return y_; }

 private:
  std::vector<float> x_, y_;  // kImageHeight rows x kImageWidth columns
};

}  // namespace sensor::type3
