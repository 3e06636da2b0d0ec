// FramePairScene: what the frame-pair sensors (types 5, 6 and 7) see, as a
// FrameRenderer for the vendor-device base's FramePairSource.
//
// The hosts of these sensors decide "finger or not" from edges and dark
// points inside fixed detection bands, and steer exposure from counts of
// pixels at 0 or 1. A scene that is too clean fools both: a flat frame
// looks like a finger to the dark-point rule, a frozen frame trips the
// frozen-stream check, and a platen that never clips or never reaches black
// leaves the exposure control nothing to do. So the empty platen is
// - smoothly shaded (a few percent, seeded), and darker only in the border
//   outside the detection bands, so the bands stay well above the frame's
//   minimum (more than 5 levels at and above a fifth of the reference
//   exposure; below that the whole frame sinks towards black);
// - lit in proportion to the exposure (exposure / reference exposure x gain
//   x a small per-frame brightness jitter), minus a black offset, clipped to
//   0..255: high exposures saturate, and at low exposures the ridges reach 0;
// - noisy, with a different Gaussian noise (sigma about 1) in every frame;
// - optionally vignetted: the optics darken the corners.
// A finger is a `sim/fingerprint` impression laid out in the model's output
// image and carried into the raw frame through the model's OutputToRaw
// mapping (pluggable: each model writes its own pipeline backwards). Skin is
// darker than the platen, ridges darkest; contact grows as a disc while the
// finger comes down, and the drift of a PresenceScript moves the print. The
// finger's material (FingerMaterial) decides how evenly it touches.
//
// Deterministic: the same seed and frame number give the same bytes.
// Thread-safety: Render may run on several threads at once (the cache of
// the last finger state has its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/fingerprint/impression.h"
#include "sim/vendor_device/output_to_raw.h"
#include "sim/vendor_device/print_renderer.h"

namespace sim::frame_pair {

using sim::fingerprint::Point;
using sim::vendor_device::FingerState;
using sim::vendor_device::FrameConditions;
using sim::vendor_device::OutputToRaw;

// Inclusive pixel rectangle of the raw frame.
struct RawRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// How the finger's surface meets the platen. Live skin presses hardest at
// the centre of contact and less towards the rim, touches in patches (dry
// and moist skin, pores), so its ridges are not uniformly black; a flat
// fake (a print on film, a glossy cast) touches evenly with low contrast.
// The defaults leave the skin tones of SceneSettings unchanged.
struct FingerMaterial {
  // Share of the skin's darkening lost at the contact rim (0: pressed
  // evenly), growing with the square of the distance from the centre.
  double rim_relief = 0;
  // Depth of the seeded low-frequency patches of weaker contact.
  double patchiness = 0;
  // Standard deviation of the fixed per-pixel texture of the skin's tone.
  double texture = 0;
};

struct SceneSettings {
  int width = 0;  // raw frame
  int height = 0;
  RawRect bands;  // where the host's finger detectors look
  // Exposure at which the platen centre reads `platen_level` (before the
  // black offset).
  double reference_exposure = 100;
  double platen_level = 180;
  double shading = 0.05;      // relative depth of the smooth shading
  double border_light = 0.6;  // share of the light left at the frame's edge
  double black_offset = 4;    // subtracted after the light
  // Negative polarity when above 0: the camera sees this level minus the platen's light (a
  // dark platen and a bright finger, brightest on the ridges), still in proportion to the
  // exposure. It should exceed platen_level, so the platen keeps its shading.
  double negative_level = 0;
  double ridge_tone = 0.08;   // share of the platen's light a ridge returns
  double valley_tone = 0.72;  // ... and a valley of touching skin
  double noise_sigma = 1.0;
  double brightness_jitter = 0.01;  // standard deviation of the frame factor
  // Share of the platen's light lost in the frame's corners (radial, with
  // the square of the distance from the centre): the optics' vignetting.
  double vignetting = 0;
  FingerMaterial material;
  uint64_t seed = 1;
};

// Finger surfaces on an optical platen, tones and material together.
// Live skin: ridges dark grey rather than black, contact fading towards the
// rim and in patches, a fixed fine texture; on the hosts' finished images
// its ridges, valleys and surroundings read like a live finger's.
void UseLiveSkin(SceneSettings& settings);
// A flat fake (a print or a cast): low contrast, pressed evenly, no texture.
void UseFlatFake(SceneSettings& settings);

class FramePairScene final : public sim::vendor_device::FrameRenderer {
 public:
  FramePairScene(SceneSettings settings, sim::fingerprint::Impression impression,
                 std::shared_ptr<const OutputToRaw> mapping);

  size_t frame_size() const override {
    return static_cast<size_t>(settings_.width) * settings_.height;
  }
  bool Render(const FrameConditions& conditions, std::span<uint8_t> raw) const override;
  std::vector<uint8_t> Render(const FrameConditions& conditions) const;

  const SceneSettings& settings() const { return settings_; }
  // The same platen and mapping with another finger's impression.
  std::shared_ptr<const FramePairScene> WithImpression(
      sim::fingerprint::Impression impression) const;
  // Light of the empty platen at a raw pixel, reference exposure, no noise.
  double PlatenLevel(int x, int y) const;
  // The output point a raw pixel shows, when one does.
  std::optional<Point> OutputAt(int x, int y) const;

 private:
  // Share of the platen's light a raw pixel returns for this finger state
  // (1 where no skin touches), times the platen's light there.
  std::shared_ptr<const std::vector<float>> LitMap(const FingerState& finger) const;

  SceneSettings settings_;
  sim::fingerprint::Impression impression_;
  std::shared_ptr<const OutputToRaw> mapping_;
  Point impression_origin_;  // output position of impression pixel (0, 0)
  Point contact_centre_;     // in impression pixels
  double contact_radius_ = 0;
  std::vector<float> skin_;  // impression tones with a margin of 1
  int skin_width_ = 0;
  int skin_height_ = 0;
  std::vector<float> platen_;    // per raw pixel, reference exposure
  std::vector<float> output_x_;  // per raw pixel; NaN where no output pixel shows
  std::vector<float> output_y_;
  std::vector<uint32_t> shown_;  // raw pixels some output pixel shows
  mutable std::mutex cache_mutex_;
  mutable std::shared_ptr<const std::vector<float>> cached_lit_;  // guarded
  mutable FingerState cached_finger_;                             // guarded
};

}  // namespace sim::frame_pair
