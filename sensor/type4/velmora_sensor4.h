// CVelmoraSensor4: the model class of the type-4 scanner (product 0x0406,
// type code 1006), a camera module read through CDkU410Tq. Each frame is
// de-interlaced, tested for a finger, corrected into the 288 x 320 image
// (calibrated when the module's EEPROM says so) and sharpened, while the
// exposure control steers the module's exposure and gain; a finger is
// reported once the test has held on enough frames with the brightness
// steady and still falling as the finger settles (type4_image.h). Single
// and raw captures and the finger test are the camera-module core's
// (corrected_frame_sensor.h).
//
// Thread-safety: one capture at a time (see CFingerprintSensor);
// AbortCapture from another thread ends it through the stop and done events.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/camera_module/corrected_frame_sensor.h"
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

class CVelmoraSensor4 : public camera_module::CorrectedFrameSensor {
 public:
  CVelmoraSensor4(
      int index, transport::WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor4() override;

  bool calibrated() const { return calibrated_; }
  int calibration_value(int i) const { return calibration_[i]; }
  int default_exposure() const { return DefaultExposure(calibrated_, calibration_[0]); }
  const ExposureState& exposure_state() const { return exposure_; }
  int settle_counter() const { return settle_; }

  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  int SetBrightness(int value) override;
  int SetSensitivity(int level) override;
  const char* GetModelName() override { return "Velmora Tq4 Sensor"; }
  const char* GetModelCode() override { return "Velmora"; }
  int OpenDevice(int index) override;

 protected:
  void ApplyPendingBrightness() override;
  bool ReadFingerFrame() override;
  void AllocateModelBuffers() override;
  void FreeModelBuffers() override;
  // One frame de-interlaced, tested, corrected, exposure-steered and
  // sharpened; `model_flag` receives the frame's finger test, `copy` (when
  // given, 76800 bytes) the half image.
  camera_module::CameraFrameStep StepCameraFrame(int* model_flag, uint8_t* copy) override;

 private:
  void ReadCalibration();
  void ResetFrameState();
  FingerTest TestFrame() const;
  void Correct();
  // The settle count after the finger test of a frame that changed.
  void CountSettledFrames();

  transport::CDkU410Tq& transport_;  // inside the core's link
  bool calibrated_ = false;
  int calibration_[3] = {0, 0, 0};
  bool brightness_pending_ = false;
  ExposureState exposure_;
  FingerTest last_test_;
  int textured_mean_ = 255, flat_count_ = 9;
  int previous_textured_mean_ = 255, previous_flat_count_ = 9;
  int settle_ = 0;
  std::vector<uint8_t> half_;  // during a capture
};

std::unique_ptr<CVelmoraSensor4> CreateVelmoraSensor4(
    int index, transport::WindowHandle owner,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& clock = platform::SystemClock());

}  // namespace sensor::type4
