// Ground-truth files: one minutia per line, "x y angle type", beside each
// generated image.
//
// x and y in pixels from the top-left corner (x right, y down, pixel centres
// at .5), angle in degrees in [0, 360) counter-clockwise from +x as the image
// is viewed, type "ending" or "bifurcation". Lines starting with '#' are
// comments. ParseGroundTruth reads untrusted text and rejects malformed lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/fingerprint/minutia.h"
#include "sim/fingerprint/result.h"

namespace sim::fingerprint {

std::string FormatGroundTruth(const std::vector<Minutia>& minutiae);
Result<std::vector<Minutia>> ParseGroundTruth(std::string_view text);

}  // namespace sim::fingerprint
