// ScriptedFramePairDevice: a minimal stand-in for the type-5 and type-7
// scanners, for the transport tests that need frames the virtual scanners
// (sim/type5, sim/type7) do not give: frames whose every pixel carries the
// pair number, so that a stream's frame means never repeat unless asked to
// (`frozen`), whatever the exposure. It answers the requests of the two
// protocols a stream uses and draws plain synthetic frames: an empty sensor
// is a smooth ramp (no edges, brightness shifting a little per pair), a
// finger is a fine vertical ridge pattern over the whole sensor (edges
// everywhere, dark ridges).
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
    std::vector<bool> fingers = {false};
    std::optional<uint64_t> pairs_before_stall;
    std::string serial = "FP-0001";
    bool frozen = false;  // every frame of a contact the same (a hung sensor)
  };

  ScriptedFramePairDevice(Options options, platform::Clock& clock);

  uint64_t pairs() const;
  uint8_t last_flags() const;

 private:
  bool FingerAt(uint64_t pair) const;
  void QueueFrame(bool finger, uint64_t pair);
  Reply Status(Request& r);
  Reply Header(Request& r, uint8_t tag);

  Options options_;
  sim::vendor_device::RegisterFile registers_;
  uint64_t pairs_ = 0;
  bool cropped_ = false;
  bool cc_on_ = true;
  uint8_t flags_ = 0;
  uint8_t eeprom_address_ = 0;
  std::vector<uint8_t> id_block_ = std::vector<uint8_t>(32, 0);
  uint8_t info_[2] = {0x12, 0x34};
};

}  // namespace transport::test_support
