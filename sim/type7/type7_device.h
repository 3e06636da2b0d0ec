// Type7Device: the virtual type-7 scanner (product 0x0408) on the simulated
// bus: the frame-pair protocol shared with type 5 (FramePairDevice) plus
//   0xEA in 1    selects the cropped mode (answer 1): from then on frames
//                are 408 rows of 640 pixels (every second column of the
//                full frame), 261,120 bytes; full frames are 1240 x 422
//                (523,280 bytes) sent in a transfer of 524,288 bytes whose
//                tail is 0
// and its 0xE2 status: bit 0 of byte 3 is set while a finger touches (at
// least half of its contact), bytes 2 and 4-5 carry status values.
//
// The finger is placed by a plain scaling of the model's 300 x 400 output
// over the host's detection bands (rows 35-392, and 1.2 times the centre
// band's columns 92-1147 about its middle, so the rounded finger covers its
// outer blocks), which stands in for the model's own geometry until that is
// written backwards.
// The scene's nominal exposure is 380 (the host's default reference).
#pragma once

#include <optional>
#include <vector>

#include "sim/fingerprint/impression.h"
#include "sim/frame_pair/frame_pair_device.h"

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::type7 {

using sim::frame_pair::FramePairConfig;
using sim::vendor_device::EepromImage;

inline constexpr uint16_t kProductId = 0x0408;
inline constexpr int kRawWidth = 1240;
inline constexpr int kRawHeight = 422;
inline constexpr int kOutputWidth = 300;
inline constexpr int kOutputHeight = 400;
inline constexpr double kNominalExposure = 380;
inline constexpr size_t kTransferBytes = 524288;
inline constexpr size_t kFramePixels = size_t{kRawWidth} * kRawHeight;  // 523,280
inline constexpr int kCroppedWidth = 640;
inline constexpr int kCroppedRows = 408;
inline constexpr size_t kCroppedFrameBytes = size_t{kCroppedWidth} * kCroppedRows;  // 261,120

// The calibration the model reads at opening: window origin at EEPROM 48,
// reference exposure - 100 at 52, image offsets at 160 (signed), scales at
// 96, each 16-bit big-endian.
struct Type7Calibration {
  uint16_t origin_x = 150;
  uint16_t origin_y = 150;
  uint16_t exposure_less_100 = 280;  // reference 380
  int16_t offset_x = 0;
  int16_t offset_y = 13;
  uint16_t scale_x = 312;
  uint16_t scale_y = 312;
};
EepromImage Type7Eeprom(const Type7Calibration& calibration = {});

// Product 0x0408, serial "KXT2-0001", the calibration above, window origin
// (150, 150), and a finger that settles after 5 empty pairs.
FramePairConfig Type7Config();

class Type7Device final : public sim::frame_pair::FramePairDevice {
 public:
  Type7Device(sim::fingerprint::Impression print, FramePairConfig config, platform::Clock& clock);

  // A hung sensor: from the next frame on, every frame repeats that one,
  // finger and noise alike, until unfrozen (any thread).
  void SetFrozenSensor(bool frozen);

 private:
  std::vector<uint8_t> FrameBytes(std::vector<uint8_t> full) const override;
  // The bytes of a full frame in the current mode.
  std::vector<uint8_t> SentBytes(std::vector<uint8_t> full) const;
  std::array<uint8_t, 6> StatusAnswer(const sim::vendor_device::PairFrame& a,
                                      uint8_t tag) const override;
  bool Cropped() const override { return cropped_; }

  bool cropped_ = false;
  bool frozen_ = false;
  // The frame a frozen sensor repeats; filled by the first frame after the
  // freeze (FrameBytes runs under the device lock).
  mutable std::optional<std::vector<uint8_t>> frozen_frame_;
};

// Adds "type7" (type code 1008) to the registry.
void RegisterType7Simulator(sim::registry::SimulatorRegistry& registry);

}  // namespace sim::type7
