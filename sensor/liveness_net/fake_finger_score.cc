#include "sensor/liveness_net/fake_finger_score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "sensor/liveness_net/network_evaluation.h"

namespace liveness_net {
namespace {

constexpr int kScoringVersion = 7;

// The network's score of the crop around the dark centroid, or 0 when it cannot be had.
float NetworkScore(const NetworkModel& model, const uint8_t* image, int width, int height) {
  if (model.version != kScoringVersion || image == nullptr) return 0.0f;
  const int crop_width = std::min(8 * (width / 8), kMaxCropWidth);
  const int crop_height = std::min(8 * (height / 8), kMaxCropHeight);
  if (crop_width <= 0 || crop_height <= 0) return 0.0f;
  int cx = 0, cy = 0;
  FindDarkCentroid(image, width, height, &cx, &cy);
  const int x0 = std::min(width - crop_width, std::max(cx - crop_width / 2, 0));
  const int y0 = std::min(height - crop_height, std::max(cy - crop_height / 2, 0));
  std::vector<float> input, output;
  try {
    input.resize(static_cast<size_t>(crop_width) * crop_height);
    output.resize(input.size());
  } catch (const std::bad_alloc&) {
    return 0.0f;
  }
  for (int y = 0; y < crop_height; ++y) {
    const uint8_t* row = image + static_cast<size_t>(y0 + y) * width + x0;
    float* in = input.data() + static_cast<size_t>(y) * crop_width;
    for (int x = 0; x < crop_width; ++x) in[x] = 1.0f - static_cast<float>(row[x]) / 255.0f;
  }
  int w = crop_width, h = crop_height;
  if (!RunNetwork(input.data(), output.data(), &w, &h, model)) return 0.0f;
  return OutputMapScore(output.data(), w, h);
}

}  // namespace

int FakeFingerThreshold(int level) {
  const int clamped = std::clamp(level, 0, static_cast<int>(kFakeFingerThresholds.size()) - 1);
  return kFakeFingerThresholds[static_cast<size_t>(clamped)];
}

int ScoreFakeFinger(const NetworkModel& model, const uint8_t* image, int width, int height,
                    int level, int* score_x10) {
  const float score = NetworkScore(model, image, width, height);
  // A model file with large weights overflows the network's floats: an infinite or NaN score
  // measures nothing and passes no threshold; it is reported at the int's ends (NaN as 0).
  if (!std::isfinite(score)) {
    if (score_x10 != nullptr) {
      *score_x10 = std::isnan(score) ? 0
                   : score > 0       ? std::numeric_limits<int>::max()
                                     : std::numeric_limits<int>::min();
    }
    return sensor::kFakeFinger;
  }
  // trunc(score x 10) of a huge finite score does not fit an int: limit it first.
  if (score_x10 != nullptr) {
    *score_x10 = static_cast<int>(std::clamp(static_cast<double>(score) * 10.0,
                                             static_cast<double>(std::numeric_limits<int>::min()),
                                             static_cast<double>(std::numeric_limits<int>::max())));
  }
  return static_cast<float>(FakeFingerThreshold(level)) > score ? sensor::kFakeFinger : 0;
}

}  // namespace liveness_net
