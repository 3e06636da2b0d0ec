/*
 * Turns a raw camera frame into a fingerprint image, and decides from the same frame whether a
 * finger is there and how to steer the exposure. Deinterlace has to run first: the finger test
 * reads the frame it rewrites, and the corrections read the half image it fills. The FingerTest
 * result feeds ExposureStep, while one of the two corrections and then Sharpen make the picture.
 * The only state carried between frames is the caller's ExposureState.
 */
#include "sensor/type4/type4_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sensor::type4 {
namespace {

// 200 rows of 256 columns, one sample per 2 x 2 block; the dark band below has 40 rows of 512.
// Both counts must follow the loop bounds in AdaptiveFactor.
constexpr int kHistogramSamples = 51200;
constexpr int kDarkSamples = 20480;

// The adaptive factor: a frame with many black pixels, no bright ones or a
// dark bottom band is noisy or dim, so it needs a higher variance to show a
// finger.
int AdaptiveFactor(const uint8_t* frame) {
  int64_t sum = 0;
  int zeros = 0, bright = 0;
  for (int y = 0; y <= 398; y += 2) {
    for (int x = 64; x <= 574; x += 2) {
      const int v = frame[y * kFrameWidth + x];
      sum += v;
      zeros += v == 0;
      bright += v >= 240;
    }
  }
  const int64_t mean = sum / kHistogramSamples;
  const int p0 = 100 * zeros / kHistogramSamples;
  // The three stages multiply: 3% black, 4% bright and 88% dark give 1 x 2 x 2 = 4. The largest
  // product is 48, which RunFingerTest caps at 20.
  int h = p0 >= 10 ? 4 : p0 >= 8 ? 3 : p0 >= 5 ? 2 : 1;
  const int pb = 100 * bright / kHistogramSamples;
  if (pb <= 0) {
    h *= 4;
  } else if (pb <= 2) {
    h *= 3;
  } else if (pb <= 5) {
    h *= 2;
  }
  int dark = 0;
  for (int y = 360; y <= 399; ++y) {
    for (int x = 64; x <= 575; ++x) dark += frame[y * kFrameWidth + x] <= mean;
  }
  const int pd = 100 * dark / kDarkSamples;
  if (pd > 90) {
    h *= 3;
  } else if (pd > 85) {
    h *= 2;
  }
  return h;
}

// One cubic sample of the half image at (x + tx/128, y + ty/128); the four
// rows and columns around it lie inside the half image (the callers' bounds).
int CubicSample(const uint8_t* half, int x, int tx, int y, int ty) {
  const std::array<int, 4> wx = CubicWeights(tx), wy = CubicWeights(ty);
  int v = 0;
  for (int r = 0; r < 4; ++r) {
    const uint8_t* row = half + (y - 1 + r) * kHalfWidth + (x - 1);
    const int line = wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3];
    v += wy[r] * line;
  }
  return v >> 16;
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

int W0(int d) { return ((((640 - d) * d - 131072) * d * 3 + 25165824) * 4) >> 17; }
int W1(int t) { return ((20 * t - 4608) * t * t + 33554432) >> 17; }

}  // namespace

void Deinterlace(uint8_t* frame, uint8_t* half) {
  for (int r = 0; r < kHalfHeight; ++r) {
    uint8_t* even = frame + (2 * r) * kFrameWidth;
    uint8_t* odd = even + kFrameWidth;
    for (int c = 0; c < kHalfWidth; ++c) {
      // Read before its block is overwritten, which is what allows the rewrite in place. A second
      // call on the same frame would invert it again.
      const uint8_t v = static_cast<uint8_t>(255 - even[2 * c + 1]);
      half[r * kHalfWidth + c] = v;
      even[2 * c] = even[2 * c + 1] = odd[2 * c] = odd[2 * c + 1] = v;
    }
  }
}

