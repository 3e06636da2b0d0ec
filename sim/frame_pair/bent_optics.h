// The bent optics of the two newest frame-pair scanners, as data: where each pixel of the
// host's corrected image reads the raw frame.
//
// An optical design is an 11 x 11 calibration grid in grid units (x odd about the middle
// column, y even, so only columns 0..5 are written down), placed by an origin and a scale in
// raw pixels. The host smooths the grid, extended by one extrapolated node on every side, with
// a uniform cubic B-spline into a dense map whose columns run mirrored, and keeps a window of
// it: one raw position (column; row counted in the frame the host reads upside down) per
// corrected pixel. The virtual scanners paint their prints through these tables.
//
// The numbers and the smoothing are written here from the device's description and share no
// code with the host's correction, so a table error on either side shows as prints that do not
// land where the host looks, instead of a shared mistake.
//
//   OpticsTables tables = BuildOpticsTables(WithCalibration(kTreffliteOptics, 312, 312, 0, 13));
//
// Everything here is immutable or a value; any thread.
#pragma once

#include <array>
#include <vector>

namespace sim::frame_pair {

inline constexpr int kOpticsGridSide = 11;
inline constexpr int kOpticsGridMiddle = 5;
// Columns 0..5 of each of the 11 grid rows.
using OpticsHalfGrid = std::array<std::array<float, kOpticsGridMiddle + 1>, kOpticsGridSide>;

struct BentOptics {
  int origin_x = 0;  // raw position of grid value 0
  int origin_y = 0;
  float scale_x = 0.0f;  // raw pixels per grid unit; the device's calibration may replace them
  float scale_y = 0.0f;
  int offset_x = 0;  // added to every table entry; the device's calibration may replace them
  int offset_y = 0;
  int output_width = 0;  // size of the tables and of the corrected image
  int output_height = 0;
  float cell_width = 0.0f;  // dense-map samples per grid step
  float cell_height = 0.0f;
  int crop_shift_x = 0;  // moves the kept column window of the dense map
  int first_row = 0;     // first kept row of the dense map
  OpticsHalfGrid half_x{};
  OpticsHalfGrid half_y{};
};

// The type-7 scanner's optics (1240 x 422 raw frames, tables of 433 x 300).
extern const BentOptics kTreffliteOptics;
// The type-6 scanner's optics (640 x 480 raw frames, tables of 315 x 354).
extern const BentOptics kOxel2Optics;

// `optics` with the scales and offsets a device's calibration gives.
BentOptics WithCalibration(BentOptics optics, float scale_x, float scale_y, int offset_x,
                           int offset_y);

// Row-major tables of output_width x output_height raw positions.
struct OpticsTables {
  int width = 0;
  int height = 0;
  std::vector<float> x;
  std::vector<float> y;
};

// The tables of `optics`; empty (0 x 0) when the kept window needs grid nodes beyond the
// extended grid.
OpticsTables BuildOpticsTables(const BentOptics& optics);

}  // namespace sim::frame_pair
