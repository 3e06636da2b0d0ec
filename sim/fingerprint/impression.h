// Impression: one synthetic scan of a master print, with its ground truth,
// and the settings that describe how the finger touched the sensor.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/impression_transform.h"
#include "sim/fingerprint/minutia.h"
#include "sim/fingerprint/point.h"

namespace sim::fingerprint {

// Skin and platen conditions that make an impression look like a real
// capture. Each lies in [0, 1], 0 leaving its effect out; with all of them 0
// an impression is rendered exactly as without them.
struct CaptureConditions {
  // Dry skin: ridges thin, break into pieces and print faint, in patches.
  double dryness = 0;
  // Wet skin: ridges widen and merge, sweat prints as dark blobs.
  double wetness = 0;
  // How clearly the sweat pores on the ridges show.
  double pores = 0;
  // How clearly the finger's creases and scars show.
  double marks = 0;
  // Contact that fades towards a ragged outline instead of ending sharply;
  // the touching area then grows with pressure.
  double soft_outline = 0;
  // Latent prints and grease left on the platen.
  double smudges = 0;
  // Mottled texture of the platen around and under the finger.
  double background = 0;
  // How much the ink strength wanders across the print.
  double contrast_variation = 0;

  bool Any() const {
    return dryness > 0 || wetness > 0 || pores > 0 || marks > 0 || soft_outline > 0 ||
           smudges > 0 || background > 0 || contrast_variation > 0;
  }
};

struct ImpressionParams {
  ImpressionPose pose;
  // Finger pressure: 0 normal, positive presses harder (wider ridges, thinner
  // valleys), negative lighter; useful range about [-0.5, 0.5].
  double pressure = 0;
  // The part of the finger that touches: an ellipse on the master centred at
  // the finger centre plus `contact_offset`, its radii the finger's times
  // `contact_scale` (1.5 and above: the whole finger touches).
  Point contact_offset;
  double contact_scale = 1.5;
  // Scanner and skin noise: 0 clean, 1 poor.
  double noise = 0;
  // Ground-truth minutiae closer than this to the edge of the contact area or
  // the image are left out: their ridges are cut, not ended.
  double border_margin = 8;
  CaptureConditions conditions;
};

struct Impression {
  GrayImage image;
  // 1 where skin touched the sensor.
  Grid<uint8_t> contact;
  std::vector<Minutia> minutiae;
  ImpressionParams params;
};

}  // namespace sim::fingerprint
