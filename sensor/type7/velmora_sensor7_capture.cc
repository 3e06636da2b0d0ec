// The capture flow of CVelmoraSensor7: streamed and automatic captures over the transport's
// capture threads, the single-frame finger test, and the fake-finger capture with its two
// scoring threads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/thread.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/velmora_sensor7.h"

namespace sensor::type7 {
namespace {

constexpr uint32_t kCapturePollMs = 10;
// Steps in a row that may find the capture thread ended before the capture gives up, so the
// pairs it left in the ring are still handed out.
constexpr int kMaxThreadGoneSteps = 5;
// The two scored squares: rows 0..299 and 100..399 of the finished image.
constexpr int kSquareSide = 300;
constexpr int kUpperSquareRow = 0;
constexpr int kLowerSquareRow = kImageHeight - kSquareSide;

bool Allocate(std::vector<uint8_t>& buffer, size_t bytes, uint8_t fill) {
  try {
    buffer.assign(bytes, fill);
  } catch (const std::bad_alloc&) {
    buffer = {};
    return false;
  }
  return true;
}

void Free(std::vector<uint8_t>& buffer) { std::vector<uint8_t>().swap(buffer); }

template <typename T>
void Clear(T* out) {
  if (out != nullptr) *out = T{};
}

}  // namespace

bool CVelmoraSensor7::BeginFrameCapture(bool* finger_on) {
  if (!IsOpen()) return false;
  BeginCapture();
  transport_->SetStreamStopMode(capture_mode_);
  if (!Allocate(record_, kRecordBytes, 0) || !pipeline_.BeginStream() ||
      !Allocate(start_frame_, kTransferBytes, 255))
    return false;
  SetSensorFlagsCapturing();
  // An abort meanwhile: no more requests (on a hanging link each waits out its timeout).
  if (stop_event_.IsSet()) return false;
  int finger = 0;
  // A start frame that could not be read is no background: the capture does not start.
  if (transport_->CaptureFrameForStream(start_frame_.data(), &finger) == 0) return false;
  *finger_on = finger != 0;
  return true;
}

bool CVelmoraSensor7::SensorLeftAsItIs() const {
  return stop_event_.IsSet() && transport_->control_failing();
}

void CVelmoraSensor7::EndFrameCapture() {
  Free(record_);
  Free(start_frame_);
  pipeline_.EndStream();
}

int CVelmoraSensor7::StartStreaming() {
  if (!IsOpen()) return 0;
  fake_verdict_ = 0;
  bool finger_on = false;
  if (!BeginFrameCapture(&finger_on)) {
    Free(start_frame_);
    return 0;
  }
  next_frame_failures_ = 0;
  if (finger_on && finger_on_check_ != 0) {
    Free(start_frame_);
    return kFingerOnSensor;
  }
  // With a finger on the sensor the start frame becomes a ridge-free estimate, which is no
  // finger-free background: the flag stays as it was.
  const bool taken = pipeline_.TakeBackground(start_frame_.data(), finger_on);
  if (taken && !finger_on) background_taken_ = true;
  Free(start_frame_);
  if (!taken || stop_event_.IsSet()) return 0;
  (void)transport_->StartStreamThread();
  return 1;
}

int CVelmoraSensor7::StartAutoCapture() {
  bool finger_on = false;
  if (!BeginFrameCapture(&finger_on)) {
    Free(start_frame_);
    return 0;
  }
  poll_failures_ = 0;
  bool taken = true;
  // A finger at the start would print through the background; an earlier finger-free one stays.
  if (!finger_on || !background_taken_) {
    taken = pipeline_.TakeBackground(start_frame_.data(), finger_on);
    if (taken && !finger_on) background_taken_ = true;
  }
  Free(start_frame_);
  if (!SensorLeftAsItIs()) ClearSensorFlags();
  if (!taken || stop_event_.IsSet()) return 0;
  (void)transport_->StartAutoCaptureThread();
  return 1;
}

bool CVelmoraSensor7::ProcessFramePair(int* finger_on) {
  if (record_.empty() || !pipeline_.streaming()) return false;
  std::fill(record_.begin(), record_.end(), uint8_t{0});
  if (transport_->GetLatestFrame(record_.data()) == 0) return false;
  if (!pipeline_.ProcessPair(record_.data())) return false;
  *finger_on = pipeline_.last_pair_finger() ? 1 : 0;
  return true;
}

int CVelmoraSensor7::FinishFrameStep(bool yielded, int finger, bool timed, int* failures,
                                     uint8_t** image, int* width, int* height, int* finger_on,
                                     int* stop) {
  if (yielded) {
    if (image != nullptr) *image = pipeline_.mutable_output_image();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
    if (finger_on != nullptr) *finger_on = finger;
  }
  const bool stopping = stop_event_.IsSet() || (timed && CaptureShouldStop());
  if (stopping) {
    if (stop != nullptr) *stop = 1;
    *failures = 0;
  } else if (transport_ == nullptr || transport_->run_flag() == 0) {
    if (++*failures > kMaxThreadGoneSteps) {
      if (stop != nullptr) *stop = 1;
      return 0;
    }
  } else {
    *failures = 0;
  }
  return yielded ? 1 : 0;
}

int CVelmoraSensor7::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on,
                                  int*, int* stop, uint8_t*) {
  Clear(image), Clear(width), Clear(height), Clear(finger_on), Clear(stop);
  int finger = 0;
  const bool yielded = IsOpen() && ProcessFramePair(&finger);
  return FinishFrameStep(yielded, finger, true, &next_frame_failures_, image, width, height,
                         finger_on, stop);
}

