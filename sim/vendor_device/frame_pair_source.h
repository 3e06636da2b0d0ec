// FramePairSource: the frames of a sensor read as pairs, an "A" frame at the
// working exposure the host steers and an "N" frame at its reference
// exposure, with the two status values the device reports in the header of
// each frame.
//
// Both frames of pair k show the finger state the presence script gives for
// frame k. The status values sit at an idle level and rise with the contact
// (what a host's status detector watches for), with a little noise. Frame
// numbers for the renderer's noise are 2k (A) and 2k + 1 (N), counted on past
// the frames of the runs before a restart, so every frame differs (a finger
// placed anew too) and replays the same for the same seed.
//
// Not thread-safe: the owning device guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/vendor_device/live_noise_slot.h"
#include "sim/vendor_device/presence_script.h"
#include "sim/vendor_device/print_renderer.h"

namespace sim::vendor_device {

struct StatusLevels {
  uint16_t idle_first = 400;
  uint16_t idle_second = 420;
  uint16_t rise_first = 150;  // added at full contact
  uint16_t rise_second = 140;
  double noise = 2;  // standard deviation
};

// The 15-byte settings request of the frame-pair sensors: five pairs of a
// 16-bit big-endian value (an exposure) and one byte (its gain). The host
// sends its reference exposure first and its working exposure second.
struct SensorSettingsPair {
  uint16_t value = 0;
  uint8_t byte = 0;
  bool operator==(const SensorSettingsPair&) const = default;
};
using SensorSettings = std::array<SensorSettingsPair, 5>;
inline constexpr size_t kSensorSettingsSize = 15;
// Empty unless `payload` is exactly 15 bytes.
std::optional<SensorSettings> DecodeSensorSettings(std::span<const uint8_t> payload);

enum class PairFrameKind { kA, kN };

struct PairFrame {
  PairFrameKind kind = PairFrameKind::kA;
  uint64_t pair = 0;
  FingerState finger;
  double exposure = 0;
  uint16_t status_first = 0;
  uint16_t status_second = 0;
  std::vector<uint8_t> pixels;

  // The 6-byte header answer of the request that precedes the frame: `tag`
  // in byte 0, the two status values little-endian in bytes 2-3 and 4-5.
  std::array<uint8_t, 6> Header(uint8_t tag = 0) const;
};

class FramePairSource {
 public:
  FramePairSource(std::shared_ptr<const FrameRenderer> renderer, PresenceScript script,
                  StatusLevels status, uint64_t seed);

  void SetExposures(double working, double reference) {
    working_exposure_ = working;
    reference_exposure_ = reference;
  }
  void SetGain(double gain) { gain_ = gain; }
  // The device's live slot, passed to the renderer (none: slot 0). It must
  // outlive the source.
  void SetNoiseSlot(const LiveNoiseSlot* slot) { noise_slot_ = slot; }
  // Starts the script again from pair 0. The frames' noise goes on: their
  // frame numbers count on across a restart, as a live sensor never reads a
  // frame twice (a finger placed anew would otherwise be painted byte for
  // byte as the last time).
  void Restart(PresenceScript script);
  // Frames from now on come from `renderer` (another finger on the sensor).
  void SetRenderer(std::shared_ptr<const FrameRenderer> renderer) {
    renderer_ = std::move(renderer);
  }

  // The A frame of the next pair.
  PairFrame NextA();
  // The N frame of the pair whose A frame came last (of a new pair when the
  // last one is complete).
  PairFrame NextN();
  // The finger state the next pair will show (for a status request that
  // comes before its A frame).
  FingerState UpcomingFinger() const { return script_.At(static_cast<int64_t>(next_pair_)); }
  uint64_t pairs_started() const { return next_pair_; }

 private:
  PairFrame Make(PairFrameKind kind, uint64_t pair);

  std::shared_ptr<const FrameRenderer> renderer_;
  PresenceScript script_;
  StatusLevels status_;
  uint64_t seed_;
  double working_exposure_ = 100;
  double reference_exposure_ = 100;
  double gain_ = 1;
  const LiveNoiseSlot* noise_slot_ = nullptr;
  uint64_t next_pair_ = 0;
  bool n_pending_ = false;  // the last pair's A came, its N not yet
  // Frame numbers the runs before the last restart used.
  uint64_t frames_before_restart_ = 0;
};

}  // namespace sim::vendor_device
