// SensorNoise: the pixel noise of a sensor, as the virtual scanners add it to
// what they paint. A live sensor never reads the same frame of a finger
// twice, so a host may take a repeated frame for a hung sensor: the virtual
// scanners must not repeat one either.
//
// Each value is approximately standard normal, different for every frame
// number and pixel and the same for the same seed, frame number and pixel,
// so a failing run replays.
//
// Thread-safety: immutable after construction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::vendor_device {

class SensorNoise {
 public:
  SensorNoise(uint64_t seed, uint64_t frame_number);

  // Approximately standard normal; scale it by the sensor's deviation.
  double At(size_t pixel) const;

 private:
  uint64_t frame_seed_;
};

}  // namespace sim::vendor_device
