/*
 * Judges a frame by its trailer alone, keeping no state; the size checks come first because
 * indexing a span checks no bounds.
 */
#include "transport/camera_module/frame_trailer_check.h"

#include <algorithm>
#include <array>

namespace transport::camera_module {
namespace {

// The sixth character differs between module revisions; it is never compared.
constexpr std::array<uint8_t, 5> kNamePrefix{'H', 'V', '7', '1', '3'};

}  // namespace

bool TrailerTextMatches(std::span<const uint8_t> trailer) {
  if (trailer.size() < kTrailerBytes) return false;
  return std::equal(kNamePrefix.begin(), kNamePrefix.end(), trailer.begin() + kTrailerNameOffset);
}

FrameReadResult ClassifyTrailer(std::span<const uint8_t> trailer) {
  if (trailer.size() < kTrailerBytes) return kTrailerReadFailed;
  const uint8_t status = trailer[kTrailerStatusOffset];
  // Status is tested before the text, so a status of 0x11 gives kFrameSensorError even when the
  // text is wrong too.
  if (status & kStatusSensorError) return kFrameSensorError;
  if (status & kStatusFrameError) return kFrameStatusError;
  return TrailerTextMatches(trailer) ? kFrameGood : kTrailerMismatch;
}

std::optional<uint32_t> TrailerCounter(std::span<const uint8_t> trailer) {
  if (trailer.size() < kTrailerBytes) return std::nullopt;
  // Widening before the shift keeps a high first byte out of int's sign bit; 0, 0, 1, 2 gives 258.
  return (uint32_t{trailer[0]} << 24) | (uint32_t{trailer[1]} << 16) | (uint32_t{trailer[2]} << 8) |
         uint32_t{trailer[3]};
}

}  // namespace transport::camera_module
