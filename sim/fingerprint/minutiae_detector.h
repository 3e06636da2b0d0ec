// MinutiaeDetector: finds the ridge endings and bifurcations of a binary ridge
// pattern, for the ground truth of a master print.
//
// The pattern is thinned to a skeleton; skeleton pixels with one neighbouring
// run are endings, with three runs bifurcations (crossing number). Directions
// come from tracing the skeleton about one ridge period away. Pairs closer
// than half a period are thinning artefacts (spurs, tiny gaps) and are
// dropped, as is anything near the edge of the valid region, where the
// pattern is cut rather than ending.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/minutia.h"

namespace sim::fingerprint {

struct DetectorSettings {
  // Length of the skeleton traced for a direction, in pixels.
  int trace_length = 9;
  // Closer pairs are artefacts and are both dropped.
  double min_separation = 5.5;
  // Minutiae closer than this to the edge of `valid` are dropped.
  double edge_margin = 10;
};

class MinutiaeDetector {
 public:
  explicit MinutiaeDetector(DetectorSettings settings = {});

  // `ridges`: 1 on ridge pixels, 0 elsewhere. `valid`: 1 where the pattern is
  // real (same size as `ridges`).
  std::vector<Minutia> Detect(const Grid<uint8_t>& ridges, const Grid<uint8_t>& valid) const;

 private:
  DetectorSettings settings_;
};

}  // namespace sim::fingerprint