int CVelmoraSensor7::PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                                     int* stop) {
  Clear(image), Clear(width), Clear(height), Clear(finger_on), Clear(stop);
  int finger = 0;
  const bool yielded = IsOpen() && ProcessFramePair(&finger);
  // Automatic capture waits for a finger as long as it takes: no timeout.
  return FinishFrameStep(yielded, finger, false, &poll_failures_, image, width, height, finger_on,
                         stop);
}

int CVelmoraSensor7::StopStreaming(int) {
  if (transport_ != nullptr) {
    (void)transport_->StopStreamThread();
    if (IsOpen() && !SensorLeftAsItIs()) ClearSensorFlags();
  }
  EndFrameCapture();
  EndCapture();
  return 1;
}

int CVelmoraSensor7::StopAutoCapture() {
  if (transport_ != nullptr) {
    (void)transport_->StopAutoCaptureThread();
    if (IsOpen() && !SensorLeftAsItIs()) ClearSensorFlags();
  }
  EndFrameCapture();
  EndCapture();
  return 1;
}

int CVelmoraSensor7::CaptureImage(uint8_t** image, int* width, int* height) {
  Clear(image), Clear(width), Clear(height);
  const int started = StartStreaming();
  if (started == 0 || started == kFingerOnSensor) {
    (void)StopStreaming(0);
    return started;
  }
  int result = 0;
  for (;;) {
    int w = 0, h = 0, finger = 0, stop = 0;
    (void)GetNextFrame(nullptr, nullptr, &w, &h, &finger, nullptr, &stop, nullptr);
    if (finger != 0) {
      result = 1;
      break;
    }
    if (stop != 0) break;
    clock_.SleepMs(kCapturePollMs);
  }
  (void)StopStreaming(0);
  if (result == 1) {
    if (image != nullptr) *image = pipeline_.mutable_output_image();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
  }
  return result;
}

int CVelmoraSensor7::IsFingerOn() {
  if (!IsOpen()) return 0;
  std::vector<uint8_t> frame;
  if (!Allocate(frame, kTransferBytes, 255)) return 0;
  int finger = 0;
  SetSensorFlagsCapturing();
  const int read = transport_->CaptureFrame(frame.data(), &finger);
  ClearSensorFlags();
  // The flag of a frame that was not read says nothing about the sensor.
  return read != 0 && finger != 0 ? 1 : 0;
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
  return threshold > static_cast<float>(average) / 10.0f ||
         results[0] == liveness_net::kFakeFingerResult ||
         results[1] == liveness_net::kFakeFingerResult;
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
  if (fake) return liveness_net::kFakeFingerResult;
  std::memcpy(buffer, pipeline_.output_image(), static_cast<size_t>(width) * height);
  return 0;
}

}  // namespace sensor::type7
