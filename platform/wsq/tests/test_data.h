// Paths and file helpers for the WSQ codec tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/wsq/testing/pgm_file.h"
#include "platform/wsq/wsq_types.h"

namespace platform::wsq::test {

inline std::filesystem::path DataPath(const std::string& name) {
  return std::filesystem::path(KIT_SOURCE_DIR) / "platform/wsq/tests/data" / name;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 257 x 363 fingerprint crop (odd in both directions) that several tests encode.
inline testing::GrayImage CropImage() {
  return testing::ReadPgm(DataPath("nist_crop_257x363.pgm")).value();
}

inline WsqEncodeOptions AtRate(double bit_rate) {
  WsqEncodeOptions options;
  options.bit_rate = bit_rate;
  return options;
}

inline WsqDecodeLimits Limits(int max_width, int max_height, int64_t max_pixels) {
  WsqDecodeLimits limits;
  limits.max_width = max_width;
  limits.max_height = max_height;
  limits.max_pixels = max_pixels;
  return limits;
}

}  // namespace platform::wsq::test
