// LiveNoiseSlot: which of the virtual scanners of one model and seed that
// are plugged at the same time this one is. Two live sensors never paint
// alike: their noise is their own, so a host that refuses an image it has
// already handed out (from any scanner) captures on both. A virtual scanner
// paints its noise from its seed mixed with its slot (SensorNoise):
//
//   - the first live scanner of a model and seed takes slot 0 and paints
//     exactly the frames that seed always painted (tests pin them);
//   - one plugged while it lives takes the lowest free slot, 1 and up, and
//     paints noise of its own;
//   - a slot is free again once its scanner is gone, so a scanner that is
//     alone paints its seed's frames, whatever ran before it.
//
// The slots are the process's (the virtual scanners live in one process as
// the sensors on one desk do); the slot is claimed at construction and
// given back at destruction.
//
// Thread-safety: construction and destruction may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim::vendor_device {

class LiveNoiseSlot {
 public:
  // `model` names the painting (scanners of two models never paint alike
  // anyway, and keep their frames beside each other).
  LiveNoiseSlot(std::string_view model, uint64_t seed);
  ~LiveNoiseSlot();
  LiveNoiseSlot(const LiveNoiseSlot&) = delete;
  LiveNoiseSlot& operator=(const LiveNoiseSlot&) = delete;

  uint64_t slot() const { return slot_; }

 private:
  std::string model_;
  uint64_t seed_;
  uint64_t slot_;
};

}  // namespace sim::vendor_device
