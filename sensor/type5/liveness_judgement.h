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
  int gradient_reference;  // T1
  int far_field_limit;     // T2
  int least_near_ridge_pixels;
};
inline constexpr std::array<ImageLivenessThresholds, kFakeLevels> kImageLivenessThresholds{{
    {146, 215, 47'000},
    {148, 223, 49'000},
    {150, 230, 51'000},
    {152, 238, 53'000},
    {154, 245, 55'000},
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
    {0.65, 0.99, -22, 44, 70, 2, 78, 106, 254, 246, 62},
    {0.70, 0.99, -21, 42, 66, 2, 74, 110, 250, 244, 61},
    {0.75, 0.99, -20, 40, 62, 4, 66, 114, 250, 242, 60},
    {0.80, 0.99, -19, 33, 58, 4, 50, 118, 246, 240, 55},
    {0.85, 0.99, -18, 26, 54, 6, 38, 122, 246, 238, 50},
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
  int ridge_mean = 255;    // c
  std::array<int64_t, 6> ring_count{};
  std::array<int, 6> ring_mean{};
  std::array<int64_t, 6> ring_bright{};  // ring pixels above 252
  int64_t near_count = 0;                // i: pixels within six steps of a ridge core
  int64_t far_count = 0;                 // j: farther pixels that are not white
  int far_mean = 255;                    // f
  int valley_mean = 255;                 // v
  int valley_gradient = 0;               // G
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
