// Singular points (cores and deltas): the Poincare index of a ring of
// direction codes, the search on a block direction field, the refinement of
// block points to pixels and the measurement of a point's direction.
#pragma once

#include <cstdint>

#include "engine/core/minutia_set.h"

namespace engine {

inline constexpr uint8_t kCoreType = 1;
inline constexpr uint8_t kDeltaType = 255;  // -1 as a signed byte

// Up to 100 points. On block fields x and y are block column and row; after
// refinement they are pixels. type: 1 core, 255 (-1) delta.
struct SingularList {
  int count = 0;
  int16_t x[kMaxSingularPoints] = {};
  int16_t y[kMaxSingularPoints] = {};
  int16_t direction[kMaxSingularPoints] = {};
  uint8_t type[kMaxSingularPoints] = {};

  // Appends a point; points beyond the capacity are dropped.
  bool Add(int px, int py, int dir, uint8_t kind);
};

// Winding of the ridge direction along a closed ring of n codes, in half
// turns: +1 around a core, -1 around a delta, 0 for an ambiguous ring.
int PoincareIndex(int n, const uint8_t* codes);

// Searches the interior blocks (two blocks away from every edge) of a field
// of `stride` codes per row for cores and deltas, in block units.
void FindSingularBlocks(int blocks_across, int blocks_down, const uint8_t* codes, int stride,
                        SingularList& out);

// Sum of the folded code differences to the centre over its 5 x 5
// neighbourhood; 0 when the centre has no direction.
int DirectionDisagreement(int width, int height, uint8_t** directions, int row, int column);

// Direction (degrees 0..359) of the singular point at (row, column): the
// direction from the point on a radius-40 ring whose path to the centre best
// follows the ridge directions.
int SingularDirection(int width, int height, uint8_t** directions, int row, int column);

// Clusters the block points, drops mixed clusters and places each cluster at
// its pixel of largest direction disagreement.
void RefineSingularPoints(int width, int height, int block_size, uint8_t** directions,
                          const SingularList& blocks, SingularList& out);

}  // namespace engine