FingerTest RunFingerTest(const uint8_t* frame, int base_threshold, int flat_allowed) {
  FingerTest t;
  t.threshold = base_threshold * std::min(AdaptiveFactor(frame), 20);
  int flat = 0, textured_sum = 0, w = 0;
  for (int wy : {84, 184, 284}) {
    for (int wx : {176, 304, 432}) {
      int64_t s = 0, q = 0;
      for (int y = wy; y <= wy + 30; y += 2) {
        for (int x = wx; x <= wx + 30; x += 2) {
          const int v = frame[y * kFrameWidth + x];
          s += v;
          q += v * v;
        }
      }
      t.means[w] = static_cast<int>(s >> 8);
      // Mean of squares minus square of the mean over 256 samples, scaled to stay in integers.
      // Half the samples at 100 and half at 120 give s = 28160 and q = 3123200, hence a variance
      // of 100.
      t.variances[w] = static_cast<int>((q * 64 - (s >> 1) * (s >> 1)) >> 14);
      if (t.variances[w] < t.threshold) {
        ++flat;
      } else {
        textured_sum += t.means[w];
      }
      ++w;
    }
  }
  // With all nine windows flat there is nothing to divide by, so the defaults of 9 and 255 stand.
  if (flat < 9) {
    t.flat_count = flat;
    t.textured_mean = textured_sum / (9 - flat);
  }
  t.holds = t.flat_count <= flat_allowed;
  return t;
}

// t = 64 gives -24, 152, 152, -24, which add up to 256. The shifts round down, so other fractions
// can fall short: t = 1 gives -2, 255, 1, -1, or 253.
std::array<int, 4> CubicWeights(int t) { return {W0(t + 128), W1(t), W1(128 - t), W0(256 - t)}; }

void CorrectFixed(const uint8_t* half, uint8_t* image) {
  std::memset(image, 200, kImageBytes);
  for (int k = 0; k < kImageHeight; ++k) {
    // The source row in 1/256 pixel: k = 100 gives 21033, so yq is 10516, which is row 82 and
    // fraction 20. k = 0 and 1 land above row 1, so the two bottom image rows stay at 200.
    const int m = (k * (1598 - k) * 1408 - 582400) / 10000;
    const int yq = m >> 1, y = yq >> 7, ty = yq & 127;
    if (y < 1 || y > 237) continue;
    uint8_t* out = image + (319 - k) * kImageWidth;
    for (int j = 0; j < kImageWidth; ++j) {
      // Zero at j = 144 for every k, so that column samples around source column 160. The step per
      // column shrinks from about 1.2 source pixels at k = 0 to 0.93 at k = 319, and its negative
      // sign mirrors the picture.
      const int acc = 440856576 - 313344 * k + j * (2176 * k - 3061504);
      const int xq = (acc / 10000) >> 1, x = (xq >> 7) + 160, tx = xq & 127;
      if (x < 5 || x > 314) continue;
      int v = CubicSample(half, x, tx, y, ty);
      // Over a flat column the kernel's overshoot would invent texture.
      int lo = 255, hi = 0;
      for (int r = y - 1; r <= y + 2; ++r) {
        lo = std::min<int>(lo, half[r * kHalfWidth + x]);
        hi = std::max<int>(hi, half[r * kHalfWidth + x]);
      }
      if (hi - lo < 2) v = std::clamp(v, lo, hi);
      out[j] = Clamp(v);
    }
  }
}

