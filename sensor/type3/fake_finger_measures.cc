/*
 * Reduces the images of one analysed frame to single numbers or 0/1 answers, which the capture
 * analysis compares with its limits and counts. Two conventions run through the code: a finger
 * mask holds 0 on the finger and 255 on the background, and a binarised image holds 0 on ridges.
 * Stripe strength works on row and column profiles, the contrast and dark-block measures on
 * thinned line maps cut into blocks, and the remaining ones on masks. Nothing is kept between
 * calls, but DarkBlockCount rewrites the mask it is given, so measures that need the ungrown mask
 * must run before it.
 */
#include "sensor/type3/fake_finger_measures.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/core/row_image.h"
#include "engine/extract/image_filters.h"
#include "engine/extract/thinning.h"
#include "imaging/mask_operations.h"

namespace sensor::type3 {
namespace {

// Smoothed profile: the centre counts twice over a 23-entry window with the
// index held inside the profile.
std::vector<int> Smooth(const std::vector<int>& p) {
  const int n = static_cast<int>(p.size());
  std::vector<int> s(p.size());
  for (int i = 0; i < n; ++i) {
    int sum = p[i];
    for (int k = -11; k <= 11; ++k) sum += p[std::clamp(i + k, 0, n - 1)];
    s[i] = sum / 24;
  }
  return s;
}

// Looks for a hump: at least two rising steps, then at least two falling ones, which need not be
// adjacent. Its strength is how far the centre stands above the 15 entries on either side, on
// average. Strengths under 4 are ignored, and 0 means no hump was found.
int StrongestMark(const std::vector<int>& s) {
  const int n = static_cast<int>(s.size());
  int best = 0, up = 0, down = 0, flat = 0;
  for (int i = 1; i < n; ++i) {
    const int a = s[i - 1], b = s[i];
    if (a < b) {
      ++up;
      flat = 0;
    } else if (b < a && up > 0) {
      ++down;
    } else if (a == b) {
      ++flat;
    }
    if (up > 1 && down > 1) {
      // This runs on the second falling step. For 0, 5, 10, 8, 6 that is i = 4, so c = 3, just
      // past the top; level steps since the last rise move c back by half their number.
      const int c = i - 1 - flat / 2;
      int t = 0;
      for (int k = -15; k <= 15; ++k) t += s[c] - s[std::clamp(c + k, 0, n - 1)];
      if (t >= 1 && t / 32 >= 4) best = std::max(best, t / 32);
      up = down = flat = 0;
    }
  }
  return best;
}

// Thinned line map of one side of the binarised image inside the mask: 0 on
// the thinned line, 255 elsewhere, with a 10-pixel blank border so the
// thinning's edge artefacts never count.
engine::RowImage LineMap(const uint8_t* const* mask, const uint8_t* const* binarised, int w, int h,
                         bool valleys) {
  engine::RowImage map = engine::AllocImageRows(w, h);
  if (map.empty()) return map;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v = 255;
      // With `valleys` true, a nonzero binarised pixel becomes line (0); with false, a ridge pixel
      // does. Background stays 255 either way.
      if (mask[y][x] != 255) v = (binarised[y][x] != 0) == valleys ? 0 : 255;
      map[y][x] = v;
    }
  }
  engine::ThinImage(w, h, map.rows());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (y < 10 || y >= h - 10 || x < 10 || x >= w - 10) map[y][x] = 255;
    }
  }
  return map;
}

// A 260 x 340 image divides exactly into 20 x 20 of these blocks; with other sizes the remainder
// at the right and bottom is left out.
constexpr int kBlockRows = 17;
constexpr int kBlockColumns = 13;

}  // namespace

void InvertMask(const uint8_t* const* source, uint8_t* const* destination, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) destination[y][x] = static_cast<uint8_t>(255 - source[y][x]);
  }
}

