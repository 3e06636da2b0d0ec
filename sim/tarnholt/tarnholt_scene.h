// TarnholtScene: what a virtual Tarnholt scanner's camera sees, as an image
// source for TarnholtDevice.
//
// Light on, no finger: a smooth illumination field (bright in the middle,
// darker towards the edges and corners), the background the host takes at
// open. With a finger: the same field darkened by a synthetic impression,
// pixel by pixel (the impression's gray scales the light: ridges dark,
// valleys nearly the field). Light off: dark frames.
//
// Geometry: the scanner's still window is stretched by the model's warp to
// its output size (the 10's 2500 x 1500 window becomes 1600 x 1500). The
// scene lays the impression, at its own resolution, centred in that output
// and maps every window pixel to its output point, so after the host's
// warp the print shows at the impression's 500 dpi. Previews (half
// resolution) sample the same scene at every second point.
//
// Thread-safety: SetFinger and Render may run on different threads (the
// device renders on the bus's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/fingerprint/impression.h"
#include "sim/tarnholt/tarnholt_device.h"

namespace sim::tarnholt {

struct SceneGeometry {
  int output_width = 0;  // the model's warp output of its still window
  int output_height = 0;
};

// The warp output of a product id's still window (the 10's 1600 x 1500 ...);
// 0 x 0 (no finger mapping) for ids without a personality.
SceneGeometry SceneGeometryFor(uint16_t product_id, bool f_cn = false);

class TarnholtScene {
 public:
  explicit TarnholtScene(SceneGeometry geometry);

  // The impression on the platen; nullptr lifts the finger.
  void SetFinger(std::shared_ptr<const sim::fingerprint::Impression> impression);

  ScriptedImage Render(const ImageRequest& request) const;

  // A source for TarnholtDevice::SetImageSource that keeps the scene alive.
  static ImageSource SourceOf(std::shared_ptr<const TarnholtScene> scene);

  // The illumination at a point of the window, u and v in [0, 1].
  static double Field(double u, double v);

 private:
  SceneGeometry geometry_;
  mutable std::mutex mutex_;
  std::shared_ptr<const sim::fingerprint::Impression> finger_;  // guarded
};

}  // namespace sim::tarnholt
