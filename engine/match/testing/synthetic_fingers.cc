/*
 * Builds minutia sets from a random generator or from fixed geometry. A finger is sampled over a
 * smooth direction field; an impression moves its minutiae by a rotation and shift, adds noise,
 * and samples the same field into the block map so that map and minutiae agree. The stacked,
 * lattice and crowded builders skip the finger and place minutiae directly under a uniform map.
 * Random draws advance the caller's generator, so adding or reordering one changes what is
 * generated afterwards.
 */
#include "engine/match/testing/synthetic_fingers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/compact_template.h"
#include "engine/core/extractor_context.h"

namespace engine::testing {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kCentreX = 256, kCentreY = 288, kRadiusX = 190, kRadiusY = 240;

double Uniform(std::mt19937* rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(*rng);
}

// fmod keeps the sign of its input, so -30 with period 360 stays -30 and is lifted to 330. A tiny
// negative value can round up to the period itself.
double Wrap(double a, double period) {
  a = std::fmod(a, period);
  return a < 0 ? a + period : a;
}

// Lattices and crowded sets start this far from the image's corner.
constexpr int kHostileMargin = 20;

// A foreground map over the square of `span` pixels from the origin.
void CoverSquare(int span, MinutiaSet* set) {
  // The extra block covers a partly filled last one; the cap keeps the map's side within its
  // stride.
  const int blocks = std::min(kBlockMapStride, span / kBlockSize + 1);
  set->blockWidth = static_cast<uint8_t>(blocks);
  set->blockHeight = static_cast<uint8_t>(blocks);
  for (auto& row : set->blockMap) row.fill(kBackgroundBlock);
  for (int by = 0; by < blocks; ++by) {
    // In the 1.5-degree units MakeImpression writes, 60 is a uniform direction of 90 degrees.
    for (int bx = 0; bx < blocks; ++bx) set->blockMap[by][bx] = 60;
  }
}

}  // namespace

double SyntheticFinger::DirectionAt(double x, double y) const {
  // The two waves move the direction at most 45 + 35 = 80 degrees from `base`. Their wavelengths,
  // about 565 and 691 pixels, exceed the print's 380 by 480, which keeps the field smooth.
  return Wrap(base + 45 * std::sin(x / 90 + phase_x) + 35 * std::cos(y / 110 + phase_y), 180);
}

bool SyntheticFinger::OnPrint(double x, double y) const {
  const double dx = (x - kCentreX) / kRadiusX, dy = (y - kCentreY) / kRadiusY;
  return dx * dx + dy * dy <= 1;
}

// Draws points in the ellipse's bounding box and rejects those outside it or within 14 pixels of
// an accepted one. The loop ends only at the full count, so `minutiae` must fit the print at that
// spacing. The field is measured toward +y but minutia angles run counterclockwise, so a direction
// of 30 becomes an angle of 150 or 330.
SyntheticFinger MakeFinger(std::mt19937* rng, int minutiae) {
  SyntheticFinger f;
  f.phase_x = Uniform(rng, 0, 6.28);
  f.phase_y = Uniform(rng, 0, 6.28);
  f.base = Uniform(rng, 0, 180);
  while (static_cast<int>(f.minutiae.size()) < minutiae) {
    SyntheticMinutia m;
    m.x = Uniform(rng, kCentreX - kRadiusX, kCentreX + kRadiusX);
    m.y = Uniform(rng, kCentreY - kRadiusY, kCentreY + kRadiusY);
    if (!f.OnPrint(m.x, m.y)) continue;
    const bool crowded = std::any_of(f.minutiae.begin(), f.minutiae.end(), [&](const auto& o) {
      return std::hypot(o.x - m.x, o.y - m.y) < 14;
    });
    if (crowded) continue;
    // Minutiae follow the ridge flow, pointing either way along it.
    m.angle = Wrap(180 - f.DirectionAt(m.x, m.y) + ((*rng)() % 2) * 180, 360);
    m.type = static_cast<int>((*rng)() % 2);
    m.quality = 4 + static_cast<int>((*rng)() % 12);
    f.minutiae.push_back(m);
  }
  return f;
}

ImpressionParams TypicalImpression(std::mt19937* rng) {
  ImpressionParams p;
  p.rotation = Uniform(rng, -25, 25);
  p.shift_x = Uniform(rng, -40, 40);
  p.shift_y = Uniform(rng, -40, 40);
  p.jitter = 2;
  p.angle_jitter = 6;
  p.dropout = 0.15;
  p.spurious = 4;
  return p;
}