// Keeps a nonzero pixel when the whole square of radius r around it is nonzero. Source and
// destination must be different images, because the destination is cleared first. Pixels within r
// of the image edge are not examined and cannot be kept.
int ErodeCount(const uint8_t* const* source, uint8_t* const* destination, int w, int h, int r) {
  for (int y = 0; y < h; ++y) std::fill(destination[y], destination[y] + w, uint8_t{0});
  int count = 0;
  for (int y = r; y < h - r; ++y) {
    for (int x = r; x < w - r; ++x) {
      if (source[y][x] == 0) continue;
      bool hole = false;
      for (int dy = -r; dy <= r && !hole; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          if (source[y + dy][x + dx] == 0) {
            hole = true;
            break;
          }
        }
      }
      if (hole) {
        // Clearing the whole square also removes neighbours kept earlier. With r = 1 and a zero at
        // x = 7, pixel 6 clears 5 to 7, including the 255 pixel 5 just received. The count is not
        // lowered, so it can exceed the number of pixels left at 255.
        for (int dy = -r; dy <= r; ++dy) {
          std::fill(destination[y + dy] + x - r, destination[y + dy] + x + r + 1, uint8_t{0});
        }
      } else {
        destination[y][x] = 255;
        ++count;
      }
    }
  }
  return count;
}

// Marks with 255 the nonzero runs that have a zero at both ends, along a row or a column; on a
// finger mask these are background gaps within the finger. Runs that reach the image edge stay
// unmarked.
void MarkEnclosedRuns(const uint8_t* const* source, uint8_t* const* destination, int w, int h) {
  for (int y = 0; y < h; ++y) std::fill(destination[y], destination[y] + w, uint8_t{255});
  for (int y = 0; y < h; ++y) {
    int s = -1;
    for (int x = 0; x + 1 < w; ++x) {
      if (source[y][x] == 0 && source[y][x + 1] != 0) s = x + 1;
      // In 0, 255, 255, 0 the run starts at s = 1 and closes at x = 2, so both pixels are marked.
      // A single-pixel run has s equal to x and is skipped.
      if (source[y][x] != 0 && source[y][x + 1] == 0 && s >= 0 && s < x) {
        std::fill(destination[y] + s, destination[y] + x + 1, uint8_t{0});
      }
    }
  }
  for (int x = 0; x < w; ++x) {
    int s = -1;
    for (int y = 0; y + 1 < h; ++y) {
      if (source[y][x] == 0 && source[y + 1][x] != 0) s = y + 1;
      if (source[y][x] != 0 && source[y + 1][x] == 0 && s >= 0 && s < y) {
        for (int k = s; k <= y; ++k) destination[k][x] = 0;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) destination[y][x] = destination[y][x] == 0 ? 255 : 0;
  }
}

int EnclosedRunRatio(const uint8_t* const* mask, int w, int h) {
  std::vector<uint8_t> a_pixels(static_cast<size_t>(w) * h), b_pixels(a_pixels.size());
  std::vector<uint8_t*> a(h), b(h);
  for (int y = 0; y < h; ++y) {
    a[y] = a_pixels.data() + static_cast<size_t>(y) * w;
    b[y] = b_pixels.data() + static_cast<size_t>(y) * w;
  }
  MarkEnclosedRuns(mask, a.data(), w, h);
  // The two buffers swap roles because each erosion clears its destination. The third result must
  // end in b, which the loop below reads.
  ErodeCount(a.data(), b.data(), w, h, 1);
  ErodeCount(b.data(), a.data(), w, h, 1);
  const int e = ErodeCount(a.data(), b.data(), w, h, 1);
  int n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) n += mask[y][x] == 0 || b[y][x] == 0;
  }
  // Per thousand: e = 5000 and n = 83400 give 59, above the caller's limit of 49.
  return static_cast<int>(static_cast<long long>(e) * 1000 / (n + 1));
}

int StripeStrength(const uint8_t* const* image, int w, int h) {
  std::vector<int> columns(w, 0), rows(h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      columns[x] += 255 - image[y][x];
      rows[y] += 255 - image[y][x];
    }
  }
  // Dividing by the length makes both profiles mean darkness in grey levels, so columns and rows
  // compare directly. A stripe covering half the height counts half as strongly.
  for (int& c : columns) c /= h;
  for (int& r : rows) r /= w;
  return std::max(StrongestMark(Smooth(columns)), StrongestMark(Smooth(rows)));
}

