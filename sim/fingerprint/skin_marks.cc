#include "sim/fingerprint/skin_marks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fingerprint/internal/mask_geometry.h"

namespace sim::fingerprint {
namespace {

constexpr int kMaxCreases = 5;
constexpr double kScarChance = 0.3;
// Pores: at most one per cell of this side (pixels), about as far apart as
// they are along real ridges (0.2 to 0.4 mm).
constexpr double kPoreCell = 6.5;
constexpr double kPoreChance = 0.6;
// A pore opens most of the ridge's ink over most of its width.
constexpr double kPoreDepth = 0.9;
// Scar tissue prints as a faint, mottled smear.
constexpr double kScarSmear = 0.35;

uint64_t Mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [0, 1) from 16 bits of a hash, `slot` 0 to 3.
double HashUnit(uint64_t h, int slot) {
  return static_cast<double>((h >> (16 * slot)) & 0xFFFF) / 65536.0;
}

}  // namespace

SkinMarks::Band SkinMarks::MakeBand(Point centre, double angle, double half_length,
                                    double half_width, double bow, double depth) {
  Band b;
  b.centre = centre;
  b.direction = DirectionVector(angle);
  b.half_length = half_length;
  b.half_width = half_width;
  b.bow = bow;
  b.depth = depth;
  const double reach = half_length + half_width + std::fabs(bow);
  b.reach_squared = reach * reach;
  return b;
}

SkinMarks SkinMarks::Draw(const FingerShape& shape, Random& random) {
  SkinMarks marks;
  const Point c = shape.centre();
  const double hw = shape.half_width();
  const int creases = static_cast<int>(random.Below(kMaxCreases + 1));
  for (int i = 0; i < creases; ++i) {
    // Flexion creases run roughly across the finger, more of them low down.
    const Point at =
        c + Point{hw * random.Uniform(-0.5, 0.5),
                  random.Uniform(-0.5 * shape.top_height(), 0.85 * shape.bottom_height())};
    const double angle = random.Uniform(-0.6, 0.6);
    // One draw per statement, last parameter first: a call's arguments are
    // evaluated in an order each compiler picks, and a seed must give the
    // same print everywhere.
    const double depth = random.Uniform(0.6, 1.0);
    const double bow = random.Uniform(-8.0, 8.0);
    const double half_width = random.Uniform(1.5, 3.5);
    const double half_length = hw * random.Uniform(0.25, 0.8);
    marks.creases_.push_back(MakeBand(at, angle, half_length, half_width, bow, depth));
  }
  if (random.Uniform() < kScarChance) {
    const Point at =
        c + Point{hw * random.Uniform(-0.5, 0.5),
                  random.Uniform(-0.5 * shape.top_height(), 0.5 * shape.bottom_height())};
    const double bow = random.Uniform(-10.0, 10.0);
    const double half_width = random.Uniform(3.0, 6.0);
    const double half_length = random.Uniform(15.0, 45.0);
    const double angle = random.Uniform(0.0, std::numbers::pi);
    marks.scars_.push_back(MakeBand(at, angle, half_length, half_width, bow, 1.0));
  }
  marks.pore_seed_ = random.NextU64();
  return marks;
}

double SkinMarks::Weight(const Band& band, Point p) {
  const Point d = p - band.centre;
  if (d.x * d.x + d.y * d.y > band.reach_squared) return 0;
  const double u = d.x * band.direction.x + d.y * band.direction.y;
  if (std::fabs(u) >= band.half_length) return 0;
  const double s = u / band.half_length;
  const double v = (-d.x * band.direction.y + d.y * band.direction.x) - band.bow * s * s;
  // The band narrows over the last third of its length to nothing.
  const double taper = 1 - internal::SmoothStep((std::fabs(s) - 0.67) / 0.33);
  const double width = band.half_width * taper;
  if (width <= 0 || std::fabs(v) >= width) return 0;
  return taper * (1 - internal::SmoothStep(std::fabs(v) / width));
}

SkinMarks::Effect SkinMarks::At(Point p, double lines, double pores) const {
  Effect e;
  double keep = 1;
  double smear = 0;
  if (lines > 0) {
    for (const Band& crease : creases_) keep *= 1 - lines * crease.depth * Weight(crease, p);
    for (const Band& scar : scars_) {
      const double w = Weight(scar, p);
      if (w <= 0) continue;
      keep *= 1 - lines * w;
      // Mottled by a hash of 2 x 2 pixel cells, so the smear is grainy.
      const auto cell = [](double v) {
        return static_cast<uint64_t>(static_cast<int64_t>(std::floor(v / 2)));
      };
      const uint64_t h = Mix(pore_seed_ ^ (cell(p.x) * 0x9E3779B97F4A7C15ull) ^ (cell(p.y) << 32));
      smear = std::max(smear, lines * w * kScarSmear * (0.5 + HashUnit(h, 0)));
    }
  }
  if (pores > 0) {
    const int64_t cx = static_cast<int64_t>(std::floor(p.x / kPoreCell));
    const int64_t cy = static_cast<int64_t>(std::floor(p.y / kPoreCell));
    const uint64_t h = Mix(pore_seed_ + static_cast<uint64_t>(cx) * 0xD1B54A32D192ED03ull +
                           static_cast<uint64_t>(cy) * 0x8CB92BA72F3D8DD7ull);
    if (HashUnit(h, 3) < kPoreChance) {
      const Point centre{(static_cast<double>(cx) + 0.2 + 0.6 * HashUnit(h, 0)) * kPoreCell,
                         (static_cast<double>(cy) + 0.2 + 0.6 * HashUnit(h, 1)) * kPoreCell};
      const double radius = 1.0 + 0.9 * HashUnit(h, 2);
      const Point d = p - centre;
      const double r2 = (d.x * d.x + d.y * d.y) / (radius * radius);
      if (r2 < 1) keep *= 1 - pores * kPoreDepth * std::min(1.0, 2 * (1 - r2));
    }
  }
  e.keep = static_cast<float>(keep);
  e.smear = static_cast<float>(smear);
  return e;
}

}  // namespace sim::fingerprint
