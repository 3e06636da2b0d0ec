// OrientationModel: the ridge orientation of a master print at every point.
//
// Fingers of the loop, tented-arch and whorl classes follow the zero-pole
// model of Sherlock and Monro: the orientation is half the sum of the angles
// seen from each core minus half the sum seen from each delta, so a core turns
// the ridges by +180 degrees around it and a delta by -180 degrees. Plain
// arches have no singular point and use a smooth bump-shaped field instead.
//
// Orientations are in radians, in [0, pi), counter-clockwise from the +x axis
// as the image is viewed. Immutable value.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sim/fingerprint/finger_shape.h"
#include "sim/fingerprint/point.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint {

enum class FingerClass { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };

std::string_view FingerClassName(FingerClass finger_class);
std::optional<FingerClass> ParseFingerClass(std::string_view name);
// Draws a class with the frequencies found in large fingerprint populations
// (loops most common, arches rare).
FingerClass DrawFingerClass(Random& random);

class OrientationModel {
 public:
  // Places the cores and deltas of `finger_class` on `shape` at random.
  static OrientationModel ForClass(FingerClass finger_class, const FingerShape& shape,
                                   Random& random);
  // Zero-pole field with the given singular points; `base_angle` is the
  // orientation far from all of them (when there are as many cores as deltas).
  static OrientationModel ZeroPole(FingerClass finger_class, std::vector<Point> cores,
                                   std::vector<Point> deltas, double base_angle);
  // Arch field: ridges rise to an apex above `apex_x`, flattening towards the
  // bottom of the finger over `depth` pixels below `apex_y`.
  static OrientationModel Arch(double apex_x, double apex_y, double half_width, double depth,
                               double amplitude);

  double Angle(Point p) const;
  // Widens the sector of uniform flow below a loop's core (its legs): the
  // angle seen from the core is warped by -strength * sin(angle - legs)
  // before halving, which keeps the core's +180-degree turn but spends less
  // of it on the legs and more above the core. Plain zero-pole loops fan out
  // from the core unlike real ones. strength in [0, 1).
  OrientationModel WithLoopLegs(double legs_angle, double strength) const;

  FingerClass finger_class() const { return finger_class_; }
  const std::vector<Point>& cores() const { return cores_; }
  const std::vector<Point>& deltas() const { return deltas_; }

 private:
  OrientationModel() = default;

  FingerClass finger_class_ = FingerClass::kArch;
  bool bump_field_ = false;  // arch formula instead of the zero-pole sum
  std::vector<Point> cores_;
  std::vector<Point> deltas_;
  double base_angle_ = 0;
  double legs_angle_ = 0;
  double legs_strength_ = 0;
  // Arch parameters.
  double apex_x_ = 0;
  double apex_y_ = 0;
  double half_width_ = 1;
  double depth_ = 1;
  double amplitude_ = 0;
};

// Folds any angle into [0, pi), the range of an orientation.
double FoldOrientation(double angle);

}  // namespace sim::fingerprint
