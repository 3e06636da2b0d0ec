// Independent measurements of generated prints for the tests: orientation
// from image gradients, ridge period from a projection across the ridges,
// and matching of minutiae sets. Written without the generator's own code so
// they check it rather than repeat it.
#pragma once

#include <optional>
#include <vector>

#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/minutia.h"
#include "sim/fingerprint/point.h"

namespace sim::fingerprint::testing {

// Ridge orientation (radians, [0, pi), counter-clockwise as viewed) of the
// square block of side `block` centred at `centre`, from the averaged squared
// gradients.
double MeasureOrientation(const GrayImage& image, Point centre, int block);

// Ridge period (pixels) around `centre`, from the spectrum of the gray
// profile across ridges of orientation `orientation`, averaged along them.
// Empty when the profile is too flat to show ridges.
std::optional<double> MeasurePeriod(const GrayImage& image, Point centre, double orientation);

// Smallest difference of two orientations (mod pi) or directions (mod 2 pi).
double OrientationDifference(double a, double b);
double DirectionDifference(double a, double b);

struct MatchCounts {
  int matched = 0;
  int expected = 0;
  int found = 0;
  double Precision() const { return found ? static_cast<double>(matched) / found : 1.0; }
  double Recall() const { return expected ? static_cast<double>(matched) / expected : 1.0; }
};

// Greedy one-to-one pairing within `max_distance` pixels and `max_angle`
// radians; types must agree when `same_type`.
MatchCounts MatchMinutiae(const std::vector<Minutia>& expected, const std::vector<Minutia>& found,
                          double max_distance, double max_angle, bool same_type);

}  // namespace sim::fingerprint::testing
