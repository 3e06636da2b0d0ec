#include "sim/frame_pair/placement_script.h"

namespace sim::frame_pair {

sim::vendor_device::PresenceScript PlacementScript(const Placement& p) {
  sim::vendor_device::PresenceScript script;
  script.Empty(p.empty).Press(p.press).Settle(p.settle, p.drift).Hold(p.hold).Lift(p.lift);
  if (p.lift > 0) script.Empty(1);  // after a lift the platen stays empty
  return script;
}

}  // namespace sim::frame_pair
