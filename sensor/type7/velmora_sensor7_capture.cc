// The type-7 model's own side of the capture flow: its frame step on the core and the
// fake-finger capture with its two scoring threads.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/velmora_sensor7.h"

namespace sensor::type7 {
namespace {

// The two scored squares: rows 0..299 and 100..399 of the finished image.
constexpr int kSquareSide = 300;
constexpr int kUpperSquareRow = 0;
constexpr int kLowerSquareRow = kImageHeight - kSquareSide;

}  // namespace

bool CVelmoraSensor7::StepFramePair(uint8_t* record, int* finger_on) {
  if (!pipeline_.ProcessPair(record)) return false;
  *finger_on = pipeline_.last_pair_finger() ? 1 : 0;
  return true;
}

void CVelmoraSensor7::ScoreSquare(int slot, int first_row,
                                  const std::shared_ptr<const liveness_net::NetworkModel>& model) {
  std::vector<uint8_t> square(
      pipeline_.output_image() + static_cast<size_t>(first_row) * kImageWidth,
      pipeline_.output_image() + static_cast<size_t>(first_row + kSquareSide) * kImageWidth);
  int score = 0;
  square_results_[static_cast<size_t>(slot)] = liveness_net::ScoreFakeFinger(
      *model, square.data(), kImageWidth, kSquareSide, fake_finger_level_, &score);
  square_scores_[static_cast<size_t>(slot)] = score;
}

bool CVelmoraSensor7::JudgeSquares(const std::array<int, 2>& scores,
                                   const std::array<int, 2>& results, int level, int* mean) {
  // Scores reach the int's ends (an overflowing network): sum in 64 bits.
  const int average = static_cast<int>((int64_t{scores[0]} + scores[1]) / 2);
  if (mean != nullptr) *mean = average;
  const float threshold = static_cast<float>(liveness_net::FakeFingerThreshold(level));
  return threshold > static_cast<float>(average) / 10.0f || results[0] == kFakeFinger ||
         results[1] == kFakeFinger;
}

int CVelmoraSensor7::CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                                          int* score) {
  // The snapshot judged available is the one scored, whatever a model file does meanwhile.
  const auto model = NetworkSnapshot();
  if (!IsUsableNetwork(*model)) return kNotSupported;
  SetCaptureMode(kCaptureModeFakeLevel);
  int captured_width = 0, captured_height = 0;
  const int r = CaptureImage(nullptr, &captured_width, &captured_height);
  ReleaseStreamBuffers();
  if (r != 1) {
    if (buffer != nullptr && width > 0 && height > 0)
      std::memset(buffer, 255, static_cast<size_t>(width) * static_cast<size_t>(height));
    return kCaptureFailed;
  }
  if (captured_width != width || captured_height != height || buffer == nullptr)
    return kSizeMismatch;

  square_scores_ = {};
  square_results_ = {};
  {
    platform::Thread upper, lower;
    upper.Start([this, &model](std::stop_token) { ScoreSquare(0, kUpperSquareRow, model); },
                "type7-score-upper");
    lower.Start([this, &model](std::stop_token) { ScoreSquare(1, kLowerSquareRow, model); },
                "type7-score-lower");
    upper.Join();
    lower.Join();
  }
  int mean = 0;
  const bool fake = JudgeSquares(square_scores_, square_results_, level, &mean);
  // The verdict is the capture's decision, taken once both squares are in.
  fake_verdict_ = fake ? 1 : 0;
  if (score != nullptr) *score = mean;
  if (fake) return kFakeFinger;
  std::memcpy(buffer, pipeline_.output_image(), static_cast<size_t>(width) * height);
  return 0;
}

}  // namespace sensor::type7
