/*
 * Scans a thinned ridge image for endings and bifurcations, finds their directions by walking
 * along the ridges, and weeds out unreliable ones. DetectMinutiae fills the arrays, FilterMinutiae
 * overwrites the angles of rejected entries with negative codes, and RemoveDeletedMinutiae closes
 * the gaps, so they belong in that order. The sign of the angle is the deletion flag these steps
 * share. Walks erase the pixels they pass so that they cannot turn back, and the skeleton is
 * restored before the direction functions return; it must therefore be writable and not be read
 * elsewhere meanwhile.
 */
#include "engine/extract/minutia_detection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/lookup_tables.h"
#include "engine/extract/skeleton.h"

namespace engine {
namespace {

// Marks a branch without a usable angle; it has to be negative, since BifurcationDirection tests
// only the sign.
constexpr int kShortBranch = -10;
constexpr int kPairShortSteps = 20;
constexpr int kMinutiaMargin = 7;

bool InsideInner(int width, int height, PixelPoint p) {
  return p.column >= 1 && p.row >= 1 && p.column <= width - 2 && p.row <= height - 2;
}

// Walks one branch from `b`; returns the steps made and leaves `p` at the
// branch's last pixel.
int WalkBranch(int width, int height, uint8_t** image, PixelPoint b, int max_steps, PixelPoint& p,
               int& last_crossing, std::vector<PixelPoint>& walked) {
  p = b;
  int steps = 0;
  PixelPoint blocked[2];
  uint8_t saved[2] = {0, 0};
  bool blocking = false;
  while (steps < max_steps && InsideInner(width, height, p)) {
    last_crossing = CrossingNumber(image, p.column, p.row);
    // With the trail behind erased, a plain ridge pixel has crossing number 1, and another value
    // means an end or a junction. The start and the first two steps are exempt because the other
    // branches still touch them.
    if (last_crossing != 1 && steps > 2) break;
    image[p.row][p.column] = kBackground;
    walked.push_back(p);
    const PixelPoint before = p;
    if (!StepToRidgeNeighbour(image, p)) break;
    ++steps;
    // After a straight first step, the two pixels beside the start are diagonal neighbours of the
    // new position. They are blanked for one step so that the walk cannot slip into another branch
    // of the same junction.
    if (steps == 1 && (p.column == before.column || p.row == before.row)) {
      const bool vertical = p.column == before.column;
      blocked[0] = vertical ? PixelPoint{b.column - 1, b.row} : PixelPoint{b.column, b.row - 1};
      blocked[1] = vertical ? PixelPoint{b.column + 1, b.row} : PixelPoint{b.column, b.row + 1};
      for (int i = 0; i < 2; ++i) {
        saved[i] = image[blocked[i].row][blocked[i].column];
        image[blocked[i].row][blocked[i].column] = kBackground;
      }
      blocking = true;
    } else if (steps == 2 && blocking) {
      for (int i = 0; i < 2; ++i) image[blocked[i].row][blocked[i].column] = saved[i];
      blocking = false;
    }
  }
  // The walk can stop while the side pixels are still blanked. They are not in `walked`, so the
  // caller's restore would miss them.
  if (blocking) {
    for (int i = 0; i < 2; ++i) image[blocked[i].row][blocked[i].column] = saved[i];
  }
  return steps;
}

// Codes lie on a circle of 120, so the largest distance is 60: codes 5 and 115 differ by 110,
// which folds to 10.
int FoldedCodeDifference(int a, int b) {
  int d = std::abs(a - b) % 120;
  return d > 60 ? 120 - d : d;
}

// Searches a disc, not a square. The candidates MarkBorder passes lie far enough inside that a
// reach of 5 is not clipped.
bool BackgroundNear(int width, int height, uint8_t** directions, int x, int y, int reach) {
  for (int r = std::max(y - reach, 0); r <= std::min(y + reach, height - 2); ++r) {
    for (int c = std::max(x - reach, 0); c <= std::min(x + reach, width - 2); ++c) {
      const int dx = c - x, dy = r - y;
      if (dx * dx + dy * dy <= reach * reach && (directions[r][c] & 0x80)) return true;
    }
  }
  return false;
}

// Deletes a candidate with six or more others closer than 15 pixels. Counting finishes before any
// marking and ignores the angles, so candidates already rejected still add to the crowding.
void MarkClusters(RawFeatures& m) {
  std::vector<int> close(m.count, 0);
  for (int i = 0; i < m.count; ++i) {
    for (int j = i + 1; j < m.count; ++j) {
      const int dx = m.x[i] - m.x[j], dy = m.y[i] - m.y[j];
      if (dx * dx + dy * dy < 225) ++close[i], ++close[j];
    }
  }
  for (int i = 0; i < m.count; ++i) {
    if (close[i] > 5) m.angle[i] = kInCluster;
  }
}

void MarkFacingPairs(RawFeatures& m) {
  for (int i = 0; i < m.count; ++i) {
    for (int j = 0; j < m.count; ++j) {
      if (i == j || m.angle[i] < 0 || m.angle[j] < 0) continue;
      const int dx = m.x[i] - m.x[j], dy = m.y[i] - m.y[j];
      const int d2 = dx * dx + dy * dy;
      // Two bifurcations pair up when closer than 6 pixels, any other combination only when closer
      // than 3.
      if (d2 >= 36 || !((m.type[i] == 1 && m.type[j] == 1) || d2 < 9)) continue;
      // The turn is 0 when the two directions are exactly opposite. Angles 10 and 200 give 170 -
      // 180 = -10, inside the limit of 28, so both are deleted.
      const int turn = ((m.angle[i] - m.angle[j]) % 360 + 360) % 360 - 180;
      if (turn > -28 && turn < 28) m.angle[i] = m.angle[j] = kFacingPair;
    }
  }
}

// Bifurcations need a background-free disc of radius 3, endings one of radius 5.
void MarkBorder(int width, int height, uint8_t** directions, RawFeatures& m) {
  for (int i = 0; i < m.count; ++i) {
    if (m.angle[i] < 0) continue;
    const int x = m.x[i], y = m.y[i];
    if (x < 5 || x > width - 7 || y < 5 || y > height - 7) {
      m.angle[i] = kNearBorder;
    } else if (BackgroundNear(width, height, directions, x, y, m.type[i] == 1 ? 3 : 5)) {
      m.angle[i] = kNearBorder;
    }
  }
}

// Patch of the input turned to the minutia's direction; 255 outside.
void SamplePatch(int width, int height, uint8_t** image, int x, int y, int angle, uint8_t* patch) {
  const int c = CosTable100()[angle], s = SinTable100()[angle];
  for (int j = 0; j < kPatchSize; ++j) {
    for (int k = 0; k < kPatchSize; ++k) {
      // Cell (15, 15) falls on the minutia, and k runs along its direction. With c = 0 and s =
      // 100, a growing k moves up the image and a growing j moves right.
      const int col = x + (c * (k - 15) + s * (j - 15)) / 100;
      const int row = y + (c * (j - 15) - s * (k - 15)) / 100;
      const bool inside = col >= 0 && row >= 0 && col < width && row < height;
      patch[j * kPatchSize + k] = inside ? image[row][col] : 255;
    }
  }
}

void MarkNoContrast(int width, int height, uint8_t** image, RawFeatures& m) {
  uint8_t patch[kPatchSize * kPatchSize];
  uint8_t scratch[kPatchSize * kPatchSize];
  int differences[kPatchSize * kPatchSize];
  for (int i = 0; i < m.count; ++i) {
    // Deleted entries must be skipped: a negative angle stays negative after % 360 and would index
    // before the start of the tables.
    if (m.angle[i] < 0) continue;
    SamplePatch(width, height, image, m.x[i], m.y[i], m.angle[i] % 360, patch);
    Mean3x3Replicate(patch, scratch, kPatchSize, kPatchSize);
    if (HasNoContrast(patch, differences, kPatchSize)) m.angle[i] = kNoContrast;
  }
}

}  // namespace

int EndingDirection(int width, int height, uint8_t** skeleton, int row, int column, int max_steps,
                    int min_length) {
  std::vector<PixelPoint> erased;
  const RidgeTrace trace = TraceRidge(width, height, skeleton, {column, row}, max_steps, erased);
  // Restoring comes before the length test, so a rejected ridge is put back too.
  RestoreRidge(skeleton, erased);
  if (trace.steps < min_length) return kRidgeTooShort;
  return PointAngle(column, row, trace.end.column, trace.end.row);
}

void TraceThreeBranches(int width, int height, uint8_t** skeleton, int row, int column,
                        int max_steps, int min_length, int angles[3], int last_crossing[3],
                        int lengths[3]) {
  std::vector<PixelPoint> walked;
  for (int b = 0; b < 3; ++b) angles[b] = kShortBranch, last_crossing[b] = 0, lengths[b] = 0;
  const PixelPoint start{column, row};
  // The pixels of earlier branches stay erased until all three walks are done, which is what sends
  // each walk down a different branch. A short branch ends the loop, leaving the later ones at -10
  // with length 0.
  for (int b = 0; b < 3; ++b) {
    PixelPoint end;
    lengths[b] =
        WalkBranch(width, height, skeleton, start, max_steps, end, last_crossing[b], walked);
    if (lengths[b] < min_length) break;
    angles[b] = PointAngle(column, row, end.column, end.row);
  }
  RestoreRidge(skeleton, walked);
}

int BifurcationDirection(int width, int height, uint8_t** skeleton, int row, int column,
                         int max_steps, int min_length) {
  int angles[3], crossing[3], lengths[3];
  TraceThreeBranches(width, height, skeleton, row, column, max_steps, min_length, angles, crossing,
                     lengths);
  if (angles[0] < 0 || angles[1] < 0 || angles[2] < 0) return kBranchTooShort;
  const int d01 = AngleDifference(angles[0], angles[1]);
  const int d12 = AngleDifference(angles[1], angles[2]);
  const int d02 = AngleDifference(angles[0], angles[2]);
  // Rejects a junction whose branches all lie within less than 90 degrees of each other.
  if (std::max({d01, d12, d02}) < 90) return kRidgeTooShort;
  // Picks the two branches with the smallest angle between them; 0 and 2 remain when d02 is
  // smaller than both others.
  int a = 0, b = 2;
  if (d01 < d12 && d02 >= d01) {
    a = 0, b = 1;
  } else if (d12 <= d01 && d02 >= d12) {
    a = 1, b = 2;
  }
  // A last crossing number of 2 means the walk met another junction. When both chosen branches do
  // so within 20 steps, the bifurcation is rejected.
  if (crossing[a] == 2 && crossing[b] == 2 && lengths[a] < kPairShortSteps &&
      lengths[b] < kPairShortSteps) {
    return kShortJunctionPair;
  }
  const int g = angles[a], f = angles[b];
  const int spread = std::abs(g - f);
  // Bisects the smaller arc between the two branches. For 350 and 10 the spread is 340, so the
  // mean is 350 + 20 / 2 = 360, which wraps to 0.
  const int mean = spread <= 180 ? (g + f) / 2 : std::max(g, f) + (360 - spread) / 2;
  return mean % 360;
}

// Code 127 carries no direction and is left out; as the centre it gives 0. Ten pixels with folded
// differences totalling 150 give 150 * 255 / 600 = 63.
int DirectionDisorder(int width, int height, uint8_t** directions, int row, int column,
                      int radius) {
  const int centre = directions[row][column] & 0x7F;
  if (centre == 127) return 0;
  int64_t sum = 0, count = 0;
  for (int r = std::max(row - radius, 0); r <= std::min(row + radius, height - 1); ++r) {
    for (int c = std::max(column - radius, 0); c <= std::min(column + radius, width - 1); ++c) {
      const int code = directions[r][c] & 0x7F;
      if (code == 127) continue;
      sum += FoldedCodeDifference(code, centre);
      ++count;
    }
  }
  return count == 0 ? 0 : static_cast<int>(sum * 255 / (count * 60));
}

void DetectMinutiae(int width, int height, uint8_t** skeleton, uint8_t** directions,
                    RawFeatures& out, int max_steps, int min_ending_length, int min_branch_length,
                    int disorder_radius) {
  out.count = 0;
  for (int y = 2; y <= height - 3; ++y) {
    for (int x = 2; x <= width - 3; ++x) {
      if (skeleton[y][x] != kRidge || (directions[y][x] & 0x80)) continue;
      const int crossing = CrossingNumber(skeleton, x, y);
      if (crossing != 1 && crossing != 3) continue;
      const int angle =
          crossing == 1
              ? EndingDirection(width, height, skeleton, y, x, max_steps, min_ending_length)
              : BifurcationDirection(width, height, skeleton, y, x, max_steps, min_branch_length);
      // Once the arrays are full, further candidates are dropped. The scan runs row by row, so
      // those lost are the lowest in the image.
      if (out.count >= kMaxMinutiae) continue;
      if (x < kMinutiaMargin || x > width - kMinutiaMargin || y < kMinutiaMargin ||
          y > height - kMinutiaMargin) {
        continue;
      }
      // Candidates whose direction failed are stored as well, with their negative code, and take
      // up room until RemoveDeletedMinutiae.
      const int i = out.count++;
      out.x[i] = static_cast<int16_t>(x);
      out.y[i] = static_cast<int16_t>(y);
      out.angle[i] = static_cast<int16_t>(angle);
      out.type[i] = crossing == 1 ? 0 : 1;
      // Despite the field's name, a larger value means more disorder around the minutia.
      out.quality[i] =
          static_cast<uint8_t>(DirectionDisorder(width, height, directions, y, x, disorder_radius));
    }
  }
}

void FilterMinutiae(const MinutiaFilterSettings& settings, int width, int height,
                    uint8_t** directions, RawFeatures& candidates, int mean_weakness) {
  // The cluster test runs first because it ignores existing marks and may overwrite them. The
  // later tests skip negative angles, so a candidate deleted here cannot take a facing partner
  // with it.
  MarkClusters(candidates);
  if (settings.remove_opposed_pairs) MarkFacingPairs(candidates);
  MarkBorder(width, height, directions, candidates);
  if (settings.input_copy != nullptr && mean_weakness < 96) {
    MarkNoContrast(width, height, settings.input_copy, candidates);
  }
}

// Compacts in place: `kept` never passes i, so no unread entry is overwritten. Angle 0 is a valid
// direction and stays.
void RemoveDeletedMinutiae(RawFeatures& m) {
  int kept = 0;
  for (int i = 0; i < m.count; ++i) {
    if (m.angle[i] < 0) continue;
    m.x[kept] = m.x[i];
    m.y[kept] = m.y[i];
    m.angle[kept] = m.angle[i];
    m.type[kept] = m.type[i];
    m.quality[kept] = m.quality[i];
    ++kept;
  }
  m.count = kept;
}

void Mean3x3Replicate(uint8_t* patch, uint8_t* scratch, int rows, int columns) {
  if (rows < 3 || columns < 3) return;
  // The means are computed from this copy, since the patch is overwritten as the loop goes.
  std::memcpy(scratch, patch, static_cast<size_t>(rows) * columns);
  for (int r = 1; r < rows - 1; ++r) {
    for (int c = 1; c < columns - 1; ++c) {
      int sum = 0;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) sum += scratch[(r + dr) * columns + c + dc];
      }
      patch[r * columns + c] = static_cast<uint8_t>(sum / 9);
    }
  }
  // Rows are copied before columns, so each corner ends up with the mean of its diagonal inner
  // neighbour.
  std::memcpy(patch, patch + columns, columns);
  std::memcpy(patch + (rows - 1) * columns, patch + (rows - 2) * columns, columns);
  for (int r = 0; r < rows; ++r) {
    patch[r * columns] = patch[r * columns + 1];
    patch[r * columns + columns - 1] = patch[r * columns + columns - 2];
  }
}