int MaskMass(const uint8_t* const* mask, int w, int h) {
  if (w < 1 || h < 1) return 0;
  std::vector<long long> columns(w, 0);
  long long row_total = 0;
  for (int y = 0; y < h; ++y) {
    long long row = 0;
    for (int x = 0; x < w; ++x) {
      const int dark = 255 - mask[y][x];
      row += dark;
      columns[x] += dark;
    }
    row_total += row / 255;
  }
  for (long long& c : columns) c /= 255;
  long long smoothed_total = 0;
  for (int x = 0; x < w; ++x) {
    long long sum = columns[x];
    // The centre counts twice, so 33 entries are divided by 32 and the smoothed total can exceed
    // the plain one. A 260 x 340 mask that is all finger has columns of 340, smoothed to 350, and
    // yields 910 rather than 884.
    for (int k = -16; k <= 15; ++k) sum += columns[std::clamp(x + k, 0, w - 1)];
    smoothed_total += sum / 32;
  }
  return static_cast<int>(std::max(row_total, smoothed_total) / 100);
}

int ValleyRidgeContrast(const uint8_t* const* finished, const uint8_t* const* mask,
                        const uint8_t* const* binarised, int w, int h, int* noisy_percent) {
  if (noisy_percent) *noisy_percent = 0;
  if (w < 3 || h < 3) return 0;
  engine::RowImage valleys = LineMap(mask, binarised, w, h, true);
  engine::RowImage ridges = LineMap(mask, binarised, w, h, false);

  int counted = 0, noisy = 0;
  for (int j = 0; j < h / kBlockRows; ++j) {
    for (int k = 0; k < w / kBlockColumns; ++k) {
      const int y0 = j * kBlockRows, x0 = k * kBlockColumns;
      int v = 0;
      long long sum = 0;
      for (int y = y0; y < y0 + kBlockRows; ++y) {
        for (int x = x0; x < x0 + kBlockColumns; ++x) {
          if (valleys[y][x] == 0) {
            ++v;
            sum += finished[y][x];
          }
        }
      }
      // Too few valley pixels give no dependable mean, so the block counts neither as noisy nor in
      // the total.
      if (v < 9) continue;
      ++counted;
      const int g = static_cast<int>(sum / v);
      int m = 0, crossings = 0;
      long long deviation = 0;
      // The last row and column of the block stay out so the neighbours
      // looked at below never leave it.
      for (int y = y0; y < y0 + kBlockRows - 1; ++y) {
        for (int x = x0; x < x0 + kBlockColumns - 1; ++x) {
          if (valleys[y][x] != 0) continue;
          ++m;
          deviation += std::abs(finished[y][x] - g);
          const bool below = finished[y][x] < g;
          const int neighbours[3][2] = {{0, 1}, {1, 1}, {1, 0}};
          bool crossing = false;
          for (const auto& d : neighbours) {
            const int ny = y + d[0], nx = x + d[1];
            if (valleys[ny][nx] == 0 && (finished[ny][nx] < g) != below) crossing = true;
          }
          crossings += crossing;
        }
      }
      // The m test must come first: all valley pixels may lie in the excluded last row or column,
      // and the division would then be by zero.
      if (m >= 1 && crossings >= 7 && deviation / m > 5 && g < 200) ++noisy;
    }
  }
  // With 50 or fewer counted blocks the percentage stays 0. Seven noisy blocks of 60 give 11.
  if (noisy_percent && counted > 50) *noisy_percent = noisy * 100 / counted;

  long long valley_sum = 0, ridge_sum = 0;
  int valley_count = 0, ridge_count = 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if (valleys[y][x] == 0) {
        valley_sum += finished[y][x];
        ++valley_count;
      }
      if (ridges[y][x] == 0) {
        ridge_sum += finished[y][x];
        ++ridge_count;
      }
    }
  }
  // Positive when valleys are brighter than ridges. The added 1 keeps the division defined when a
  // map has no line.
  return static_cast<int>(valley_sum / (valley_count + 1) - ridge_sum / (ridge_count + 1));
}

