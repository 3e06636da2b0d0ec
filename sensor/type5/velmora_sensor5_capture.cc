// The capture flow of CVelmoraSensor5: streamed and automatic captures over the transport's
// capture threads, single frames, and the fake-finger capture.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/liveness_judgement.h"
#include "sensor/type5/velmora_sensor5.h"

namespace sensor::type5 {
namespace {

// One ring record: frame N, frame A, four header and four status bytes, the finger flag.
constexpr size_t kRecordBytes = 2 * size_t{kRawSize} + 8 + 1;
constexpr size_t kFlagOffset = kRecordBytes - 1;
constexpr uint32_t kCapturePollMs = 10;
// Steps in a row that may find the capture thread ended before the capture gives up.
constexpr int kMaxThreadGoneSteps = 5;
// Single frames CaptureRawFrame takes while waiting for the finger to leave.
constexpr int kRawFrameAttempts = 30;
constexpr std::array<int, 5> kSensorFlagsCapturing{0, 0, 1, 0, 0};
constexpr int kCaptureFailed = -212;
constexpr int kSizeMismatch = -1;
constexpr int kFakeFinger = -221;

bool Allocate(std::vector<uint8_t>& buffer, size_t bytes) {
  try {
    buffer.assign(bytes, 0);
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

bool CVelmoraSensor5::BeginFrameCapture(bool* finger_on) {
  if (!IsOpen()) return false;
  BeginCapture();
  frame_step_.EndStream();  // a fresh stream: no previous image N
  transport_->SetCaptureMode(capture_mode_);
  if (!Allocate(record_, kRecordBytes) || !frame_step_.BeginStream() ||
      !Allocate(start_frame_, kRawSize))
    return false;
  transport_->SetSensorFlags(kSensorFlagsCapturing);
  // An abort meanwhile: no more requests (on a hanging link each waits out its timeout).
  if (stop_event_.IsSet()) return false;
  int finger = 0;
  // A failed read leaves the start frame blank: no finger, and a white background.
  std::fill(start_frame_.begin(), start_frame_.end(), uint8_t{255});
  (void)transport_->CaptureFrameForStream(start_frame_.data(), &finger);
  *finger_on = finger != 0;
  return true;
}

bool CVelmoraSensor5::SensorLeftAsItIs() const {
  return stop_event_.IsSet() && transport_->ControlFailing();
}

void CVelmoraSensor5::EndFrameCapture() {
  Free(record_);
  Free(start_frame_);
  frame_step_.EndStream();
}

int CVelmoraSensor5::StartStreaming() {
  if (!IsOpen()) return 0;
  fake_verdict_ = 0;
  bool finger_on = false;
  if (!BeginFrameCapture(&finger_on)) return 0;
  next_frame_failures_ = 0;
  // With a finger on the sensor the start frame becomes a ridge-free background.
  const bool taken = frame_step_.TakeBackground(start_frame_.data(), finger_on);
  if (taken && !finger_on) background_taken_ = true;
  Free(start_frame_);
  if (!taken || stop_event_.IsSet() || transport_->StartStreamThread() == 0) return 0;
  return 1;
}

int CVelmoraSensor5::StartAutoCapture() {
  bool finger_on = false;
  if (!BeginFrameCapture(&finger_on)) return 0;
  poll_failures_ = 0;
  bool taken = true;
  // A finger at the start would print through the background; an earlier finger-free one stays.
  if (!finger_on || !background_taken_) {
    taken = frame_step_.TakeBackground(start_frame_.data(), finger_on);
    if (taken && !finger_on) background_taken_ = true;
  }
  Free(start_frame_);
  if (!SensorLeftAsItIs()) ClearSensorFlags();
  if (!taken || stop_event_.IsSet() || transport_->StartAutoCaptureThread() == 0) return 0;
  return 1;
}

bool CVelmoraSensor5::ProcessFramePair(int* finger_on) {
  if (record_.empty() || !frame_step_.streaming()) return false;
  std::fill(record_.begin(), record_.end(), uint8_t{0});
  if (transport_->GetLatestFrame(record_.data()) == 0) return false;
  const bool finger = record_[kFlagOffset] != 0;
  if (!frame_step_.ProcessPair(record_.data(), record_.data() + kRawSize, finger,
                               transport_->CroppedWindow()))
    return false;
  *finger_on = finger ? 1 : 0;
  return true;
}

bool CVelmoraSensor5::CaptureThreadGone(int* failures) {
  if (transport_->CaptureThreadRunning()) {
    *failures = 0;
    return false;
  }
  return ++*failures > kMaxThreadGoneSteps;
}

int CVelmoraSensor5::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on,
                                  int* model_flag, int* stop, uint8_t*) {
  Clear(image), Clear(width), Clear(height), Clear(finger_on), Clear(model_flag), Clear(stop);
  int finger = 0;
  const bool yielded = IsOpen() && ProcessFramePair(&finger);
  if (yielded) {
    if (image != nullptr) *image = frame_step_.mutable_output_image();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
    if (finger_on != nullptr) *finger_on = finger;
  }
  // Timeout and stop event; then the capture thread's end, which is noticed only after a few
  // steps so the pairs it left in the ring are still handed out.
  if (CaptureShouldStop()) {
    if (stop != nullptr) *stop = 1;
  } else if (CaptureThreadGone(&next_frame_failures_)) {
    if (stop != nullptr) *stop = 1;
    return 0;
  }
  return yielded ? 1 : 0;
}

int CVelmoraSensor5::PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                                     int* stop) {
  Clear(image), Clear(width), Clear(height), Clear(finger_on), Clear(stop);
  int finger = 0;
  const bool yielded = IsOpen() && ProcessFramePair(&finger);
  if (yielded) {
    if (image != nullptr) *image = frame_step_.mutable_output_image();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
    if (finger_on != nullptr) *finger_on = finger;
  }
  // Automatic capture waits for a finger as long as it takes: no timeout.
  if (stop_event_.IsSet()) {
    if (stop != nullptr) *stop = 1;
  } else if (CaptureThreadGone(&poll_failures_)) {
    if (stop != nullptr) *stop = 1;
    return 0;
  }
  return yielded ? 1 : 0;
}

int CVelmoraSensor5::StopStreaming(int) {
  if (transport_ != nullptr) {
    (void)transport_->StopStreamThread();
    const int level = fake_finger_level_;
    if (level >= 1 && IsOpen()) {
      uint8_t* frames[4] = {};
      bool have_buffers = true;
      for (size_t i = 0; i < frame_set_.size(); ++i) {
        if (frame_set_[i].size() != size_t{kRawSize}) have_buffers &= Allocate(frame_set_[i], kRawSize);
        frames[i] = frame_set_[i].data();
      }
      FrameSetOutcome outcome = FrameSetOutcome::kNotRequested;
      if (have_buffers && transport_->GetMultiFrameSet(frames, frame_set_values_.data()) != 0)
        outcome = FrameSetOutcome::kStored;
      else if (capture_mode_ == kCaptureModeFakeLevel)
        outcome = FrameSetOutcome::kMissing;
      MultiExposureSet set{{frames[0], frames[1], frames[2], frames[3]},
                           kRawWidth,
                           kRawHeight,
                           transport_->SensorSettingValue()};
      fake_verdict_ = JudgeCapture(level, frame_step_.output_image(), kImageWidth, kImageHeight,
                                   outcome, outcome == FrameSetOutcome::kStored ? &set : nullptr);
    }
    if (IsOpen() && !SensorLeftAsItIs()) ClearSensorFlags();
  }
  EndFrameCapture();
  EndCapture();
  return 1;
}

int CVelmoraSensor5::StopAutoCapture() {
  if (transport_ != nullptr) {
    (void)transport_->StopAutoCaptureThread();
    if (IsOpen() && !SensorLeftAsItIs()) ClearSensorFlags();
  }
  EndFrameCapture();
  EndCapture();
  return 1;
}

int CVelmoraSensor5::CaptureImage(uint8_t** image, int* width, int* height) {
  Clear(image), Clear(width), Clear(height);
  if (StartStreaming() == 0) {
    (void)StopStreaming(0);
    return 0;
  }
  int result = 0;
  for (;;) {
    uint8_t* frame = nullptr;
    int w = 0, h = 0, finger = 0, model_flag = 0, stop = 0;
    (void)GetNextFrame(&frame, nullptr, &w, &h, &finger, &model_flag, &stop, nullptr);
    if (finger != 0) {
      result = 1;
      break;
    }
    if (stop != 0) break;
    clock_.SleepMs(kCapturePollMs);
  }
  (void)StopStreaming(0);
  if (result == 1) {
    if (image != nullptr) *image = frame_step_.mutable_output_image();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
  }
  return result;
}

int CVelmoraSensor5::CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2,
                                            uint8_t* frame3, int* width, int* height) {
  Clear(image), Clear(width), Clear(height);
  if (StartStreaming() == 0) {
    (void)StopStreaming(0);
    return 0;
  }
  int result = 0;
  for (;;) {
    int finger = 0;
    if (ProcessFramePair(&finger)) {
      // The record now holds both frames transposed; the background frame is stored transposed.
      if (frame1 != nullptr) std::memcpy(frame1, record_.data() + kRawSize, kRawSize);
      if (frame2 != nullptr) std::memcpy(frame2, record_.data(), kRawSize);
      if (frame3 != nullptr) std::memcpy(frame3, frame_step_.background_frame(), kRawSize);
      if (finger != 0) {
        result = 1;
        break;
      }
    }
    if (CaptureShouldStop()) break;
    clock_.SleepMs(kCapturePollMs);
  }
  (void)StopStreaming(0);
  if (result == 1) {
    if (image != nullptr) *image = frame_step_.mutable_output_image();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
  }
  return result;
}

int CVelmoraSensor5::CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                                          int* verdict) {
  SetCaptureMode(kCaptureModeFakeLevel);
  uint8_t* image = nullptr;
  int captured_width = 0, captured_height = 0;
  const int r = CaptureImage(&image, &captured_width, &captured_height);
  ReleaseStreamBuffers();
  if (r != 1) {
    if (buffer != nullptr && width > 0 && height > 0)
      std::memset(buffer, 255, static_cast<size_t>(width) * static_cast<size_t>(height));
    return kCaptureFailed;
  }
  if (captured_width != width || captured_height != height || buffer == nullptr)
    return kSizeMismatch;
  if (fake_verdict_ == 1) {
    if (verdict != nullptr) *verdict = -1;
    return kFakeFinger;
  }
  // The snapshot stays valid for this evaluation even if a model file replaces it meanwhile.
  const auto model = NetworkSnapshot();
  std::optional<NetworkVerdict> network;
  if (NetworkScoreApplies(GetModelEnabled() == 1, *model)) {
    network = JudgeNetworkScore(NetworkScore(*model, image, width, height), level);
    if (verdict != nullptr) *verdict = network->reported;
  }
  const int result = FakeCaptureResult(0, network);
  if (result != 0) return result;
  std::memcpy(buffer, image, static_cast<size_t>(width) * static_cast<size_t>(height));
  return 0;
}

