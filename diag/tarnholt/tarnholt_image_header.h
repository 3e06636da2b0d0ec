// TarnholtImageHeader: the 16-byte reply to an image command, announcing the
// image data that follows (byte count, width, height; the last word is not
// read). A byte count of 0 means no image.
//
// The header comes from the device, so it is untrusted: before any memory is
// sized from it, `Check` makes sure the count is exactly width x height of
// 8-bit pixels and that neither side exceeds kMaxSide. An image buffer sized
// from the sides then always holds the count it is about to receive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace diag::tarnholt {

struct TarnholtImageHeader {
  static constexpr size_t kWireSize = 16;
  // Larger than any Tarnholt frame (the biggest is 2500 pixels wide), small
  // enough that width x height fits easily in 32 bits.
  static constexpr uint32_t kMaxSide = 8192;

  uint32_t byte_count = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  enum class Verdict {
    kImage,        // count == width x height, sides within 1..kMaxSide
    kNoImage,      // the count is 0
    kInconsistent  // anything else: the data cannot be taken
  };
  Verdict Check() const;

  std::array<uint8_t, kWireSize> Serialize() const;
  // Empty unless `bytes` holds at least 16 bytes; only the first 16 are read.
  static std::optional<TarnholtImageHeader> Parse(std::span<const uint8_t> bytes);

  bool operator==(const TarnholtImageHeader&) const = default;
};

}  // namespace diag::tarnholt
