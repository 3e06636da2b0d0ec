// RidgePeriodModel: the distance between neighbouring ridges at every point.
//
// At 500 dpi ridges repeat every 8 to 11 pixels on an adult finger. The period
// is a little longer above the cores (the tip of the finger) and a little
// shorter around the deltas, with a slow random undulation on top, as
// measured on real prints. Immutable value.
#pragma once

#include <array>

#include "sim/fingerprint/finger_shape.h"
#include "sim/fingerprint/orientation_model.h"
#include "sim/fingerprint/point.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint {

class RidgePeriodModel {
 public:
  static constexpr double kMinPeriod = 6.0;
  static constexpr double kMaxPeriod = 14.0;

  // A constant period everywhere (clamped to the range above).
  static RidgePeriodModel Uniform(double period);
  static RidgePeriodModel ForPrint(const OrientationModel& orientation, const FingerShape& shape,
                                   Random& random);

  double Period(Point p) const;

 private:
  struct Wave {
    double amplitude = 0;
    double kx = 0;
    double ky = 0;
    double phase = 0;
  };

  double base_ = 9.0;
  double tip_gain_ = 0;  // relative lengthening above `tip_y_`
  double tip_y_ = 0;
  double tip_ramp_ = 1;    // pixels over which the lengthening sets in
  double delta_gain_ = 0;  // relative shortening near each delta
  double delta_radius_ = 1;
  std::array<Point, 2> deltas_{};
  int delta_count_ = 0;
  std::array<Wave, 3> waves_{};
};

}  // namespace sim::fingerprint
