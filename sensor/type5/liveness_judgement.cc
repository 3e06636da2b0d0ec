/*
 * Turns a captured image, and optionally its set of exposures, into fake (1) or live (0) verdicts.
 * JudgeCapture drives the first two checks: the image is measured and judged first, a stored frame
 * set is judged only after the image has passed, and CombineFakeVerdict merges the two. The
 * network path runs beside this: NetworkScore yields a number, JudgeNetworkScore holds it against
 * the level, and FakeCaptureResult joins it with the capture verdict into a result code. A failed
 * allocation, uncomputable features or a refused network run all end as fake.
 */
#include "sensor/type5/liveness_judgement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "imaging/mask_operations.h"
#include "sensor/liveness_net/network_evaluation.h"
#include "sensor/result_codes.h"

namespace sensor::type5 {
namespace {

// Extraction settings of the image check: at least 10 minutiae, the image given at 500 dpi,
// template size limit 384, grid pipeline.
constexpr int kExtractScalePercent = 100;
constexpr int kExtractSizeLimit = 384;
constexpr int kExtractVariant = 2;
// Has to agree with the six-element ring arrays of ImageLivenessMeasures; the rules also read
// rings 2, 3 and 5 by index.
constexpr int kRingCount = 6;
// Compared with the pixel value less one, so it selects input levels 254 and 255.
constexpr int kRingBrightLevel = 252;
constexpr int kValleyLevel = 250;
constexpr int kLeastQuality = 65;  // at or below: fake

// Rounded mean (sum + n / 2) / n; `empty` without pixels.
int RoundedMean(int64_t sum, int64_t n, int empty) {
  return n ? static_cast<int>((sum + n / 2) / n) : empty;
}

struct WorkImages {
  // In the three masks 0 marks a pixel that belongs and nonzero one that does not; ring holds gray
  // levels, with 255 meaning outside the ring.
  engine::RowImage input, binarised, mask, next_mask, ring, ring_mask;
  bool ok() const {
    return !input.empty() && !binarised.empty() && !mask.empty() && !next_mask.empty() &&
           !ring.empty() && !ring_mask.empty();
  }
};

// Ridge and ring measures on the binarised image.
void MeasureRings(WorkImages& w, int width, int height, ImageLivenessMeasures& m) {
  // Builds the starting ridge mask from the binarised image; the gray levels measured below come
  // from the untouched input.
  imaging::DilateMaskCross(w.binarised.rows(), w.mask.rows(), width, height);
  const size_t size = static_cast<size_t>(width) * height;
  const uint8_t* in = w.input.data();
  uint8_t* mask = w.mask.data();
  uint8_t* next_mask = w.next_mask.data();
  uint8_t* ring = w.ring.data();
  uint8_t* ring_mask = w.ring_mask.data();

  int64_t sum = 0, count = 0;
  for (size_t p = 0; p < size; ++p) {
    if (mask[p] == 0) {
      sum += in[p];
      ++count;
    }
  }
  m.ridge_mean = RoundedMean(sum, count, 255);

  // Collects the union of all six rings for the valley measures, so it is cleared once, before the
  // loop.
  std::memset(ring_mask, 255, size);
  for (int d = 0; d < kRingCount; ++d) {
    // Each pass grows the 0 area of the mask by one step. The pixels that are 0 in next_mask but
    // not yet in mask form ring d.
    imaging::ErodeMask(w.mask.rows(), w.next_mask.rows(), width, height, 1);
    int64_t ring_sum = 0, ring_count = 0, bright = 0;
    for (size_t p = 0; p < size; ++p) {
      // A ring pixel of value 0 would become -1: it counts as outside the ring.
      ring[p] =
          mask[p] == 0 || next_mask[p] != 0 || in[p] == 0 ? 255 : static_cast<uint8_t>(in[p] - 1);
      // Subtracting 1 keeps white usable: input 255 is stored as 254 and still counts, while 255
      // is left free as the outside marker.
      if (ring[p] == 255) continue;
      ring_sum += ring[p];
      ++ring_count;
      if (ring[p] > kRingBrightLevel) ++bright;
      ring_mask[p] = 0;
    }
    m.ring_count[d] = ring_count;
    // Truncated mean of the values less one, unlike the rounded means elsewhere: ring pixels of
    // 200 and 203 give (199 + 202) / 2 = 200.
    m.ring_mean[d] = ring_count ? static_cast<int>(ring_sum / ring_count) : 255;
    m.ring_bright[d] = bright;
    // The grown mask is the start of the next ring. After the last pass next_mask still holds the
    // area grown by six steps, which the loop below relies on.
    std::memcpy(mask, next_mask, size);
  }

  int64_t far_sum = 0;
  m.near_count = m.far_count = 0;
  for (size_t p = 0; p < size; ++p) {
    // Reuses next_mask in place: grown pixels, ridge cores included, are counted as near and
    // become 255, so that afterwards 0 marks only the far pixels that are not white.
    if (next_mask[p] == 255) {
      next_mask[p] = in[p] == 255 ? 255 : 0;
    } else {
      next_mask[p] = 255;
      ++m.near_count;
    }
    if (next_mask[p] == 0) {
      far_sum += in[p];
      ++m.far_count;
    }
  }
  m.far_mean = RoundedMean(far_sum, m.far_count, 255);

  int64_t valley_sum = 0, valley_count = 0;
  for (size_t p = 0; p < size; ++p) {
    // Leaves out near-white ring pixels, which would lift the mean; the gradient below takes the
    // whole ring mask.
    if (ring_mask[p] == 0 && in[p] < kValleyLevel) {
      valley_sum += in[p];
      ++valley_count;
    }
  }
  m.valley_mean = RoundedMean(valley_sum, valley_count, 255);
  m.valley_gradient =
      4 * imaging::RegionMeanGradient(w.input.rows(), w.ring_mask.rows(), width, height, 0);
}

}  // namespace

// Levels 0 and 1 both give index 0; level 5 and above give 4.
int ThresholdIndex(int level) { return std::clamp(level - 1, 0, kFakeLevels - 1); }

int NetworkScoreThreshold(int level) {
  return kNetworkScoreThresholds[static_cast<size_t>(std::clamp(level, 0, kFakeLevels))];
}

std::optional<ImageLivenessMeasures> MeasureImageLiveness(const uint8_t* image, int width,
                                                          int height) {
  if (image == nullptr || width < 1 || height < 1) return std::nullopt;
  WorkImages w{engine::AllocImageRows(width, height), engine::AllocImageRows(width, height),
               engine::AllocImageRows(width, height), engine::AllocImageRows(width, height),
               engine::AllocImageRows(width, height), engine::AllocImageRows(width, height)};
  if (!w.ok()) return std::nullopt;
  const size_t size = static_cast<size_t>(width) * height;
  std::memcpy(w.input.data(), image, size);
  // The extractor gets this copy and leaves the binarised image in it, which MeasureRings reads;
  // the input copy keeps the original gray levels.
  std::memcpy(w.binarised.data(), image, size);

  engine::ExtractorContext context;
  engine::InitExtractorContext(&context);
  context.keepInputCopy = 0;
  context.minMinutiaeMode = 0;
  engine::NormalizeExtractorContext(&context);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);

