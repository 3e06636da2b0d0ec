// PresenceScript: what the finger does, frame by frame, in front of a
// virtual sensor. A script is a list of phases, each lasting a number of
// frames:
//
//   Empty(k)         no finger for k frames
//   Press(n)         the finger comes down: contact grows from 0 to 1
//   Settle(n, drift) full contact while the finger slides from `drift`
//                    (pixels) back to its resting place
//   Hold(n)          resting, full contact
//   Lift(n)          contact shrinks from 1 to 0
//
// After the last phase its final state lasts for ever (a script that ends in
// Hold keeps the finger on). Frame numbers count from 0, so scripts replay
// exactly and tests can tabulate the state by frame.
//
//   auto script = PresenceScript().Empty(3).Press(2).Settle(4, {6, -3}).Hold(10).Lift(2);
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fingerprint/point.h"

namespace sim::vendor_device {

using sim::fingerprint::Point;

enum class PresencePhase { kEmpty, kPress, kSettle, kHold, kLift };

const char* PresencePhaseName(PresencePhase phase);

struct FingerState {
  PresencePhase phase = PresencePhase::kEmpty;
  // Share of the finger's contact area that touches, 0 to 1.
  double contact = 0;
  // Displacement of the print from its resting place, in output pixels.
  Point offset;
  bool present() const { return contact > 0; }
};

class PresenceScript {
 public:
  PresenceScript& Empty(int frames);
  PresenceScript& Press(int frames);
  PresenceScript& Settle(int frames, Point drift);
  PresenceScript& Hold(int frames);
  PresenceScript& Lift(int frames);

  FingerState At(int64_t frame) const;
  // Frames until the last phase ends.
  int64_t length() const { return length_; }

 private:
  struct Step {
    PresencePhase phase;
    int frames;
    Point drift;
  };
  PresenceScript& Append(PresencePhase phase, int frames, Point drift);
  static FingerState StateIn(const Step& step, int frame_in_step);

  std::vector<Step> steps_;
  int64_t length_ = 0;
};

}  // namespace sim::vendor_device