// Sums the steps between neighbouring rows and compares the four half patches. `size` must be at
// least 2, and even for both halves to have equal cell counts.
bool HasNoContrast(const uint8_t* patch, int* d, int size) {
  const int half = size / 2;
  int64_t total = 0;
  for (int i = 0; i < size; ++i) {
    for (int k = 0; k < size; ++k) {
      d[i * size + k] =
          i + 1 < size ? std::abs(patch[i * size + k] - patch[(i + 1) * size + k]) : 0;
      total += d[i * size + k];
    }
  }
  const int64_t m = total / ((size - 1) * size);
  int64_t top = 0, bottom = 0, left = 0, right = 0;
  for (int i = 0; i < size; ++i) {
    for (int k = 0; k < size; ++k) {
      // Capping at twice the mean keeps a few strong steps from making up for a flat half. A mean
      // below 1 truncates to 0, so every value becomes 0 and the patch is reported as lacking
      // contrast.
      const int64_t v = std::min<int64_t>(d[i * size + k], 2 * m);
      (i < half ? top : bottom) += v;
      (k < half ? left : right) += v;
    }
  }
  const int64_t cells = static_cast<int64_t>(half) * size;
  top = top * 100 / cells, bottom = bottom * 100 / cells;
  left = left * 100 / cells, right = right * 100 / cells;
  // The sums are now averages times 100, so 130 stands for 1.3 grey levels per cell. Four halves
  // at 180 each pass that limit, but their total of 720 is under 760 and still fails.
  return top < 130 || bottom < 130 || left < 130 || right < 130 ||
         top + bottom + left + right < 760;
}

}  // namespace engine
