// The usual finger placement on a frame-pair sensor, counted in frame pairs:
// empty for a while, a short press, a settle with slight drift, a long hold,
// optionally a lift. A PresenceScript for the devices of types 5, 6 and 7.
#pragma once

#include "sim/vendor_device/presence_script.h"

namespace sim::frame_pair {

struct Placement {
  int empty = 5;                           // pairs without a finger
  int press = 3;                           // pairs while contact grows
  int settle = 6;                          // pairs while the finger slides back by `drift`
  sim::vendor_device::Point drift{2, -1};  // output pixels: slight
  int hold = 1000;                         // pairs at rest
  int lift = 0;                            // pairs while contact shrinks (0: the finger stays)
};

sim::vendor_device::PresenceScript PlacementScript(const Placement& placement);

// No finger, ever.
inline sim::vendor_device::PresenceScript EmptyScript() {
  return sim::vendor_device::PresenceScript().Empty(1);
}

}  // namespace sim::frame_pair
