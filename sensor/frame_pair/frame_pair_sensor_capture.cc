// The capture flow of FramePairSensor: capture starts, frame steps with their stop rules, the
// single-image capture loop and the single-frame finger test.
#include <algorithm>
#include <cstdint>

#include "imaging/picture_check.h"
#include "sensor/frame_pair/buffer_allocation.h"
#include "sensor/frame_pair/frame_pair_sensor.h"

namespace sensor::frame_pair {
namespace {

// What a capture that gave up on an empty ring reports.
constexpr int kCaptureGaveUp = -1;
// A frame buffer before its read: what a failed read leaves is a blank (white) frame.
constexpr uint8_t kBlankLevel = 255;

template <typename T>
void ClearOut(T* out) {
  if (out != nullptr) *out = T{};
}

}  // namespace

bool FramePairSensor::StartShouldEnd(bool timed) const {
  return timed ? CaptureShouldStop() : stop_event_.IsSet();
}

bool FramePairSensor::BeginFrameCapture(bool* finger_on, bool stop_before_start_frame, bool timed) {
  if (!IsOpen()) return false;
  BeginCapture();
  if (traits_.ends_previous_stream_first) EndFrameStream();
  link_->SetCaptureMode(capture_mode_);
  if (!AllocateFilled(record_, traits_.record_bytes, 0) || !BeginFrameStream() ||
      !AllocateFilled(start_frame_, traits_.frame_buffer_bytes, kBlankLevel))
    return false;
  SetSensorFlagsCapturing();
  // An abort meanwhile, or the time used up: no more requests (on a hanging link each waits out
  // its timeout, so each would add one to the capture's).
  if (stop_before_start_frame && StartShouldEnd(timed)) return false;
  int finger = 0;
  // An abort (and, `timed`, the capture timeout) ends the start frame between its requests.
  const int read = link_->CaptureFrameForStream(start_frame_.data(), &finger,
                                                [this, timed] { return StartShouldEnd(timed); });
  if (read == 0 && traits_.failed_start_frame == FailedStartFrame::kRefusesCapture) return false;
  *finger_on = finger != 0;
  return true;
}

void FramePairSensor::EndFrameCapture() {
  FreeBuffer(record_);
  FreeBuffer(start_frame_);
  EndFrameStream();
}

int FramePairSensor::CaptureThreadStarted(int started) const {
  return started == 0 && traits_.checks_capture_thread_start ? 0 : 1;
}

int FramePairSensor::StartStreaming() {
  if (!IsOpen()) return 0;
  if (traits_.stream_start_resets_fake_verdict) fake_verdict_ = 0;
  const bool stop_event_around =
      traits_.stream_start_stop_check == StreamStartStopCheck::kStopEventAroundStartFrame;
  bool finger_on = false;
  if (!BeginFrameCapture(&finger_on, stop_event_around, true)) {
    FreeBuffer(start_frame_);
    return 0;
  }
  next_frame_stops_.Restart();
  if (traits_.refuses_finger_at_stream_start && finger_on && finger_on_check_ != 0) {
    FreeBuffer(start_frame_);
    return kFingerOnSensor;
  }
  // Aborted, or out of time already (a device that let every request wait out its timeout).
  if (!stop_event_around && CaptureShouldStop()) {
    FreeBuffer(start_frame_);
    return 0;
  }
  // With a finger on the sensor the start frame becomes a ridge-free estimate, which is no
  // finger-free background: the flag stays as it was.
  const bool taken = TakeBackgroundFrame(start_frame_.data(), finger_on);
  if (taken && !finger_on) background_taken_ = true;
  FreeBuffer(start_frame_);
  if (!taken || (stop_event_around && CaptureShouldStop())) return 0;
  streams_ = true;
  return CaptureThreadStarted(link_->StartStreamThread());
}

int FramePairSensor::StartAutoCapture() {
  if (!traits_.automatic_capture) return CFingerprintSensor::StartAutoCapture();
  bool finger_on = false;
  // Automatic capture waits for a finger as long as it takes: only an abort ends its start.
  if (!BeginFrameCapture(&finger_on, true, false)) {
    FreeBuffer(start_frame_);
    return 0;
  }
  poll_stops_.Restart();
  bool taken = true;
  // A finger at the start would print through the background; an earlier finger-free one stays.
  if (!finger_on || !background_taken_) {
    taken = TakeBackgroundFrame(start_frame_.data(), finger_on);
    if (taken && !finger_on) background_taken_ = true;
  }
  FreeBuffer(start_frame_);
  if (!SensorLeftAsItIs(false)) ClearSensorFlags();
  if (!taken || stop_event_.IsSet()) return 0;
  streams_ = false;
  return CaptureThreadStarted(link_->StartAutoCaptureThread());
}

bool FramePairSensor::ProcessFramePair(int* finger_on) {
  if (record_.empty() || !FrameStreamRunning() || !link_->HasNewFrame()) return false;
  std::fill(record_.begin(), record_.end(), uint8_t{0});
  if (link_->GetLatestFrame(record_.data()) == 0) return false;
  if (!StepFramePair(record_.data(), finger_on)) return false;
  // The finger test judged the raw frames; what is handed out is the image made of them. Nonsense
  // whose rows are alike passes the frame's tests, and no finished print is made of it.
  if (*finger_on != 0 && !HandsOutAPrint()) {
    *finger_on = 0;
    LookForTheNextPair();
  }
  return true;
}

void FramePairSensor::LookForTheNextPair() {
  // A stream thread taking one image ends at the pair it confirmed. That pair was no print (a
  // light touch not yet settled, or nonsense alike from row to row): the capture looks on for the
  // next one until its timeout, as after a pair the finger tests refuse, instead of ending with
  // nothing a moment later. A stream that is watched on, and automatic capture, go on by
  // themselves.
  if (!streams_ || capture_mode_ == kCaptureModeStreaming || CaptureShouldStop()) return;
  (void)link_->StopStreamThread();
  // A thread the system refuses shows as the capture thread's end, which the stop rules notice.
  (void)link_->StartStreamThread();
}

void FramePairSensor::LetCaptureThreadFinish() {
  // A stop while the thread still talks to the device ends what it takes there (on a link that
  // answered late, its requests are refused at once): the thread is given the capture's own time.
  if (!CaptureThreadGoesOnAfterItsPair()) return;
  while (link_ != nullptr && link_->CaptureThreadRunning() && !CaptureShouldStop())
    clock_.SleepMs(traits_.capture_pacing.after_empty_ms);
}

bool FramePairSensor::HandsOutAPrint() {
  return imaging::LooksLikePrint(OutputImage(), FinishedImageWidth(), FinishedImageHeight());
}

int FramePairSensor::FinishFrameStep(bool yielded, int finger, bool timed, FrameStepStops& stops,
                                     uint8_t** image, int* width, int* height, int* finger_on,
                                     int* stop) {
  if (yielded) {
    if (image != nullptr) *image = OutputImage();
    if (width != nullptr) *width = FinishedImageWidth();
    if (height != nullptr) *height = FinishedImageHeight();
    if (finger_on != nullptr) *finger_on = finger;
  }
  const bool stopping = timed ? CaptureShouldStop() : stop_event_.IsSet();
  const FrameStepStops::Outcome outcome =
      stops.After(stopping, [this] { return link_ != nullptr && link_->CaptureThreadRunning(); });
  if (outcome.stop && stop != nullptr) *stop = 1;
  return yielded && outcome.frame_stands ? 1 : 0;
}

int FramePairSensor::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on,
                                  int* model_flag, int* stop, uint8_t*) {
  ClearOut(image), ClearOut(width), ClearOut(height), ClearOut(finger_on), ClearOut(stop);
  if (traits_.clears_model_flag) ClearOut(model_flag);
  int finger = 0;
  const bool yielded = IsOpen() && ProcessFramePair(&finger);
  // A stream stops on the stop event or its timeout.
  return FinishFrameStep(yielded, finger, true, next_frame_stops_, image, width, height, finger_on,
                         stop);
}