MinutiaSet MakeImpression(const SyntheticFinger& finger, const ImpressionParams& p,
                          std::mt19937* rng) {
  const double c = std::cos(p.rotation * kRad), s = std::sin(p.rotation * kRad);
  const int width_px = 16 * kSyntheticBlocksWide, height_px = 16 * kSyntheticBlocksHigh;
  MinutiaSet set;
  InitMinutiaSet(&set, kMaxMinutiae);
  set.count = 0;
  // Points that round to outside the 512 by 576 image, or arrive when the set is full, are dropped
  // silently, so an impression can hold fewer minutiae than dropout alone explains.
  auto add = [&](double x, double y, double angle, int type, int quality) {
    const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= width_px || iy >= height_px || set.count >= kMaxMinutiae) return;
    const int i = set.count++;
    set.x[i] = static_cast<int16_t>(ix);
    set.y[i] = static_cast<int16_t>(iy);
    // The second modulo is needed after rounding: 359.7 rounds to 360, which must be stored as 0.
    set.angle[i] = static_cast<int16_t>(std::lround(Wrap(angle, 360)) % 360);
    set.type[i] = static_cast<uint8_t>(type);
    set.quality[i] = static_cast<uint8_t>(quality);
  };
  for (const SyntheticMinutia& m : finger.minutiae) {
    // A missed minutia also skips its jitter draws, so changing `dropout` shifts the random
    // sequence for the rest.
    if (Uniform(rng, 0, 1) < p.dropout) continue;
    // The rotation is about the image origin, not the print's centre. At 25 degrees the centre
    // (256, 288) lands near (110, 369) before the shift, so part of the print can leave the image.
    const double x = c * m.x - s * m.y + p.shift_x + Uniform(rng, -p.jitter, p.jitter);
    const double y = s * m.x + c * m.y + p.shift_y + Uniform(rng, -p.jitter, p.jitter);
    // The rotation is subtracted because turning toward +y lowers a counterclockwise angle; the
    // block map below adds it, its directions being measured toward +y.
    add(x, y, m.angle - p.rotation + Uniform(rng, -p.angle_jitter, p.angle_jitter), m.type,
        m.quality);
  }
  for (int k = 0; k < p.spurious; ++k) {
    // One draw per statement: the order of a call's arguments is up to the
    // compiler, and pinned scores need the same minutiae from every compiler.
    const int quality = 4 + static_cast<int>((*rng)() % 12);
    const int type = static_cast<int>((*rng)() % 2);
    const double angle = Uniform(rng, 0, 360);
    // The 100-pixel border keeps spurious points inside the image, though not necessarily on the
    // print.
    const double y = Uniform(rng, 100, height_px - 100);
    const double x = Uniform(rng, 100, width_px - 100);
    add(x, y, angle, type, quality);
  }
  set.blockWidth = kSyntheticBlocksWide;
  set.blockHeight = kSyntheticBlocksHigh;
  for (auto& row : set.blockMap) row.fill(kBackgroundBlock);
  for (int by = 0; by < kSyntheticBlocksHigh; ++by) {
    for (int bx = 0; bx < kSyntheticBlocksWide; ++bx) {
      // Back into the finger's frame to read its ridge direction.
      const double u = 16 * bx + 8 - p.shift_x, v = 16 * by + 8 - p.shift_y;
      // The transposed rotation undoes the forward one once the shift is removed. The 8 added
      // above takes each 16-pixel block at its centre.
      const double fx = c * u + s * v, fy = -s * u + c * v;
      if (!finger.OnPrint(fx, fy)) continue;
      const double direction = Wrap(finger.DirectionAt(fx, fy) + p.rotation, 180);
      // Directions are stored in 1.5-degree steps, 0 to 119. A direction of 179.9 rounds to 120
      // and wraps to 0, the same ridge direction modulo 180.
      set.blockMap[by][bx] = static_cast<uint8_t>(std::lround(direction / 1.5) % 120);
    }
  }
  return set;
}

MinutiaSet MakeStrangerImpression(std::mt19937* rng, int minutiae) {
  const ImpressionParams params = TypicalImpression(rng);
  const SyntheticFinger finger = MakeFinger(rng, minutiae);
  return MakeImpression(finger, params, rng);
}

