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
};

struct Impression {
  GrayImage image;
  // 1 where skin touched the sensor.
  Grid<uint8_t> contact;
  std::vector<Minutia> minutiae;
  ImpressionParams params;
};

}  // namespace sim::fingerprint
