/*
 * Picks a finger class, places its singular points or arch bump at random in proportion to the
 * finger's shape, and evaluates the resulting ridge orientation at a point. ForClass draws the
 * geometry and hands it to ZeroPole or Arch, which store it in a model; Angle later works from
 * that model alone and draws nothing. A print can be repeated from its random source only while
 * the number and order of the draws stay as they are.
 */
#include "sim/fingerprint/orientation_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace sim::fingerprint {
namespace {

struct ClassInfo {
  FingerClass finger_class;
  std::string_view name;
  double frequency;  // share among all fingers
};

// The shares add up to 1. DrawFingerClass walks the rows in this order, so reordering them changes
// which class a given draw yields.
constexpr std::array<ClassInfo, 5> kClasses = {{
    {FingerClass::kArch, "arch", 0.037},
    {FingerClass::kTentedArch, "tented_arch", 0.029},
    {FingerClass::kLeftLoop, "left_loop", 0.338},
    {FingerClass::kRightLoop, "right_loop", 0.317},
    {FingerClass::kWhorl, "whorl", 0.279},
}};

// The core is shifted away from the delta's side by up to 0.15 of the half width, and the delta
// lies 0.6 to 0.95 of the top height below the core.
OrientationModel RandomLoop(bool delta_on_left, const FingerShape& shape, Random& random) {
  const Point c = shape.centre();
  const double a = shape.half_width();
  const double h = shape.top_height();
  const double side = delta_on_left ? -1.0 : 1.0;
  // Braced initialisers are evaluated left to right, so x is drawn before y on every compiler,
  // unlike the arguments of a call.
  const Point core{c.x - side * a * random.Uniform(0.0, 0.15), c.y - h * random.Uniform(0.05, 0.3)};
  const Point delta{c.x + side * a * random.Uniform(0.45, 0.75),
                    core.y + h * random.Uniform(0.6, 0.95)};
  // A right loop opens to the right, so its delta lies on the left.
  const FingerClass cls = delta_on_left ? FingerClass::kRightLoop : FingerClass::kLeftLoop;
  // The legs leave the core downwards, towards the opening.
  const double legs =
      -std::numbers::pi / 2 + (delta_on_left ? 1.0 : -1.0) * random.Uniform(0.3, 0.7);
  // Since C++17 the object of a member call is evaluated before the call's arguments, so the base
  // angle is drawn before the strength.
  return OrientationModel::ZeroPole(cls, {core}, {delta}, random.Uniform(-0.08, 0.08))
      .WithLoopLegs(legs, random.Uniform(0.4, 0.7));
}

// The delta sits almost straight below the core, at most 0.05 of the half width to either side,
// which keeps the pattern nearly symmetric.
OrientationModel RandomTentedArch(const FingerShape& shape, Random& random) {
  const Point c = shape.centre();
  const double a = shape.half_width();
  const double h = shape.top_height();
  const Point core{c.x + a * random.Uniform(-0.1, 0.1), c.y - h * random.Uniform(0.0, 0.25)};
  const Point delta{core.x + a * random.Uniform(-0.05, 0.05),
                    core.y + h * random.Uniform(0.3, 0.5)};
  return OrientationModel::ZeroPole(FingerClass::kTentedArch, {core}, {delta},
                                    random.Uniform(-0.05, 0.05));
}

OrientationModel RandomWhorl(const FingerShape& shape, Random& random) {
  const Point c = shape.centre();
  const double a = shape.half_width();
  const double h = shape.top_height();
  const Point upper{c.x - a * random.Uniform(0.0, 0.12), c.y - h * random.Uniform(0.1, 0.3)};
  const Point lower{upper.x + a * random.Uniform(0.05, 0.25),
                    upper.y + h * random.Uniform(0.1, 0.3)};
  // Both deltas start from this height and vary by 0.1 of the top height, so they stay roughly
  // level and at least 0.5 - 0.1 = 0.4 of it below the lower core.
  const double delta_y = lower.y + h * random.Uniform(0.5, 0.8);
  const Point left{c.x - a * random.Uniform(0.55, 0.8), delta_y + h * random.Uniform(-0.1, 0.1)};
  const Point right{c.x + a * random.Uniform(0.55, 0.8), delta_y + h * random.Uniform(-0.1, 0.1)};
  return OrientationModel::ZeroPole(FingerClass::kWhorl, {upper, lower}, {left, right},
                                    random.Uniform(-0.05, 0.05));
}

// Angle of z - pole, counter-clockwise as viewed.
double ArgFrom(Point pole, Point z) { return std::atan2(-(z.y - pole.y), z.x - pole.x); }

}  // namespace

std::string_view FingerClassName(FingerClass finger_class) {
  for (const auto& info : kClasses) {
    if (info.finger_class == finger_class) return info.name;
  }
  return "unknown";
}

std::optional<FingerClass> ParseFingerClass(std::string_view name) {
  for (const auto& info : kClasses) {
    if (info.name == name) return info.finger_class;
  }
  return std::nullopt;
}

