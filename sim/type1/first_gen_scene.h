// What the first-generation scanner's sensor sees, as the gray values of its
// 292 x 356 line buffer: a print of the finished 280 x 320 image mapped back
// through the model's keystone correction (so that the correction gives the
// print again), or a flat field when no finger lies on it. Brightness
// follows the sensor's brightness register value (120 is the model's
// default): each step moves every gray value by one. The sensor's pixel
// noise, when asked for, differs from frame to frame.
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fingerprint/grid.h"

namespace sim::type1 {

// The finished image a print stands for.
inline constexpr int kPrintWidth = 280;
inline constexpr int kPrintHeight = 320;
inline constexpr int kSceneRows = 292;
inline constexpr int kSceneColumns = 356;
inline constexpr int kDefaultRegisterValue = 120;
// Gray of the empty sensor at the default brightness.
inline constexpr int kEmptyGray = 225;

// The pixel noise of one frame: Gaussian of deviation `sigma` (none when 0),
// the same for the same seed, frame number and live slot (LiveNoiseSlot).
struct SceneNoise {
  double sigma = 0;
  uint64_t seed = 0;
  uint64_t frame = 0;
  uint64_t slot = 0;
};

// Null print: the empty sensor.
std::vector<uint8_t> SceneLineBuffer(const sim::fingerprint::GrayImage* print, int register_value,
                                     const SceneNoise& noise = {});

}  // namespace sim::type1
