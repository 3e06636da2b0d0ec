/*
 * Rates a finished extraction by adding up ramps of 0 to 20 points for minutia count, foreground
 * and direction weakness, where weakness takes points away. ExtractionQuality picks the formula by
 * variant; the third one counts only blocks and minutiae well inside the foreground and away from
 * singular points, then bends the result through MapCombinedScore.
 */
#include "engine/extract/extraction_quality.h"

#include <algorithm>

namespace engine {
namespace {

constexpr int kMinMinutiaeForQuality = 8;

bool Background(const MinutiaSet& s, int bx, int by) {
  return s.blockMap[by][bx] == kBackgroundBlock;
}

// Interior block whose own value and four side neighbours are foreground.
bool SolidInterior(const MinutiaSet& s, int bx, int by) {
  if (bx < 1 || by < 1 || bx > s.blockWidth - 2 || by > s.blockHeight - 2) return false;
  return !Background(s, bx, by) && !Background(s, bx - 1, by) && !Background(s, bx + 1, by) &&
         !Background(s, bx, by - 1) && !Background(s, bx, by + 1);
}

bool AwayFromSingular(const ExtractionInfo& info, int bx, int by) {
  for (int i = 0; i < info.singularCount; ++i) {
    // The shift turns pixels into 16-pixel blocks. Offsets up to two blocks straight (4) are too
    // near, while 2 and 1 (5) is far enough.
    const int dx = bx - (info.singularX[i] >> 4), dy = by - (info.singularY[i] >> 4);
    if (dx * dx + dy * dy < 5) return false;
  }
  return true;
}

int FormulaThree(const MinutiaSet& set, const ExtractionInfo& info, int r, int u) {
  int b = 0;
  for (int by = 1; by <= set.blockHeight - 2; ++by) {
    for (int bx = 1; bx <= set.blockWidth - 2; ++bx) {
      if (SolidInterior(set, bx, by) && AwayFromSingular(info, bx, by)) ++b;
    }
  }
  int m = 0;
  for (int i = 0; i < set.count; ++i) {
    const int bx = set.x[i] >> 4, by = set.y[i] >> 4;
    if (set.x[i] >= 0 && set.y[i] >= 0 && SolidInterior(set, bx, by) &&
        AwayFromSingular(info, bx, by))
      ++m;
  }
  // The sum runs from 0 to 140. With b = 105, m = 13, r = 60 and u = 200 each ramp gives 10, so s
  // = 10 + 20 - 40 + 80 = 70, c = 50 * 10 * 5 / 100 = 25, and the score is 40.
  const int s =
      QualityRamp(b, 70, 140) + 2 * QualityRamp(m, 8, 18) - 4 * QualityRamp(r, 40, 80) + 80;
  const int c = std::max(0, ((s * 100 / 140) * QualityRamp(u, 100, 300) * 5) / 100);
  return MapCombinedScore(c);
}

}  // namespace

int QualityRamp(int v, int lo, int hi) {
  if (v >= hi) return 20;
  if (v <= lo) return 0;
  return (v - lo) * 20 / (hi - lo);
}

int MapCombinedScore(int c) {
  if (c >= 100) return 100;
  if (c == 50) return 80;
  // The upper half is flatter: 0 to 50 maps to 0 to 80, and the rest shares the last 20 points, so
  // 51 gives 81.
  if (c > 50) return std::min(100, 100 + (20 * c - 1975) / 50);
  return (80 * c + 25) / 50;
}

int ExtractionQuality(const MinutiaSet& set, const ExtractionInfo& info, int mean_weakness,
                      int variant, int unchanged) {
  const int area = set.blockWidth * set.blockHeight;
  const int u = CountForegroundBlocks(set);
  const int v = (area == 0 || u == 0) ? 0 : u * 100 / area;
  const int n = set.count;
  const int r = mean_weakness;
  switch (variant) {
    case 0:
    case 2:
      // For example, n = 20, v = 60 and r = 80 give 2 * (10 + 10 + 10) - 10 = 50.
      return std::clamp(
          2 * (QualityRamp(n, 10, 30) + QualityRamp(v, 40, 80) + 10) - QualityRamp(r, 40, 120), 0,
          100);
    case 1: {
      if (n < kMinMinutiaeForQuality) return 0;
      int q = QualityRamp(area, 200, 300) + QualityRamp(n, 10, 30) + QualityRamp(v, 60, 80) -
              QualityRamp(r, 80, 120) + 20;
      if (info.singularCount >= 1) q += 20;
      return std::clamp(q, 0, 100);
    }
    case 3:
      return n < kMinMinutiaeForQuality ? 0 : FormulaThree(set, info, r, u);
    default:
      return unchanged;
  }
}

}  // namespace engine
