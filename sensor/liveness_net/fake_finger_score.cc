#include "sensor/liveness_net/fake_finger_score.h"

#include <algorithm>
#include <vector>

#include "sensor/liveness_net/network_evaluation.h"

namespace liveness_net {
namespace {

constexpr int kThresholds[] = {0, 38, 48, 50, 54, 58};
constexpr int kScoredVersion = 7;
constexpr int kMaxWindowWidth = 256;
constexpr int kMaxWindowHeight = 160;

float NetworkScore(const NetworkModel& model, const uint8_t* image, int width, int height) {
  if (model.version != kScoredVersion) return 0.0f;
  int cx = 0, cy = 0;
  FindDarkCentroid(image, width, height, &cx, &cy);
  int cw = std::min(8 * (width / 8), kMaxWindowWidth);
  int ch = std::min(8 * (height / 8), kMaxWindowHeight);
  if (cw <= 0 || ch <= 0) return 0.0f;
  const int x0 = std::min(width - cw, std::max(cx - cw / 2, 0));
  const int y0 = std::min(height - ch, std::max(cy - ch / 2, 0));
  std::vector<float> input(static_cast<size_t>(cw) * ch);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      input[static_cast<size_t>(y) * cw + x] =
          1.0f - static_cast<float>(image[static_cast<size_t>(y0 + y) * width + x0 + x]) / 255.0f;
  std::vector<float> output(input.size());
  if (!RunNetwork(input.data(), output.data(), &cw, &ch, model)) return 0.0f;
  const float m = MeanOfConfidentValues(output.data(), cw, ch, 0.0f, 0.1f, 1.0f);
  return (m + 1.0f) * 50.0f;
}

}  // namespace

int FakeFingerThreshold(int level) { return kThresholds[std::clamp(level, 0, 5)]; }

int ScoreFakeFinger(const NetworkModel& model, const uint8_t* image, int width, int height,
                    int level, int* score) {
  const float s = image != nullptr && width > 0 && height > 0
                      ? NetworkScore(model, image, width, height)
                      : 0.0f;
  if (score != nullptr) *score = static_cast<int>(s * 10.0f);
  return static_cast<float>(FakeFingerThreshold(level)) > s ? kFakeFinger : 0;
}

}  // namespace liveness_net
