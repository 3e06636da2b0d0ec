// FramePairSensor: the core the frame-pair scanner models (types 5, 6 and 7) share on the sensor
// interface. It owns the model's link to its device and runs what the models do alike: opening
// the link, the device memory (ID block, device information, settings words), brightness and
// sensitivity, finger presence on the 3 x 3 windows, the network-model file slot, and the capture
// flow: a capture start (buffers, sensor flags, start frame, background), the frame steps of
// streaming and automatic capture with their stop rules, the single-image capture loop and the
// single-frame finger test.
//
// A model derives from it and supplies what truly differs: its frame step (the hooks below),
// its calibration read at open, its fake-finger judgement and its construction order. Where the
// models differ on purpose inside the shared flow, the difference is a field of its
// FramePairTraits, given at construction, or one of the small virtual steps below.
//
// Stop rules of a frame step: a stop is reported on the stop event (streams also on the capture
// timeout; automatic capture waits for a finger as long as it takes); once the capture thread has
// ended, the sixth step in a row that finds it gone stops the capture with result 0, so the
// pairs the thread left in the ring are still handed out first.
//
// Thread-safety: as every sensor model (see CFingerprintSensor); the network slot may be used
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/frame_pair/frame_pair_link.h"
#include "sensor/frame_pair/frame_pair_traits.h"
#include "sensor/frame_pair/frame_step_stops.h"
#include "sensor/frame_pair/network_model_slot.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/result_codes.h"

namespace sensor::frame_pair {

class FramePairSensor : public CFingerprintSensor {
 public:
  ~FramePairSensor() override;

