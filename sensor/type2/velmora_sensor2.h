// CVelmoraSensor2: the model class of the type-2 scanner (product 0x0400,
// type code 1003), a camera module behind a prism read through CDkU400Tq.
// Each 640 x 480 frame is corrected into the inverted 288 x 320 fingerprint
// image (type2_image.h); a finger counts as placed once the presence test
// has held, without the image brightening, on consecutive frames; a single
// capture also insists that its image differs from the previous capture's
// (the camera-module core's capture flow, corrected_frame_sensor.h).
//
// The Windows 9x flag is injected (false on this platform); it picks the
// transport (CDkU400Tq98 over the EZ-USB device files) and the brightness
// formula for the object's life.
//
// Thread-safety: one capture at a time (see CFingerprintSensor);
// AbortCapture from another thread ends it through the stop and done events.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/camera_module/corrected_frame_sensor.h"
#include "sensor/type2/type2_image.h"
#include "sensor/type2/type2_link.h"

namespace sensor::type2 {

class CVelmoraSensor2 : public camera_module::CorrectedFrameSensor {
 public:
  static constexpr uint32_t kFramePacingMs = 50;

  CVelmoraSensor2(
      int index, transport::WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock(), bool windows9x = false);
  ~CVelmoraSensor2() override;

  bool vuz400e() const { return vuz400e_; }
  int brightness_register() const { return brightness_register_; }
  int exposure() const { return exposure_; }

  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  int SetBrightness(int value) override;
  int SetSensitivity(int level) override;
  const char* GetModelName() override { return "Velmora Tq2 Sensor"; }
  const char* GetModelCode() override { return "Velmora"; }
  int OpenDevice(int index) override;

 protected:
  // The requests of the module's wake-up again, the capture mode and the
  // gain registers; false on the first one refused.
  [[nodiscard]] bool PrepareModule() override;
  void ApplyPendingBrightness() override;
  bool ReadFingerFrame() override;
  // One frame corrected into the finished image; the settle count grows
  // while the finger settles (the model's flag and copy outs are not used).
  camera_module::CameraFrameStep StepCameraFrame(int* model_flag, uint8_t* copy) override;

 private:
  // One frame into the raw buffer, corrected into the corrected buffer.
  bool ReadCorrectedFrame();
  // Registers 48 to 51; false on the first refused write.
  [[nodiscard]] bool WriteGainRegisters();

  const bool windows9x_;
  Type2Link& transport_;  // owned by the core
  bool vuz400e_ = false;
  int high_speed_ = 1;
  int brightness_register_ = 0;
  int gain_register_ = 16;
  int exposure_ = 100000;
  bool brightness_pending_ = false;
  int settle_ = 0;
  // The last frame step read a frame sent again (see StepCameraFrame).
  bool last_frame_repeated_ = false;
  int previous_count_ = 9;
  double previous_measure_ = 0;
};

// The factory's constructor: the object for device `index`; device_index()
// stays -1 when the device did not open.
std::unique_ptr<CVelmoraSensor2> CreateVelmoraSensor2(
    int index, transport::WindowHandle owner,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& clock = platform::SystemClock());

}  // namespace sensor::type2
