#include "sim/fingerprint/finger_shape.h"

#include <algorithm>
#include <cmath>

namespace sim::fingerprint {

FingerShape::FingerShape(Point centre, double half_width, double top_height, double bottom_height)
    : centre_(centre),
      half_width_(half_width),
      top_height_(top_height),
      bottom_height_(bottom_height) {}

FingerShape FingerShape::Fitted(int width, int height, Random& random) {
  // A fingertip at 500 dpi: about 15 to 19 mm wide and 9 to 11 mm from its
  // centre to the tip. Small images show part of one; large ones show a
  // finger of natural size with background around it.
  const Point centre{width * random.Uniform(0.47, 0.53), height * random.Uniform(0.46, 0.52)};
  // One draw per statement, the natural size first: a call's arguments are
  // evaluated in an order each compiler picks, and a seed must give the same
  // print everywhere.
  const double natural_half_width = random.Uniform(150, 190);
  const double half_width = std::min(width * random.Uniform(0.38, 0.45), natural_half_width);
  const double natural_top = random.Uniform(190, 230);
  const double top = std::min(height * random.Uniform(0.38, 0.45), natural_top);
  const double natural_bottom = random.Uniform(250, 320);
  const double bottom = std::min(height * random.Uniform(0.46, 0.56), natural_bottom);
  return FingerShape(centre, half_width, top, bottom);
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
