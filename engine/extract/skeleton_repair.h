// Skeleton repair before minutia detection: bridges gaps between facing
// ridge endings and cleans up around bifurcations (small loops, triangles of
// close bifurcations, short bridges between neighbouring ridges).
#pragma once

#include <cstdint>

#include "engine/extract/skeleton.h"

namespace engine {

inline constexpr int kBranchPoints = 30;

struct Branch {
  PixelPoint points[kBranchPoints];
  int count = 0;
  // 0 ended in a ridge ending, 1 all points traced, 2 reached a crossing
  // number 2 or a point of an earlier branch, -1 reached a junction.
  int status = 0;
  int angle = 0;
};

struct BranchSet {
  PixelPoint start;
  Branch branch[3];
  int diff01 = 0, diff12 = 0, diff02 = 0;  // folded angle differences
};

// Traces the three branches of the bifurcation at (column, row). restore 0
// leaves the traced pixels erased, 1 sets them back to ridge.
void TraceBranches(uint8_t** skeleton, int width, int height, int column, int row, BranchSet& set,
                   int restore);

// 1 for a T junction, 2 for a Y, -1 for neither.
int ClassifyJunction(const BranchSet& set);

// Joins every foreground ridge ending to a facing ending within `radius`.
void JoinFacingEndings(int width, int height, uint8_t** skeleton, uint8_t** mask, int radius);

// Repairs around the bifurcation at (column, row).
void RepairBifurcation(int width, int height, uint8_t** skeleton, int column, int row,
                       int short_length, int bridge_length);

// RepairBifurcation at every foreground ridge pixel with crossing number 3.
void RepairBifurcations(int width, int height, uint8_t** skeleton, uint8_t** mask, int short_length,
                        int bridge_length);

}  // namespace engine
