// Encodes 8-bit gray images as JPEG 2000 files (JP2 file format) with
// OpenJPEG: one 8-bit gray component, the reversible 5/3 wavelet, one quality
// layer, and a size cap: the codestream takes at most 0.9 of the raw image's
// bytes. An image whose lossless stream fits the cap comes back exactly; a
// busier one is truncated to the cap and comes back approximately.
//
// Thread-safety: each call uses its own codec; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace image_api {

// Largest codestream as a fraction of width x height bytes.
inline constexpr double kJp2MaxStreamFraction = 0.9;

// The JP2 file of a width x height image (`pixels` rows top to bottom), or
// nullopt when the sizes are invalid, `pixels` is short or encoding fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeGrayJp2(std::span<const uint8_t> pixels,
                                                                int width, int height);

}  // namespace image_api