void CorrectCalibrated(const uint8_t* half, int calibration_value1, uint8_t* image) {
  std::memset(image, 200, kImageBytes);
  // A calibration value of 320 gives 160, the centre column that CorrectFixed uses.
  const int o = (calibration_value1 + 1) / 2;
  for (int k = 0; k < kImageHeight; ++k) {
    const int m = (k * (3843 - k) * 512 + 25509120) / 10000;
    const int yq = m >> 1, y = yq >> 7, ty = yq & 127;
    if (y < 1 || y > 237) continue;
    const int n = 230000 - 110 * k;
    uint8_t* out = image + (319 - k) * kImageWidth;
    for (int j = 0; j < kImageWidth; ++j) {
      const int acc = (n / 10) * 128 * (144 - j);
      const int xq = (acc / 10000) >> 1, x = (xq >> 7) + o, tx = xq & 127;
      if (x < 5 || x > 314) continue;
      out[j] = Clamp(CubicSample(half, x, tx, y, ty));
    }
  }
  // The prism's lower corners show no finger.
  constexpr int a = kImageHeight / 2 - 20, b = kImageWidth / 16 + 6;
  // With a = 140 and b = 24 the left triangle starts at row 140 + 7.5 j and ends at column 23; the
  // right one begins at column 265. It runs after the sampling because it overwrites sampled
  // pixels.
  for (int i = 0; i < kImageHeight; ++i) {
    for (int j = 0; j < kImageWidth; ++j) {
      if (b * i >= a * b + j * (kImageHeight - a) ||
          b * i >= kImageWidth * kImageHeight + (b - kImageWidth) * a - j * (kImageHeight - a)) {
        image[i * kImageWidth + j] = 210;
      }
    }
  }
}

void Sharpen(uint8_t* image) {
  const std::vector<uint8_t> in(image, image + kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      int s = 0, n = 0;
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, kImageHeight - 1); ++yy) {
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, kImageWidth - 1); ++xx) {
          s += in[yy * kImageWidth + xx];
          ++n;
        }
      }
      const int f = in[y * kImageWidth + x];
      // Adds half the distance from the local mean. A pixel of 120 among eight of 100 has s = 920
      // and g = 160, and becomes (1080 + 80) / 9 = 128. At edges n drops to 6, in corners to 4.
      const int g = n * f - s;
      const int half_g = (g < 0 ? -1 : g > 0 ? 1 : 0) * (std::abs(g) / 2);
      image[y * kImageWidth + x] = Clamp((n * f + half_g) / n);
    }
  }
}

int DefaultExposure(bool calibrated, int calibration_value0) {
  return calibrated ? std::clamp(calibration_value0 - 35, 184, 216) : 190;
}

bool ExposureStep(const FingerTest& test, int default_exposure, ExposureState* s) {
  s->previous_state = s->state;
  s->state = 0;
  int sum = 0, textured = 0;
  for (int w = 0; w < 9; ++w) {
    if (test.variances[w] > 50) {
      sum += test.means[w];
      ++textured;
    }
  }
  if (textured > 1) ++s->bright_frames;
  bool changed = false;
  if (s->bright_frames > 1 && textured > 0) {
    const int mean = sum / textured;
    // Deinterlace inverted the pixels, so a low mean stands for much light and the exposure goes
    // down. From exposure 190 and gain 60, a mean of 70 gives 166 and 52; at gain 52 no further
    // step follows.
    if (mean < 100) {
      const int step = mean < 80 ? 24 : 16, gain_step = mean < 80 ? 8 : 4;
      if (s->gain != 52) {
        s->exposure = std::max(s->exposure - step, 144);
        s->gain = std::max(s->gain - gain_step, 52);
        s->state = -1;
        changed = true;
      }
    } else if (mean > 160) {
      const int step = mean > 180 ? 24 : 16, gain_step = mean > 180 ? 8 : 4;
      if (s->gain != 68) {
        s->exposure = std::min(s->exposure + step, 240);
        s->gain = std::min(s->gain + gain_step, 68);
        s->state = 1;
        changed = true;
      }
    }
  } else {
    s->state = 2;
  }
  if (!test.holds && textured == 0) {
    // An empty, brightly lit sensor returns the module to its defaults.
    int flat_sum = 0, flat = 0;
    for (int w = 0; w < 9; ++w) {
      if (test.variances[w] < 200) {
        flat_sum += test.means[w];
        ++flat;
      }
    }
    // The gain check keeps a module already back at gain 60 from being reported as changed on each
    // empty frame.
    if (flat > 3 && flat_sum / flat > 200 && s->gain != 60) {
      s->exposure = default_exposure;
      s->gain = 60;
      s->state = 0;
      changed = true;
    }
  }
  return changed;
}

}  // namespace sensor::type4
