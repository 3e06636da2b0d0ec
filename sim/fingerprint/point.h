// Point: a position in pixels, x to the right and y down (image layout).
#pragma once

#include <cmath>

namespace sim::fingerprint {

struct Point {
  double x = 0;
  double y = 0;

  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  Point operator*(double s) const { return {x * s, y * s}; }
  bool operator==(const Point&) const = default;
};

inline double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Unit vector, in image layout, of a direction given as an angle counter-clockwise
// from the +x axis as the image is viewed (the convention of minutiae records).
inline Point DirectionVector(double angle) { return {std::cos(angle), -std::sin(angle)}; }

// Angle, counter-clockwise as viewed, of the vector from `from` to `to`.
inline double AngleOf(Point from, Point to) { return std::atan2(-(to.y - from.y), to.x - from.x); }

}  // namespace sim::fingerprint
