// CVelmoraSensor5: the model class of the type-5 scanner ("Quillon Treff", model code "KXT"), on
// the sensor interface. This part holds the device-free side of the class: its settings, the
// device operations it passes to its transport, the device memory read at open (sensor settings
// and the calibrated sensing area), finger presence on a finished image, and the fake-finger
// network with its model file. The frame step and the judgement it uses live in frame_step.h and
// liveness_judgement.h.
//
// The fake-finger network is held as an immutable shared snapshot: a model file loaded on one
// thread replaces the snapshot, while a capture that took the previous one keeps evaluating it.
//
// Thread-safety: as every sensor model (see CFingerprintSensor); the network snapshot and the
// model-file path are guarded by their own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/type5/frame_step.h"
#include "sensor/type5/type5_transport.h"

namespace sensor::type5 {

// Longest model-file path the model keeps (the path buffer holds it and its terminator).
inline constexpr size_t kMaxModelFilePath = 1075;
// Device-closed result of the 0xCC slots.
inline constexpr int kDeviceNotOpen = -202;
inline constexpr int kInvalidParameters = -112;
// Device memory read at open.
inline constexpr int kEepromSettingsAddress = 48;
inline constexpr int kEepromCalibrationAddress = 80;
inline constexpr int kEepromBlockBytes = 32;

// Largest setting value a sensor takes (its exposures and levels are 10-bit and a little).
inline constexpr int kMaxSettingValue = 1024;
// The six setting pairs of a settings block (value big-endian in the first two bytes of each
// four-byte entry from byte 4, the byte in the third); nothing when a value is 0 or above
// kMaxSettingValue: such a block is erased memory or was not the device's (one value beyond
// the sensor's range leaves every frame black or white).
std::optional<SensorSettingPairs> ParseSensorSettings(const uint8_t* block);
// The sensing area of a calibration block: V (bytes 16-17) x 352 / 320 wide, W (bytes 18-19) x
// 496 / 480 high; nothing when V or W is below 4, which would leave the resize nothing to read,
// or when the area does not fit a transposed frame (432 x 896), from which it is cut.
struct SensingArea {
  int width;
  int height;
};
bool ParseSensingArea(const uint8_t* block, SensingArea* area);

class CVelmoraSensor5 : public CFingerprintSensor {
 public:
  // Opens device `index` through `transport`; when that fails the object keeps open index -1.
  CVelmoraSensor5(int index, std::unique_ptr<Type5Transport> transport,
                  platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor5() override;

  int open_index() const { return open_index_; }
  bool DeviceOpened() const override { return open_index_ != -1; }
  int device_index() const { return device_index_; }

  // Capture flow: a stream of frame pairs from the transport's capture thread, each turned into
  // the finished image by the frame step; the fake-finger judgement at the end of a stream.
  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                           int* verdict) override;
  int CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2, uint8_t* frame3,
                             int* width, int* height) override;
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int IsFingerOn() override;
  int IsFakeDetectionAvailable() override { return 1; }
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int StartAutoCapture() override;
  int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on, int* stop) override;
  int StopAutoCapture() override;

  int MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) override;
  void ReleaseStreamBuffers() override;
  int StartC4() override;
  int ReadCA(int* first, int* second) override;
  int StopC4() override;
  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Quillon Treff"; }
  const char* GetModelCode() override { return "KXT"; }
  int OpenDevice(int index) override;
  int ReadDeviceSettings() override;
  int WriteIdBlock(const uint8_t* block) override;
  int WriteDeviceInfo(const uint8_t* info, int length) override;
  int SetAutoModeCC(int flag) override;
  int GetAutoModeCC(int* flag) override;
  int SetModeCC(int value) override;
  int GetModeCC(int* value) override;
  int IsAutoCaptureSupported() override;
  const char* GetDevicePath() override;
  int LoadModelFile(const char* path) override;
  int GetModelFilePath(char* buffer, int length) override;
  int SetModelEnabled(int flag) override;
  int GetModelEnabled() override;
  int64_t GetDeviceHandle() override;

  // The network as it stands; a capture keeps the snapshot it took for as long as it needs it.
  std::shared_ptr<const liveness_net::NetworkModel> NetworkSnapshot() const;
  FrameStep& frame_step() { return frame_step_; }

 private:
  bool IsOpen() const { return device_index_ != -1; }
  void ClearSensorFlags();
  // Steps 1-4 of a capture start shared by streaming and automatic capture: events, buffers,
  // sensor flags and the start frame. False (nothing started) when closed or short of memory.
  bool BeginFrameCapture(bool* finger_on);
  // Frees the per-capture buffers.
  void EndFrameCapture();
  // An aborted capture on a link whose last request failed sends no
  // sensor-off on its way out: the abort must not wait out another request.
  bool SensorLeftAsItIs() const;
  // One frame pair from the transport through the frame step; false when none was new.
  bool ProcessFramePair(int* finger_on);
  // Rule 3 of the stop rules: after the capture thread has ended, the sixth step in a row stops.
  bool CaptureThreadGone(int* failures);
  // One single frame with the sensor flags set around it.
  int CaptureOneFrame(uint8_t* frame, int* finger);

  std::unique_ptr<Type5Transport> transport_;
  int open_index_ = -1;
  int device_index_ = -1;
  int brightness_ = 0;
  int sensitivity_ = 0;
  FrameStep frame_step_;
  // Per capture: one ring record and the start frame (only while a capture starts).
  std::vector<uint8_t> record_;
  std::vector<uint8_t> start_frame_;
  // Whether a finger-free frame has been taken as background (kept from capture to capture).
  bool background_taken_ = false;
  int next_frame_failures_ = 0;
  int poll_failures_ = 0;
  // The multi-exposure set of the last capture with fake-finger evaluation and its values.
  std::array<std::vector<uint8_t>, 4> frame_set_;
  std::array<int, 8> frame_set_values_{};

  mutable std::mutex model_mutex_;
  std::shared_ptr<const liveness_net::NetworkModel> model_;
  std::string model_file_path_;
  bool model_enabled_ = false;
};

}  // namespace sensor::type5
