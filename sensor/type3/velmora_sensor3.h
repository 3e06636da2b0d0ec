// CVelmoraSensor3: the model class of the type-3 scanner (type code 1004),
// an HV7131 camera module behind a prism read through CDkU500Tq. Raw 640 x
// 480 frames become 260 x 340 images through the geometry maps; each
// capture subtracts a finger-free background taken at its start, waits for
// the finger to settle, tunes the exposure into the EEPROM on a fresh
// generation-1 device, and on generation 2 insists that the status values
// (which follow the finger's pressure) have changed.
//
// The fake-finger capture (CaptureWithExtraction, CaptureWithFakeCheck)
// streams on the caller's thread and analyses the latest frame on a thread
// of its own about every 200 ms, joined before the capture returns.
//
// Thread-safety: one capture at a time (see CFingerprintSensor);
// AbortCapture from another thread ends it through the stop and done events.
// Between the capturing and the analysis thread, the shared images and the
// counters pass under a lock, the quality, frame count, pipe byte, mass and
// level as atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/camera_module/camera_module_sensor.h"
#include "sensor/readout_watch.h"
#include "sensor/type3/fake_finger_verdict.h"
#include "sensor/type3/geometry_maps.h"
#include "transport/camera_module/dk_u500_tq.h"

namespace sensor::type3 {

class CaptureAnalysis;

class CVelmoraSensor3 : public camera_module::CameraModuleSensor {
 public:
  static constexpr uint32_t kFramePacingMs = 50;
  static constexpr int kRawFrameTries = 30;
  static constexpr uint32_t kStatusLimitMs = 200;
  static constexpr int kDefaultExposureBase = 72;
  // Frame reads that fail in a row before a capture gives up: a transient
  // failure is skipped, but an unplugged module fails every read at once
  // and would otherwise spin until the capture timeout (or forever without
  // one).
  static constexpr int kLostStreamReads = 3;
  // The analysis thread extracts (and checks for stripes) only when more
  // than this many milliseconds have passed since it last did (about every
  // 200 ms), and pauses this long between looks.
  static constexpr uint32_t kAnalysisGapMs = 199;
  static constexpr uint32_t kAnalysisPauseMs = 50;
  // Pause of the analysis thread after a frame refused for its histogram while no newer frame
  // has come (frames come every kFramePacingMs).
  static constexpr uint32_t kHistogramRetryPauseMs = 10;

  CVelmoraSensor3(
      int index, transport::WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor3() override;

  int open_index() const { return open_index_; }
  bool DeviceOpened() const override { return open_index_ != -1; }
  int generation() const { return generation_; }
  int sub_generation() const { return sub_generation_; }
  std::array<int, 2> status_scales() const { return scales_; }
  std::array<int, 2> status_references() const { return references_; }
  std::array<int, 2> status_baseline() const { return baseline_; }
  int exposure_base() const { return exposure_base_; }
  int exposure() const { return exposure_; }
  bool calibration_done() const { return calibration_done_; }
  int background_level() const { return background_level_; }
  const GeometrySettings& geometry() const { return geometry_; }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  // 0 live (the image is in the buffer), -221 fake, -231 a finger lay on the
  // sensor at the start while the finger-on check is set, -212 no image, -1
  // a buffer size other than 260 x 340.
  int CaptureWithFakeCheck(uint8_t* buffer, int width, int height, int level) override;
  // The stream with the fake-finger analysis beside it; *level (0 when
  // null) picks the level. 1 an image was taken, 0 none, -1 a finger at the
  // start while the finger-on check is set.
  int CaptureWithExtraction(uint8_t** image, int* width, int* height, int* level) override;
  // Counters, pipe byte and pipe check of the last fake-finger capture,
  // read after it has ended.
  FakeCounters fake_counters() const;
  int pipe_byte() const { return pipe_byte_.load(); }
  const PipeCheck& pipe_check() const { return pipe_check_; }
  int pressure_verdict() const { return pressure_verdict_; }
  int last_quality() const { return last_quality_.load(); }
  int level_index() const { return level_index_.load(); }
  int mass() const { return mass_.load(); }
  // Whether an analysis thread is still attached (from the capturing
  // thread, once a capture has returned: it never is).
  bool analysis_running() const { return analysis_.Joinable(); }
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) override;
  int IsFingerOn() override;
  int StartStreaming() override;
  int StopStreaming(int final_call) override;
  int SetBrightness(int value) override;
  int SetSensitivity(int level) override;
  const char* GetModelName() override { return "Quillon Oxel"; }
  const char* GetModelCode() override { return "KXO"; }
  int OpenDevice(int index) override;
  int SetOption205(int value) override;

  // Third and sixth status values, re-read until both lie in 1..`limit` or
  // 200 ms have passed (then the last values read).
  std::array<int, 2> StableStatus(int limit);

