// ProcessingProfile: everything the image-processing module needs to know about one optical
// design: the calibration grid that maps finished-image positions to raw-frame positions, how
// it is scaled, placed and sampled into the remap tables, and the switches and factors the
// owning model reads to choose its pipeline. Two profiles are built in: "trefflite" (1240 x 422
// raw frames to 433 x 300, also the default) and "oxel2" (640 x 480 to 315 x 354).
#pragma once

#include <cstdint>
#include <string_view>

namespace sensor::imaging {

struct ProcessingProfile {
  int32_t extend_grid;     // 1 in both built-in profiles; the grid is always extended by one node
  int32_t origin_x;        // added to every scaled x-grid value
  int32_t origin_y;        // added to every scaled y-grid value
  float centre_x;          // subtracted from every x-grid value before scaling
  float centre_y;          // subtracted from every y-grid value before scaling
  int32_t grid_columns;    // nodes per grid row
  int32_t grid_rows;       // grid rows
  int32_t trim_columns;    // taken off the extended column count before scaling by cell_width
  int32_t trim_rows;       // taken off the extended row count before scaling by cell_height
  float scale_x;           // x-grid scale (calibration may overwrite it)
  float scale_y;           // y-grid scale (idem)
  int32_t output_width;    // width of the remap tables and of the corrected image
  int32_t output_height;   // height of the remap tables
  int32_t offset_x;        // added to every x-table entry (calibration may overwrite it)
  int32_t offset_y;        // added to every y-table entry (idem)
  int32_t crop_shift_x;    // moves the kept column window of the dense map
  int32_t first_row;       // first kept row of the dense map
  float cell_width;        // dense-map columns per grid cell
  float cell_height;       // dense-map rows per grid cell
  const float* grid_x;     // grid_rows x grid_columns, row by row
  const float* grid_y;     // grid_rows x grid_columns, row by row
  uint8_t shading_on;      // switches the owning model reads: polynomial shading,
  uint8_t enhance_on;      //   enhancement,
  uint8_t radial_gain_on;  //   radial gain,
  uint8_t sharpen_on;      //   3 x 3 sharpening
  float radial_factor_y;   // row factor of the radial gain
  float radial_factor_x;   // column factor of the radial gain
};

inline constexpr std::string_view kTreffliteProfileName = "trefflite";
inline constexpr std::string_view kOxel2ProfileName = "oxel2";

// The built-in profile of that exact name (case and length count), or null.
const ProcessingProfile* FindBuiltInProfile(std::string_view name);

// Copies the "trefflite" profile into the caller's record.
void GetDefaultProcessingProfile(ProcessingProfile* profile);

}  // namespace sensor::imaging
