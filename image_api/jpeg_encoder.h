// Encodes 8-bit gray images as baseline JPEG (JFIF) with libjpeg: one gray
// component, quality 90 and a density of 96 dots per inch in the JFIF header,
// which is what viewers and the kit's users have always received.
//
// Thread-safety: each call uses its own encoder; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace image_api {

inline constexpr int kJpegQuality = 90;
inline constexpr int kJpegDotsPerInch = 96;

// The JPEG stream of a width x height image (`pixels` rows top to bottom), or
// nullopt when the sizes are invalid, `pixels` is short or libjpeg fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeGrayJpeg(std::span<const uint8_t> pixels,
                                                                 int width, int height);

}  // namespace image_api
