// Reads BMP files and BMP bytes in memory into 8-bit gray images.
//
// Accepted: the "BM" signature, a 40-byte info header, 1, 4, 8, 24 or 32 bits
// per pixel, no compression, rows bottom-up (positive height) or top-down
// (negative height). Indexed pixels become the mean of their palette entry's
// blue, green and red; direct pixels the mean of their first three bytes.
//
// Everything the header claims is checked against the data before a pixel is
// read: the palette and the whole pixel block must lie inside the data, and a
// palette index beyond the palette reads as black. The pixel block starts at
// the file header's pixel-data offset when that lies past the palette, and
// right after the palette when the offset points into the headers or the
// palette.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image_api/gray_image.h"

namespace image_api {

struct BmpLimits {
  int max_width;
  int max_height;  // of the height's magnitude
};

// Files may be larger than images handed over in memory.
inline constexpr BmpLimits kBmpFileLimits{.max_width = 2550, .max_height = 2550};
inline constexpr BmpLimits kBmpMemoryLimits{.max_width = 1024, .max_height = 768};

// The gray image of `bmp`, or nullopt when the data is refused.
[[nodiscard]] std::optional<GrayImage> ReadGrayBmp(std::span<const uint8_t> bmp,
                                                   BmpLimits limits = kBmpMemoryLimits);

enum class BmpFileStatus { kLoaded, kMissing, kRefused };

struct BmpFileResult {
  BmpFileStatus status = BmpFileStatus::kRefused;
  GrayImage image;  // set when status is kLoaded
};

// Reads the BMP file at `path` (kMissing when nothing exists there).
[[nodiscard]] BmpFileResult ReadGrayBmpFile(const char* path, BmpLimits limits = kBmpFileLimits);

}  // namespace image_api
