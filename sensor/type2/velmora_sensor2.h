// CVelmoraSensor2: the model class of the type-2 scanner (product 0x0400,
// type code 1003), a camera module behind a prism read through CDkU400Tq.
// Each 640 x 480 frame is corrected into the inverted 288 x 320 fingerprint
// image (type2_image.h); a finger counts as placed once the presence test
// has held, without the image brightening, on consecutive frames; a single
// capture also insists that its image differs from the previous capture's.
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
#include <vector>

#include "platform/clock.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/type2/type2_image.h"
#include "sensor/type2/type2_link.h"

namespace sensor::type2 {

class CVelmoraSensor2 : public CFingerprintSensor {
 public:
  static constexpr uint32_t kFramePacingMs = 50;
  static constexpr int kRawFrameTries = 30;

  CVelmoraSensor2(
      int index, transport::WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock(), bool windows9x = false);
  ~CVelmoraSensor2() override;

  int device_index() const { return device_index_; }
  bool DeviceOpened() const override { return device_index_ != -1; }
  bool vuz400e() const { return vuz400e_; }
  int brightness_register() const { return brightness_register_; }
  int exposure() const { return exposure_; }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int MeasureFingerPresence(const uint8_t* image, int* count, double* measure) override;
  int IsFingerOn() override;
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Velmora Tq2 Sensor"; }
  const char* GetModelCode() override { return "Velmora"; }
  int OpenDevice(int index) override;
  int WriteIdBlock(const uint8_t* block) override;
  int WriteDeviceInfo(const uint8_t* info, int length) override;
  const char* GetDevicePath() override;
  int64_t GetDeviceHandle() override;

 private:
  bool Usable();
  void PrepareModule();
  void SendPendingBrightness();
  bool AllocateBuffers();
  void FreeBuffers();
  // One frame into the raw buffer, corrected into the corrected buffer.
  bool ReadCorrectedFrame();

  const bool windows9x_;
  std::unique_ptr<Type2Link> transport_;
  int device_index_ = -1;
  int device_index_in_use_ = -1;
  bool vuz400e_ = false;
  int high_speed_ = 1;
  int device_count_ = 0;
  int brightness_ = 100;
  int brightness_register_ = 0;
  int gain_register_ = 16;
  int exposure_ = 100000;
  bool brightness_pending_ = false;
  int sensitivity_ = 4;
  std::vector<uint8_t> raw_;        // frame and trailer, during a capture
  std::vector<uint8_t> corrected_;  // during a capture
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kImageBytes, 255);
  std::vector<uint8_t> previous_ = std::vector<uint8_t>(kImageBytes);
  bool previous_present_ = false;
  int settle_ = 0;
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
