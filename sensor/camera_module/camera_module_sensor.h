// CameraModuleSensor: what the camera-module models (types 2, 3 and 4) share
// on the sensor interface: the link to the model's transport, the index of
// the opened device, the device-memory requests, brightness and sensitivity
// as set, the streaming frame call around each model's per-frame step, and
// the sensor switched off and the device closed when the object goes. The
// models keep their opening, calibration and capture steps.
//
// The object owns its link; a model reaches the requests of its own module
// through the transport inside it.
//
// Thread-safety: as CFingerprintSensor; one thread drives the link.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "sensor/camera_module/camera_module_link.h"
#include "sensor/camera_module/camera_module_traits.h"
#include "sensor/fingerprint_sensor.h"

namespace sensor::camera_module {

// What one per-frame step gives GetNextFrame: whether a frame was read, the
// image to hand out (none when no frame was read), the finger verdict, and
// whether the frame repeats the one read before it byte for byte. A repeated
// frame brings nothing new (a module polled faster than its frame rate sends
// each frame twice; a frozen sensor sends only that one): the model's step
// leaves its settle count as it was, neither counting the frame nor starting
// again, and GetNextFrame never flags a finger on it.
struct CameraFrameStep {
  bool read = false;
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  bool finger_on = false;
  bool repeated = false;
};

class CameraModuleSensor : public CFingerprintSensor {
 public:
  static constexpr int kDefaultBrightness = 100;
  // StopStreaming's argument: the final call after a capture's frames (type 3
  // then ends its exposure tuning), or an early end.
  static constexpr int kNotFinalCall = 0, kFinalCall = 1;

  // Switches the sensor off and closes the device when it is open.
  ~CameraModuleSensor() override;

  // -1 while no device is open.
  int device_index() const { return device_index_; }
  bool DeviceOpened() const override { return device_index_ != -1; }

  // The stored values; -1 for one out of range.
  int GetBrightness() override;
  int GetSensitivity() override;
  // 0 without a buffer of at least 2 bytes or an open device, else the request's result.
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  // Up to 32 bytes of the identification block; the request's result, so a
  // failed read does not pass for an empty serial.
  int ReadSerial(char* buffer, int length) override;
  int WriteIdBlock(const uint8_t* block) override;
  int WriteDeviceInfo(const uint8_t* info, int length) override;
  const char* GetDevicePath() override;
  int64_t GetDeviceHandle() override;
  // One streamed frame through the model's StepCameraFrame: the outs are
  // cleared, then the image, its size and the finger flag written from the
  // step (never on a repeated frame), the stop flag from the capture's stop
  // rules (the stop event, the timeout, and a failed read on a module the
  // link found gone); the read's 1 or 0.
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;

 protected:
  CameraModuleSensor(platform::Clock& clock, std::unique_ptr<CameraModuleLink> link,
                     const CameraModuleTraits& traits);

  // The opening every model's constructor makes: OpenDevice, then the
  // default sensitivity and brightness (through the model's setters).
  // OpenDevice's result.
  int OpenWithDefaults(int index);
  bool Usable() const { return device_index_ != -1; }
  CameraModuleLink& link() { return *link_; }
  // Switches the sensor off and closes an open device; a model whose members
  // still use the link while they end calls it first in its destructor.
  void SwitchOffAndClose();
  // The model's per-frame step while streaming: reads one camera frame (none
  // outside StartStreaming ... StopStreaming), turns it into the finished
  // image and updates the model's settle count. `model_flag` and `copy` are
  // the caller's outs of the model's own (either may be null).
  virtual CameraFrameStep StepCameraFrame(int* model_flag, uint8_t* copy) = 0;

  const CameraModuleTraits traits_;
  int device_index_ = -1;
  int brightness_ = kDefaultBrightness;
  int sensitivity_;

 private:
  std::unique_ptr<CameraModuleLink> link_;
};

}  // namespace sensor::camera_module
