/*
 * Finds the points where ridge direction winds around, first on a coarse grid of block codes and
 * then to the pixel. FindSingularBlocks tests two rings around each block with PoincareIndex;
 * RefineSingularPoints takes such a list, merges touching blocks, moves each group to its pixel of
 * strongest direction disagreement and has SingularDirection measure an angle there. Codes cover
 * half a turn in 120 steps. A missing direction is 255 in block fields and 127 in pixel fields,
 * once bit 7 is masked off.
 */
#include "engine/extract/singular_points.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/core/lookup_tables.h"

namespace engine {
namespace {

constexpr int kHalfTurn = 120;  // codes per half turn of ridge direction
constexpr int kFullTurn = 240;

// Shorter way round the 240-code circle, 0..120: codes 230 and 5 differ by 225 but lie 15 apart.
int CircularDistance(int a, int b) {
  int d = std::abs(a - b) % kFullTurn;
  return d > kHalfTurn ? kFullTurn - d : d;
}

// Code difference folded to 0..60 (directions are modulo 180 degrees).
int FoldedBlockDifference(int a, int b) {
  // Codes 110 and 5 differ by 105 one way and 15 the other, so the result is 15. The modulo also
  // makes 120 equal to 0.
  int d = std::abs(a - b) % kHalfTurn;
  return d > 60 ? kHalfTurn - d : d;
}

uint8_t CodeAt(uint8_t** directions, int row, int column) { return directions[row][column] & 0x7F; }

// Offsets (row, column) of the ring of 8 blocks and of the 12-block ring at
// distance two without its corners, both clockwise.
constexpr int kInnerRing[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                  {1, 1},   {1, 0},  {1, -1}, {0, -1}};
constexpr int kOuterRing[12][2] = {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2},  {1, 2},
                                   {2, 1},   {2, 0},  {2, -1}, {1, -2}, {0, -2}, {-1, -2}};

// Mean folded difference between the codes on the straight path from
// (r, c) to the centre (centre excluded) and the line code `line`.
int PathDisagreement(int width, int height, uint8_t** directions, int row, int column, int r, int c,
                     int line) {
  const int dr = row - r, dc = column - c;
  const bool along_rows = std::abs(dr) >= std::abs(dc);
  const int steps = along_rows ? std::abs(dr) : std::abs(dc);
  const int other_delta = along_rows ? dc : dr;
  // Slope in hundredths of a pixel per step along the longer axis, to stay in integers. With dr =
  // 40 and dc = 10 it is 25, so s = 3 gives 75, which rounds to an offset of 1.
  const int increment = steps == 0 ? 0 : 100 * other_delta / steps;
  int sum = 0, count = 0;
  for (int s = 0; s < steps; ++s) {
    const int hundredths = s * increment;
    const int offset = (hundredths >= 0 ? hundredths + 50 : hundredths - 50) / 100;
    const int pr = along_rows ? r + (dr > 0 ? s : -s) : r + offset;
    const int pc = along_rows ? c + offset : c + (dc > 0 ? s : -s);
    if (pr < 0 || pc < 0 || pr >= height || pc >= width) continue;
    sum += FoldedBlockDifference(CodeAt(directions, pr, pc), line);
    ++count;
  }
  // A path wholly outside the image scores 60, the largest folded difference, so it never beats
  // one that follows the ridges.
  return count == 0 ? 60 : sum / count;
}

// Pixel of largest disagreement within a clipped window, row-major,
// replacing only on a strictly larger value.
void MaxDisagreementIn(int width, int height, uint8_t** directions, int x0, int y0, int x1, int y1,
                       int& best, int& best_x, int& best_y) {
  for (int y = std::max(y0, 0); y <= std::min(y1, height - 1); ++y) {
    for (int x = std::max(x0, 0); x <= std::min(x1, width - 1); ++x) {
      const int d = DirectionDisagreement(width, height, directions, y, x);
      if (d > best) best = d, best_x = x, best_y = y;
    }
  }
}

}  // namespace

bool SingularList::Add(int px, int py, int dir, uint8_t kind) {
  if (count >= kMaxSingularPoints) return false;
  x[count] = static_cast<int16_t>(px);
  y[count] = static_cast<int16_t>(py);
  direction[count] = static_cast<int16_t>(dir);
  type[count] = kind;
  ++count;
  return true;
}

// A code names an undirected line, so c and c + 120 mean the same; each step takes whichever lies
// nearer the previous choice and adds the signed change. Starting from the last code closes the
// ring, which makes the total an exact multiple of 120.
int PoincareIndex(int n, const uint8_t* codes) {
  if (n <= 0) return 0;
  int v = codes[n - 1] % kFullTurn;
  int total = 0;
  for (int i = 0; i < n; ++i) {
    int c = codes[i] % kFullTurn;
    const int a = CircularDistance(c, v);
    const int b = CircularDistance((c + kHalfTurn) % kFullTurn, v);
    // A change of exactly 60 could turn either way, so the ring has no definite winding.
    if (a == b) return 0;
    if (b < a) c = (c + kHalfTurn) % kFullTurn;
    // With v = 5 and code 110, the nearer choice is 230; the raw step of 225 wraps to -15.
    int step = c - v;
    if (step > kHalfTurn) step -= kFullTurn;
    if (step < -kHalfTurn) step += kFullTurn;
    total += step;
    v = c;
  }
  return total / kHalfTurn;
}

