// Binary PGM (P5, 8-bit gray) files, the exchange format of WSQ reference
// tools, for the codec's tests, benchmark and dev tool. Not part of any
// deliverable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::wsq::testing {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

std::optional<GrayImage> ReadPgm(const std::filesystem::path& path);
bool WritePgm(const std::filesystem::path& path, const GrayImage& image);

// Peak signal-to-noise ratio in dB of `b` against `a` (same size); infinity when equal.
double Psnr(const GrayImage& a, const GrayImage& b);

}  // namespace platform::wsq::testing
