// The geometric compensation of the optical Quillon models: a preset record per optical design,
// the per-pixel remap maps built from it, and the per-frame resample through them.
//
// The maps and the resample are the image core's (imaging/: the B-spline grid sampling
// of BuildRemapTables and the 5 x 5 Lanczos-3 sample of CImageProcessor): a preset record is
// turned into the core's ProcessingProfile, and off-frame pixels are marked 2 here where the
// scanner models mark them 1. The diagnosis program keeps its own "trefflite" record (another
// placement, scale and height than the scanner model's); both presets share the core's
// calibration grids.
//
// Thread-safety: none; the COMPENSATE function owns one and uses it on the processor worker.
#pragma once

#include <cstdint>
#include <string_view>

#include "diag/common/is_image.h"
#include "imaging/image_processor.h"
#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace diag {

inline constexpr std::string_view kPresetOxel2 = "oxel2";
inline constexpr std::string_view kPresetTreffLite = "trefflite";
inline constexpr std::string_view kPresetTreff = "treff";

// One optical design's calibration, fields in the order the device framework stores them.
struct CompensationPreset {
  int32_t grid_mode;        // 1: the grid is smoothed by a cubic B-spline (the only mode)
  int32_t origin_x;         // source column of table value 0
  int32_t origin_y;         // source row of table value 0
  int32_t zero_x;           // subtracted from every X table value before scaling
  int32_t zero_y;           // subtracted from every Y table value before scaling
  int32_t grid_columns;     // control grid width
  int32_t grid_rows;        // control grid height
  int32_t trimmed_columns;  // carried; no effect on the maps
  int32_t trimmed_rows;     // carried; no effect on the maps
  float scale_x;            // source pixels per X table unit
  float scale_y;            // source pixels per Y table unit
  int32_t output_width;     // size of the maps and of the compensated image
  int32_t output_height;
  int32_t map_offset_x;      // added to every X map value
  int32_t map_offset_y;      // added to every Y map value
  int32_t window_column;     // first sample column of the map window
  int32_t window_row;        // first sample row of the map window
  float samples_per_step_x;  // output pixels per grid column step
  float samples_per_step_y;  // output pixels per grid row step
  const float* x_table;      // grid_rows x grid_columns control-point columns, in table units
  const float* y_table;      // grid_rows x grid_columns control-point rows
};

// The built-in record of that exact name ("oxel2" or "trefflite"), or null.
const CompensationPreset* FindCompensationPreset(std::string_view name);

// The core's profile that samples the same maps: zero becomes the grid centre, the window
// column the crop shift (the core counts its kept window from the mirrored end, which lands on
// the same grid positions), the window row the first row. Trimming has no effect on the maps,
// so the profile carries none.
sensor::imaging::ProcessingProfile ProfileOf(const CompensationPreset& preset);

class CompensationRemap {
 public:
  // Value of a compensated pixel whose source lies off the frame.
  static constexpr uint8_t kOutsideValue = 2;

  // Starts with the "trefflite" maps.
  CompensationRemap();
  CompensationRemap(const CompensationRemap&) = delete;
  CompensationRemap& operator=(const CompensationRemap&) = delete;

  // BuildCompensationMaps with the "trefflite" record.
  bool ResetCompensation();
  // "oxel2" or "trefflite" build the maps from that record; any other name changes nothing and
  // gives false.
  bool LoadCompensationPreset(std::string_view name);
  // New maps from `preset` (its tables are copied). False, keeping the previous maps, when the
  // record cannot give maps (a window needing grid nodes beyond the padded grid, sizes out of
  // range) or memory fails: a frame is then still compensated consistently.
  bool BuildCompensationMaps(const CompensationPreset& preset);
  // destination := the compensated `source`, at the maps' size (created when it differs). The
  // source is sampled upside down, as the optics deliver it; the caller turns the result over.
  void ApplyCompensation(const CISImage& source, CISImage& destination) const;

  // Added to every map value when sampling (the device's decenter values).
  void SetOffsets(int32_t offset_x, int32_t offset_y);
  int32_t OffsetX() const { return offset_x_; }
  int32_t OffsetY() const { return offset_y_; }

  int OutputWidth() const { return processor_.tables().width; }
  int OutputHeight() const { return processor_.tables().height; }
  // X and Y maps, output width x output height, row by row.
  const sensor::imaging::RemapTables& Maps() const { return processor_.tables(); }
  // The record the maps were built from (its tables point at the kept copies).
  const CompensationPreset& Preset() const { return preset_; }

 private:
  sensor::imaging::CImageProcessor processor_;
  CompensationPreset preset_{};
  int32_t offset_x_ = 0;
  int32_t offset_y_ = 0;
};

// The "treff" path: `out` becomes 352 x 496 with the frame's tags and holds the bicubic resize
// of the centred ef_width x ef_height window of `frame`, or of the whole frame when no window
// is set (either side 1 or less) or the window is too small to resize (under 4 in a
// direction). A window two or more pixels wider or higher than the frame stays black. A frame
// too small to resize (under 4 x 4) passes unchanged.
void CompensateTreffFrame(const CISImage& frame, int ef_width, int ef_height, CISImage& out);

inline constexpr int kTreffOutputWidth = 352;
inline constexpr int kTreffOutputHeight = 496;

}  // namespace diag
