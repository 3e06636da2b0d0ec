/*
 * Judges whether a device's header describes an image that can be received, and converts the
 * header to and from its wire words.
 */
#include "diag/tarnholt/tarnholt_image_header.h"

#include "diag/tarnholt/tarnholt_packet.h"

namespace diag::tarnholt {

TarnholtImageHeader::Verdict TarnholtImageHeader::Check() const {
  // Tested before the sides, so a zero count means no image whatever width and height say.
  if (byte_count == 0) return Verdict::kNoImage;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return Verdict::kInconsistent;
  }
  // Both sides are at most 2^13, so the product cannot overflow 32 bits.
  return byte_count == width * height ? Verdict::kImage : Verdict::kInconsistent;
}

std::array<uint8_t, TarnholtImageHeader::kWireSize> TarnholtImageHeader::Serialize() const {
  // The fourth word stays zero; Parse skips it, so a header survives the round trip unchanged.
  std::array<uint8_t, kWireSize> wire{};
  WriteWordLE(wire, 0, byte_count);
  WriteWordLE(wire, 4, width);
  WriteWordLE(wire, 8, height);
  return wire;
}

std::optional<TarnholtImageHeader> TarnholtImageHeader::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kWireSize) return std::nullopt;
  return TarnholtImageHeader{ReadWordLE(bytes, 0), ReadWordLE(bytes, 4), ReadWordLE(bytes, 8)};
}

}  // namespace diag::tarnholt
