// Minutia: a ground-truth ridge ending or bifurcation of a synthetic print.
//
// Position in pixels (x right, y down, pixel centres at +0.5). The angle is in
// radians, counter-clockwise from +x as the image is viewed, in [0, 2 pi). It
// points towards the stem of the fork: a ridge ending (where two valleys
// merge into one) points out of its ridge into the valley ahead; a
// bifurcation points from the fork back along its single ridge. This is the
// convention of the kit's extractor, so ground truth and extracted minutiae
// compare directly.
#pragma once

#include <string_view>

namespace sim::fingerprint {

enum class MinutiaType { kEnding, kBifurcation };

struct Minutia {
  double x = 0;
  double y = 0;
  double angle = 0;
  MinutiaType type = MinutiaType::kEnding;

  bool operator==(const Minutia&) const = default;
};

inline std::string_view MinutiaTypeName(MinutiaType type) {
  return type == MinutiaType::kEnding ? "ending" : "bifurcation";
}

}  // namespace sim::fingerprint
