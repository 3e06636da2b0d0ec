/*
 * Walks, erases, restores and draws one-pixel-wide ridges. TraceRidge uses CrossingNumber to see
 * whether it stands on a ridge end and StepToRidgeNeighbour to move on, recording what it erases
 * so that RestoreRidge can put it back. DrawLine and PathIsBlocked share the pixels of
 * StraightPath, so a line is tested along the same pixels it would be drawn on.
 */
#include "engine/extract/skeleton.h"

#include <cstdlib>

namespace engine {
namespace {

// Order in which a walk looks for the next ridge pixel: sides first.
constexpr int kWalkOrder[8][2] = {{0, -1}, {1, 0}, {0, 1},  {-1, 0},
                                  {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};

}  // namespace

// Counts background-to-ridge changes around the closed ring of neighbour bits, so a run of set
// bits counts once even across bit 7 and bit 0. Both no bits and all bits set give 0.
int CrossingNumber(uint8_t** image, int column, int row) {
  const int code = NeighbourCode(image, column, row);
  int crossings = 0;
  for (int i = 0; i < 8; ++i) {
    const bool here = (code >> i) & 1;
    const bool next = (code >> ((i + 1) % 8)) & 1;
    if (!here && next) ++crossings;
  }
  return crossings;
}

bool StepToRidgeNeighbour(uint8_t** image, PixelPoint& p) {
  for (const auto& o : kWalkOrder) {
    // Reads all around p without bounds checks, so p must lie at least one pixel inside the image.
    if (image[p.row + o[1]][p.column + o[0]] == kRidge) {
      p.column += o[0];
      p.row += o[1];
      return true;
    }
  }
  return false;
}

RidgeTrace TraceRidge(int width, int height, uint8_t** image, PixelPoint start, int max_steps,
                      std::vector<PixelPoint>& erased) {
  RidgeTrace trace;
  trace.end = start;
  while (trace.steps < max_steps) {
    PixelPoint& p = trace.end;
    if (p.column < 1 || p.row < 1 || p.column > width - 2 || p.row > height - 2) break;
    if (CrossingNumber(image, p.column, p.row) != 1) break;
    // Erasing keeps the walk from turning back and makes the next pixel a ridge end in its turn.
    image[p.row][p.column] = kBackground;
    erased.push_back(p);
    if (!StepToRidgeNeighbour(image, p)) break;
    ++trace.steps;
  }
  return trace;
}

void RestoreRidge(uint8_t** image, const std::vector<PixelPoint>& pixels) {
  for (const PixelPoint& p : pixels) image[p.row][p.column] = kRidge;
}

std::vector<PixelPoint> StraightPath(PixelPoint from, PixelPoint to) {
  const int d_col = to.column - from.column, d_row = to.row - from.row;
  const bool along_rows = std::abs(d_row) >= std::abs(d_col);
  const int steps = along_rows ? std::abs(d_row) : std::abs(d_col);
  const int other = along_rows ? d_col : d_row;
  const int increment = steps == 0 ? 0 : 100 * other / steps;
  const int sign = (along_rows ? d_row : d_col) >= 0 ? 1 : -1;
  std::vector<PixelPoint> path{from};
  PixelPoint p = from;
  int hundredths = 0;
  for (int i = 1; i <= steps; ++i) {
    (along_rows ? p.row : p.column) += sign;
    hundredths += increment;
    int& moved = along_rows ? p.column : p.row;
    // The error stays within 50 either way. For 4 rows and 1 column the increment is 25, so the
    // column moves at step 2.
    if (hundredths >= 50) {
      ++moved;
      hundredths -= 100;
    } else if (hundredths <= -50) {
      --moved;
      hundredths += 100;
    }
    path.push_back(p);
  }
  // The truncated increment can fall short on long paths, so the end is set exactly.
  if (steps > 0) path.back() = to;
  return path;
}

void DrawLine(int column0, int row0, int column1, int row1, uint8_t** image) {
  for (const PixelPoint& p : StraightPath({column0, row0}, {column1, row1})) {
    image[p.row][p.column] = kRidge;
  }
}

int PathIsBlocked(int column0, int row0, int column1, int row1, uint8_t** image) {
  const std::vector<PixelPoint> path = StraightPath({column0, row0}, {column1, row1});
  // Coinciding ends count as blocked; adjacent ones have nothing between them and are free.
  if (path.size() == 1) return 1;
  for (size_t i = 1; i + 1 < path.size(); ++i) {
    if (image[path[i].row][path[i].column] == kRidge) return 1;
  }
  return 0;
}

int AngleDifference(int a, int b) {
  int d = std::abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

}  // namespace engine
