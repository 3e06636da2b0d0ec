/*
 * Turns answer bytes into ints and joins two pipe streams into one frame. The decoders hold no
 * state and check sizes before they read or write.
 */
#include "transport/camera_module/protocol.h"

#include <cstring>

namespace transport::camera_module {

std::optional<std::array<int, 6>> DecodeStatus(std::span<const uint8_t> answer) {
  if (answer.size() < kStatusBytes) return std::nullopt;
  std::array<int, 6> values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = (answer[2 * i] << 8) | answer[2 * i + 1];
  return values;
}

std::optional<std::array<int, 8>> DecodeCalibrationRecord(std::span<const uint8_t> record) {
  std::array<int, 8> values{};
  if (record.size() < 2 * values.size()) return std::nullopt;
  // Low byte first, unlike the other two value decoders here: 0x34, 0x12 gives 0x1234. Values stay
  // within 0 to 65535.
  for (size_t i = 0; i < values.size(); ++i) values[i] = record[2 * i] | (record[2 * i + 1] << 8);
  return values;
}

bool DecodeTwoPipeFrame(std::span<const uint8_t> first, std::span<const uint8_t> second,
                        size_t pixels, std::span<uint8_t> frame) {
  // Both pipes carry equal shares only when pixels is a multiple of 128: 307200 gives 2400 pieces
  // each.
  const size_t half = pixels / 2;
  if (first.size() < half + kType2TrailerBytes || second.size() < half ||
      frame.size() < pixels + kType2TrailerBytes) {
    return false;
  }
  // Pieces alternate between the pipes, the first pipe's coming first.
  const size_t pieces = pixels / kPipePieceBytes;
  for (size_t i = 0; i < pieces; ++i) {
    // Piece 5 is odd, so it comes from the second pipe at 2 * 64 = 128 and lands at frame byte
    // 320.
    const uint8_t* from = (i % 2 == 0 ? first.data() : second.data()) + (i / 2) * kPipePieceBytes;
    std::memcpy(frame.data() + i * kPipePieceBytes, from, kPipePieceBytes);
  }
  std::memcpy(frame.data() + pixels, first.data() + half, kType2TrailerBytes);
  return true;
}

std::optional<std::array<int, 3>> DecodeType4Calibration(std::span<const uint8_t> bytes) {
  std::array<int, 3> values{};
  if (bytes.size() < 2 * values.size()) return std::nullopt;
  for (size_t i = 0; i < values.size(); ++i) values[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  return values;
}

}  // namespace transport::camera_module
