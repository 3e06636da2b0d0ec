// CVelmoraSensor5: the model class of the type-5 scanner ("Quillon Treff", model code "KXT"), on
// the frame-pair core (FramePairSensor, which runs the capture flow, device memory, presence and
// the network-model file slot). This class holds what is the type-5 model's own: the device
// memory read at open (sensor settings and the calibrated sensing area), its frame step
// (frame_step.h), the fake-finger judgement at the end of a stream (liveness_judgement.h), the
// 0xCC state and C4/CA exchange, and the raw captures.
//
// Thread-safety: as every sensor model (see CFingerprintSensor); the network snapshot and the
// model-file path are guarded by the core's slot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "sensor/frame_pair/frame_pair_sensor.h"
#include "sensor/frame_pair/frame_pair_traits.h"
#include "sensor/result_codes.h"
#include "sensor/type5/frame_step.h"
#include "sensor/type5/type5_transport.h"

namespace sensor::type5 {

// Longest model-file path the model keeps (the path buffer holds it and its terminator).
inline constexpr size_t kMaxModelFilePath = 1075;
// Device memory read at open.
inline constexpr int kEepromSettingsAddress = 48;
inline constexpr int kEepromCalibrationAddress = 80;
inline constexpr int kEepromBlockBytes = 32;

// Where the type-5 model differs from its frame-pair siblings in the shared flow.
extern const frame_pair::FramePairTraits kType5Traits;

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

class CVelmoraSensor5 : public frame_pair::FramePairSensor {
 public:
  // Opens device `index` through `transport`; when that fails the object keeps open index -1.
  CVelmoraSensor5(int index, std::unique_ptr<Type5Transport> transport,
                  platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor5() override;

  // The fake-finger judgement at the end of a stream, then the network score.
  int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                           int* verdict) override;
  int CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2, uint8_t* frame3,
                             int* width, int* height) override;
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int IsFakeDetectionAvailable() override { return 1; }
  void ReleaseStreamBuffers() override;
  int StartC4() override;
  int ReadCA(int* first, int* second) override;
  int StopC4() override;
  const char* GetModelName() override { return "Quillon Treff"; }
  const char* GetModelCode() override { return "KXT"; }
  int OpenDevice(int index) override;
  int SetAutoModeCC(int flag) override;
  int GetAutoModeCC(int* flag) override;
  int SetModeCC(int value) override;
  int GetModeCC(int* value) override;
  int IsAutoCaptureSupported() override;
  int SetModelEnabled(int flag) override;
  int GetModelEnabled() override;

  FrameStep& frame_step() { return frame_step_; }

 private:
  // The frame step on the core.
  bool BeginFrameStream() override { return frame_step_.BeginStream(); }
  void EndFrameStream() override { frame_step_.EndStream(); }
  bool FrameStreamRunning() const override { return frame_step_.streaming(); }
  bool TakeBackgroundFrame(const uint8_t* start_frame, bool finger_on) override {
    return frame_step_.TakeBackground(start_frame, finger_on);
  }
  bool StepFramePair(uint8_t* record, int* finger_on) override;
  uint8_t* OutputImage() override { return frame_step_.mutable_output_image(); }
  // A fake-finger capture's thread takes the multi-exposure set after the pair it confirmed; a set
  // is judged from level 1 on.
  bool CaptureThreadGoesOnAfterItsPair() const override {
    return capture_mode() == kCaptureModeFakeLevel && fake_finger_level() >= 1;
  }
  // The fake-finger judgement of the stream, on its multi-exposure set.
  void OnStreamStopped() override;

  // The core's link, with the type-5 requests.
  Type5Transport* const transport_;
  FrameStep frame_step_;
  // The multi-exposure set of the last capture with fake-finger evaluation and its values.
  std::array<std::vector<uint8_t>, 4> frame_set_;
  std::array<int, 8> frame_set_values_{};
};

}  // namespace sensor::type5
