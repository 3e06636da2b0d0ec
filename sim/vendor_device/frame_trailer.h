// FrameTrailer: the 64 bytes a camera module sends after the pixels of each
// frame, naming the sensor chip and reporting the frame's status.
//
//   offset 0, 4 bytes   frame counter, big-endian
//   offset 4, 6 bytes   chip name "HV7131"
//   offset 10           not used (0)
//   offset 11           status: bit 0 sensor error, bit 4 frame error
//   offset 12, 52 bytes not used (0)
//
// `AppendTrailer` builds the bytes a frame read delivers. Tests of the host
// side break the name or set status bits to exercise resynchronisation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::vendor_device {

struct FrameTrailer {
  static constexpr size_t kSize = 64;
  static constexpr size_t kCounterOffset = 0;
  static constexpr size_t kNameOffset = 4;
  static constexpr size_t kNameSize = 6;
  static constexpr size_t kStatusOffset = 11;
  static constexpr uint8_t kSensorError = 0x01;
  static constexpr uint8_t kFrameError = 0x10;

  uint32_t counter = 0;
  std::string name = "HV7131";  // cut or zero-padded to 6 bytes
  uint8_t status = 0;

  std::array<uint8_t, kSize> Encode() const;
  static FrameTrailer Decode(std::span<const uint8_t, kSize> bytes);
};

// Pixels followed by the trailer: what one frame read carries.
std::vector<uint8_t> AppendTrailer(std::span<const uint8_t> pixels, const FrameTrailer& trailer);

// A frame sent on two bulk pipes, as camera modules do on a full-speed link:
// the pixels go in 64-byte pieces alternately to the first and the second
// pipe, starting with the first; the trailer follows the first pipe's share.
struct TwoPipeFrame {
  std::vector<uint8_t> first;   // its pixel pieces, then the trailer
  std::vector<uint8_t> second;  // its pixel pieces
};
TwoPipeFrame SplitAcrossTwoPipes(std::span<const uint8_t> pixels, const FrameTrailer& trailer);

}  // namespace sim::vendor_device
