// FingerShape: the outline of the finger's skin on the sensor.
//
// An ellipse above the centre and a squarer super-ellipse below it, as a
// fingertip pressed on a flat platen looks: round at the tip, wide where the
// finger continues towards the palm. Immutable value.
#pragma once

#include "sim/fingerprint/point.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint {

class FingerShape {
 public:
  FingerShape(Point centre, double half_width, double top_height, double bottom_height);

  // A randomly proportioned finger centred on a width x height image: it fills
  // most of the image up to the size of a real fingertip at 500 dpi.
  static FingerShape Fitted(int width, int height, Random& random);

  bool Contains(Point p) const;

  Point centre() const { return centre_; }
  double half_width() const { return half_width_; }
  double top_height() const { return top_height_; }
  double bottom_height() const { return bottom_height_; }

 private:
  Point centre_;
  double half_width_;
  double top_height_;
  double bottom_height_;
};

}  // namespace sim::fingerprint
