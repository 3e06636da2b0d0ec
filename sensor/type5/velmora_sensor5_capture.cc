// The type-5 model's own side of the capture flow: its frame step on the core, the fake-finger
// judgement at the end of a stream, the capture of raw and processed frames together, the raw
// frame capture and the fake-finger capture.
#include <algorithm>
#include <cstring>
#include <optional>

#include "sensor/frame_pair/buffer_allocation.h"
#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/liveness_judgement.h"
#include "sensor/type5/velmora_sensor5.h"

namespace sensor::type5 {
namespace {

// The finger flag closes a ring record.
constexpr size_t kFlagOffset = 2 * size_t{kRawSize} + 8;
constexpr uint32_t kRawPollMs = 10;
// Single frames CaptureRawFrame takes while waiting for the finger to leave.
constexpr int kRawFrameAttempts = 30;

template <typename T>
void ClearType5Out(T* out) {
  if (out != nullptr) *out = T{};
}

}  // namespace

bool CVelmoraSensor5::StepFramePair(uint8_t* record, int* finger_on) {
  const bool finger = record[kFlagOffset] != 0;
  if (!frame_step_.ProcessPair(record, record + kRawSize, finger, transport_->CroppedWindow()))
    return false;
  *finger_on = finger ? 1 : 0;
  return true;
}

void CVelmoraSensor5::OnStreamStopped() {
  const int level = fake_finger_level_;
  if (level < 1 || !IsOpen()) return;
  uint8_t* frames[4] = {};
  bool have_buffers = true;
  for (size_t i = 0; i < frame_set_.size(); ++i) {
    if (frame_set_[i].size() != size_t{kRawSize})
      have_buffers &= frame_pair::AllocateFilled(frame_set_[i], kRawSize, 0);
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

int CVelmoraSensor5::CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2,
                                            uint8_t* frame3, int* width, int* height) {
  ClearType5Out(image), ClearType5Out(width), ClearType5Out(height);
  if (StartStreaming() == 0) {
    (void)StopStreaming(0);
    return 0;
  }
  int result = 0;
  for (;;) {
    int finger = 0;
    if (ProcessFramePair(&finger)) {
      // The record now holds both frames transposed; the background frame is stored transposed.
      const uint8_t* record = ring_record().data();
      if (frame1 != nullptr) std::memcpy(frame1, record + kRawSize, kRawSize);
      if (frame2 != nullptr) std::memcpy(frame2, record, kRawSize);
      if (frame3 != nullptr) std::memcpy(frame3, frame_step_.background_frame(), kRawSize);
      if (finger != 0) {
        result = 1;
        break;
      }
    }
    if (CaptureShouldStop()) break;
    clock_.SleepMs(kRawPollMs);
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

int CVelmoraSensor5::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (!IsOpen()) return 0;
  std::vector<uint8_t> frame;
  if (!frame_pair::AllocateFilled(frame, kRawSize, 0)) return 0;
  SetSensorFlagsCapturing();
  bool finger_free = false;
  for (int attempt = 0; attempt < kRawFrameAttempts && !finger_free; ++attempt) {
    std::fill(frame.begin(), frame.end(), uint8_t{255});
    int finger = 0;
    // A frame that was not read is no finger-free frame, and its flag says nothing: the capture
    // ends without one (a link that failed once is not asked thirty times).
    if (transport_->CaptureFrame(frame.data(), &finger) == 0) break;
    finger_free = finger == 0;
  }
  ClearSensorFlags();
  if (buffer != nullptr) std::memcpy(buffer, frame.data(), kRawSize);
  if (width != nullptr) *width = kRawWidth;
  if (height != nullptr) *height = kRawHeight;
  return finger_free ? 1 : 0;
}

}  // namespace sensor::type5