  int open_index() const { return open_index_; }
  int device_index() const { return device_index_; }
  bool DeviceOpened() const override { return open_index_ != -1; }
  // Whether a finger-free frame has been taken as background (kept from capture to capture).
  bool background_taken() const { return background_taken_; }
  // The network as it stands; a capture keeps the snapshot it took for as long as it needs it.
  std::shared_ptr<const liveness_net::NetworkModel> NetworkSnapshot() const {
    return model_slot_.Snapshot();
  }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int IsFingerOn() override;
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int StartAutoCapture() override;
  int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on, int* stop) override;
  int StopAutoCapture() override;
  int MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) override;

  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  int ReadDeviceSettings() override;
  int WriteIdBlock(const uint8_t* block) override;
  int WriteDeviceInfo(const uint8_t* info, int length) override;
  const char* GetDevicePath() override;
  int64_t GetDeviceHandle() override;
  int LoadModelFile(const char* path) override { return model_slot_.Load(path); }
  int GetModelFilePath(char* buffer, int length) override {
    return model_slot_.CopyPath(buffer, length);
  }

 protected:
  // `link` may be null (the object then stays closed).
  FramePairSensor(const FramePairTraits& traits, std::unique_ptr<FramePairLink> link,
                  platform::Clock& clock);

  const FramePairTraits& traits() const { return traits_; }
  // The link given at construction (null when none was), for a model's own requests.
  FramePairLink* link() const { return link_.get(); }
  bool IsOpen() const { return device_index_ != -1 && link_ != nullptr; }
  // Opens the link to device `index` and reads its speed: false (nothing opened) when there is no
  // link or it refuses. A model's OpenDevice reads its calibration after this.
  bool OpenLink(int index);
  void SetSensorFlagsCapturing() { (void)link_->SetSensorFlags(kSensorFlagsCapturing); }
  void ClearSensorFlags() { (void)link_->SetSensorFlags(kSensorFlagsCleared); }
  // A capture that was aborted, or (`timed`: a stream) ran out of time, on a link whose last
  // request failed or was answered late sends no sensor-off on its way out: the abort must not
  // wait for another answer, nor the capture overrun its timeout by more than the one under way.
  bool SensorLeftAsItIs(bool timed = true) const {
    return StartShouldEnd(timed) && link_->ControlLate();
  }
  // The newest pair from the link through the frame step; false when none was new.
  bool ProcessFramePair(int* finger_on);
  // The ring record the last pair was read into (empty outside a capture).
  const std::vector<uint8_t>& ring_record() const { return record_; }
  NetworkModelSlot& model_slot() { return model_slot_; }

  // The model's frame step. Allocates its stream images (false when the heap refuses), frees
  // them, and whether they are there.
  virtual bool BeginFrameStream() = 0;
  virtual void EndFrameStream() = 0;
  virtual bool FrameStreamRunning() const = 0;
  // Takes the start frame as background (with a finger on, a ridge-free estimate of it).
  virtual bool TakeBackgroundFrame(const uint8_t* start_frame, bool finger_on) = 0;
  // One ring record through the frame step into the output image; `finger_on` set from the
  // pair. False when the step could not run.
  virtual bool StepFramePair(uint8_t* record, int* finger_on) = 0;
  virtual uint8_t* OutputImage() = 0;
  // Whether the image the last frame step made is a print (imaging/picture_check.h): a pair the
  // finger test took for a finger is handed out as one only then. By default the output image at
  // the finished size.
  virtual bool HandsOutAPrint();
  // Whether a single capture's thread still takes frames after the pair the capture took (it then
  // ends by itself): the capture lets it finish before stopping it. By default it takes none.
  virtual bool CaptureThreadGoesOnAfterItsPair() const { return false; }
  // After a stream's capture thread has stopped and before the sensor is switched off.
  virtual void OnStreamStopped() {}
  // The sensor switched off at the end of a stream; by default unless the stream was aborted on
  // a link whose last request failed.
  virtual void SwitchSensorOffAfterStream() {
    if (IsOpen() && !SensorLeftAsItIs()) ClearSensorFlags();
  }
  // The size of the image a frame step hands out, and the presence windows on it: by default
  // the traits' finished image (a model with a second image size answers for the one in use).
  virtual int FinishedImageWidth() { return traits_.image_width; }
  virtual int FinishedImageHeight() { return traits_.image_height; }
  virtual PresenceWindows PresenceWindowsInUse() { return traits_.presence; }

  // The index OpenLink opened (-1 none); device_index_ goes back to -1 when the object closes.
  int open_index_ = -1;
  int device_index_ = -1;

 private:
  // The capture start shared by streaming and automatic capture: events, buffers, sensor flags
  // and the start frame. False (nothing started) when closed or short of memory.
  // `stop_before_start_frame`: an abort (and, `timed`, the capture timeout) seen before the
  // start frame starts nothing.
  bool BeginFrameCapture(bool* finger_on, bool stop_before_start_frame, bool timed);
  // Whether a capture start is to end: the stop event, and with `timed` the capture timeout too.
  bool StartShouldEnd(bool timed) const;
  // Frees the per-capture buffers and ends the frame step's stream.
  void EndFrameCapture();
  // After a confirmed pair the print check refused: a stream thread that ended at it starts again.
  void LookForTheNextPair();
  // Waits, within the capture's time and its stop, for a thread that goes on after the captured
  // pair to end by itself.
  void LetCaptureThreadFinish();
  // What a capture start reports for its capture thread's start.
  int CaptureThreadStarted(int started) const;
  // Fills the outs of a frame step and applies the stop rules.
  int FinishFrameStep(bool yielded, int finger, bool timed, FrameStepStops& stops, uint8_t** image,
                      int* width, int* height, int* finger_on, int* stop);

  const FramePairTraits traits_;
  std::unique_ptr<FramePairLink> link_;
  NetworkModelSlot model_slot_;
  int brightness_ = 0;
  int sensitivity_ = 0;
  // Per capture: one ring record and the start frame (only while a capture starts).
  std::vector<uint8_t> record_;
  std::vector<uint8_t> start_frame_;
  bool background_taken_ = false;
  // Whether the capture under way runs a stream thread (not automatic capture).
  bool streams_ = false;
  // The stop rules of the stream's and of automatic capture's frame steps.
  FrameStepStops next_frame_stops_;
  FrameStepStops poll_stops_;
};

}  // namespace sensor::frame_pair
