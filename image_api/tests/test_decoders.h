// Reference decoders for the tests: libjpeg and OpenJPEG read back what the
// encoders wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace image_api::testing {

struct DecodedImage {
  int width = 0;
  int height = 0;
  int components = 0;
  int density_unit = -1;  // JPEG only
  int x_density = 0;
  int y_density = 0;
  std::vector<uint8_t> pixels;
};

std::optional<DecodedImage> DecodeJpeg(std::span<const uint8_t> jpeg);
std::optional<DecodedImage> DecodeJp2(std::span<const uint8_t> jp2);

// A fingerprint-like test image: smooth ridges, so it compresses well.
std::vector<uint8_t> RidgeImage(int width, int height);
// Uniform random bytes: no coder can shrink them.
std::vector<uint8_t> NoiseImage(int width, int height, uint32_t seed);

}  // namespace image_api::testing
