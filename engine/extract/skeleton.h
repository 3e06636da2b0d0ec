// Small operations on binary skeletons (0 ridge, 255 background) shared by
// thinning, skeleton repair and minutia detection: neighbour codes, crossing
// numbers, the first-ridge-neighbour walk, ridge tracing and straight paths.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

inline constexpr uint8_t kRidge = 0;
inline constexpr uint8_t kBackground = 255;

struct PixelPoint {
  int column = 0;
  int row = 0;
  bool operator==(const PixelPoint&) const = default;
};

// One bit per 8-neighbour that is ridge: up 1, upper-right 2, right 4,
// lower-right 8, down 16, lower-left 32, left 64, upper-left 128.
// (column, row) must not lie on the image border.
inline int NeighbourCode(uint8_t** image, int column, int row) {
  const uint8_t* above = image[row - 1] + column;
  const uint8_t* here = image[row] + column;
  const uint8_t* below = image[row + 1] + column;
  return (above[0] == 0) | (above[1] == 0) << 1 | (here[1] == 0) << 2 | (below[1] == 0) << 3 |
         (below[0] == 0) << 4 | (below[-1] == 0) << 5 | (here[-1] == 0) << 6 |
         (above[-1] == 0) << 7;
}

// Background-to-ridge transitions going once round the eight neighbours:
// 1 at a ridge ending, 2 along a ridge, 3 at a bifurcation.
int CrossingNumber(uint8_t** image, int column, int row);

// Moves `p` to its first ridge neighbour in the order up, right, down, left,
// upper-right, lower-right, lower-left, upper-left. False when there is none.
bool StepToRidgeNeighbour(uint8_t** image, PixelPoint& p);

// Result of following a ridge from an ending.
struct RidgeTrace {
  int steps = 0;
  PixelPoint end;  // where the walk stopped
};

// Follows the ridge from `start` for at most max_steps steps while the
// current pixel is inside the inner image and has crossing number 1. The
// walked pixels are erased as it goes; `erased` receives them so the caller
// can restore them (RestoreRidge).
RidgeTrace TraceRidge(int width, int height, uint8_t** image, PixelPoint start, int max_steps,
                      std::vector<PixelPoint>& erased);

// Sets every listed pixel to ridge.
void RestoreRidge(uint8_t** image, const std::vector<PixelPoint>& pixels);

// Points of the straight path from `from` to `to`, both included: one pixel
// per step along the longer axis, the other coordinate following in
// hundredths of a pixel and moving once they reach +-50.
std::vector<PixelPoint> StraightPath(PixelPoint from, PixelPoint to);

// Sets both end points and the pixels between them to ridge (0).
void DrawLine(int column0, int row0, int column1, int row1, uint8_t** image);

// 1 when a ridge pixel lies strictly between the points on the straight
// path or the points coincide, else 0.
int PathIsBlocked(int column0, int row0, int column1, int row1, uint8_t** image);

// |a - b| of two angles in degrees, folded to 0..180.
int AngleDifference(int a, int b);

}  // namespace engine
