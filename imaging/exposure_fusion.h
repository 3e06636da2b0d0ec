// The two-frame fusion core: one routine for every member of the fusion family, the member
// chosen by its FusionVariant record.
//
// From a background G (no finger), a frame A and a frame B, all width x height bytes, it
// subtracts the background from A (and from B unless B is taken raw), builds a residue map of
// structure that G and A share (traces of earlier fingers), measures the local range of B,
// blends the corrected A over the contrast-stretched ridges of B where the residue map or a
// bright A says so, and sharpens the result in place. Every statistic runs at half resolution
// (pixel (2y, 2x)); window sums go through integral tables.
//
// Only rows and columns inside the half-resolution grid (0 .. 2 (size / 2) - 1) of the output
// are written; an odd last row or column keeps what the caller put there. Small frames are safe:
// statistics whose windows do not fit are skipped.
#pragma once

#include <cstdint>

#include "imaging/fusion_variant.h"
#include "imaging/fusion_workspace.h"

namespace sensor::imaging {

struct FusionFrames {
  const uint8_t* background;  // G
  const uint8_t* frame_a;     // A
  const uint8_t* frame_b;     // B
  uint8_t* out;               // O, may not alias the inputs
  int width;
  int height;
};

struct FusionSettings {
  float k_stretch = 0.0f;  // weight of the level-stretch term
  float k_detail = 0.0f;   // weight of the local-range detail term
  float k_sharpen = 0.0f;  // weight of the final sharpening
  int raw_b = 0;           // nonzero: B is used as it is, without background subtraction
  int offset = 0;          // added to every output pixel
  int ramp_start = 0;      // the detail term grows from column ramp_start / 2 (half resolution)
  int ramp_gain = 0;       // ... by up to ramp_gain / 256 at the right edge
};

// False, with nothing written, when the workspace cannot grow or the size is negative.
[[nodiscard]] bool RunFusion(const FusionVariant& variant, const FusionFrames& frames,
                             const FusionSettings& settings, FusionWorkspace& workspace);

}  // namespace sensor::imaging
