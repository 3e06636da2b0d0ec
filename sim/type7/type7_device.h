// Type7Device: the virtual type-7 scanner (product 0x0408) on the simulated
// bus: the frame-pair protocol shared with type 5 (FramePairDevice) plus
//   0xEA in 1    selects the cropped mode (answer 1): from then on frames
//                are 408 rows of 640 pixels (every second column of the
//                full frame's first 408 rows), 261,120 bytes; full frames
//                are 1240 x 422 (523,280 bytes) sent in a transfer of
//                524,288 bytes whose tail is 0
// and its 0xE2 status: bit 0 of byte 3 is set while a finger touches (at
// least half of its contact), bytes 2 and 4-5 carry status values.
//
// EEPROM: the calibration the model reads (Type7Eeprom; blank or erased
// images are the configuration's to choose). The device lives by the same
// calibration: the finger is placed through the model's geometry with the
// EEPROM's scales and offsets (type7_geometry.h), and the scene's nominal
// exposure is the EEPROM's reference exposure (380 when blank), so the
// model's reference gives the nominal brightness. The print is centred on
// the sensor's view (kViewWidth x kViewHeight, a little more than the
// model's output): a print of that size fills it.
//
// Scripting beyond FramePairDevice: SetFrozenSensor (a hung sensor
// repeating one frame).
#pragma once

#include <optional>
#include <vector>

#include "sim/fingerprint/impression.h"
#include "sim/frame_pair/frame_pair_device.h"
#include "sim/type7/type7_geometry.h"

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::type7 {

using sim::frame_pair::FramePairConfig;
using sim::vendor_device::EepromImage;

inline constexpr uint16_t kProductId = 0x0408;
inline constexpr double kNominalExposure = 380;  // with a blank EEPROM
inline constexpr size_t kTransferBytes = 524288;
inline constexpr size_t kFramePixels = size_t{kRawWidth} * kRawHeight;  // 523,280
inline constexpr int kCroppedWidth = 640;
inline constexpr int kCroppedRows = 408;
inline constexpr size_t kCroppedFrameBytes = size_t{kCroppedWidth} * kCroppedRows;  // 261,120

// The calibration blocks at 4 (four bytes, not used by the model), 48, 52,
// 96 and 160 and the module records the diagnosis program shows
// (ProgramModuleRecords), the rest of the image blank.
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
