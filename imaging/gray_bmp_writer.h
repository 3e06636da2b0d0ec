// Writes 8-bit gray images as uncompressed BMP files with a 256-entry gray
// palette, the form every BMP export of the kit produces.
//
// Images are width x height bytes, rows top to bottom without padding. The
// BMP stores rows bottom-up, each padded to a multiple of four bytes.
// Two layouts exist: the export layout (image size field filled, 19687 pixels
// per metre) and the layout of images decoded from WSQ (image size field 0,
// 19686 pixels per metre), kept apart because files already written by either
// path are compared byte for byte by callers.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace scanner_api {

enum class GrayBmpLayout { kExport, kWsqDecode };

// Bytes before the pixel rows: file header, info header and palette.
inline constexpr size_t kGrayBmpHeaderSize = 1078;

// Length of the BMP of a width x height image, or 0 when the sizes are not
// positive or the file would not fit a 32-bit size field.
[[nodiscard]] size_t GrayBmpSize(int width, int height);

// Writes the BMP of `pixels` (at least width x height bytes) into `out` and
// returns its length; returns 0 and writes nothing when the sizes are invalid,
// `pixels` is short or `out` cannot hold the whole BMP.
[[nodiscard]] size_t WriteGrayBmp(std::span<const uint8_t> pixels, int width, int height,
                                  std::span<uint8_t> out,
                                  GrayBmpLayout layout = GrayBmpLayout::kExport);

// The same into a new buffer; empty when the sizes are invalid.
[[nodiscard]] std::vector<uint8_t> EncodeGrayBmp(std::span<const uint8_t> pixels, int width,
                                                 int height,
                                                 GrayBmpLayout layout = GrayBmpLayout::kExport);

// C-style front end of the WSQ-decode layout for the scanner API: writes the
// BMP of a width x height image into `out` (room for `capacity` bytes).
// Returns 0, or -1 with nothing written when an argument is null, the sizes
// are invalid or `capacity` is below GrayBmpSize(width, height).
int BuildBmpImage(const unsigned char* pixels, int width, int height, unsigned char* out,
                  int capacity);

}  // namespace scanner_api
