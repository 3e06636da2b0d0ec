// The type-6 acquisition: frame reading, the stream and preview threads with their rings, the
// single-frame captures, the stream's start and end steps on the core's flow, and the capture
// operations built directly on them.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "imaging/background_filters.h"
#include "platform/dump_image_hook.h"
#include "sensor/frame_pair/buffer_allocation.h"
#include "sensor/type6/velmora_sensor6.h"

namespace sensor::type6 {
namespace {

constexpr int kSettleMs = 90;
constexpr int kFailedReadPauseMs = 100;
constexpr int kCaptureRawAttempts = 30;
constexpr int kBackgroundRadius = 16;
// Confirmations a stream needs per sensitivity, and the block thresholds of the finger tests.
constexpr int kNeededConfirmations[8] = {5, 4, 4, 3, 3, 3, 2, 1};
constexpr int kStreamBlockThreshold[8] = {200, 180, 160, 140, 120, 100, 80, 1};
constexpr int kSingleBlockThreshold[8] = {200, 180, 160, 140, 120, 100, 80, 60};
// Read failures in a row after which the cropped window is set again, and after which the
// acquisition gives up.
constexpr int kCroppedRetryFailures = 3;
constexpr int kMaxReadFailures = 5;

// The name counter of the frame dumps (one file sequence per process).
std::atomic<int> g_dump_counter{0};

}  // namespace

struct CVelmoraSensor6::StreamPass {
  int failures = 0;
  int confirmations = 0;
  int previous_working = 0;
  bool finger_verdict = false;
};

int CVelmoraSensor6::NeededConfirmations() const {
  return kNeededConfirmations[std::clamp(acquisition_sensitivity_.load(), 0, 7)];
}

int CVelmoraSensor6::ReadFrame(uint8_t* frame, FrameReadBuffers& buffers) {
  if (!cropped_mode_.load())
    return transport_->BulkRead1(frame, kFrameBytes, kBulkTimeoutMs) == 1 ? 1 : 0;
  const int result =
      transport_->BulkRead1(buffers.window.data(), kWindowBytes, kBulkTimeoutMs) == 1 ? 1 : 0;
  std::memset(frame, kOutsideWindowValue, kFrameBytes);
  const auto at = WindowPayload(window_x_.load(), window_y_.load());
  const int top = at[1], left = at[0];
  const int columns = std::min(kWindowWidth, kFrameWidth - left);
  for (int y = 0; y < kWindowHeight && top + y < kFrameHeight; ++y)
    std::memcpy(frame + static_cast<size_t>(top + y) * kFrameWidth + left,
                buffers.window.data() + static_cast<size_t>(y) * kWindowWidth, columns);
  return result;
}

int CVelmoraSensor6::ReadFrameTimed(uint8_t* frame, int length, uint32_t* milliseconds,
                                    FrameReadBuffers& buffers) {
  if (transport_->GetDeviceCount() <= 0) return 0;
  if (length == 0) {
    if (milliseconds) *milliseconds = 0;
    return 1;
  }
  std::fill(buffers.scratch.begin(), buffers.scratch.end(), 0);
  const platform::Millis start = clock_.NowMs();
  const int result = ReadFrame(frame, buffers);
  const platform::Millis end = clock_.NowMs();
  // The frame's acknowledgement and the pipe reset after a failed read are for the device's
  // sake: the read's own result is what the caller acts on.
  const uint8_t zero = 0;
  (void)VendorWrite(request::kFrameDone.code, &zero, 1);
  if (!result) {
    (void)transport_->ResetPipe1();
    clock_.SleepMs(kFailedReadPauseMs);
  }
  if (milliseconds) *milliseconds = static_cast<uint32_t>(end - start);
  return result;
}

int CVelmoraSensor6::ReadHeader(uint8_t request, uint8_t* values) {
  std::array<uint8_t, transport::frame_pair::kHeaderBytes> header{};
  if (!VendorRead(request, header.data(), transport::frame_pair::kHeaderBytes)) return 0;
  if (values) {
    const auto record = transport::frame_pair::HeaderRecordBytes(header);
    std::copy(record.begin(), record.end(), values);
  }
  return 1;
}

// One stream pass over slot (ring index + 1) mod 50; the slot's lock keeps a reader that the
// thread has lapped from copying a half-written pair.
bool CVelmoraSensor6::StreamStep(StreamPass& pass) {
  const int index = ring_.WriterPairIndex();
  const int slot = (index + 1) % kRingSlots;
  const int needed = NeededConfirmations();
  const int s = std::clamp(acquisition_sensitivity_.load(), 0, 7);
  std::unique_lock slot_lock = ring_.LockPair(slot);
  uint8_t* pair = ring_.Pair(slot);
  uint8_t* frame_a = pair + kPairAOffset;
  uint8_t* frame_n = pair + kPairNOffset;

  // A flags write the device did not take shows in the header read that follows.
  (void)SetSensorFlags(frame_pair::kSensorFlagsCapturing);
  if (!ReadHeader(request::kStatusA.code, pair + kPairHeaderAOffset)) return false;
  uint32_t ms = 0;
  const int read_a = ReadFrameTimed(frame_a, kFrameBytes, &ms, acquisition_read_);
  platform::DumpImage(frame_a, kFrameWidth, kFrameHeight, "ei_a_%05d_%d.ebm", ++g_dump_counter,
                      working_exposure_.load());
  if (!read_a) {
    ++pass.failures;
    if (pass.failures > kMaxReadFailures) return false;
    // A window the device did not take shows in the next pass's read.
    if (pass.failures > kCroppedRetryFailures) (void)SetCroppedMode(1);
    return true;
  }
  FlattenFrame(frame_a, kFrameWidth, kFrameHeight, working_exposure_.load(), 140);

  const int r = reference_exposure_.load();
  const bool history = index >= 1 || ring_.wrapped();
  if (!history || pass.confirmations <= needed) {
    pair[kPairFingerOffset] = 0;
  } else {
    // The previous slot is the thread's own and complete; no reader changes it.
    const uint8_t* before = ring_.Pair(index % kRingSlots);
    const ExposureFrames frames{frame_a, before + kPairNOffset, before + kPairAOffset, kFrameWidth,
                                kFrameHeight};
    const int old = working_exposure_.load();
    working_exposure_.store(ComputeExposure(frames, r, old, pass.previous_working,
                                            pass.confirmations, needed + 1, &stream_state_));
    few_dark_pixels_.store(stream_state_.few_dark_pixels);
    pass.previous_working = old;
  }
  if (pass.confirmations <= needed) {
    // No finger yet: alternate a dark and a bright working exposure to find one.
    const int old = working_exposure_.load();
    const bool even = index >= 0 && index % 2 == 0;
    working_exposure_.store(even ? std::max(25, (80 * r + 50) / 100)
                                 : std::min(491, (200 * r + 50) / 100));
    pass.previous_working = old;
  }
  if (!WriteSensorSettings()) return false;

  (void)SetSensorFlags(frame_pair::kSensorFlagsCapturing);  // as before frame A
  if (!ReadHeader(request::kHeaderN.code, pair + kPairHeaderNOffset)) return false;
  const int read_n = ReadFrameTimed(frame_n, kFrameBytes, &ms, acquisition_read_);
  platform::DumpImage(frame_n, kFrameWidth, kFrameHeight, "ei_n_%05d.ebm", ++g_dump_counter);
  if (!read_n) {
    pass.failures = 1;
    return true;
  }
  FlattenFrame(frame_n, kFrameWidth, kFrameHeight, 0, 0);

  if (index > 1 || ring_.wrapped()) {
    const int t = kStreamBlockThreshold[s];
    const int a = DetectFingerInStream(frame_n, frame_n, stream_work_, kFrameWidth, kFrameHeight, t,
                                       &stream_state_);
    const int b = DetectFingerInStream(frame_a, frame_a, stream_work_, kFrameWidth, kFrameHeight, t,
                                       &stream_state_);
    const int m = stream_state_.last_mean;
    pass.finger_verdict = a >= 1 && b >= 1;
    // The same mean as two detections ago on a young detection, or the last
    // pair's N frame again byte for byte (taken at the reference exposure
    // whatever the working one does; a live sensor's noise changes every
    // frame): a frozen picture, not a finger.
    const bool repeats =
        index >= 0 &&
        std::memcmp(frame_n, ring_.Pair(index % kRingSlots) + kPairNOffset, kFrameBytes) == 0;
    if (pass.finger_verdict &&
        ((pass.confirmations <= 2 && m == stream_state_.older_mean) || repeats)) {
      pass.confirmations = 0;
      pass.finger_verdict = false;
    }
    stream_state_.older_mean = stream_state_.newer_mean;
    stream_state_.newer_mean = m;
  }
  pass.confirmations = pass.finger_verdict ? pass.confirmations + 1 : 0;

  bool end = false;
  if (needed + 2 < pass.confirmations) {
    pair[kPairFingerOffset] = 1;
    if (capture_mode_.load() == kCaptureModeSingle) {
      // The finger is confirmed: the thread ends whether or not the device hears the sensor off.
      (void)SetSensorFlags(frame_pair::kSensorFlagsCleared);
      end = true;
    }
  } else {
    pair[kPairFingerOffset] = 0;
  }
  if (index == kRingSlots - 1) ring_.MarkWrapped();
  slot_lock.unlock();
  ring_.PublishPair(slot);
  pass.failures = 0;
  return !end;
}

void CVelmoraSensor6::StreamThread(std::stop_token stop) {
  StreamPass pass;
  pass.previous_working = reference_exposure_.load();
  while (ring_.KeepsRunning(stop)) {
    if (!StreamStep(pass)) break;
  }
}

void CVelmoraSensor6::PreviewThread(std::stop_token stop) {
  while (ring_.KeepsRunning(stop)) {
    if (!WriteSensorSettings()) break;
    // A flags write the device did not take shows in the header read that follows.
    (void)SetSensorFlags(frame_pair::kSensorFlagsCapturing);
    const int index = ring_.WriterFrameIndex();
    const int slot = (index + 1) % kRingSlots;
    std::unique_lock slot_lock = ring_.LockFrame(slot);
    uint32_t ms = 0;
    const bool header = ReadHeader(request::kHeaderN.code, nullptr) != 0;
    if (!header || !ReadFrameTimed(ring_.Frame(slot), kFrameBytes, &ms, acquisition_read_)) break;
    slot_lock.unlock();
    ring_.PublishFrame(slot);
  }
}

bool CVelmoraSensor6::StartAcquisitionThread(void (CVelmoraSensor6::*loop)(std::stop_token),
                                             const char* name) {
  return ring_.Start([this, loop](std::stop_token stop) { (this->*loop)(stop); }, name);
}

bool CVelmoraSensor6::StartStreamThread() {
  if (!StartAcquisitionThread(&CVelmoraSensor6::StreamThread, "type6-stream")) return false;
  previewing_.store(false);
  return true;
}

bool CVelmoraSensor6::StartPreviewThread() {
  if (!StartAcquisitionThread(&CVelmoraSensor6::PreviewThread, "type6-preview")) return false;
  previewing_.store(true);
  return true;
}

int CVelmoraSensor6::StartStreaming() {
  // One acquisition thread serves the stream and the preview: beside a running preview a stream
  // cannot start, and its start frame and background would only disturb the preview's device.
  if (Previewing()) return 0;
  return FramePairSensor::StartStreaming();
}

void CVelmoraSensor6::StopStreamThread() { ring_.Stop(); }

int CVelmoraSensor6::CaptureSingle(uint8_t* frame, int* finger, bool at_start) {
  // The frame is read with whatever settings the device holds; only the frame read decides.
  (void)WriteSensorSettings();
  // A capture that is to end reads no frame: it does not wait for the settings to settle either.
  if (RequestsHeld()) return 0;
  clock_.SleepMs(kSettleMs);
  uint32_t ms = 0;
  if (!ReadHeader(request::kHeaderN.code, nullptr)) return 0;
  if (!ReadFrameTimed(frame, kFrameBytes, &ms)) {
    // The read once more decides whether the window was taken.
    (void)SetCroppedMode(1);
    if (!ReadHeader(request::kHeaderN.code, nullptr)) return 0;
    if (!ReadFrameTimed(frame, kFrameBytes, &ms)) return 0;
  }
  FlattenFrame(frame, kFrameWidth, kFrameHeight, 0, 0);
  const int t = kSingleBlockThreshold[std::clamp(acquisition_sensitivity_.load(), 0, 7)];
  const int f = at_start ? DetectFingerAtStart(frame, frame, single_work_, kFrameWidth,
                                               kFrameHeight, t, &single_state_)
                         : DetectFinger(frame, frame, single_work_, kFrameWidth, kFrameHeight, t,
                                        &single_state_);
  if (finger) *finger = f;
  return 1;
}

int CVelmoraSensor6::CaptureFrame(uint8_t* frame, int* finger) {
  return CaptureSingle(frame, finger, /*at_start=*/false);
}

int CVelmoraSensor6::CaptureFrameRaw(uint8_t* frame) {
  // A raw frame stands or falls by its read alone.
  (void)WriteSensorSettings();
  clock_.SleepMs(kSettleMs);
  (void)ReadHeader(request::kHeaderN.code, nullptr);
  uint32_t ms = 0;
  return ReadFrameTimed(frame, kFrameBytes, &ms);
}

bool CVelmoraSensor6::BeginFrameStream() {
  ring_.Empty();
  first_pair_done_ = false;
  using frame_pair::AllocateFilled;
  return AllocateFilled(image_n_, kImageBytes, 0) && AllocateFilled(image_a_, kImageBytes, 0) &&
         AllocateFilled(previous_n_, kImageBytes, 0);
}

void CVelmoraSensor6::EndFrameStream() {
  frame_pair::FreeBuffer(image_n_);
  frame_pair::FreeBuffer(image_a_);
  frame_pair::FreeBuffer(previous_n_);
}

bool CVelmoraSensor6::TakeBackgroundFrame(const uint8_t* start_frame, bool finger_on) {
  if (finger_on) {
    // A finger already lies on the sensor: its block maxima stand in for the empty platen.
    std::vector<uint8_t> scratch(kFrameBytes);
    sensor::imaging::BlockMaxBackground(start_frame, background_frame_.data(), scratch.data(),
                                        kFrameWidth, kFrameHeight, kBackgroundRadius);
  } else {
    std::memcpy(background_frame_.data(), start_frame, kFrameBytes);
  }
  // A processor that cannot produce the finished size leaves the processed background as it was.
  (void)ProcessFrame(processor_, background_frame_.data(), processed_background_.data());
  return true;
}

void CVelmoraSensor6::ReleaseStreamBuffers() {
  scratch_.Release();
  fusion_.Release();
}

int CVelmoraSensor6::StartPreview() {
  // Beside a running stream no preview starts (one acquisition thread serves both).
  if (!IsOpen() || (AcquisitionRunning() && !Previewing())) return 0;
  BeginCapture();
  ring_.Empty();
  first_pair_done_ = false;
  sweep_.Reset();
  // The preview starts on what the device takes: its frame is not used, a setting it did not take
  // shows in the preview thread's reads, and an unread shift byte leaves 0.
  (void)SetSensorFlags(frame_pair::kSensorFlagsCapturing);
  std::vector<uint8_t> frame(kFrameBytes, 255);
  (void)CaptureFrameRaw(frame.data());
  const uint8_t off = 0;
  (void)VendorWrite(request::kStreamMode.code, &off, 1);
  uint8_t x = 0, y = 0;
  (void)ReadEeprom(112, &x, 1);
  (void)ReadEeprom(113, &y, 1);
  processor_.SetShift(x - 128, y - 128);
  SetPreviewSwitches(option230_);
  processor_.RebuildRemapTables();
  // A preview thread that runs already goes on; one the system refused is a failed start, not a
  // preview without frames.
  if (Previewing()) return 1;
  return StartPreviewThread() ? 1 : 0;
}

void CVelmoraSensor6::SetPreviewSwitches(int option) {
  if (option == 1) processor_.SetSwitches(true, false, true, false);
  if (option == 0) processor_.SetSwitches(false, false, true, true);
}

int CVelmoraSensor6::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (!IsOpen()) return 0;
  // The flags go on and off around the frames whether or not the device hears them: the frames'
  // reads decide.
  (void)SetSensorFlags(frame_pair::kSensorFlagsCapturing);
  std::vector<uint8_t> frame(kFrameBytes, 255);
  int finger = 1;
  for (int i = 0; i < kCaptureRawAttempts && finger; ++i) {
    // A frame that was not read keeps the flag set: it counts as one with a finger.
    finger = 1;
    (void)CaptureFrame(frame.data(), &finger);
  }
  (void)SetSensorFlags(frame_pair::kSensorFlagsCleared);
  if (buffer) std::memcpy(buffer, frame.data(), kFrameBytes);
  if (width) *width = kFrameWidth;
  if (height) *height = kFrameHeight;
  return finger ? 0 : 1;
}

frame_pair::PresenceWindows CVelmoraSensor6::PresenceWindowsInUse() {
  // Mode 1 images are 288 pixels wide: the same windows, on their own rows.
  frame_pair::PresenceWindows windows = kType6Traits.presence;
  windows.image_width = GetImageWidth(0);
  return windows;
}

}  // namespace sensor::type6
