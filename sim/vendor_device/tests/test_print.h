// Small hand-made impressions for renderer tests: vertical ridges of a fixed
// period, so where ridges fall is known exactly.
#pragma once

#include "sim/fingerprint/impression.h"

namespace sim::vendor_device::testing {

// `width` x `height`, ridges (gray 0) on columns x % period < period / 2,
// valleys 255, the whole image in contact.
inline sim::fingerprint::Impression StripedPrint(int width, int height, int period = 8) {
  sim::fingerprint::Impression print;
  print.image = sim::fingerprint::GrayImage(width, height, 255);
  print.contact = sim::fingerprint::Grid<uint8_t>(width, height, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x % period < period / 2) print.image.at(x, y) = 0;
  return print;
}

}  // namespace sim::vendor_device::testing
