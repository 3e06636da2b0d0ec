// The first-generation scanner's image stream and its decoding, all in
// integers.
//
// Stream: every byte carries one 4-bit value in its low bits (the high bits
// are noise); two values make one data byte, high bits first. A line is 393
// data bytes: FF FF 00, a code, two bytes of line number, 356 inverted
// pixels, then the second marker FF FF 00 80 and unused bytes. Lines 10 to
// 301 fill a line buffer of 292 rows (line k to row 301 - k), which a
// keystone correction in 1/16-pixel steps maps onto the 280 x 320 image.
//
// Every function reads only inside the lengths it is given.
//
// Thread-safety: pure functions on caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace transport::ezusb {

inline constexpr int kFirstGenImageWidth = 280;
inline constexpr int kFirstGenImageHeight = 320;
inline constexpr size_t kFirstGenImageSize = kFirstGenImageWidth * kFirstGenImageHeight;

inline constexpr size_t kLineBytes = 393;
inline constexpr size_t kLineStreamBytes = 2 * kLineBytes;
inline constexpr size_t kLinePixels = 356;
inline constexpr size_t kLinePixelOffset = 6;
inline constexpr size_t kSecondMarkerOffset = 362;
inline constexpr int kFirstPlacedLine = 10;
inline constexpr int kLastPlacedLine = 301;
inline constexpr size_t kLineBufferRows = 292;
inline constexpr size_t kLineBufferSize = kLineBufferRows * kLinePixels;
// At most this many lines are packed from one frame.
inline constexpr size_t kMaxPackedLines = 304;

// Header codes and the line numbers each accepts.
inline constexpr uint8_t kCodeAnyA = 0x9D;
inline constexpr uint8_t kCodeAnyB = 0xB6;
inline constexpr uint8_t kCodeAnyC = 0xDA;
inline constexpr uint8_t kCodeLines1To2 = 0xAB;
inline constexpr uint8_t kCodeLine0 = 0xC7;

// The line number of a 393-byte line (at least its 6 header bytes), or -1
// when the header is invalid.
[[nodiscard]] int ParseLineHeader(std::span<const uint8_t> line);

// The stream position of the first line start, or -1. Reduces the stream to
// its 4-bit values in place.
[[nodiscard]] int FindLineStart(std::span<uint8_t> stream);

// The number of the first line of the stream: 0 when no line starts in it,
// -1 when its header is invalid. Reduces the stream in place.
[[nodiscard]] int FindFirstLine(std::span<uint8_t> stream);

// The search, the packing and the placement of the lines by number into the
// 292 x 356 line buffer, which must hold kLineBufferSize zeros: 1, or 0 when
// no line starts in the stream. Rows no line reached stay 0. Reduces the
// stream in place.
[[nodiscard]] int DecodeLines(std::span<uint8_t> stream, std::span<uint8_t> line_buffer);

// Decodes a frame into the 280 x 320 image: 1, or 0 when no line starts in
// the stream or the image is too small (the image is then not written).
// Reduces the stream in place.
[[nodiscard]] int DecodeNibbleFrame(std::span<uint8_t> stream, std::span<uint8_t> image);

// The keystone correction from the 292 x 356 line buffer into the 280 x 320
// image; does nothing when either is too small.
void RemapFirstGenImage(std::span<const uint8_t> line_buffer, std::span<uint8_t> image);

}  // namespace transport::ezusb
