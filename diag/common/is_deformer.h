// Geometric correction of a frame. A deformer holds two per-pixel coordinate
// maps (for every output pixel the source column and the source row to
// sample), built by cubic B-spline interpolation of a coarse control grid, and
// remaps frames through them with bilinear sampling. Until a map is built it
// acts as a plain separable cubic resizer.
//
// Maps are built once per geometry and reused for every frame, so the
// per-frame work is one bilinear lookup per output pixel.
//
// Rectangles are `_tag_is_rect` values read as (x, y, width, height): `left`
// holds x, `top` y, `right` the width and `bottom` the height.
//
// The built-in grid is configuration: an 81 x 81 grid read from a file when a
// build asks for it (see deformer_grid.h). The file shipped with the kit is a
// smooth stand-in, not a calibration.
//
// Thread-safety: none; a deformer belongs to the thread that builds and
// applies it.
#pragma once

#include <string>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/is_param.h"

namespace diag {

class CISDeformer {
 public:
  // Remap through the maps; any build switches to it for good.
  static constexpr int kModeRemap = 0;
  // Separable cubic resize; the mode of a fresh deformer.
  static constexpr int kModeCubicResize = 2;

  CISDeformer();
  CISDeformer(const CISDeformer&) = delete;
  CISDeformer& operator=(const CISDeformer&) = delete;
  ~CISDeformer();

  // Frees the grid copies, the maps and both work images.
  void Release();

  // Exchanges everything with `other`. A warp in use by another thread is
  // rebuilt aside and swapped in where that thread cannot be using it.
  void Swap(CISDeformer& other) noexcept;

  // Maps of map_width x map_height from a grid of grid_width x grid_height
  // nodes (row by row; node (r, c) holds the source column in grid_x and the
  // source row in grid_y). False, with nothing changed, for sizes below 1, a
  // missing grid, or a grid under 4 x 4 (the B-spline needs a 4 x 4 cell).
  bool BuildFromGrid(int source_width, int source_height, int map_width, int map_height,
                     const float* grid_x, const float* grid_y, int grid_width, int grid_height);

  // Maps from the built-in 81 x 81 grid for the part `source` of the
  // calibrated frame shown at `target`. The divisors scale grid units to
  // target units and are kept for Rescale. False for a width or height not
  // above 0, divisors not above 0, or when the grid file cannot be read.
  bool BuildFromBuiltinGrid(const _tag_is_rect& source, const _tag_is_rect& target, int divisor_x,
                            int divisor_y);

  // Rebuilds the maps from the stored grid for new rectangles, scaling the
  // grid's coordinates by scale_x and scale_y. False before any build.
  bool Rescale(float scale_x, const _tag_is_rect& source, const _tag_is_rect& target,
               float scale_y);

  // Warps (or, before any build, resizes) `input` into `output`. An empty
  // resizable output takes the map size. An input larger than the source
  // size is cropped to its centre first. False for an empty input, or when
  // the sizes do not fit the maps.
  bool Apply(const CISImage& input, CISImage& output);

  // Separable cubic convolution (a = -1, taps clamped to the image) of
  // `input` into the current size of `output`. Equal sizes write nothing.
  bool CubicResize(const CISImage& input, CISImage& output);

  // Where BuildFromBuiltinGrid reads the grid; empty (the default) means the
  // kit's stand-in found beside the program.
  void SetBuiltinGridFile(std::string path) { builtin_grid_file_ = std::move(path); }
  const std::string& BuiltinGridFile() const { return builtin_grid_file_; }

  int Mode() const { return mode_; }
  int SourceWidth() const { return source_width_; }
  int SourceHeight() const { return source_height_; }
  int MapWidth() const { return map_width_; }
  int MapHeight() const { return map_height_; }
  int GridWidth() const { return grid_width_; }
  int GridHeight() const { return grid_height_; }
  // Plane 0: source column, plane 1: source row of each output pixel.
  const CISFloatMaps& Maps() const { return maps_; }

 private:
  // Plane value = offset + interpolated grid value x scale.
  struct PlaneScale {
    double offset;
    double scale;
  };

  void StoreGrid(const float* grid_x, const float* grid_y, int width, int height);
  // Fills the maps: output column j samples the grid at column position
  // columns[j], output row i at row position rows[i].
  void FillMaps(const std::vector<double>& columns, const std::vector<double>& rows,
                PlaneScale plane_x, PlaneScale plane_y);
  bool Remap(const CISImage& input, CISImage& output);

  int mode_ = kModeCubicResize;
  int source_width_ = 0;
  int source_height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;
  int grid_width_ = 0;
  int grid_height_ = 0;
  std::vector<float> grid_x_;
  std::vector<float> grid_y_;
  int divisor_x_ = 0;
  int divisor_y_ = 0;
  CISFloatMaps maps_;
  CISImage work_remap_;  // the remap result
  CISImage work_crop_;   // the centre of an oversize input
  std::string builtin_grid_file_;
};

}  // namespace diag
