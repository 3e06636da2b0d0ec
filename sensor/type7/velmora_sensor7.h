// CVelmoraSensor7: the model class of the type-7 scanner ("Quillon Treff 2", model code "KXT2"),
// on the sensor interface, over its frame-pair transport CDkU700. It reads the device's
// calibration from the EEPROM at opening, turns each frame pair of the transport's capture
// threads into the finished 300 x 400 image (frame_pipeline.h), captures single images, streams
// and automatic captures, and judges fake fingers with the network on two 300 x 300 squares of
// the finished image, scored on two threads.
//
// The fake-finger network is held as an immutable shared snapshot: a model file loaded on one
// thread replaces the snapshot, while scoring threads that took the previous one keep evaluating
// it. A model file the loader refuses leaves no network (fake detection unavailable) rather than
// a half-parsed one.
//
// Thread-safety: as every sensor model (see CFingerprintSensor); the network snapshot and the
// model-file path are guarded by their own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/type7/frame_pipeline.h"
#include "transport/frame_pair/dk_u700.h"

namespace sensor::type7 {

// Longest model-file path the model keeps (its path buffer holds 259 characters and a terminator).
inline constexpr size_t kMaxModelFilePath = 259;
// Results of the capture operations.
inline constexpr int kFingerOnSensor = -231;
inline constexpr int kCaptureFailed = -212;
inline constexpr int kSizeMismatch = -1;

// Whether `model` is a network this model scores with: version 7, "KXT2" in its description.
bool IsUsableNetwork(const liveness_net::NetworkModel& model);

class CVelmoraSensor7 : public CFingerprintSensor {
 public:
  // Opens device `index` through `transport`; when that fails the object keeps open index -1.
  CVelmoraSensor7(int index, std::unique_ptr<transport::CDkU700> transport,
                  platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor7() override;

  int open_index() const { return open_index_; }
  bool DeviceOpened() const override { return open_index_ != -1; }
  int device_index() const { return device_index_; }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                           int* score) override;
  int MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) override;
  int IsFingerOn() override;
  int IsFakeDetectionAvailable() override;
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  void ReleaseStreamBuffers() override;
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int StartAutoCapture() override;
  int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                      int* stop) override;
  int StopAutoCapture() override;

  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Quillon Treff 2"; }
  const char* GetModelCode() override { return "KXT2"; }
  int OpenDevice(int index) override;
  int ReadDeviceSettings() override;
  int WriteIdBlock(const uint8_t* block) override;
  int WriteDeviceInfo(const uint8_t* info, int length) override;
  int IsAutoCaptureSupported() override { return 1; }
  const char* GetDevicePath() override;
  int64_t GetDeviceHandle() override;
  int LoadModelFile(const char* path) override;
  int GetModelFilePath(char* buffer, int length) override;
  int SetModelEnabled(int) override { return 1; }
  int GetModelEnabled() override { return 0; }

  // The network as it stands; scoring keeps the snapshot it took for as long as it needs it.
  std::shared_ptr<const liveness_net::NetworkModel> NetworkSnapshot() const;
  // Scores of the upper and lower square (x 10) and their results of the last fake capture.
  std::array<int, 2> square_scores() const { return square_scores_; }
  std::array<int, 2> square_results() const { return square_results_; }
  // Whether a finger-free frame has been taken as background (kept from capture to capture).
  bool background_taken() const { return background_taken_; }
  FramePipeline& pipeline() { return pipeline_; }
  transport::CDkU700* transport() { return transport_.get(); }

  // The decision of a fake capture from its two square scores and results (score x 10 each):
  // fake when the level's threshold exceeds the mean score or either square failed. `mean`
  // receives the mean of the two scores.
  static bool JudgeSquares(const std::array<int, 2>& scores, const std::array<int, 2>& results,
                           int level, int* mean);

 private:
  bool IsOpen() const { return device_index_ != -1 && transport_ != nullptr; }
  void SetSensorFlagsCapturing();
  void ClearSensorFlags();
  // Steps 1-4 of a capture start shared by streaming and automatic capture: events, buffers,
  // sensor flags and the start frame. False (nothing started) when closed or short of memory.
  bool BeginFrameCapture(bool* finger_on);
  void EndFrameCapture();
  // An aborted capture on a link whose last request failed sends no
  // sensor-off on its way out: the abort must not wait out another request.
  bool SensorLeftAsItIs() const;
  // The frame step: the newest pair from the transport through the pipeline; false when none.
  bool ProcessFramePair(int* finger_on);
  // Fills the outs of a frame step and applies the stop rules shared by both frame steps.
  int FinishFrameStep(bool yielded, int finger, bool timed, int* failures, uint8_t** image,
                      int* width, int* height, int* finger_on, int* stop);
  // Scores rows first_row .. first_row + 299 of the output image into `slot`.
  void ScoreSquare(int slot, int first_row,
                   const std::shared_ptr<const liveness_net::NetworkModel>& model);

  std::unique_ptr<transport::CDkU700> transport_;
  int open_index_ = -1;
  int device_index_ = -1;
  int brightness_ = 0;
  int sensitivity_ = 0;
  FramePipeline pipeline_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> start_frame_;
  bool background_taken_ = false;
  int next_frame_failures_ = 0;
  int poll_failures_ = 0;
  std::array<int, 2> square_scores_{};
  std::array<int, 2> square_results_{};

  mutable std::mutex model_mutex_;
  std::shared_ptr<const liveness_net::NetworkModel> model_;
  std::string model_file_path_;
};

// The model object for type-7 device `index` among the present ones, on `manager`'s devices (the
// process's device manager by default), registered with `window` for removal notices.
std::unique_ptr<CVelmoraSensor7> CreateVelmoraSensor7(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& transport_clock = platform::SystemClock(),
    platform::Clock& model_clock = platform::SystemClock());

}  // namespace sensor::type7