int CVelmoraSensor5::CaptureOneFrame(uint8_t* frame, int* finger) {
  transport_->SetSensorFlags(kSensorFlagsCapturing);
  std::memset(frame, 255, kRawSize);
  const int r = transport_->CaptureFrame(frame, finger);
  ClearSensorFlags();
  return r;
}

int CVelmoraSensor5::IsFingerOn() {
  if (!IsOpen()) return 0;
  std::vector<uint8_t> frame;
  if (!Allocate(frame, kRawSize)) return 0;
  int finger = 0;
  (void)CaptureOneFrame(frame.data(), &finger);
  return finger != 0 ? 1 : 0;
}

int CVelmoraSensor5::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (!IsOpen()) return 0;
  std::vector<uint8_t> frame;
  if (!Allocate(frame, kRawSize)) return 0;
  transport_->SetSensorFlags(kSensorFlagsCapturing);
  bool finger_free = false;
  for (int attempt = 0; attempt < kRawFrameAttempts && !finger_free; ++attempt) {
    std::fill(frame.begin(), frame.end(), uint8_t{255});
    int finger = 0;
    (void)transport_->CaptureFrame(frame.data(), &finger);
    finger_free = finger == 0;
  }
  ClearSensorFlags();
  if (buffer != nullptr) std::memcpy(buffer, frame.data(), kRawSize);
  if (width != nullptr) *width = kRawWidth;
  if (height != nullptr) *height = kRawHeight;
  return finger_free ? 1 : 0;
}

}  // namespace sensor::type5
