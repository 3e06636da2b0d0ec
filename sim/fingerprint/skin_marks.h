// SkinMarks: the lasting marks of one finger's skin: flexion creases, scars
// and sweat pores.
//
// They belong to the finger, not to the capture, so they are drawn once with
// the master print and every impression shows them at the same place of the
// skin; how strongly an impression shows them is up to its conditions.
// Creases are thin curved lines, mostly across the finger, where the skin
// folds and ridges do not touch; a scar is a wider band of smooth tissue that
// cuts the ridges and prints as a mottled smear; pores are small openings on
// the ridges, spaced a few pixels apart. Immutable value.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fingerprint/finger_shape.h"
#include "sim/fingerprint/point.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint {

class SkinMarks {
 public:
  // A finger without marks.
  SkinMarks() = default;
  // The marks of a finger of this outline, in master coordinates.
  static SkinMarks Draw(const FingerShape& shape, Random& random);

  // What the marks do to the ink at master point `p`: the ink is multiplied
  // by `keep` and then raised to at least `smear`. `lines` sets how visible
  // creases and scars are and `pores` how visible pores are, both in [0, 1].
  struct Effect {
    float keep = 1;
    float smear = 0;
  };
  Effect At(Point p, double lines, double pores) const;

  int crease_count() const { return static_cast<int>(creases_.size()); }
  int scar_count() const { return static_cast<int>(scars_.size()); }

 private:
  // A slightly bent band: centre, unit direction, half length and half
  // width in pixels, sag of the ends in pixels, and darkness of the cut.
  struct Band {
    Point centre;
    Point direction;
    double half_length = 0;
    double half_width = 0;
    double bow = 0;
    double depth = 0;
    // Squared distance from the centre beyond which the band cannot reach.
    double reach_squared = 0;
  };
  static Band MakeBand(Point centre, double angle, double half_length, double half_width,
                       double bow, double depth);
  // 1 on the band's middle line, falling to 0 at its edge and towards its
  // tapered ends.
  static double Weight(const Band& band, Point p);

  std::vector<Band> creases_;
  std::vector<Band> scars_;
  uint64_t pore_seed_ = 0;
};

}  // namespace sim::fingerprint