MinutiaSet MakeStackedSet(int corners, int radius, int per_corner, int quality) {
  constexpr int kMargin = 24;
  constexpr int kDirectionStep = 10;
  MinutiaSet set;
  InitMinutiaSet(&set, kMaxMinutiae);
  set.count = 0;
  // Keeps every corner at least 24 pixels from the origin: radius 100 gives centre 124 and corners
  // from 24 to 224.
  const int centre = kMargin + radius;
  for (int c = 0; c < corners; ++c) {
    const double turn = 2 * std::numbers::pi * c / corners;
    const int x = centre + static_cast<int>(std::lround(radius * std::cos(turn)));
    const int y = centre + static_cast<int>(std::lround(radius * std::sin(turn)));
    // Corners fill in order, so when capacity runs out the later ones get fewer minutiae or none.
    for (int k = 0; k < per_corner && set.count < kMaxMinutiae; ++k) {
      const int i = set.count++;
      set.x[i] = static_cast<int16_t>(x);
      set.y[i] = static_cast<int16_t>(y);
      set.angle[i] = static_cast<int16_t>((k * kDirectionStep) % 360);
      set.type[i] = 0;
      set.quality[i] = static_cast<uint8_t>(quality);
    }
  }
  // The map just covers the polygon, so the template's bytes go to minutiae.
  CoverSquare(2 * centre, &set);
  return set;
}

MinutiaSet MakeLatticeSet(const LatticeParams& params, std::mt19937* rng) {
  MinutiaSet set;
  InitMinutiaSet(&set, kMaxMinutiae);
  set.count = 0;
  const int per_site = std::max(params.perSite, 1);
  // Rounds up so that a partly filled last site counts: 250 minutiae at 2 per site need 125 sites,
  // and the smallest square holding them has side 12.
  const int sites = (params.minutiae + per_site - 1) / per_site;
  int side = 1;
  while (side * side < sites) ++side;
  // Built even when no jitter is used, so `jitter` must not be negative: the distribution requires
  // its lower bound not to exceed its upper.
  std::uniform_int_distribution<int> jitter(-params.jitter, params.jitter);
  auto move = [&] { return params.jitter > 0 && rng != nullptr ? jitter(*rng) : 0; };
  for (int k = 0; k < params.minutiae && set.count < kMaxMinutiae; ++k) {
    const int i = set.count++;
    const int site = k / per_site, member = k % per_site;
    const int x = kHostileMargin + params.offset + (site % side) * params.spacing +
                  member * params.siteGap + move();
    const int y = kHostileMargin + params.offset + (site / side) * params.spacing + move();
    set.x[i] = static_cast<int16_t>(std::max(x, 0));
    set.y[i] = static_cast<int16_t>(std::max(y, 0));
    // The remainder of a negative number is negative, so 360 is added before the second modulo: -3
    // becomes 357.
    set.angle[i] = static_cast<int16_t>(((k * params.angleStep + move()) % 360 + 360) % 360);
    set.type[i] = 0;
    set.quality[i] = static_cast<uint8_t>(params.quality);
  }
  CoverSquare(2 * kHostileMargin + params.offset + side * params.spacing +
                  (per_site - 1) * params.siteGap + params.jitter,
              &set);
  return set;
}

MinutiaSet MakeCrowdedSet(std::mt19937* rng, int minutiae, int extent, int quality) {
  constexpr int kLeastGap2 = 11 * 11;
  MinutiaSet set;
  InitMinutiaSet(&set, kMaxMinutiae);
  set.count = 0;
  std::uniform_int_distribution<int> place(0, extent), direction(0, 359);
  // Draws until the square holds the set or is too full to take more.
  for (int tries = 0; tries < 200 * minutiae && set.count < std::min(minutiae, kMaxMinutiae);
       ++tries) {
    const int x = kHostileMargin + place(*rng), y = kHostileMargin + place(*rng);
    const int angle = direction(*rng);
    bool free = true;
    for (int i = 0; i < set.count && free; ++i) {
      const int dx = set.x[i] - x, dy = set.y[i] - y;
      // Squared distances keep this in integers. An offset of (11, 0) gives 121 and is rejected,
      // while (11, 1) gives 122 and passes.
      free = dx * dx + dy * dy > kLeastGap2;
    }
    if (!free) continue;
    const int i = set.count++;
    set.x[i] = static_cast<int16_t>(x);
    set.y[i] = static_cast<int16_t>(y);
    set.angle[i] = static_cast<int16_t>(angle);
    set.type[i] = 0;
    set.quality[i] = static_cast<uint8_t>(quality);
  }
  CoverSquare(2 * kHostileMargin + extent, &set);
  return set;
}

// The set is taken by value because the writer receives a mutable pointer to it; the caller's set
// stays as it was.
std::vector<uint8_t> ToCompactTemplate(MinutiaSet set, uint8_t keyByte, int limit) {
  std::vector<uint8_t> buffer(limit);
  ExtractorContext context;
  WriteCompactTemplate(&context, &set, keyByte, buffer.data(), limit);
  // Trims the buffer to the size the template reports; a negative size yields an empty vector.
  buffer.resize(std::max(CompactTemplateSize(buffer.data()), 0));
  return buffer;
}

}  // namespace engine::testing
