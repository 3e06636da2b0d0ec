// PrintRenderer: paints a synthetic impression (sim/fingerprint) into a
// sensor's raw frame, so a virtual scanner delivers what its model's image
// pipeline expects to read.
//
// Geometry: the impression is laid out in the model's output image (centred
// when the sizes differ) and carried into the raw frame through the model's
// OutputToRaw mapping, inverted once at construction. Raw pixels that no
// output pixel comes from show the empty platen.
//
// Light: at the reference exposure and unity gain an empty platen reads
// `empty_level` and a ridge in full contact `ridge_level`; the levels set the
// polarity (ridges dark on an optical prism, bright on sensors that see the
// skin). Everything above the black level scales with exposure / reference
// and with the gain, then clips at 0 and 255, so over-exposed frames
// saturate as real ones do.
//
// Presence: a FingerState from a PresenceScript gives the contact (a disc of
// touching skin growing from the print's centre) and the drift offset.
//
// Noise: Gaussian per pixel, different in every frame number but the same
// for the same seed and frame number.
//
// Thread-safety: Render may run on several threads at once (the tone cache
// has its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/fingerprint/impression.h"
#include "sim/vendor_device/output_to_raw.h"
#include "sim/vendor_device/presence_script.h"

namespace sim::vendor_device {

struct SensorResponse {
  double black_level = 4;    // reading without light
  double empty_level = 210;  // empty platen, reference exposure, unity gain
  double ridge_level = 50;   // ridge in full contact, same conditions
  double reference_exposure = 100;
  double noise_sigma = 2;

  // Optical prism: bright platen, dark ridges.
  static SensorResponse RidgesDark() { return {}; }
  // Bright ridges on a dark field.
  static SensorResponse RidgesBright() { return {4, 20, 190, 100, 2}; }
};

// What a frame source asks of a renderer: the scene for one frame number.
// PrintRenderer is the kit's; a model may plug in a scene of its own.
struct FrameConditions;

class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;
  virtual size_t frame_size() const = 0;
  // Fills `raw` (frame_size() bytes at least); false when it is too small.
  virtual bool Render(const FrameConditions& conditions, std::span<uint8_t> raw) const = 0;
};

struct FrameConditions {
  FingerState finger;
  double exposure = 100;  // same unit as SensorResponse::reference_exposure
  double gain = 1;        // linear
  uint64_t frame_number = 0;
  // The painting scanner's live slot (LiveNoiseSlot): its noise is its own.
  uint64_t noise_slot = 0;
};

class PrintRenderer final : public FrameRenderer {
 public:
  PrintRenderer(sim::fingerprint::Impression impression, std::shared_ptr<const OutputToRaw> mapping,
                int raw_width, int raw_height, SensorResponse response, uint64_t seed);

  int raw_width() const { return raw_width_; }
  int raw_height() const { return raw_height_; }
  size_t frame_size() const override { return static_cast<size_t>(raw_width_) * raw_height_; }
  const SensorResponse& response() const { return response_; }

  // Fills `raw` (frame_size() bytes at least, rows back to back); false
  // without touching it when it is too small.
  bool Render(const FrameConditions& conditions, std::span<uint8_t> raw) const override;
  std::vector<uint8_t> Render(const FrameConditions& conditions) const;

  // The output point a raw pixel shows, when one does (for tests and
  // models that want to know where the print landed).
  std::optional<Point> OutputAt(int raw_x, int raw_y) const;

 private:
  // Share of light the platen returns at an output point: 1 where no skin
  // touches, the impression's gray where it does.
  double ToneAt(Point output, const FingerState& finger) const;
  // ToneAt of every raw pixel. A finger at rest shows the same tones frame
  // after frame, so the last map is kept and only light and noise change.
  std::shared_ptr<const std::vector<float>> ToneMap(const FingerState& finger) const;

  sim::fingerprint::Impression impression_;
  std::shared_ptr<const OutputToRaw> mapping_;
  int raw_width_;
  int raw_height_;
  SensorResponse response_;
  uint64_t seed_;
  Point impression_origin_;  // output position of impression pixel (0, 0)
  Point contact_centre_;     // in impression pixels
  double contact_radius_ = 0;
  std::vector<float> output_x_;  // per raw pixel; NaN where nothing shows
  std::vector<float> output_y_;
  mutable std::mutex cache_mutex_;
  mutable std::shared_ptr<const std::vector<float>> cached_tone_;  // guarded
  mutable FingerState cached_finger_;                              // guarded
};

}  // namespace sim::vendor_device
