/*
 * Both overloads take the print by value, rescale that copy's grays in place through Stretch and
 * return it. Stretch fills two histograms in one pass, reads the ink and ground levels from them
 * with Percentile, then either leaves the pixels alone or maps them linearly.
 */
#include "sim/fingerprint/pressed_print.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace sim::fingerprint {
namespace {

using Histogram = std::array<int64_t, 256>;

// The gray below which `share` of the counted pixels lie.
int Percentile(const Histogram& histogram, double share) {
  int64_t total = 0;
  for (int64_t n : histogram) total += n;
  const auto wanted = static_cast<int64_t>(std::ceil(share * static_cast<double>(total)));
  int64_t seen = 0;
  for (int gray = 0; gray < 256; ++gray) {
    seen += histogram[static_cast<size_t>(gray)];
    // Asking for at least one pixel makes an empty histogram fall through to 255 instead of
    // stopping at gray 0.
    if (seen >= std::max<int64_t>(wanted, 1)) return gray;
  }
  return 255;
}

void Stretch(GrayImage& image, const Grid<uint8_t>* contact) {
  if (image.width() < 1 || image.height() < 1) return;
  // A grid with no cell set is ignored too; the touching histogram would otherwise stay empty and
  // put ink at 255.
  const bool by_contact = contact != nullptr && contact->width() == image.width() &&
                          contact->height() == image.height() &&
                          std::any_of(contact->cells().begin(), contact->cells().end(),
                                      [](uint8_t c) { return c != 0; });
  Histogram touching{}, all{};
  for (size_t i = 0; i < image.cells().size(); ++i) {
    const uint8_t gray = image.cells()[i];
    ++all[gray];
    if (!by_contact || contact->cells()[i] != 0) ++touching[gray];
  }
  const int ink = Percentile(touching, 0.01);
  const int ground = Percentile(all, 0.99);
  if (ink <= kPressedInkLevel && ground >= kBarePlatenLevel) return;
  // Ink comes from touching pixels only, so it can exceed ground; this return also keeps the
  // divisor below positive.
  if (ground - ink < kLeastRidgeSpread) return;
  const double scale = 255.0 / (ground - ink);
  for (uint8_t& gray : image.cells()) {
    // With ink 100 and ground 250 the scale is 1.7: gray 160 becomes 102, and gray 90 gives -17,
    // clamped to 0.
    gray = static_cast<uint8_t>(std::clamp(std::lround((gray - ink) * scale), 0l, 255l));
  }
}

}  // namespace

Impression PressedOnPlaten(Impression print) {
  Stretch(print.image, &print.contact);
  return print;
}

GrayImage PressedOnPlaten(GrayImage image) {
  Stretch(image, nullptr);
  return image;
}

}  // namespace sim::fingerprint
