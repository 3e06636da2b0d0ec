// Synthetic fingers for matcher tests and benchmarks: a random "finger"
// (minutiae inside an elliptic print area over a smooth ridge-direction
// field) and impressions of it under a rigid transform with jitter, missed
// and spurious minutiae. Two impressions of one finger are a genuine pair;
// impressions of different fingers are impostors.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/minutia_set.h"

namespace engine::testing {

struct SyntheticMinutia {
  double x = 0, y = 0;
  double angle = 0;  // degrees, counterclockwise on the image
  int type = 0;
  int quality = 0;
};

struct SyntheticFinger {
  std::vector<SyntheticMinutia> minutiae;
  // Ridge-direction field (degrees toward +y, modulo 180) parameters.
  double phase_x = 0, phase_y = 0, base = 0;
  double DirectionAt(double x, double y) const;
  bool OnPrint(double x, double y) const;
};

struct ImpressionParams {
  double rotation = 0;  // degrees, turning the print toward +y
  double shift_x = 0, shift_y = 0;
  double jitter = 0;        // pixels, uniform in [-jitter, jitter]
  double angle_jitter = 0;  // degrees
  double dropout = 0;       // share of minutiae missed
  int spurious = 0;         // extra minutiae that are not in the finger
};

inline constexpr int kSyntheticBlocksWide = 32;
inline constexpr int kSyntheticBlocksHigh = 36;

SyntheticFinger MakeFinger(std::mt19937* rng, int minutiae);

// An impression of the finger as a MinutiaSet with its block map.
MinutiaSet MakeImpression(const SyntheticFinger& finger, const ImpressionParams& params,
                          std::mt19937* rng);

// A typical second impression: turned by up to 25 degrees, shifted by up to
// 40 pixels, jittered by 2 pixels and 6 degrees, 15 % missed, 4 spurious.
ImpressionParams TypicalImpression(std::mt19937* rng);

// A typical impression of a new random finger of `minutiae` minutiae: an
// impostor for any finger drawn before. It draws the impression's
// parameters before the finger, always, whatever the compiler.
MinutiaSet MakeStrangerImpression(std::mt19937* rng, int minutiae);

// A hostile set: `per_corner` minutiae stacked on each corner of a regular
// polygon of `corners` corners and circumradius `radius`, their directions
// 10 degrees apart (so the matcher's clean-up keeps them), all of quality
// `quality`, on a map that covers them. Every listed pair joins two corners,
// so the pair lengths take a handful of values: untamed, the voting and the
// seeding work grow with the product of the two pair lists. A probe and a
// gallery of different qualities weigh every candidate little, so no
// alignment ends the search early.
MinutiaSet MakeStackedSet(int corners, int radius, int per_corner, int quality);

// A hostile set of evenly spread minutiae: `minutiae` on a square lattice
// of `spacing` pixels, shifted by `offset` pixels, each turned `angleStep`
// degrees further than the one before it, every position and direction
// moved by up to `jitter` pixels and degrees (drawn from rng; none at 0),
// all of quality `quality`, on a map that covers them. No two minutiae stand
// at one place, yet the same pair lengths and directions recur all over the
// set, and a dense lattice holds several times the short pairs of a print.
// With `perSite` above 1 each lattice point holds that many minutiae in a
// row, `siteGap` pixels apart along x (each still turned `angleStep`
// further): two of them 3 pixels apart make two interleaved lattices, whose
// columns are pairs of parallel lines; five or six 2 pixels apart make a
// clump that stands at one place, as many as the pair lists take whole.
struct LatticeParams {
  int minutiae = 250;
  int spacing = 16;
  int angleStep = 10;
  int offset = 0;
  int jitter = 0;
  int quality = 0;
  int perSite = 1;
  int siteGap = 0;
};
MinutiaSet MakeLatticeSet(const LatticeParams& params, std::mt19937* rng);

// A hostile set of `minutiae` minutiae scattered over a square of `extent`
// pixels, no two closer than 11 pixels, in random directions, all of
// quality `quality`: a print's minutiae packed several times as densely.
MinutiaSet MakeCrowdedSet(std::mt19937* rng, int minutiae, int extent, int quality);

// Writes the set as a compact template of at most `limit` bytes.
std::vector<uint8_t> ToCompactTemplate(MinutiaSet set, uint8_t keyByte, int limit = 1024);

}  // namespace engine::testing