  ImageLivenessMeasures m;
  m.extracted =
      engine::ExtractFeatures(&context, width, height, w.binarised.rows(), kExtractScalePercent,
                              set.get(), info.get(), kExtractSizeLimit, kExtractVariant) == 1;
  // Has to be read before DestroyMinutiaSet takes info. Without a successful extraction the ring
  // measures stay at their defaults, and ImageMeasuresSayFake returns before using them.
  m.quality = info->quality;
  if (m.extracted) MeasureRings(w, width, height, m);
  engine::DestroyMinutiaSet(&set, &info);
  return m;
}

int ImageMeasuresSayFake(const ImageLivenessMeasures& m, int level) {
  if (!m.extracted) return 1;
  const ImageLivenessThresholds& t = kImageLivenessThresholds[ThresholdIndex(level)];
  const int ridge = m.ridge_mean, gradient = m.valley_gradient, valley = m.valley_mean;
  const int far = m.far_mean;
  const int reference = t.gradient_reference;
  // Falls from the reference at ridge 20 to reference - 90 at ridge 90, where the fixed limit for
  // ridges from 91 takes over. With reference 150, ridge 55 gives 150 - 315 / 7 = 105.
  const int dark_ridge_floor = reference + (20 - ridge) * 9 / 7;
  // With an empty innermost ring there is no share of bright pixels to judge.
  const bool bright_share_high =
      m.ring_count[0] != 0 &&
      static_cast<double>(m.ring_bright[3]) * 10000.0 / static_cast<double>(m.ring_count[0]) >
          1500.0;
  // Negative when the sixth ring is darker than the third. Below -10 it is enough for fake within
  // the gradient band from the floor to the reference; with a high bright share any negative value
  // is.
  const int ring_slope = m.ring_mean[5] - m.ring_mean[2];
  const bool dark_ridges = ridge >= 20 && ridge <= 90;
  // Any one rule is enough. For valleys above 160 the gradient limit sinks as they brighten:
  // valley 200 gives 15200 - 12600 = 2600, so a gradient below 52 is fake. The near_count tests
  // stand before the division by near_count, and || stops at them when it is 0.
  const bool fake =
      ridge < 20 || ridge > 160 || (ridge >= 91 && gradient <= reference - 90) ||
      (dark_ridges && gradient < dark_ridge_floor) ||
      (dark_ridges && gradient >= dark_ridge_floor && gradient <= reference &&
       ((bright_share_high && ring_slope < 0) || ring_slope < -10)) ||
      far <= t.far_field_limit || (valley > 125 && valley <= 160 && gradient <= 103) ||
      (valley > 160 && 50 * gradient < 15200 - 63 * valley) || m.quality <= kLeastQuality ||
      m.near_count == 0 || m.near_count < t.least_near_ridge_pixels ||
      (m.far_count * 100 / m.near_count > 20 && far < 200);
  return fake ? 1 : 0;
}

