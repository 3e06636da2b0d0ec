#include "sensor/type6/frame_tests.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/picture_check.h"

namespace sensor::type6 {
namespace {

// Sample grid of the finger tests: every 8th row and every 4th column, from 1.
constexpr int kSampleRowStep = 8;
constexpr int kSampleColumnStep = 4;
// A block counts when more of its marks exceed this than the test's block limit.
constexpr int kEdgeLevel = 10;
constexpr int kMarked = 255;

enum class DarkMarking {
  kEvery,          // every dark sample is marked
  kWholeSquareIn,  // inside the band only when its whole 4 x 8 square is dark
};

struct BandRule {
  int limit;  // a block's count must exceed it
  int threshold;
};

// The edge map every finger test starts from: the mean frame M of P and Q, the edge map E sampled
// on every eighth row and fourth column with its dark marks, and the mean of the smoothed samples.
int BuildEdgeMap(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride, int rows,
                 DarkMarking marking, int band_top) {
  const size_t size = static_cast<size_t>(stride) * rows;
  uint8_t* m = work.mean.data();
  uint8_t* e = work.marks.data();
  int mn = 255;
  for (size_t i = 0; i < size; ++i) {
    m[i] = static_cast<uint8_t>((p[i] + q[i] + 1) / 2);
    mn = std::min<int>(mn, m[i]);
  }
  std::memset(e, 0, size);
  const int dark = std::min(mn + 5, 255);
  const int band_bottom = band_top + kBlockHeight;
  int64_t sum = 0, n = 0;
  for (int r = 1; r < rows - 1; r += kSampleRowStep) {
    const uint8_t* row = m + static_cast<size_t>(r) * stride;
    for (int c = 1; c < stride - 1; c += kSampleColumnStep) {
      const int centre = row[c];
      const int left = row[c - 1], right = row[c + 1], up = row[c - stride], down = row[c + stride];
      const int edge = std::abs(left + right - 2 * centre) + std::abs(up + down - 2 * centre);
      uint8_t& mark = e[static_cast<size_t>(r) * stride + c];
      mark = static_cast<uint8_t>(edge);  // stored modulo 256
      const int h = (4 * centre + up + down + left + right + 4) / 8;
      sum += h;
      ++n;
      if (h > dark) continue;
      bool marked = true;
      if (marking == DarkMarking::kWholeSquareIn && r >= band_top && r < band_bottom) {
        for (int y = r; y < std::min(r + 8, rows) && marked; ++y)
          for (int x = c; x < std::min(c + 4, stride); ++x)
            if (m[static_cast<size_t>(y) * stride + x] > dark) {
              marked = false;
              break;
            }
      }
      if (marked) mark = kMarked;
    }
  }
  return n ? static_cast<int>((sum + n / 2) / n) : 0;
}

// Block counting over the 80-row band from `band_top`: whether enough blocks hold more marks
// above the edge level than the limit.
bool BandShowsFinger(DetectionWork& work, int stride, int rows, int band_top,
                     const BandRule& rule) {
  const int nbx = stride / kBlockWidth - 9;
  constexpr int kBlockRows = 1;
  const int blocks = nbx * kBlockRows;
  if (nbx <= 0) return false;
  const int left = (stride - kBlockWidth * nbx + 1) / 2;
  int32_t* counts = work.counts.data();
  std::fill(counts, counts + nbx, 0);
  const uint8_t* e = work.marks.data();
  for (int y = band_top; y < band_top + kBlockHeight; ++y) {
    const uint8_t* row = e + static_cast<size_t>(y) * stride;
    for (int x = left; x < left + kBlockWidth * nbx; ++x)
      if (row[x] > kEdgeLevel) ++counts[(x - left) / kBlockWidth];
  }
  int full = 0;
  for (int b = 0; b < nbx; ++b) full += counts[b] > rule.limit;
  if (full * 1000 / blocks < 4 * rule.threshold) return false;
  // Edges enough for a finger: they are one when the band is a picture, not a device's nonsense.
  return sensor::imaging::LooksLikePicture(
      work.mean.data(), stride, rows,
      {band_top, band_top + kBlockHeight, left, left + kBlockWidth * nbx});
}

// The band of rows the block counting uses by default: the middle one.
int DefaultBandTop(int rows) {
  const int nby = rows / kBlockHeight - 5;
  return (rows - kBlockHeight * nby + 1) / 2;
}

// The frame is usable by the tests: large enough for the one band they count.
bool TestableFrame(int stride, int rows) {
  return stride >= 3 && rows >= 6 * kBlockHeight && stride / kBlockWidth - 9 > 0;
}

// The tests read only a work area prepared for at least this frame.
bool WorkFits(const DetectionWork& work, int stride, int rows) {
  const size_t size = static_cast<size_t>(stride) * rows;
  return work.mean.size() >= size && work.marks.size() >= size &&
         work.counts.size() >= static_cast<size_t>(stride / kBlockWidth);
}

int Compress(int x) {
  if (x > 1000) x = (x - 1000) / 2 + 1000;
  if (x > 2000) x = (x - 2000) / 2 + 2000;
  if (x > 3000) x = (x - 3000) / 2 + 3000;
  return x;
}

}  // namespace

void DetectionWork::Prepare(int stride, int rows) {
  const size_t size = static_cast<size_t>(std::max(stride, 0)) * std::max(rows, 0);
  if (mean.size() < size) mean.resize(size);
  if (marks.size() < size) marks.resize(size);
  const size_t blocks = static_cast<size_t>(std::max(stride, 0) / kBlockWidth);
  if (counts.size() < blocks) counts.resize(blocks);
}

void FlattenFrame(uint8_t* frame, int width, int height, int w, int v) {
  if (frame == nullptr || width <= 0 || height <= 0) return;
  const int k = (v == 0 || w / v < 1) ? 1 : w / v;
  const int half_height = height / 2, half_width = width / 2;
  std::vector<double> vx2(static_cast<size_t>(width));
  for (int j = 0; j < width; ++j) {
    const double vx = half_width ? 1.2 * (j - half_width) / half_width : 0.0;
    vx2[static_cast<size_t>(j)] = vx * vx;
  }
  for (int i = 0; i < height; ++i) {
    const float o =
        32.0f * 2.0f * static_cast<float>(k) *
        std::max(0.0f, static_cast<float>(height - i) / static_cast<float>(height) - 0.5f);
    double vy = half_height ? static_cast<double>(i - half_height) / half_height : 0.0;
    vy *= vy < 0 ? 0.7 : 1.5;
    const double vy2 = vy * vy;
    const float gain = o / 255.0f + 1.0f;
    uint8_t* row = frame + static_cast<size_t>(i) * width;
    for (int j = 0; j < width; ++j) {
      const int g = static_cast<int>((1.0 + vx2[static_cast<size_t>(j)] + vy2) * row[j]);
      const int q = static_cast<int>(std::max(0.0f, static_cast<float>(g) - o));
      const int r = std::min(255, static_cast<int>(static_cast<float>(q) * gain));
      row[j] = static_cast<uint8_t>(255 - r);
    }
  }
}

int DetectFinger(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride, int rows,
                 int threshold, DetectionState* state) {
  if (!TestableFrame(stride, rows) || !WorkFits(work, stride, rows)) return 0;
  const int band = DefaultBandTop(rows);
  const int m = BuildEdgeMap(p, q, work, stride, rows, DarkMarking::kEvery, band);
  state->last_mean = m;
  constexpr int kLimit = 30;
  constexpr int kDarkestFinger = 20;  // a frame darker than this on average is no finger
  return BandShowsFinger(work, stride, rows, band, {kLimit, threshold}) && m >= kDarkestFinger;
}

int DetectFingerInStream(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride,
                         int rows, int threshold, DetectionState* state) {
  if (!TestableFrame(stride, rows) || !WorkFits(work, stride, rows)) return 0;
  const int band = DefaultBandTop(rows);
  state->last_mean = BuildEdgeMap(p, q, work, stride, rows, DarkMarking::kWholeSquareIn, band);
  constexpr int kLimit = 30;
  return BandShowsFinger(work, stride, rows, band, {kLimit, threshold});
}

int DetectFingerAtStart(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride,
                        int rows, int threshold, DetectionState* state) {
  if (!TestableFrame(stride, rows) || !WorkFits(work, stride, rows)) return 0;
  state->last_mean = BuildEdgeMap(p, q, work, stride, rows, DarkMarking::kEvery, 0);
  // The middle band first, then the top and the bottom one (starts at 2.5, 0.5 and 4.5 blocks).
  constexpr int kLimit = 5;
  for (int band : {kBlockHeight * 5 / 2, kBlockHeight / 2, kBlockHeight * 9 / 2}) {
    if (band + kBlockHeight > rows) continue;
    if (BandShowsFinger(work, stride, rows, band, {kLimit, threshold})) return 1;
  }
  return 0;
}

int CountDarkPixels(const uint8_t* frame, int width, int height, int level) {
  if (height <= 30 || width <= 30) return 0;
  int count = 0;
  for (int y = 15; y <= height - 16; y += 4) {
    const uint8_t* row = frame + static_cast<size_t>(y) * width;
    for (int x = 15; x <= width - 16; x += 4) count += row[x] <= level;
  }
  return count;
}

int ExposureLow(int r) { return std::max(24, (80 * r + 50) / 100); }
int ExposureHigh(int r) { return std::min(492, (200 * r + 50) / 100); }

int ComputeExposure(const ExposureFrames& f, int reference, int working, int previous,
                    int confirmations, int needed, DetectionState* state) {
  const int r = reference;
  const int lo = ExposureLow(r), hi = ExposureHigh(r);
  const int d1 = CountDarkPixels(f.a_now, f.width, f.height, 1);
  int d[3] = {d1, CountDarkPixels(f.n_before, f.width, f.height, 1),
              CountDarkPixels(f.a_before, f.width, f.height, 1)};
  std::sort(d, d + 3);
  for (int& x : d) x = Compress(static_cast<int>(static_cast<float>(x) * 2.0f));
  const int mn = d[0], median = d[1], mx = d[2];
  if (confirmations < needed) return working;
  if (confirmations > needed) {
    const auto at_bound = [&](int e) { return e == lo || e == hi; };
    if (at_bound(working) && at_bound(previous)) return working;
    if (Compress(d1) <= 800) return working;
    return std::max(24, working - 30);
  }
  state->few_dark_pixels = false;
  int e;
  if (mn >= 101) {
    e = std::max(24, lo - (mn * r * 4 + 26000) / 52000);
  } else if (median >= 1001) {
    e = r - (median * r * 6 + 19500) / 39000;
    if (e < lo) return lo - 1;
  } else if (mx <= 1000) {
    state->few_dark_pixels = true;
    e = std::max(hi, 492 - (mx * r * 14 + 1950) / 3900);
  } else {
    e = std::max(r, hi - (mx * r * 8 + 9750) / 19500);
  }
  if (e == lo) return lo - 1;
  if (e == hi) return hi - 1;
  return e;
}

}  // namespace sensor::type6
