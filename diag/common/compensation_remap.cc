#include "diag/common/compensation_remap.h"

#include <vector>

namespace diag {
namespace {

namespace imaging = sensor::imaging;

// The diagnosis presets share the calibration grids of the image core's profiles of the same
// name; placement, scale and size are the diagnosis program's own.
CompensationPreset MakePreset(std::string_view name, int32_t origin_x, int32_t origin_y,
                              float scale, int32_t output_width, int32_t output_height,
                              float samples_x, float samples_y) {
  const imaging::ProcessingProfile* grids = imaging::FindBuiltInProfile(name);
  CompensationPreset preset{};
  preset.grid_mode = 1;
  preset.origin_x = origin_x;
  preset.origin_y = origin_y;
  preset.grid_columns = 11;
  preset.grid_rows = 11;
  preset.scale_x = scale;
  preset.scale_y = scale;
  preset.output_width = output_width;
  preset.output_height = output_height;
  preset.samples_per_step_x = samples_x;
  preset.samples_per_step_y = samples_y;
  preset.x_table = grids->grid_x;
  preset.y_table = grids->grid_y;
  return preset;
}

const CompensationPreset& TreffLitePreset() {
  static const CompensationPreset preset =
      MakePreset(kPresetTreffLite, 575, 181, 375.0f, 433, 325, 43.3f, 32.5f);
  return preset;
}

const CompensationPreset& Oxel2Preset() {
  static const CompensationPreset preset =
      MakePreset(kPresetOxel2, 340, 210, 312.0f, 315, 354, 31.5f, 35.4f);
  return preset;
}

}  // namespace

const CompensationPreset* FindCompensationPreset(std::string_view name) {
  if (name == kPresetTreffLite) return &TreffLitePreset();
  if (name == kPresetOxel2) return &Oxel2Preset();
  return nullptr;
}

imaging::ProcessingProfile ProfileOf(const CompensationPreset& preset) {
  imaging::ProcessingProfile profile{};
  profile.extend_grid = preset.grid_mode;
  profile.origin_x = preset.origin_x;
  profile.origin_y = preset.origin_y;
  profile.centre_x = static_cast<float>(preset.zero_x);
  profile.centre_y = static_cast<float>(preset.zero_y);
  profile.grid_columns = preset.grid_columns;
  profile.grid_rows = preset.grid_rows;
  profile.trim_columns = 0;
  profile.trim_rows = 0;
  profile.scale_x = preset.scale_x;
  profile.scale_y = preset.scale_y;
  profile.output_width = preset.output_width;
  profile.output_height = preset.output_height;
  profile.offset_x = preset.map_offset_x;
  profile.offset_y = preset.map_offset_y;
  profile.crop_shift_x = preset.window_column;
  profile.first_row = preset.window_row;
  profile.cell_width = preset.samples_per_step_x;
  profile.cell_height = preset.samples_per_step_y;
  profile.grid_x = preset.x_table;
  profile.grid_y = preset.y_table;
  return profile;
}

CompensationRemap::CompensationRemap() { ResetCompensation(); }

bool CompensationRemap::ResetCompensation() { return BuildCompensationMaps(TreffLitePreset()); }

bool CompensationRemap::LoadCompensationPreset(std::string_view name) {
  const CompensationPreset* preset = FindCompensationPreset(name);
  return preset != nullptr && BuildCompensationMaps(*preset);
}

bool CompensationRemap::BuildCompensationMaps(const CompensationPreset& preset) {
  if (!processor_.ApplyProfile(ProfileOf(preset))) return false;
  preset_ = preset;
  preset_.x_table = processor_.profile().grid_x;
  preset_.y_table = processor_.profile().grid_y;
  return true;
}

void CompensationRemap::SetOffsets(int32_t offset_x, int32_t offset_y) {
  offset_x_ = offset_x;
  offset_y_ = offset_y;
  processor_.SetShift(offset_x, offset_y);
}

void CompensationRemap::ApplyCompensation(const CISImage& source, CISImage& destination) const {
  const int width = OutputWidth(), height = OutputHeight();
  if (width <= 0 || height <= 0 || &source == &destination) return;
  destination.Create(width, height);
  // The maps address the frame turned top to bottom: their row r is the source's row
  // height - 1 - r. Reading it that way spares turning the caller's frame over.
  const int source_height = source.Height();
  std::vector<const uint8_t*> rows(static_cast<size_t>(source_height));
  for (int r = 0; r < source_height; ++r) rows[r] = source.Row(source_height - 1 - r);
  std::vector<uint8_t*> out_rows(static_cast<size_t>(height));
  for (int r = 0; r < height; ++r) out_rows[r] = destination.Row(r);
  processor_.RemapRows(rows.data(), source.Width(), source_height, out_rows.data(), kOutsideValue);
}

void CompensateTreffFrame(const CISImage& frame, int ef_width, int ef_height, CISImage& out) {
  // The resize needs a 4 x 4 neighbourhood; a smaller frame has nothing to resize.
  constexpr int kMinimumSide = 4;
  if (frame.Width() < kMinimumSide || frame.Height() < kMinimumSide) {
    out.SetResizable(true);
    out.CopyFrom(frame);
    return;
  }
  out.SetResizable(true);
  out.Free();
  out.Create(kTreffOutputWidth, kTreffOutputHeight);
  out.SetTags(frame.TagA(), frame.TagB());
  const bool windowed = ef_width > 1 && ef_height > 1;
  if (!windowed || ef_width < kMinimumSide || ef_height < kMinimumSide) {
    ResizeBicubic(frame, out);
    return;
  }
  // Offsets truncate toward zero, so a window one pixel wider or higher than the frame still
  // starts at 0 and gets the frame pasted into it. Further out it keeps its zeros (the frame is
  // not copied into it), and so does its resize: the result is black without building it.
  const int x0 = (frame.Width() - ef_width) / 2;
  const int y0 = (frame.Height() - ef_height) / 2;
  if (x0 < 0 || y0 < 0) return;
  CISImage window(ef_width, ef_height);
  window.CopyWindow(frame, x0, y0);
  ResizeBicubic(window, out);
}

}  // namespace diag