int JudgeImageLiveness(const uint8_t* image, int width, int height, int level) {
  const std::optional<ImageLivenessMeasures> m = MeasureImageLiveness(image, width, height);
  return m ? ImageMeasuresSayFake(*m, level) : 1;
}

// The no-difference test has to come first: its angle_end of 1020 is beyond every level's limit
// and would otherwise be judged fake.
int FrameSetFeaturesSayFake(const LivenessFeatures& f, int level) {
  // The features of a set without any difference between its frames: nothing to judge by.
  if (f.angle_start == 0 && f.angle_end == 1020 && f.magnitude_start == 0 &&
      f.magnitude_end == f.angle_end)
    return 0;
  const FrameSetThresholds& t = kFrameSetThresholds[ThresholdIndex(level)];
  const int c_spread = f.c_95th - f.c_median;
  const int d_spread = f.d_95th - f.d_median;
  const int d_minus_c = f.d_median - f.c_median;
  // A NaN ratio compares false everywhere; it is fake as well.
  const bool ratio_ok = f.gain_ratio >= t.least_gain_ratio && f.gain_ratio < t.gain_ratio_below;
  // A c_spread of 0 or 4 to 13 is bounded only by the d_spread limit, while 1 needs a d_spread of
  // at least 6, and 2 or 3 at least 5.
  const bool fake =
      !ratio_ok || d_minus_c < t.d_minus_c_median_least || d_minus_c > t.d_minus_c_median_most ||
      f.magnitude_end > t.magnitude_end_most || f.angle_start < t.angle_start_least ||
      f.angle_start > t.angle_start_most || f.angle_end < t.angle_end_least ||
      f.angle_end > t.angle_end_most || f.angle_end - f.angle_start > t.angle_span_most ||
      c_spread < 0 || c_spread >= 14 || d_spread > t.d_spread_most ||
      (c_spread == 1 && d_spread < 6) || ((c_spread == 2 || c_spread == 3) && d_spread < 5);
  return fake ? 1 : 0;
}