void FindSingularBlocks(int blocks_across, int blocks_down, const uint8_t* codes, int stride,
                        SingularList& out) {
  out.count = 0;
  // The outer ring reaches two blocks out, so these bounds keep its reads inside the field. A
  // field under five blocks in either dimension yields an empty list.
  for (int by = 2; by <= blocks_down - 3; ++by) {
    for (int bx = 2; bx <= blocks_across - 3; ++bx) {
      auto at = [&](const int(&o)[2]) { return codes[(by + o[0]) * stride + bx + o[1]]; };
      uint8_t inner[8], outer[12];
      bool usable = true;
      for (int i = 0; i < 8; ++i) usable &= (inner[i] = at(kInnerRing[i])) != 255;
      for (int i = 0; i < 12; ++i) usable &= (outer[i] = at(kOuterRing[i])) != 255;
      if (!usable) continue;
      const int g = PoincareIndex(8, inner);
      const int h = PoincareIndex(12, outer);
      // Both rings must wind the same way, so a turn seen by only one of them is dropped. The cast
      // stores -1 as 255, and direction stays -1 because it is not measured on blocks.
      if (h != 0 && g * h > 0) out.Add(bx, by, -1, static_cast<uint8_t>(h));
    }
  }
}

int DirectionDisagreement(int width, int height, uint8_t** directions, int row, int column) {
  const int centre = CodeAt(directions, row, column);
  if (centre == 127) return 0;
  int sum = 0;
  for (int r = std::max(row - 2, 0); r <= std::min(row + 2, height - 1); ++r) {
    for (int c = std::max(column - 2, 0); c <= std::min(column + 2, width - 1); ++c) {
      const int code = CodeAt(directions, r, c);
      if (code != 127) sum += FoldedBlockDifference(code, centre);
    }
  }
  return sum;
}

int SingularDirection(int width, int height, uint8_t** directions, int row, int column) {
  constexpr int kRadius = 40;
  int best_mean = 1 << 30;
  int best_angle = 0;
  for (int r = row - kRadius; r <= row + kRadius; ++r) {
    for (int c = column - kRadius; c <= column + kRadius; ++c) {
      const int dr = r - row, dc = c - column;
      // Keeps offsets whose squared length is within 39 of 1600, a ring about one pixel thick.
      if (std::abs(dr * dr + dc * dc - kRadius * kRadius) >= 40) continue;
      const int w = PointAngle(column, row, c, r);
      // Turns degrees into a line code of 1..120 that runs the opposite way: 45 gives 30 and then
      // 90, while 0 and 180 give 120, which folding treats as 0.
      const int line = 120 - ((w * 120 / 180) % 120);
      const int mean = PathDisagreement(width, height, directions, row, column, r, c, line);
      if (mean < best_mean) best_mean = mean, best_angle = w;
    }
  }
  return best_angle;
}

void RefineSingularPoints(int width, int height, int block_size, uint8_t** directions,
                          const SingularList& blocks, SingularList& out) {
  // This happens before `blocks` is read, so the two lists must be separate objects.
  out.count = 0;
  std::vector<bool> used(blocks.count, false);
  for (int start = 0; start < blocks.count; ++start) {
    if (used[start]) continue;
    std::vector<int> cluster{start};
    used[start] = true;
    // Scans again after any growth, since a block passed over earlier may touch a member added
    // later.
    for (bool grew = true; grew;) {
      grew = false;
      for (int j = 0; j < blocks.count; ++j) {
        if (used[j]) continue;
        for (int m : cluster) {
          const int dx = blocks.x[j] - blocks.x[m], dy = blocks.y[j] - blocks.y[m];
          if (dx * dx + dy * dy < 4) {
            cluster.push_back(j);
            used[j] = grew = true;
            // Leaving the loop here is required: push_back may have invalidated the iterators over
            // `cluster`.
            break;
          }
        }
      }
    }
    const bool mixed = std::any_of(cluster.begin(), cluster.end(),
                                   [&](int m) { return blocks.type[m] != blocks.type[start]; });
    if (mixed) continue;
    // Starting below 0 lets even a pixel with disagreement 0 be chosen, so -1 afterwards means no
    // pixel was visited.
    int best = -1, best_x = 0, best_y = 0;
    for (int m : cluster) {
      const int x0 = blocks.x[m] * block_size, y0 = blocks.y[m] * block_size;
      MaxDisagreementIn(width, height, directions, x0, y0, x0 + block_size - 1, y0 + block_size - 1,
                        best, best_x, best_y);
    }
    if (best < 0) continue;  // the cluster lies outside the image
    const int cx = best_x, cy = best_y;
    // `best` carries over, so the point leaves the cluster's blocks only for a strictly larger
    // disagreement within 16 pixels.
    MaxDisagreementIn(width, height, directions, cx - 16, cy - 16, cx + 16, cy + 16, best, best_x,
                      best_y);
    out.Add(best_x, best_y, SingularDirection(width, height, directions, best_y, best_x),
            blocks.type[start]);
  }
}

}  // namespace engine
