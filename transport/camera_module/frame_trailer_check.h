// The 64-byte trailer a camera module sends after the pixels of each frame,
// read back on the host side, and the results of one frame read.
//
//   offset 0, 4 bytes   frame counter, big-endian
//   offset 4, 6 bytes   "HV7131"; only the first five characters are compared
//   offset 11           status: bit 0 sensor error, bit 4 frame error
//
// Every reader takes a span and checks its size first, so a short or missing
// trailer is a failed read, never an overread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace transport::camera_module {

inline constexpr size_t kTrailerBytes = 64;
inline constexpr size_t kTrailerNameOffset = 4;
inline constexpr size_t kTrailerStatusOffset = 11;
inline constexpr uint8_t kStatusSensorError = 0x01;
inline constexpr uint8_t kStatusFrameError = 0x10;

// Results of one raw frame read (kept inside the transports; their ReadFrame
// reports 1 or 0).
enum FrameReadResult : int {
  kFrameGood = 1,
  kPixelReadFailed = 2,
  kTrailerReadFailed = 3,
  kFrameSensorError = 4,  // wins over 5 and 8
  kFrameStatusError = 5,  // wins over 8
  kTrailerMismatch = 8,   // the reader resynchronised; read again
};

// True when `trailer` holds a whole trailer whose text starts with "HV713".
[[nodiscard]] bool TrailerTextMatches(std::span<const uint8_t> trailer);

// Result of a frame whose pixel and trailer reads both succeeded: 1 or 8 by
// the text, then status bit 4 gives 5 and bit 0 gives 4. A trailer shorter
// than 64 bytes gives kTrailerReadFailed.
[[nodiscard]] FrameReadResult ClassifyTrailer(std::span<const uint8_t> trailer);

// The big-endian frame counter; none for a trailer shorter than 64 bytes.
[[nodiscard]] std::optional<uint32_t> TrailerCounter(std::span<const uint8_t> trailer);

}  // namespace transport::camera_module
