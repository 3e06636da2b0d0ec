#include "sim/fingerprint/impression_transform.h"

#include <algorithm>
#include <cmath>

#include "sim/fingerprint/internal/mask_geometry.h"

namespace sim::fingerprint {
namespace {

// Fixed-point rounds for the inverse. The distortion's slope stays well below
// one (the generator checks the pose), so a handful of rounds settle; the cap
// only bounds the work.
constexpr int kInverseRounds = 30;
// Far below the pixel: the sampled ridge field cannot tell the difference.
constexpr double kSettled = 1e-4;

// Rotation counter-clockwise as viewed, in image layout (y down).
Point Rotate(Point v, double c, double s) { return {c * v.x + s * v.y, -s * v.x + c * v.y}; }

}  // namespace

ImpressionTransform::ImpressionTransform(const ImpressionPose& pose, Point image_centre)
    : pose_(pose),
      image_centre_(image_centre),
      cos_r_(std::cos(pose.rotation)),
      sin_r_(std::sin(pose.rotation)),
      cos_d_(std::cos(pose.distortion_rotation)),
      sin_d_(std::sin(pose.distortion_rotation)) {}

Point ImpressionTransform::Displacement(Point p) const {
  const Point rel = p - pose_.distortion_centre;
  const Point moved = Rotate(rel, cos_d_, sin_d_) + Point{pose_.distortion_dx, pose_.distortion_dy};
  const double r = std::sqrt(rel.x * rel.x + rel.y * rel.y);
  const double span = std::max(pose_.outer_radius - pose_.inner_radius, 1e-6);
  return (moved - rel) * internal::SmoothStep((r - pose_.inner_radius) / span);
}

Point ImpressionTransform::Distort(Point p) const { return p + Displacement(p); }

Point ImpressionTransform::Forward(Point master) const {
  const Point u = Distort(master);
  return image_centre_ + Rotate(u - image_centre_, cos_r_, sin_r_) + Point{pose_.dx, pose_.dy};
}

Point ImpressionTransform::Inverse(Point impression) const {
  const Point placed = impression - Point{pose_.dx, pose_.dy} - image_centre_;
  const Point u = image_centre_ + Rotate(placed, cos_r_, -sin_r_);
  Point p = u;
  for (int i = 0; i < kInverseRounds; ++i) {
    const Point next = u - Displacement(p);
    const bool settled = std::fabs(next.x - p.x) + std::fabs(next.y - p.y) < kSettled;
    p = next;
    if (settled) break;
  }
  return p;
}

double ImpressionTransform::ForwardAngle(Point master, double angle) const {
  constexpr double kStep = 2.0;
  const Point a = Forward(master);
  const Point b = Forward(master + DirectionVector(angle) * kStep);
  return AngleOf(a, b);
}

}  // namespace sim::fingerprint
