/*
 * Paints the sensor's view pixel by pixel, asking for each buffer pixel which point of the print
 * it shows. The row formula is solved backwards, the column is scaled about the middle, and the
 * gray between image pixels is interpolated; noise comes next and the brightness shift last.
 */
#include "sim/type1/first_gen_scene.h"

#include <algorithm>
#include <cmath>

#include "sim/vendor_device/sensor_noise.h"

namespace sim::type1 {
namespace {

constexpr double kImageWidth = 280;
constexpr double kImageHeight = 320;

double Bilinear(const sim::fingerprint::GrayImage& image, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  auto at = [&](int px, int py) { return static_cast<double>(image.Get(px, py, kEmptyGray)); };
  const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// The image row whose keystone row is `r`: the inverse of
// r = (i + 6600) i / 10000 + 32.
double ImageRowOf(int r) {
  // Row 32 gives 0, the print's first row, and row 252 gives about 318. Row 253 already gives
  // about 319.4, past the last image row, so from there on the field is empty.
  return (-6600.0 + std::sqrt(6600.0 * 6600.0 + 40000.0 * (r - 32))) / 2.0;
}

}  // namespace

std::vector<uint8_t> SceneLineBuffer(const sim::fingerprint::GrayImage* print, int register_value,
                                     const SceneNoise& noise) {
  const int shift = register_value - kDefaultRegisterValue;
  const sim::vendor_device::SensorNoise noise_of(noise.seed, noise.frame, noise.slot);
  std::vector<uint8_t> buffer(static_cast<size_t>(kSceneRows) * kSceneColumns);
  for (int r = 0; r < kSceneRows; ++r) {
    const double i = r >= 32 ? ImageRowOf(r) : -1;
    const double scale = (4.0 * r + 8000.0) / 10000.0;
    for (int x = 0; x < kSceneColumns; ++x) {
      double gray = kEmptyGray;
      // Column 178 shows image column 140 on every row; at row 32 the scale is 0.8128, so the
      // print spans columns 65 to 290.
      const double j = 140.0 + (x - 178.0) / scale;
      if (print != nullptr && i >= 0 && i <= kImageHeight - 1 && j >= 0 && j <= kImageWidth - 1) {
        gray = Bilinear(*print, j, i);
      }
      const size_t pixel = static_cast<size_t>(r) * kSceneColumns + x;
      if (noise.sigma != 0) gray += noise.sigma * noise_of.At(pixel);
      buffer[pixel] =
          static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(gray)) + shift, 0, 255));
    }
  }
  return buffer;
}

}  // namespace sim::type1
