/*
 * Computes each pixel from its position alone, so equal arguments give equal prints.
 */
#include "sim/camera_module/test_print.h"

#include <cmath>

namespace sim::camera_module {

// The period divides the phase and must not be 0.
sim::fingerprint::Impression StripedPrint(int width, int height, int period) {
  sim::fingerprint::Impression print;
  print.image = sim::fingerprint::GrayImage(width, height, 255);
  print.contact = sim::fingerprint::Grid<uint8_t>(width, height, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Slanted stripes, so neither rows nor columns repeat.
      const double phase = 2 * M_PI * (x + 0.5 * y) / period;
      // The cosine's -1 to 1 becomes 0 to 255, which fits the byte.
      print.image.at(x, y) = static_cast<unsigned char>(127.5 + 127.5 * std::cos(phase));
    }
  }
  return print;
}

}  // namespace sim::camera_module
