// ImpressionTransform: where a point of the master print lands on one
// impression, and back.
//
// A finger never touches the platen twice the same way. The skin near the
// centre of contact sticks to the glass while the rest is dragged: the model
// of Cappelli, Maio and Maltoni leaves an inner disc undistorted, applies a
// small rotation and shift fully beyond an outer ring and blends smoothly in
// between. The whole finger is then placed with a rotation about the image
// centre and a translation. Immutable value.
#pragma once

#include "sim/fingerprint/point.h"

namespace sim::fingerprint {

struct ImpressionPose {
  // Rigid placement: rotation (radians, counter-clockwise as viewed) about
  // the image centre, then translation in pixels.
  double rotation = 0;
  double dx = 0;
  double dy = 0;
  // Elastic distortion around `distortion_centre` (master coordinates).
  Point distortion_centre;
  double distortion_rotation = 0;
  double distortion_dx = 0;
  double distortion_dy = 0;
  double inner_radius = 100;
  double outer_radius = 200;
};

class ImpressionTransform {
 public:
  ImpressionTransform(const ImpressionPose& pose, Point image_centre);

  // Master point to impression point.
  Point Forward(Point master) const;
  // Impression point to master point (inverts the distortion by fixed-point
  // iteration, which converges because the distortion is gentle).
  Point Inverse(Point impression) const;
  // Direction (radians, counter-clockwise as viewed) at `master` carried
  // through the transform.
  double ForwardAngle(Point master, double angle) const;

 private:
  Point Distort(Point p) const;
  Point Displacement(Point p) const;

  ImpressionPose pose_;
  Point image_centre_;
  double cos_r_;
  double sin_r_;
  double cos_d_;
  double sin_d_;
};

}  // namespace sim::fingerprint
