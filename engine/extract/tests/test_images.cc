/*
 * Builds the images the extraction tests run on. The synthetic ones all go through MakeImage,
 * which calls a function for each pixel in row order, so functions that draw random numbers or
 * keep a state give repeatable pictures. The fingerprint is instead read from disk on every call.
 */
#include "engine/extract/tests/test_images.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace engine::testing {

RowImage MakeImage(int width, int height, const std::function<int(int, int)>& f) {
  RowImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image[y][x] = static_cast<uint8_t>(f(x, y));
  }
  return image;
}

RowImage Grating(int width, int height, double degrees, double period, int amplitude) {
  const double a = degrees * std::numbers::pi / 180;
  // Distance across the ridges: along the normal of the ridge direction.
  const double nx = -std::sin(a), ny = std::cos(a);
  return MakeImage(width, height, [&](int x, int y) {
    const double phase = 2 * std::numbers::pi * (x * nx + y * ny) / period;
    // The cast in MakeImage keeps only the low byte, so an amplitude above 127 would wrap bright
    // ridges round to dark.
    return static_cast<int>(std::lround(128 + amplitude * std::cos(phase)));
  });
}

RowImage FromText(const std::vector<std::string>& rows) {
  const int height = static_cast<int>(rows.size());
  const int width = height == 0 ? 0 : static_cast<int>(rows[0].size());
  return MakeImage(width, height, [&](int x, int y) { return rows[y][x] == '#' ? 0 : 255; });
}

RowImage Blank(int width, int height, uint8_t value) {
  return MakeImage(width, height, [value](int, int) { return value; });
}

RowImage Directions(int width, int height, uint8_t code) { return Blank(width, height, code); }

RowImage FingerprintFixture() {
  const std::string path =
      std::string(KIT_SOURCE_DIR) + "/engine/extract/tests/data/nist_crop_257x363.pgm";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // "P5\n257 363\n255\n" followed by the pixels.
  const int width = 257, height = 363;
  const size_t pixels = static_cast<size_t>(width) * height;
  // A file that cannot be opened reads as empty and ends up here too.
  if (bytes.size() < pixels) throw std::runtime_error("fixture missing: " + path);
  RowImage image(width, height);
  // Taking the pixels from the end of the file avoids parsing the header, but nothing may follow
  // them.
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(pixels), bytes.end(), image.data());
  return image;
}

}  // namespace engine::testing
