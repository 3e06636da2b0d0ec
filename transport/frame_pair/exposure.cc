/*
 * Derives a working exposure from dark-pixel counts and from how far finger detection has got.
 * ComputeExposure counts three frames and passes the numbers to ExposureStep, which computes a
 * fresh exposure when count equals first_count, may shorten it on later counts and keeps it on
 * earlier ones. AlternatingExposure serves the time before confirmation, and the step compares
 * against the same percentages of the reference. Nothing is kept between calls, so the caller
 * carries the working and previous exposure along.
 */
#include "transport/frame_pair/exposure.h"

#include <algorithm>

namespace transport::frame_pair {
namespace {

constexpr int64_t kMinExposure = 24;
constexpr int64_t kMaxExposure = 1000;
constexpr int kHighExposure = 900;
constexpr int kDarkValue = 1;

struct Limits {
  int64_t low;
  int64_t high;
};

// Percentages of the reference bounding the working exposure.
Limits LimitsOf(ExposureModel model, int64_t r) {
  // Adding 50 before the division rounds to the nearest whole: r of 380 gives 76 to 684 here and
  // 228 to 760 for type 7.
  if (model == ExposureModel::kType5)
    return {std::max((20 * r + 50) / 100, kMinExposure),
            std::min((180 * r + 50) / 100, kMaxExposure)};
  return {std::max((60 * r + 50) / 100, kMinExposure),
          std::min((200 * r + 50) / 100, kMaxExposure)};
}

// First confirmed pair of the type-5 sensor: many dark pixels mean ridges
// are drowned (shorten), few mean the image is pale (lengthen).
int64_t FirstStepType5(Limits lim, int64_t r, int64_t lo, int64_t mid, int64_t hi, bool* done) {
  if (lo > 100) return std::max(lim.low - (10 * r * lo + 10400) / 20800, kMinExposure);
  if (mid > 1000) {
    const int64_t w = r - (20 * r * mid + 39000) / 78000;
    if (w < lim.low) {
      *done = true;
      return lim.low - 1;
    }
    return w;
  }
  if (hi > 1000) return std::max(lim.high - (10 * r * hi + 19500) / 39000, r);
  return 1000;
}

int64_t FirstStepType7(Limits& lim, int64_t r, int64_t w, int64_t p, int64_t lo, int64_t mid,
                       int64_t hi, bool* done) {
  if (lo > 50) return std::max(lim.low - (10 * r * lo + 127500) / 255000, kMinExposure);
  if (mid > 500) {
    const int64_t next = r - (20 * r * mid + 75000) / 150000;
    if (next < lim.low) {
      *done = true;
      return lim.low - 1;
    }
    return next;
  }
  const int64_t c = std::max(w, p);
  if (hi > 500) {
    // lim is a reference, so the caller's nudge off the limits sees this narrowed value: 760 with
    // c of 684 gives 722.
    lim.high = (lim.high + c) / 2;
    return std::max(lim.high - (30 * r * (hi + 5 * mid) + 22500) / 45000, r);
  }
  // With r 380, c 684, hi 300 and mid 0 this is 842 - 304 = 538, so the floor of 760 wins and the
  // caller makes it 759.
  return std::max(((c - 1000) * hi + 600000) / 600 - (40 * r * (hi + 10 * mid) + 7500) / 15000,
                  lim.high);
}

}  // namespace

// The step's thresholds are on this sampled scale: a 1240 x 422 frame yields 310 x 106 = 32860
// samples.
int CountDarkPixels(const uint8_t* frame, int stride, int rows) {
  int count = 0;
  for (int y = 0; y < rows; y += 4) {
    const uint8_t* row = frame + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < stride; x += 4)
      if (row[x] <= kDarkValue) ++count;
  }
  return count;
}

ExposureResult ExposureStep(ExposureModel model, const ExposureInputs& in) {
  const int64_t r = in.reference;
  int64_t w = in.working;
  const int64_t p = in.previous;
  Limits lim = LimitsOf(model, r);
  // Sorted, lo above a threshold means all three frames exceed it, mid at least two, hi at least
  // one.
  int sorted[3] = {in.d1, in.d2, in.d3};
  std::sort(sorted, sorted + 3);
  const int64_t lo = sorted[0], mid = sorted[1], hi = sorted[2];

  if (in.count == in.first_count) {
    bool done = false;
    w = model == ExposureModel::kType5 ? FirstStepType5(lim, r, lo, mid, hi, &done)
                                       : FirstStepType7(lim, r, w, p, lo, mid, hi, &done);
    // The alternation uses exactly the two limits; a computed exposure must
    // not be mistaken for one of them later.
    if (!done) {
      if (w == lim.low)
        w = lim.low - 1;
      else if (w == lim.high)
        w = lim.high - 1;
    }
  } else if (in.count > in.first_count) {
    const bool w_at_limit = w == lim.low || w == lim.high;
    const bool p_at_limit = p == lim.low || p == lim.high;
    // A pair with both exposures on a limit is kept as it is; otherwise 759 with d1 of 501 becomes
    // 659.
    if ((!w_at_limit || !p_at_limit) && in.d1 > 500) w = std::max(w - 100, kMinExposure);
  }
  // The device takes 16-bit exposures; keep the value in the int range.
  w = std::clamp<int64_t>(w, INT32_MIN, INT32_MAX);
  return {static_cast<int>(w), w > kHighExposure};
}

ExposureResult ComputeExposure(ExposureModel model, const uint8_t* new_a, const uint8_t* prev_n,
                               const uint8_t* prev_a, int stride, int rows, int reference,
                               int working, int previous, int count, int first_count) {
  ExposureInputs in;
  in.d1 = CountDarkPixels(new_a, stride, rows);
  in.d2 = CountDarkPixels(prev_n, stride, rows);
  in.d3 = CountDarkPixels(prev_a, stride, rows);
  in.reference = reference;
  in.working = working;
  in.previous = previous;
  in.count = count;
  in.first_count = first_count;
  return ExposureStep(model, in);
}

// A negative odd index leaves remainder -1, which is not 0, so it still takes the long exposure.
int AlternatingExposure(ExposureModel model, int reference, int latest_index) {
  const int64_t r = reference;
  const bool even = latest_index % 2 == 0;
  if (model == ExposureModel::kType5)
    return static_cast<int>(even ? std::max<int64_t>((20 * r + 50) / 100, 25)
                                 : std::min<int64_t>((180 * r + 50) / 100, 999));
  return static_cast<int>(even ? std::max<int64_t>((60 * r + 50) / 100, 25)
                               : std::min<int64_t>((200 * r + 50) / 100, 999));
}

}  // namespace transport::frame_pair
