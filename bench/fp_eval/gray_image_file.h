// Reads the 8-bit grey images of fingerprint data sets: binary PGM (P5,
// maxval 255) and uncompressed BMP (8-bit palette or 24/32-bit colour,
// converted to grey). Every header field is checked against the file size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fp_eval {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major, top row first
};

std::optional<GrayImage> DecodePgm(const std::vector<uint8_t>& bytes);
std::optional<GrayImage> DecodeBmp(const std::vector<uint8_t>& bytes);

// Decodes by the file name's extension (.pgm or .bmp).
std::optional<GrayImage> ReadGrayImage(const std::string& path);

}  // namespace fp_eval
