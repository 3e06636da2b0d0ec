// CDigentSensor: the model class of the adapter devices (internal type 0,
// model "Digent Sensor"), on the sensor interface. It reaches its scanners
// only through the outside adapter library's entry points, as the scanner
// API installed them (adapter_entry_points.h), opening the device for each
// operation and closing it before returning; a missing library or entry
// point gives 0. Finger presence uses a 3 x 3 grid of 5 x 5 windows.
//
// A capture hands an image out only through TakeAsNewCapture: the device's
// last capture again, byte for byte, is a hung sensor's, not a new finger.
// Every image read from the device, a finger test's included, feeds the
// object's one readout watch, and a capture takes only a readout that
// changed since the one before it: a sensor that hung on the frame a finger
// test read never hands that near copy of the last print out. An object's
// first readout has none before it: its capture takes the next one.
//
// Captures of all objects are serialised by one process-wide capture lock,
// which exists while objects do (counted); reads and the finger test do not
// take it.
//
// Thread-safety: as every sensor model; AbortCapture ends a capture through
// the base's stop event.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/clock.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/readout_watch.h"
#include "sensor/type0/adapter_entry_points.h"

namespace sensor::type0 {

struct DigentThresholds {
  int count;
  int variance;
};
// Level 0 to 7.
inline constexpr DigentThresholds kDigentSensitivityTable[] = {
    {9, 26250}, {9, 22500}, {9, 18750}, {8, 18725}, {8, 15000}, {7, 14975}, {7, 11250}, {6, 11225}};

inline constexpr size_t kAdapterImageSize = size_t{kAdapterImageWidth} * kAdapterImageHeight;
// Bytes the adapter may write for its user data and serial text.
inline constexpr size_t kAdapterReadBuffer = 256;

class CDigentSensor : public CFingerprintSensor {
 public:
  explicit CDigentSensor(int index, platform::Clock& clock = platform::SystemClock());
  ~CDigentSensor() override;

  int device_index() const { return device_index_; }
  // The handle the construction's open received; 0 when it failed.
  AdapterHandle open_marker() const { return open_marker_; }
  bool DeviceOpened() const override { return open_marker_ != 0; }

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int IsFingerOn() override;
  int GetBrightness() override { return brightness_; }
  int SetBrightness(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Digent Sensor"; }
  const char* GetModelCode() override { return "DIGENT"; }

  // Objects sharing the process-wide capture lock (for tests).
  static int CaptureLockUsers();

 private:
  // Opens the device with the installed entry points; kAdapterNoDevice when
  // there is no device, no open entry point or the open fails.
  AdapterHandle Open(const AdapterEntryPoints& entry) const;
  // Takes `readout` as the device's newest and tells whether it changed since the one before it.
  bool ReadoutChanged(std::span<const uint8_t> readout);

  int device_index_ = -1;
  AdapterHandle open_marker_ = 0;
  std::atomic<int> brightness_{50};
  std::atomic<int> sensitivity_{4};
  std::array<uint8_t, kAdapterImageSize> image_{};
  // The finger test takes no capture lock: the watch has a lock of its own.
  std::mutex readouts_mutex_;
  ReadoutWatch readouts_;  // every image read, across captures and finger tests
};

}  // namespace sensor::type0