int DarkBlockCount(const uint8_t* const* finished, uint8_t* const* mask,
                   const uint8_t* const* binarised, int w, int h) {
  if (w < 3 || h < 3) return 0;
  engine::RowImage grown = engine::AllocImageRows(w, h);
  InvertMask(mask, grown.rows(), w, h);
  // Passes run in pairs, with `mask` as scratch space, so the grown finger ends in `grown` and is
  // inverted back into the caller's mask.
  for (int pass = 0; pass < 4; ++pass) {
    sensor::imaging::DilateMaskCross(grown.rows(), mask, w, h);
    sensor::imaging::DilateMaskCross(mask, grown.rows(), w, h);
  }
  InvertMask(grown.rows(), mask, w, h);

  engine::RowImage valleys = LineMap(mask, binarised, w, h, true);
  int dark = 0;
  // The outermost ring of blocks is left out, leaving 18 x 18 on a 260 x 340 image.
  for (int j = 1; j <= h / kBlockRows - 2; ++j) {
    for (int k = 1; k <= w / kBlockColumns - 2; ++k) {
      const int y0 = j * kBlockRows, x0 = k * kBlockColumns;
      int v = 0, sum = 0;
      for (int y = y0; y < y0 + kBlockRows; ++y) {
        for (int x = x0; x < x0 + kBlockColumns; ++x) {
          v += valleys[y][x] == 0;
          sum += finished[y][x];
        }
      }
      if (v < 8 && sum / (kBlockRows * kBlockColumns) < 100) ++dark;
    }
  }
  return dark;
}

int BrightValleyCheck(const uint8_t* const* finished, const uint8_t* const* binarised,
                      const uint8_t* const* finger_mask, int w, int h, int background_level) {
  if (w < 1 || h < 1) return 0;
  engine::RowImage inverted = engine::AllocImageRows(w, h);
  engine::RowImage inner = engine::AllocImageRows(w, h);
  InvertMask(finger_mask, inverted.rows(), w, h);
  // Keeps the test away from the finger's rim, where valleys merge into the background.
  ErodeCount(inverted.rows(), inner.rows(), w, h, 5);
  long long histogram[256] = {};
  long long n = 0, sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (inner[y][x] == 255 && binarised[y][x] == 255 && finished[y][x] > 100) {
        ++n;
        sum += finished[y][x];
        ++histogram[finished[y][x]];
      }
    }
  }
  // The added 1 also pulls small samples down: a single pixel of 240 gives 120 and fails.
  const long long b = sum / (n + 1);
  long long spread = 0;
  for (int v = 0; v < 256; ++v) spread += std::abs(v - b) * histogram[v];
  const long long c = spread / (n + 1);
  // Valleys split evenly between 205 and 235 average about 219, which passes with a background of
  // 200 but not with one of 150.
  const int threshold = background_level < 190 ? 230 : 210;
  return b > threshold && c >= 10 ? 1 : 0;
}

int CountContactOutsideMask(const uint8_t* const* difference, const uint8_t* const* mask, int w,
                            int h, int generation) {
  if (w < 1 || h < 1) return 0;
  engine::RowImage smoothed = engine::AllocImageRows(w, h);
  // The filter works in place, so it gets a copy and the caller's image stays unchanged.
  engine::CopyImageRows(w, h, difference, smoothed.rows());
  engine::MeanFilterImage(w, h, smoothed.rows(), 8);
  const int limit = generation == 1 ? 200 : 100;
  int n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) n += smoothed[y][x] < limit && mask[y][x] != 0;
  }
  // The answer is a flag, not the count; 20000 pixels are about 23% of a 260 x 340 image.
  return n > 20000 ? 1 : 0;
}

}  // namespace sensor::type3
