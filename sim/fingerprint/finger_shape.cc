#include "sim/fingerprint/finger_shape.h"

#include <cmath>

namespace sim::fingerprint {

FingerShape::FingerShape(Point centre, double half_width, double top_height, double bottom_height)
    : centre_(centre),
      half_width_(half_width),
      top_height_(top_height),
      bottom_height_(bottom_height) {}

FingerShape FingerShape::Fitted(int width, int height, Random& random) {
  const Point centre{width * random.Uniform(0.47, 0.53), height * random.Uniform(0.46, 0.52)};
  return FingerShape(centre, width * random.Uniform(0.38, 0.45),
                     height * random.Uniform(0.38, 0.45), height * random.Uniform(0.46, 0.56));
}

bool FingerShape::Contains(Point p) const {
  const double u = (p.x - centre_.x) / half_width_;
  if (p.y <= centre_.y) {
    const double v = (p.y - centre_.y) / top_height_;
    return u * u + v * v <= 1.0;
  }
  const double v = (p.y - centre_.y) / bottom_height_;
  return u * u * u * u + v * v * v * v <= 1.0;
}

}  // namespace sim::fingerprint