// Takes each row's share off the draw until the rest falls inside a row: 0.05 is not below 0.037,
// the remaining 0.013 is below 0.029, so the result is a tented arch.
FingerClass DrawFingerClass(Random& random) {
  double u = random.Uniform();
  for (const auto& info : kClasses) {
    if (u < info.frequency) return info.finger_class;
    u -= info.frequency;
  }
  // Rounding in the subtractions can leave a draw close to 1 just outside the last share; it goes
  // to the last row's class.
  return FingerClass::kWhorl;
}

double FoldOrientation(double angle) {
  double folded = std::fmod(angle, std::numbers::pi);
  if (folded < 0) folded += std::numbers::pi;
  // A tiny negative angle plus pi can round to pi itself, which lies outside the half-open range
  // and means the same orientation as 0.
  return folded >= std::numbers::pi ? 0.0 : folded;
}

OrientationModel OrientationModel::ForClass(FingerClass finger_class, const FingerShape& shape,
                                            Random& random) {
  // The classes use different numbers of draws: five for either arch, seven for a loop, ten for a
  // whorl. Whatever the caller draws next therefore depends on the class.
  switch (finger_class) {
    case FingerClass::kArch: {
      const Point c = shape.centre();
      const double a = shape.half_width();
      // One draw per statement, last parameter first: a call's arguments are
      // evaluated in an order each compiler picks, and stored prints and
      // pinned digests need the same draws from every compiler.
      const double amplitude = random.Uniform(0.7, 1.2);
      const double depth = shape.bottom_height() * random.Uniform(1.2, 1.6);
      const double half_width = a * random.Uniform(1.1, 1.4);
      const double apex_y = c.y - shape.top_height() * random.Uniform(0.0, 0.3);
      const double apex_x = c.x + a * random.Uniform(-0.1, 0.1);
      return Arch(apex_x, apex_y, half_width, depth, amplitude);
    }
    case FingerClass::kTentedArch:
      return RandomTentedArch(shape, random);
    case FingerClass::kLeftLoop:
      return RandomLoop(false, shape, random);
    case FingerClass::kRightLoop:
      return RandomLoop(true, shape, random);
    case FingerClass::kWhorl:
      return RandomWhorl(shape, random);
  }
  // Reached only when the value matches no enumerator.
  return RandomWhorl(shape, random);
}

OrientationModel OrientationModel::ZeroPole(FingerClass finger_class, std::vector<Point> cores,
                                            std::vector<Point> deltas, double base_angle) {
  OrientationModel model;
  model.finger_class_ = finger_class;
  model.cores_ = std::move(cores);
  model.deltas_ = std::move(deltas);
  model.base_angle_ = base_angle;
  return model;
}

OrientationModel OrientationModel::WithLoopLegs(double legs_angle, double strength) const {
  OrientationModel model = *this;
  model.legs_angle_ = legs_angle;
  // The warped angle changes at a rate of 1 - strength * cos(angle - legs). Capping the strength
  // at 0.95 keeps that rate at 0.05 or more, so the ridges never turn backwards around the core.
  model.legs_strength_ = std::clamp(strength, 0.0, 0.95);
  return model;
}

// Angle divides by half_width and depth, so neither may be zero.
OrientationModel OrientationModel::Arch(double apex_x, double apex_y, double half_width,
                                        double depth, double amplitude) {
  OrientationModel model;
  model.finger_class_ = FingerClass::kArch;
  model.bump_field_ = true;
  model.apex_x_ = apex_x;
  model.apex_y_ = apex_y;
  model.half_width_ = half_width;
  model.depth_ = depth;
  model.amplitude_ = amplitude;
  return model;
}

double OrientationModel::Angle(Point p) const {
  if (bump_field_) {
    // Slope of a cosine bump: rising left of the apex, falling right of it,
    // flatter the lower the ridge lies on the finger.
    const double u = std::clamp((p.x - apex_x_) / half_width_, -1.0, 1.0);
    // The fade is 1 at the apex height and above, and 0 from depth pixels below it, where ridges
    // run level. With amplitude 1 and no fading, the left edge gives atan(1), 45 degrees, and the
    // right edge -45, folded to 135.
    const double fade = std::clamp(1.0 - (p.y - apex_y_) / depth_, 0.0, 1.0);
    return FoldOrientation(std::atan(-amplitude_ * std::sin(std::numbers::pi / 2 * u) * fade));
  }
  double sum = 0;
  for (const Point& core : cores_) {
    const double a = ArgFrom(core, p);
    sum += a - legs_strength_ * std::sin(a - legs_angle_);
  }
  for (const Point& delta : deltas_) sum -= ArgFrom(delta, p);
  // atan2 jumps by 2 pi across the ray to the left of a singular point. Halved, the jump is pi,
  // which folding removes, so the orientation has no seam there; without the 0.5 factor a core
  // would also turn the ridges twice as far.
  return FoldOrientation(base_angle_ + 0.5 * sum);
}

}  // namespace sim::fingerprint
