/*
 * Makes the frames of a sensor read in pairs and decodes its settings request. NextA and NextN
 * move the pair counter and the pending flag, then call Make, which asks the script for the
 * finger, draws the status noise and has the renderer fill the pixels. Exposures, gain, renderer
 * and noise slot are read as a frame is made, so a change shows from the next frame on.
 */
#include "sim/vendor_device/frame_pair_source.h"

#include <algorithm>
#include <cmath>

#include "sim/fingerprint/random.h"

namespace sim::vendor_device {
namespace {

// Clamped before the cast, since a value outside 16 bits would wrap round. Idle 400, rise 150,
// contact 0.5 and no noise give 475.
uint16_t StatusValue(uint16_t idle, uint16_t rise, double contact, double noise) {
  const double v = idle + rise * contact + noise;
  return static_cast<uint16_t>(std::clamp(std::lround(v), 0l, 65535l));
}

}  // namespace

std::optional<SensorSettings> DecodeSensorSettings(std::span<const uint8_t> payload) {
  if (payload.size() != kSensorSettingsSize) return std::nullopt;
  SensorSettings settings;
  for (size_t i = 0; i < settings.size(); ++i) {
    const auto p = payload.subspan(3 * i, 3);
    settings[i] = {static_cast<uint16_t>(p[0] << 8 | p[1]), p[2]};
  }
  return settings;
}

std::array<uint8_t, 6> PairFrame::Header(uint8_t tag) const {
  return {tag,
          0,
          static_cast<uint8_t>(status_first),
          static_cast<uint8_t>(status_first >> 8),
          static_cast<uint8_t>(status_second),
          static_cast<uint8_t>(status_second >> 8)};
}

FramePairSource::FramePairSource(std::shared_ptr<const FrameRenderer> renderer,
                                 PresenceScript script, StatusLevels status, uint64_t seed)
    : renderer_(std::move(renderer)), script_(std::move(script)), status_(status), seed_(seed) {}

void FramePairSource::Restart(PresenceScript script) {
  script_ = std::move(script);
  // Must come before next_pair_ is cleared. A started pair uses up two numbers even if its N was
  // never read: after 3 pairs in a first run, the next run begins at frame 6.
  frames_before_restart_ += 2 * next_pair_;
  next_pair_ = 0;
  n_pending_ = false;
}

PairFrame FramePairSource::NextA() {
  n_pending_ = true;
  return Make(PairFrameKind::kA, next_pair_++);
}

PairFrame FramePairSource::NextN() {
  if (!n_pending_) ++next_pair_;  // an N without its A: the pair still counts
  n_pending_ = false;
  // The counter already stands one past this pair.
  return Make(PairFrameKind::kN, next_pair_ - 1);
}

PairFrame FramePairSource::Make(PairFrameKind kind, uint64_t pair) {
  PairFrame f;
  f.kind = kind;
  f.pair = pair;
  f.finger = script_.At(static_cast<int64_t>(pair));
  f.exposure = kind == PairFrameKind::kA ? working_exposure_ : reference_exposure_;
  const uint64_t frame_number =
      frames_before_restart_ + 2 * pair + (kind == PairFrameKind::kN ? 1 : 0);
  // A fresh generator per frame ties the status noise to the seed and frame number, whatever was
  // read before. The first status value takes the first draw.
  sim::fingerprint::Random random(sim::fingerprint::Random::DeriveSeed(seed_, frame_number));
  f.status_first = StatusValue(status_.idle_first, status_.rise_first, f.finger.contact,
                               status_.noise * random.Gaussian());
  f.status_second = StatusValue(status_.idle_second, status_.rise_second, f.finger.contact,
                                status_.noise * random.Gaussian());
  f.pixels.resize(renderer_->frame_size());
  renderer_->Render(
      {f.finger, f.exposure, gain_, frame_number, noise_slot_ ? noise_slot_->slot() : 0}, f.pixels);
  return f;
}

}  // namespace sim::vendor_device
