/*
 * Converts a trailer to and from its fixed 64 bytes and joins it to a frame's pixels, either in
 * one buffer or split over two pipes. Both joining functions get their bytes from Encode, which
 * starts from a zeroed array so that unused offsets stay 0.
 */
#include "sim/vendor_device/frame_trailer.h"

#include <algorithm>

namespace sim::vendor_device {

std::array<uint8_t, FrameTrailer::kSize> FrameTrailer::Encode() const {
  std::array<uint8_t, kSize> b{};
  // Shifts run 24, 16, 8, 0, so counter 0x01020304 goes out as 01 02 03 04.
  for (size_t i = 0; i < 4; ++i)
    b[kCounterOffset + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
  for (size_t i = 0; i < kNameSize && i < name.size(); ++i)
    b[kNameOffset + i] = static_cast<uint8_t>(name[i]);
  b[kStatusOffset] = status;
  return b;
}

FrameTrailer FrameTrailer::Decode(std::span<const uint8_t, kSize> bytes) {
  FrameTrailer t;
  t.counter = 0;
  for (size_t i = 0; i < 4; ++i) t.counter = (t.counter << 8) | bytes[kCounterOffset + i];
  // Takes all six bytes, so a shorter name comes back with its zero padding.
  t.name.assign(bytes.begin() + kNameOffset, bytes.begin() + kNameOffset + kNameSize);
  t.status = bytes[kStatusOffset];
  return t;
}

std::vector<uint8_t> AppendTrailer(std::span<const uint8_t> pixels, const FrameTrailer& trailer) {
  std::vector<uint8_t> frame;
  frame.reserve(pixels.size() + FrameTrailer::kSize);
  frame.assign(pixels.begin(), pixels.end());
  const auto t = trailer.Encode();
  frame.insert(frame.end(), t.begin(), t.end());
  return frame;
}

TwoPipeFrame SplitAcrossTwoPipes(std::span<const uint8_t> pixels, const FrameTrailer& trailer) {
  constexpr size_t kPiece = 64;
  TwoPipeFrame out;
  // The last piece may be short: 150 pixels make pieces of 64, 64 and 22, so the first pipe
  // carries 86 pixels and the second 64.
  for (size_t at = 0, n = 0; at < pixels.size(); at += kPiece, ++n) {
    const auto piece = pixels.subspan(at, std::min(kPiece, pixels.size() - at));
    std::vector<uint8_t>& pipe = n % 2 == 0 ? out.first : out.second;
    pipe.insert(pipe.end(), piece.begin(), piece.end());
  }
  const auto t = trailer.Encode();
  out.first.insert(out.first.end(), t.begin(), t.end());
  return out;
}

}  // namespace sim::vendor_device
