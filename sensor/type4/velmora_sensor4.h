// CVelmoraSensor4: the model class of the type-4 scanner (product 0x0406,
// type code 1006), a camera module read through CDkU410Tq. Each frame is
// de-interlaced, tested for a finger, corrected into the 288 x 320 image
// (calibrated when the module's EEPROM says so) and sharpened, while the
// exposure control steers the module's exposure and gain; a finger is
// reported once the test has held on enough frames with the brightness
// steady and still falling as the finger settles (type4_image.h).
//
// Thread-safety: one capture at a time (see CFingerprintSensor);
// AbortCapture from another thread ends it through the stop and done events.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/type4/type4_image.h"
#include "transport/camera_module/dk_u410_tq.h"

namespace sensor::type4 {

struct Type4Levels {
  int base_threshold;
  int flat_allowed;
  int settle_frames;
};
// Finger-test and settle settings of sensitivity 0..7.
Type4Levels LevelsFor(int sensitivity);

class CVelmoraSensor4 : public CFingerprintSensor {
 public:
  static constexpr int kRawFrameTries = 30;

  CVelmoraSensor4(
      int index, transport::WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor4() override;

  int device_index() const { return device_index_; }
  bool DeviceOpened() const override { return device_index_ != -1; }
  bool calibrated() const { return calibrated_; }
  int calibration_value(int i) const { return calibration_[i]; }
  int default_exposure() const { return DefaultExposure(calibrated_, calibration_[0]); }
  const ExposureState& exposure_state() const { return exposure_; }
  int settle_counter() const { return settle_; }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int MeasureFingerPresence(const uint8_t* image, int* count, double* measure) override;
  int IsFingerOn() override;
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  // `model_flag` receives the frame's finger test; `copy` (when given, 76800
  // bytes) the half image.
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Velmora Tq4 Sensor"; }
  const char* GetModelCode() override { return "Velmora"; }
  int OpenDevice(int index) override;
  int WriteIdBlock(const uint8_t* block) override;
  int WriteDeviceInfo(const uint8_t* info, int length) override;
  const char* GetDevicePath() override;
  int64_t GetDeviceHandle() override;

 private:
  bool Usable();
  void ApplyPendingBrightness();
  bool AllocateBuffers();
  void FreeBuffers();
  void ResetFrameState();
  FingerTest TestFrame() const;
  void Correct();

  std::unique_ptr<transport::CDkU410Tq> transport_;
  int device_index_ = -1;
  int device_index_in_use_ = -1;
  int device_count_ = 0;
  int high_speed_ = 1;
  bool calibrated_ = false;
  int calibration_[3] = {0, 0, 0};
  int brightness_ = 100;
  bool brightness_pending_ = false;
  int sensitivity_ = 7;
  ExposureState exposure_;
  FingerTest last_test_;
  int textured_mean_ = 255, flat_count_ = 9;
  int previous_textured_mean_ = 255, previous_flat_count_ = 9;
  int settle_ = 0;
  std::vector<uint8_t> raw_, half_, corrected_;  // during a capture
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kImageBytes, 220);
  std::vector<uint8_t> previous_ = std::vector<uint8_t>(kImageBytes);
  bool previous_present_ = false;
};

std::unique_ptr<CVelmoraSensor4> CreateVelmoraSensor4(
    int index, transport::WindowHandle owner,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& clock = platform::SystemClock());

}  // namespace sensor::type4
