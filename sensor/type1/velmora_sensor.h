// CVelmoraSensor: the model class of the first-generation scanner (internal
// type 1, model "Velmora Sensor"), on the sensor interface. It captures
// 280 x 320 images through the EZ-USB driver functions of its process-wide
// driver table, opening the device for each operation and closing it before
// returning, and judges finger presence on a 3 x 3 grid of windows. A
// capture never hands out an image the process has handed out before, by
// any scanner or object (TakeAsNewCapture): a live sensor never reads a
// finger twice byte for byte (its noise), so such an image comes from a
// hung sensor, and the capture goes on looking as it does without a finger.
// Every image read from the device, a finger test's included, feeds the
// object's one readout watch, and a capture takes only a readout that
// changed since the one before it: a sensor that hung on the frame a finger
// test read never hands that near copy of the last print out. An object's
// first readout has none before it: its capture takes the next one.
// The index opens the device only: a hung scanner found at another index
// is still refused its last print. It offers no streaming, automatic capture, fake-finger check or
// device writes (base defaults).
//
// Brightness reaches the device as a register value (brightness + 140) / 2,
// written (registers 36, 34, 35) once at the next capture or finger test
// after it changed.
//
// Thread-safety: device operations of one object are serialised by its own
// lock; AbortCapture runs beside a capture (base handshake); the settings
// are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/readout_watch.h"
#include "sensor/type1/first_gen_driver_table.h"
#include "transport/ezusb/first_gen_stream.h"

namespace sensor::type1 {

inline constexpr int kImageWidth = transport::ezusb::kFirstGenImageWidth;
inline constexpr int kImageHeight = transport::ezusb::kFirstGenImageHeight;
inline constexpr uint8_t kRegisterControl = 36;
inline constexpr uint8_t kRegisterBrightnessHigh = 34;
inline constexpr uint8_t kRegisterBrightnessLow = 35;

struct SensitivityThresholds {
  int count;
  int variance;
};
// Level 0 to 7.
inline constexpr SensitivityThresholds kSensitivityTable[] = {
    {8, 600}, {8, 500}, {7, 400}, {7, 300}, {7, 250}, {7, 200}, {6, 200}, {6, 150}};

class CVelmoraSensor : public CFingerprintSensor {
 public:
  explicit CVelmoraSensor(int index, platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor() override;

  int device_index() const { return device_index_; }
  // The handle the construction's open received; 0 when it failed.
  DeviceHandle open_marker() const { return open_marker_; }
  bool DeviceOpened() const override { return open_marker_ != 0; }
  int register_value() const { return register_value_; }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int IsFingerOn() override;
  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Velmora Sensor"; }
  const char* GetModelCode() override { return "Velmora"; }

 private:
  // The device open by index; kInvalidDeviceHandle when there is none.
  DeviceHandle Open() const;
  // Writes the brightness registers when they changed since the last write;
  // `stop` (empty: never) is asked before each write.
  void WritePendingBrightness(DeviceHandle handle, const transport::ezusb::CaptureStop& stop);
  bool FingerOnImage() const;

  const FirstGenDriverTable& driver_;
  int device_index_ = -1;
  DeviceHandle open_marker_ = 0;
  std::atomic<int> brightness_{0};
  std::atomic<int> register_value_{0};
  std::atomic<bool> brightness_pending_{false};
  std::atomic<int> sensitivity_{0};
  std::mutex device_mutex_;  // one device operation at a time
  std::array<uint8_t, transport::ezusb::kFirstGenImageSize> image_{};
  ReadoutWatch readouts_;  // every image read, across captures and finger tests; device_mutex_
};

}  // namespace sensor::type1
