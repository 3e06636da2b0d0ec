// LiveNoiseSlot: which of the live virtual scanners of one model and seed
// this one is. Two live sensors never paint alike: their noise is their
// own, so a host that refuses an image it has already handed out (from any
// scanner) captures on both. A virtual scanner paints its noise from its
// seed mixed with its slot (SensorNoise):
//
//   - the first scanner of a model and seed to paint takes slot 0 and
//     paints exactly the frames that seed always painted (tests pin them);
//   - one that starts painting while it lives takes the lowest free slot,
//     1 and up, and paints noise of its own;
//   - a slot is free again once its scanner is gone, so a scanner that is
//     alone paints its seed's frames, whatever ran before it.
//
// The slot is claimed at the first paint, not at construction: a test that
// replaces a scanner (`device = std::make_shared<...>(...)`) makes the new
// one while the old one still lives, yet the old one is gone before the new
// one paints. It is given back at destruction. The slots are the process's
// (the virtual scanners live in one process as the sensors on one desk do).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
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

  // Claims the slot on the first call.
  uint64_t slot() const;

 private:
  std::string model_;
  uint64_t seed_;
  mutable std::once_flag claim_;
  mutable uint64_t slot_ = 0;     // set once by the claim
  mutable bool claimed_ = false;  // likewise
};

}  // namespace sim::vendor_device
