// A finger for device and transport tests, cheap to make (a generated
// print costs seconds in a sanitizer build, and every test runs in a
// process of its own): ridges as rings `period` pixels apart about the
// centre, on an elliptic contact nearly as large as the image. Hosts that
// only look for edges and dark points take it for a finger; tests that
// match prints use sim/fingerprint's. On the type-7 sensor take a period of
// 6: with 9 the valleys saturate at the long exposure of the alternation
// and leave too few edges.
#pragma once

#include <cmath>
#include <cstdint>

#include "sim/fingerprint/impression.h"

namespace sim::type7::testing {

inline sim::fingerprint::Impression RingPrint(int width, int height, double period = 9) {
  sim::fingerprint::Impression print;
  print.image = sim::fingerprint::GrayImage(width, height, 255);
  print.contact = sim::fingerprint::Grid<uint8_t>(width, height, 0);
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double rx = 0.48 * width, ry = 0.49 * height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = (x - cx) / rx, v = (y - cy) / ry;
      if (u * u + v * v > 1) continue;
      print.contact.at(x, y) = 1;
      const double r = std::hypot(x - cx, y - cy);
      print.image.at(x, y) =
          static_cast<uint8_t>(128 + 120 * std::cos(2 * 3.14159265 * r / period));
    }
  return print;
}

}  // namespace sim::type7::testing
