/*
 * Compares each readout's digest with the stored one before overwriting it, so only neighbouring
 * readouts are ever compared.
 */
#include "sensor/readout_watch.h"

#include "sensor/frame_digest.h"

namespace sensor {

ReadoutWatch::Compared ReadoutWatch::Read(std::span<const uint8_t> readout) {
  const uint64_t digest = FrameDigest(readout);
  const Compared compared = !last_ ? kFirst : *last_ == digest ? kRepeated : kChanged;
  last_ = digest;
  return compared;
}

}  // namespace sensor
