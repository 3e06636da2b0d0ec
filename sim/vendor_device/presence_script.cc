/*
 * Stores a finger's movements as a list of phases and works out the state at a given frame. The
 * builder methods go through Append, which keeps length_ in step with the list; At finds the phase
 * a frame falls in and StateIn computes the state from the position inside it. Nothing advances on
 * reading, so frames may be asked for in any order.
 */
#include "sim/vendor_device/presence_script.h"

#include <algorithm>

namespace sim::vendor_device {

const char* PresencePhaseName(PresencePhase phase) {
  switch (phase) {
    case PresencePhase::kEmpty:
      return "empty";
    case PresencePhase::kPress:
      return "press";
    case PresencePhase::kSettle:
      return "settle";
    case PresencePhase::kHold:
      return "hold";
    case PresencePhase::kLift:
      return "lift";
  }
  return "?";
}

PresenceScript& PresenceScript::Append(PresencePhase phase, int frames, Point drift) {
  // Skipping these also keeps step.frames above zero, which StateIn divides by and At relies on
  // for the last frame.
  if (frames <= 0) return *this;  // a phase of no frames changes nothing
  steps_.push_back({phase, frames, drift});
  length_ += frames;
  return *this;
}

PresenceScript& PresenceScript::Empty(int frames) {
  return Append(PresencePhase::kEmpty, frames, {});
}
PresenceScript& PresenceScript::Press(int frames) {
  return Append(PresencePhase::kPress, frames, {});
}
PresenceScript& PresenceScript::Settle(int frames, Point drift) {
  return Append(PresencePhase::kSettle, frames, drift);
}
PresenceScript& PresenceScript::Hold(int frames) {
  return Append(PresencePhase::kHold, frames, {});
}
PresenceScript& PresenceScript::Lift(int frames) {
  return Append(PresencePhase::kLift, frames, {});
}

// Ramps reach their end value on the phase's last frame: a press of n
// frames shows contact 1/n, 2/n, ..., 1.
FingerState PresenceScript::StateIn(const Step& step, int i) {
  const double progress = static_cast<double>(i + 1) / step.frames;
  FingerState s;
  s.phase = step.phase;
  switch (step.phase) {
    case PresencePhase::kEmpty:
      break;
    case PresencePhase::kPress:
      s.contact = progress;
      break;
    case PresencePhase::kSettle:
      s.contact = 1;
      // A drift of 6 over 4 frames gives 4.5, 3, 1.5, 0: the full drift itself is not shown.
      s.offset = step.drift * (1 - progress);
      break;
    case PresencePhase::kHold:
      s.contact = 1;
      break;
    case PresencePhase::kLift:
      // Lift(2) shows contact 0.5, then 0, so present() is already false on its last frame.
      s.contact = 1 - progress;
      break;
  }
  return s;
}

FingerState PresenceScript::At(int64_t frame) const {
  if (steps_.empty()) return {};
  frame = std::max<int64_t>(frame, 0);
  for (const Step& step : steps_) {
    if (frame < step.frames) return StateIn(step, static_cast<int>(frame));
    // Makes the frame relative to the next phase. With Empty(3).Press(2), frame 4 becomes 1 inside
    // Press, which is full contact.
    frame -= step.frames;
  }
  const Step& last = steps_.back();
  return StateIn(last, last.frames - 1);
}

}  // namespace sim::vendor_device
