// Minutia: a ground-truth ridge ending or bifurcation of a synthetic print.
//
// Position in pixels (x right, y down, pixel centres at +0.5). The angle is in
// radians, counter-clockwise from +x as the image is viewed, in [0, 2 pi):
// a ridge ending points from the end into its ridge; a bifurcation points from
// the fork into the valley between its two branches (away from the stem).
// These are the conventions of the ISO/IEC and ANSI minutiae records.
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