int JudgeFrameSetLiveness(const uint8_t* frame4, uint8_t* frame3, uint8_t* frame2, uint8_t* frame1,
                          int width, int height, int32_t setting, int level) {
  std::vector<uint8_t> map;
  try {
    // The map is working memory for the feature computation and is dropped on return; only the
    // features are judged.
    map.resize(kLivenessMapSize);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  LivenessFeatures features;
  if (!ComputeLivenessFeatures(frame4, frame3, frame2, frame1, map.data(), width, height, setting,
                               &features))
    return 1;
  return FrameSetFeaturesSayFake(features, level);
}

float NetworkScore(const liveness_net::NetworkModel& model, const uint8_t* image, int width,
                   int height) {
  constexpr float kRefused = std::numeric_limits<float>::quiet_NaN();
  // Tested before the image, so another version scores 0 even for a null image. That 0 is finite:
  // it fails levels 1 to 5 but meets the threshold 0 of level 0.
  if (model.version != 7) return 0.0f;
  if (image == nullptr || width < kNetworkInputWidth || height < kNetworkInputHeight)
    return kRefused;
  constexpr size_t kPlane = size_t{kNetworkInputWidth} * kNetworkInputHeight;
  std::vector<float> input, output;
  try {
    input.resize(kPlane);
    output.resize(kPlane);
  } catch (const std::bad_alloc&) {
    return kRefused;
  }
  for (int y = 0; y < kNetworkInputHeight; ++y) {
    // Source rows are width pixels apart but plane rows only 288, so a wider image is cropped on
    // the right and not scaled. Black becomes 1 and white 0.
    const uint8_t* row = image + static_cast<size_t>(y) * width;
    float* plane = input.data() + static_cast<size_t>(y) * kNetworkInputWidth;
    for (int x = 0; x < kNetworkInputWidth; ++x)
      plane[x] = 1.0f - static_cast<float>(row[x]) / 255.0f;
  }
  // Passed by address to the network, then used as the size of the output map when it is scored.
  int out_width = kNetworkInputWidth, out_height = kNetworkInputHeight;
  // A refused evaluation has no score; it must not pass as live.
  if (!liveness_net::RunNetwork(input.data(), output.data(), &out_width, &out_height, model))
    return kRefused;
  return liveness_net::OutputMapScore(output.data(), out_width, out_height);
}

NetworkVerdict JudgeNetworkScore(float score, int level) {
  NetworkVerdict v;
  v.score = score;
  // Infinities are fake as well, even positive infinity, which would pass the comparison below.
  if (!std::isfinite(score)) {
    v.reported = std::isnan(score) ? 0
                 : score > 0       ? std::numeric_limits<int>::max()
                                   : std::numeric_limits<int>::min();
    v.fake = true;
    return v;
  }
  // trunc(score x 10) of a huge score does not fit an int: limit it first.
  const double scaled = std::clamp(static_cast<double>(score) * 10.0,
                                   static_cast<double>(std::numeric_limits<int>::min()),
                                   static_cast<double>(std::numeric_limits<int>::max()));
  // Only the reported value is truncated. At level 4 a score of 49.99 reports 499 and is fake,
  // while exactly 50 passes.
  v.reported = static_cast<int>(scaled);
  v.fake = score < static_cast<float>(NetworkScoreThreshold(level));
  return v;
}

bool NetworkScoreApplies(bool model_enabled, const liveness_net::NetworkModel& model) {
  return model_enabled && model.DescriptionContains("KXT");
}

int CombineFakeVerdict(int level, int image_verdict, FrameSetOutcome outcome,
                       int frame_set_verdict) {
  if (level < 1) return 0;
  switch (outcome) {
    case FrameSetOutcome::kStored:
      return image_verdict == 1 ? 1 : (frame_set_verdict == 1 ? 1 : 0);
    case FrameSetOutcome::kMissing:
      // The set that was to confirm a live finger never came: the image check alone decides.
      return image_verdict == 1 ? 1 : 0;
    case FrameSetOutcome::kNotRequested:
      break;
  }
  return 0;
}

int JudgeCapture(int level, const uint8_t* image, int width, int height, FrameSetOutcome outcome,
                 MultiExposureSet* set) {
  // Returns before the image is touched, so it may be null here.
  if (level < 1 || outcome == FrameSetOutcome::kNotRequested) return 0;
  // Runs first because judging the set overwrites three of its frames; an image already found fake
  // leaves the set as it was.
  const int image_verdict = JudgeImageLiveness(image, width, height, level);
  if (outcome != FrameSetOutcome::kStored || image_verdict == 1)
    return CombineFakeVerdict(level, image_verdict, outcome, 0);
  // A stored set that is not there to read cannot confirm a live finger.
  const int set_verdict =
      set == nullptr
          ? 1
          : JudgeFrameSetLiveness(set->frames[3], set->frames[2], set->frames[1], set->frames[0],
                                  set->width, set->height, set->setting, level);
  return CombineFakeVerdict(level, image_verdict, outcome, set_verdict);
}

// An empty network value means that no network verdict takes part, so the capture verdict decides
// alone.
int FakeCaptureResult(int fake_verdict, const std::optional<NetworkVerdict>& network) {
  if (fake_verdict == 1) return kFakeFinger;
  if (network && network->fake) return kFakeFinger;
  return 0;
}

}  // namespace sensor::type5
