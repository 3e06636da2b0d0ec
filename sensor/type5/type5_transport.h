// What the type-5 model needs of its transport beyond the frame-pair link every frame-pair model
// uses: the settings pairs read from device memory, the 0xCC state and the C4/CA exchange, the
// stored multi-exposure set of its fake-finger judgement, and the cropped window its frame step
// must know of. The frame-pair transport of the type-5 scanner implements it (an adapter over
// `CDkU600`); tests implement it with a scripted fake. Results follow the USB transports: 1
// (non-zero) success, 0 failure.
//
// Thread-safety: as FramePairLink.
#pragma once

#include <array>
#include <cstdint>

#include "sensor/frame_pair/frame_pair_link.h"

namespace sensor::type5 {

// One of the six sensor-setting pairs kept in the device's settings block.
struct SensorSettingPair {
  int value = 0;  // 16-bit
  int byte = 0;
};
using SensorSettingPairs = std::array<SensorSettingPair, 6>;

class Type5Transport : public frame_pair::FramePairLink {
 public:
  // The pairs read from the settings block (only after a successful read).
  virtual void ApplySensorSettings(const SensorSettingPairs& pairs) = 0;

  // 0xCC state and the C4/CA exchange.
  [[nodiscard]] virtual int SetModeCC(int value) = 0;
  [[nodiscard]] virtual int GetModeCC() = 0;
  virtual void SetAutoModeCC(int flag) = 0;
  [[nodiscard]] virtual int GetAutoModeCC() = 0;
  [[nodiscard]] virtual int IsAutoCaptureSupported() = 0;
  [[nodiscard]] virtual int StartC4() = 0;
  [[nodiscard]] virtual int ReadCA(int* first, int* second) = 0;
  [[nodiscard]] virtual int StopC4() = 0;

  // The stored multi-exposure set (frames 1..4, 896 x 432 each) and its eight values; 0 when
  // none is stored.
  [[nodiscard]] virtual int GetMultiFrameSet(uint8_t* const frames[4], int values[8]) = 0;
  // Whether the sensor runs in its smaller, cropped window (the frames then carry a border).
  [[nodiscard]] virtual bool CroppedWindow() = 0;
  // The sensor-setting value the frame-set check is given (420 by default).
  [[nodiscard]] virtual int32_t SensorSettingValue() = 0;
};

}  // namespace sensor::type5
