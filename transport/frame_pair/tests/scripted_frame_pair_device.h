// ScriptedFramePairDevice: a minimal stand-in for the type-5 and type-7
// scanners, enough to drive their transports in tests. It answers every
// request of the two protocols with the setup values the transports must
// use, and draws plain synthetic frames: an empty sensor is a smooth ramp
// (no edges, brightness shifting a little per pair so no frame repeats), a
// finger is a fine vertical ridge pattern over the whole sensor (edges
// everywhere, dark ridges). The full virtual scanners replace it later.
//
// Script: `fingers[i]` is the contact of pair i (the last entry holds on);
// after `pairs_before_stall` pairs the status request stalls, which ends a
// capture thread the way a failing device does.
//
// Thread-safety: as VendorDevice.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/vendor_device/register_file.h"
#include "sim/vendor_device/vendor_device.h"

namespace transport::test_support {

using sim::vendor_device::Reply;
using sim::vendor_device::Request;

class ScriptedFramePairDevice final : public sim::vendor_device::VendorDevice {
 public:
  enum class Model { kType5, kType7 };
  static constexpr uint8_t kStatusTag = 0xA2;  // byte 0 of the 0xE2 answer
  static constexpr uint8_t kHeaderTag = 0xA1;  // byte 0 of the 0xE1 answer
  static constexpr uint16_t kWindowX = 16, kWindowY = 8;
  static constexpr uint16_t kIdleStatus = 400, kFingerRise = 100;

  struct Options {
    Model model = Model::kType5;
    std::optional<uint16_t> product_id;  // the model's own by default
    std::vector<bool> fingers = {false};
    std::optional<uint64_t> pairs_before_stall;
    std::string serial = "FP-0001";
    bool frozen = false;  // every frame of a contact the same (a hung sensor)
  };

  ScriptedFramePairDevice(Options options, platform::Clock& clock);

  void SetScript(std::vector<bool> fingers, std::optional<uint64_t> pairs_before_stall);
  // Frames every read gets, whatever the contact (a stuck sensor).
  void SetUniform(std::optional<uint8_t> level);
  // Frames whose every row repeats `row` (cut to the row length).
  void SetRowPattern(std::vector<uint8_t> row);

  uint64_t pairs() const;
  bool cropped() const;
  std::vector<uint8_t> last_settings() const;
  uint8_t last_flags() const;
  int mode_cc_writes() const;

  // The synthetic frame of `width` x `rows` for a contact and a pair.
  static std::vector<uint8_t> Draw(int width, int rows, size_t bytes, bool finger, uint64_t pair);

 private:
  bool FingerAt(uint64_t pair) const;
  void QueueFrame(bool finger, uint64_t pair);
  Reply Status(Request& r);
  Reply Header(Request& r, uint8_t tag);

  Options options_;
  sim::vendor_device::RegisterFile registers_;
  std::optional<uint8_t> uniform_;
  std::vector<uint8_t> row_pattern_;
  uint64_t pairs_ = 0;
  bool cropped_ = false;
  bool cc_on_ = true;
  int cc_writes_ = 0;
  uint8_t flags_ = 0;
  uint8_t eeprom_address_ = 0;
  std::vector<uint8_t> settings_;
  std::vector<uint8_t> id_block_ = std::vector<uint8_t>(32, 0);
  uint8_t info_[2] = {0x12, 0x34};
};

}  // namespace transport::test_support