 protected:
  // One frame less the background, remapped into the presence and finished
  // images; the count of settled frames grows while the finger settles (the
  // model's flag and copy outs are not used).
  camera_module::CameraFrameStep StepCameraFrame(int* model_flag, uint8_t* copy) override;

 private:
  void ReadGeneration();
  void ReadStatusScales();
  bool ReadCalibrationPoints();
  void ReadExposureBase();
  bool AllocateCaptureBuffers();
  void FreeCaptureBuffers();
  // One frame into raw_: outside a capture, and between StartStreaming and
  // StopStreaming, where the read gives up its retries once the capture is to
  // end.
  bool ReadRawFrame();
  bool ReadCaptureFrame();
  // Whether the camera frame just read repeats the last one byte for byte
  // (a frozen sensor; a live one's noise changes every frame); remembers it.
  bool CaptureFrameRepeats();
  // The step of a frame sent again right after its first send: the images and
  // the settle state of the frame before, with no work and no pause.
  camera_module::CameraFrameStep RepeatedFrameStep();
  int BackgroundMean() const;
  void TuneExposure();
  // StopStreaming without signalling the done event, for the fake-finger
  // capture, which still has its analysis thread to join.
  void FinishStreaming(int final_call);
  int CaptureExtracting(uint8_t** image, int* width, int* height, int level);
  void PublishFrame();
  uint64_t PublishedFrames() const;
  void AnalyseCaptureFrames(std::stop_token stop);
  // Hands the analysis's counters, quality and mass to the capturing thread.
  void PublishAnalysis(const CaptureAnalysis& analysis);

  transport::CDkU500Tq& transport_;  // inside the core's link
  int open_index_ = -1;
  int high_speed_ = 0;
  int generation_ = 1;
  int sub_generation_ = 0;
  std::array<int, 2> scales_{65536, 65536};
  std::array<int, 2> references_{0, 0};
  bool references_read_ = false;  // both A and B non-zero
  std::array<int, 2> baseline_{420, 420};
  int exposure_base_ = kDefaultExposureBase;
  int exposure_ = 0;
  GeometrySettings geometry_ = GeometrySettingsFor(0);
  GeometryMaps maps_;

  std::vector<uint8_t> raw_;   // frame and trailer, during a capture
  std::vector<uint8_t> work_;  // 260 x 340, during a capture
  std::vector<uint8_t> background_ = std::vector<uint8_t>(kRawBytes, 255);
  std::vector<uint8_t> difference_ = std::vector<uint8_t>(kRawBytes, 255);
  std::vector<uint8_t> background_copy_ = std::vector<uint8_t>(kRawBytes, 255);
  std::vector<uint8_t> reference_ = std::vector<uint8_t>(kRawBytes, 255);
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(kRawBytes, 255);
  bool reference_made_ = false;
  std::vector<uint8_t> presence_ = std::vector<uint8_t>(kImageBytes, 255);
  std::vector<uint8_t> output_ = std::vector<uint8_t>(kImageBytes, 255);

  int good_frames_ = 0;
  // The camera frames read: a frame that repeats the one before it is a
  // frozen sensor's.
  ReadoutWatch readouts_;
  // The last frame GetNextFrame read repeated the one before it.
  bool frame_repeated_ = false;
  int previous_count_ = 9;
  double previous_brightness_ = 0;
  bool not_settled_[2] = {true, true};
  int background_level_ = 210;
  uint32_t last_capture_end_ = 0;
  uint32_t since_last_capture_ = 0;
  bool calibration_done_ = false;
  bool tuning_ = false;
  int pressure_verdict_ = 0;
  // Written by the analysis thread while StopStreaming may read it.
  std::atomic<int> mass_{0};
  std::atomic<int> level_index_{0};

  // Fake-finger capture: the caller's thread publishes the last good
  // frame's presence and finished images under the lock; the analysis
  // thread copies them out at the start of each cycle.
  mutable std::mutex shared_lock_;
  std::vector<uint8_t> shared_difference_ = std::vector<uint8_t>(kImageBytes, 255);
  std::vector<uint8_t> shared_finished_ = std::vector<uint8_t>(kImageBytes, 255);
  // Frames published so far (guarded by shared_lock_): the analysis thread tells a new frame
  // from the one it refused.
  uint64_t published_frames_ = 0;
  // Only the analysis thread writes the counters; the caller reads the two
  // it needs while capturing through the atomics, the rest after the join.
  FakeCounters counters_;
  std::atomic<int> analysed_frames_{0};
  std::atomic<int> last_quality_{0};
  std::atomic<int> pipe_byte_{1};
  PipeCheck pipe_check_;
  platform::Thread analysis_;
};

std::unique_ptr<CVelmoraSensor3> CreateVelmoraSensor3(
    int index, transport::WindowHandle owner,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& clock = platform::SystemClock());

}  // namespace sensor::type3
