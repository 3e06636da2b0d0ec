// The type-3 scanner's prism as data, for the virtual scanner: the calibration grid of the
// device and the settings that place it, smoothed with the cubic B-spline into two maps that
// say, for every pixel of the host's 260 x 340 image, which point of the 640 x 480 raw frame
// it shows (column X, row Y counted from the bottom).
//
// Written from the device's description, not from the model's code, so a mistake in either
// shows as prints that do not land where the model looks. Values only; any thread.
#pragma once

#include <array>
#include <vector>

namespace sim::camera_module {

inline constexpr int kType3ImageWidth = 260, kType3ImageHeight = 340;
inline constexpr int kType3RawHeight = 480;

// The four calibration points P1..P4 as (x, y) pairs: P1x, P1y, ..., P4y.
using Type3CalibrationPoints = std::array<int, 8>;

struct Type3OpticsSettings {
  int centre_x = 0, centre_y = 0;     // where the grid centre lands in the raw frame
  double scale_y = 0.0;               // Y scale before the span correction
  double step_x = 0.0, step_y = 0.0;  // dense pixels per grid step
  int margin_right = 0, margin_top = 0;
  Type3CalibrationPoints points{};   // until a device's calibration record replaces them
  int span = 0;                      // point span that means scale 1.0
  int centre_kx = 0, centre_ky = 0;  // where the points' mean lies on a nominal device
};

inline constexpr int kType3GridSide = 31;

// The prism's 31 x 31 calibration grid, row-major: GX raw-style columns, GY raw-style rows
// counted from the bottom.
struct Type3Grid {
  std::array<float, kType3GridSide * kType3GridSide> gx;
  std::array<float, kType3GridSide * kType3GridSide> gy;
};
const Type3Grid& Type3CalibrationGrid();

// The settings of the sub-generation the virtual scanner plays (0).
Type3OpticsSettings Type3OpticsSettingsOfFirstGeneration();

// Row-major maps of kType3ImageHeight rows x kType3ImageWidth columns.
struct Type3Maps {
  std::vector<float> x;
  std::vector<float> y;
};

Type3Maps BuildType3Maps(const Type3OpticsSettings& settings);

}  // namespace sim::camera_module
