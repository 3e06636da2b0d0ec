// Fake-finger judgement of the type-5 model at the end of a capture. Three judgements, each with
// thresholds chosen by the fake-finger level 1..5 (higher is stricter):
// - the image check measures the finished image: ridge contrast, the gray levels of the rings of
//   valley pixels next to the ridges, and how the finger meets the background;
// - the frame-set check compares the four exposures of the multi-exposure set
//   (liveness_features.h);
// - the network score of the finished image, when a model for this scanner is enabled.
// The threshold tables are data; the rules over measured values are separate from the
// measurement so that each rule can be checked on its own.
//
// Thread-safety: the functions are stateless; the network model is only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sensor/liveness_net/network_model.h"
#include "sensor/type5/liveness_features.h"

namespace sensor::type5 {

inline constexpr int kFakeLevels = 5;

// Image check thresholds by level 1..5.
struct ImageLivenessThresholds {
  int gradient_reference;
  int far_field_limit;
  int least_near_ridge_pixels;
};
inline constexpr std::array<ImageLivenessThresholds, kFakeLevels> kImageLivenessThresholds{{
    {.gradient_reference = 146, .far_field_limit = 215, .least_near_ridge_pixels = 47'000},
    {.gradient_reference = 148, .far_field_limit = 223, .least_near_ridge_pixels = 49'000},
    {.gradient_reference = 150, .far_field_limit = 230, .least_near_ridge_pixels = 51'000},
    {.gradient_reference = 152, .far_field_limit = 238, .least_near_ridge_pixels = 53'000},
    {.gradient_reference = 154, .far_field_limit = 245, .least_near_ridge_pixels = 55'000},
}};

// Frame-set check thresholds by level 1..5.
struct FrameSetThresholds {
  double least_gain_ratio;
  double gain_ratio_below;
  int d_minus_c_median_least;
  int d_minus_c_median_most;
  int magnitude_end_most;
  int angle_start_least;
  int angle_start_most;
  int angle_end_least;
  int angle_end_most;
  int angle_span_most;
  int d_spread_most;  // D 95th - D median
};
inline constexpr std::array<FrameSetThresholds, kFakeLevels> kFrameSetThresholds{{
    {.least_gain_ratio = 0.65,
     .gain_ratio_below = 0.99,
     .d_minus_c_median_least = -22,
     .d_minus_c_median_most = 44,
     .magnitude_end_most = 70,
     .angle_start_least = 2,
     .angle_start_most = 78,
     .angle_end_least = 106,
     .angle_end_most = 254,
     .angle_span_most = 246,
     .d_spread_most = 62},
    {.least_gain_ratio = 0.70,
     .gain_ratio_below = 0.99,
     .d_minus_c_median_least = -21,
     .d_minus_c_median_most = 42,
     .magnitude_end_most = 66,
     .angle_start_least = 2,
     .angle_start_most = 74,
     .angle_end_least = 110,
     .angle_end_most = 250,
     .angle_span_most = 244,
     .d_spread_most = 61},
    {.least_gain_ratio = 0.75,
     .gain_ratio_below = 0.99,
     .d_minus_c_median_least = -20,
     .d_minus_c_median_most = 40,
     .magnitude_end_most = 62,
     .angle_start_least = 4,
     .angle_start_most = 66,
     .angle_end_least = 114,
     .angle_end_most = 250,
     .angle_span_most = 242,
     .d_spread_most = 60},
    {.least_gain_ratio = 0.80,
     .gain_ratio_below = 0.99,
     .d_minus_c_median_least = -19,
     .d_minus_c_median_most = 33,
     .magnitude_end_most = 58,
     .angle_start_least = 4,
     .angle_start_most = 50,
     .angle_end_least = 118,
     .angle_end_most = 246,
     .angle_span_most = 240,
     .d_spread_most = 55},
    {.least_gain_ratio = 0.85,
     .gain_ratio_below = 0.99,
     .d_minus_c_median_least = -18,
     .d_minus_c_median_most = 26,
     .magnitude_end_most = 54,
     .angle_start_least = 6,
     .angle_start_most = 38,
     .angle_end_least = 122,
     .angle_end_most = 246,
     .angle_span_most = 238,
     .d_spread_most = 50},
}};

// Least network score by level 0..5.
inline constexpr std::array<int, kFakeLevels + 1> kNetworkScoreThresholds{0, 35, 40, 45, 50, 55};

// Table index of a level: clamp(level - 1, 0, 4).
int ThresholdIndex(int level);
// Network threshold of a level; levels above 5 count as 5, below 0 as 0.
int NetworkScoreThreshold(int level);

// What the image check measures. Rings are the pixels 1..6 steps outside the ridge cores.
struct ImageLivenessMeasures {
  bool extracted = false;  // extraction found enough minutiae
  int quality = 0;         // extraction quality 0..100
  int ridge_mean = 255;
  std::array<int64_t, 6> ring_count{};
  std::array<int, 6> ring_mean{};
  std::array<int64_t, 6> ring_bright{};  // ring pixels above 252
  int64_t near_count = 0;                // pixels within six steps of a ridge core
  int64_t far_count = 0;                 // farther pixels that are not white
  int far_mean = 255;
  int valley_mean = 255;
  int valley_gradient = 0;
};

// Measures a width x height image; nullopt when the work images cannot be allocated.
std::optional<ImageLivenessMeasures> MeasureImageLiveness(const uint8_t* image, int width,
                                                          int height);
// 1 fake, 0 live. An image without a successful extraction is fake.
int ImageMeasuresSayFake(const ImageLivenessMeasures& m, int level);
// 1 fake, 0 live (also fake when the image cannot be measured at all).
int JudgeImageLiveness(const uint8_t* image, int width, int height, int level);

// 1 fake, 0 live, from the features of a frame set.
int FrameSetFeaturesSayFake(const LivenessFeatures& f, int level);
// 1 fake, 0 live. The frames are the set last first (frame 4 is the brightest exposure A); frames
// 3, 2 and 1 are overwritten with their differences. A set whose features cannot be computed is
// fake.
int JudgeFrameSetLiveness(const uint8_t* frame4, uint8_t* frame3, uint8_t* frame2, uint8_t* frame1,
                          int width, int height, int32_t setting, int level);

// Network score (m + 1) x 50 of the top-left 288 x 400 of the image: 0 when the model is not of
// version 7; NaN when the evaluation is refused or the image is smaller, so that it fails every
// threshold.
inline constexpr int kNetworkInputWidth = 288;
inline constexpr int kNetworkInputHeight = 400;
float NetworkScore(const liveness_net::NetworkModel& model, const uint8_t* image, int width,
                   int height);

struct NetworkVerdict {
  float score = 0.0f;
  int reported = 0;   // trunc(score x 10), limited to the int range; 0 for NaN
  bool fake = false;  // below the level's threshold, or not a finite score
};
NetworkVerdict JudgeNetworkScore(float score, int level);

// Whether the network takes part: the model is enabled and made for this scanner ("KXT").
bool NetworkScoreApplies(bool model_enabled, const liveness_net::NetworkModel& model);

// What became of the multi-exposure set at the end of a capture.
enum class FrameSetOutcome {
  kNotRequested,  // the capture did not ask for one
  kMissing,       // asked for, but none was stored
  kStored,
};

// The capture's fake verdict (1 fake, 0 live). Level 0: 0. With a stored set: 1 when the image
// check says fake, else `frame_set_verdict` (only then is it read, so callers judge the set only
// when the image passed). A set that was asked for but never came leaves the image check to
// decide; a capture that asked for none is judged live.
int CombineFakeVerdict(int level, int image_verdict, FrameSetOutcome outcome,
                       int frame_set_verdict);

// The four frames of a multi-exposure set as the transport hands them out (frames[0] is frame 1,
// the darkest; frames[3] is frame 4, the brightest), with the transport's sensor-setting value.
struct MultiExposureSet {
  uint8_t* frames[4];
  int width;
  int height;
  int32_t setting;
};

// The fake verdict at the end of a streamed capture: nothing is judged below level 1; otherwise
// the image check, and the frame-set check only when a set is stored and the image passed (the
// set's frames 3, 2 and 1 are then overwritten). See CombineFakeVerdict.
int JudgeCapture(int level, const uint8_t* image, int width, int height, FrameSetOutcome outcome,
                 MultiExposureSet* set);

// Result of a fake-finger capture that delivered an image: -221 when the verdict or the network
// says fake, else 0.
int FakeCaptureResult(int fake_verdict, const std::optional<NetworkVerdict>& network);

}  // namespace sensor::type5