int FramePairSensor::PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                                     int* stop) {
  if (!traits_.automatic_capture)
    return CFingerprintSensor::PollAutoCapture(image, width, height, finger_on, stop);
  ClearOut(image), ClearOut(width), ClearOut(height), ClearOut(finger_on), ClearOut(stop);
  int finger = 0;
  const bool yielded = IsOpen() && ProcessFramePair(&finger);
  // Automatic capture waits for a finger as long as it takes: no timeout.
  return FinishFrameStep(yielded, finger, false, poll_stops_, image, width, height, finger_on,
                         stop);
}

int FramePairSensor::StopStreaming(int) {
  if (link_ != nullptr) {
    // Stopping answers 1: the thread is joined either way.
    (void)link_->StopStreamThread();
    OnStreamStopped();
    SwitchSensorOffAfterStream();
  }
  EndFrameCapture();
  EndCapture();
  return 1;
}

int FramePairSensor::StopAutoCapture() {
  if (!traits_.automatic_capture) return CFingerprintSensor::StopAutoCapture();
  if (link_ != nullptr) {
    // Stopping answers 1: the thread is joined either way.
    (void)link_->StopAutoCaptureThread();
    if (IsOpen() && !SensorLeftAsItIs(false)) ClearSensorFlags();
  }
  EndFrameCapture();
  EndCapture();
  return 1;
}

int FramePairSensor::CaptureImage(uint8_t** image, int* width, int* height) {
  if (traits_.failed_capture_clears_outs) ClearOut(image), ClearOut(width), ClearOut(height);
  const int started = StartStreaming();
  if (started == 0 || started == kFingerOnSensor) {
    (void)StopStreaming(0);
    return started;
  }
  const CapturePacing& pacing = traits_.capture_pacing;
  int result = 0, empty_steps = 0;
  for (;;) {
    int finger = 0, stop = 0;
    // Asked before the step: a thread that had ended by then published all it ever will, so a
    // step that finds nothing new after it finds the last of the pairs gone.
    const bool thread_ended = link_ == nullptr || !link_->CaptureThreadRunning();
    const int got =
        GetNextFrame(nullptr, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr);
    if (pacing.pauses_every_step) {
      if (got == 1) {
        clock_.SleepMs(pacing.after_frame_ms);
        empty_steps = 0;
      } else {
        // Empty steps give up only on a thread that has ended (a device gone ends it too, at its
        // next request): a running thread's pass may take far longer than the steps on a busy
        // machine or a slow device, and the capture waits for it until its timeout or an abort.
        if (empty_steps > pacing.max_empty_steps && thread_ended) {
          result = kCaptureGaveUp;
          break;
        }
        clock_.SleepMs(pacing.after_empty_ms);
        ++empty_steps;
      }
    }
    // The scanner's last capture repeated byte for byte is a frozen sensor's: no new one.
    if (finger != 0 && TakeAsNewCapture({OutputImage(), static_cast<size_t>(FinishedImageWidth()) *
                                                            FinishedImageHeight()})) {
      result = 1;
      break;
    }
    if (stop != 0) break;
    if (!pacing.pauses_every_step)
      clock_.SleepMs(got == 1 ? pacing.after_frame_ms : pacing.after_empty_ms);
  }
  if (result == 1) LetCaptureThreadFinish();
  (void)StopStreaming(0);
  if (result == 1) {
    if (image != nullptr) *image = OutputImage();
    if (width != nullptr) *width = FinishedImageWidth();
    if (height != nullptr) *height = FinishedImageHeight();
  }
  return result;
}

int FramePairSensor::IsFingerOn() {
  if (!IsOpen()) return 0;
  std::vector<uint8_t> frame;
  if (!AllocateFilled(frame, traits_.frame_buffer_bytes, kBlankLevel)) return 0;
  int finger = 0;
  SetSensorFlagsCapturing();
  const int read = link_->CaptureFrame(frame.data(), &finger);
  ClearSensorFlags();
  if (read == 0 && traits_.finger_test_needs_frame_read) return 0;
  return finger != 0 ? 1 : 0;
}

}  // namespace sensor::frame_pair
