#include "sim/tarnholt/tarnholt_scene.h"

#include <algorithm>
#include <cmath>

namespace sim::tarnholt {
namespace {

// A dark frame's level: the sensor's black level.
constexpr uint8_t kDarkLevel = 6;
// Share of the light a ridge in full contact still returns.
constexpr double kRidgeShare = 0.3;
// Images before any capture window.
constexpr int kFallbackWidth = 64;
constexpr int kFallbackHeight = 48;

}  // namespace

SceneGeometry SceneGeometryFor(uint16_t product_id, bool f_cn) {
  switch (product_id) {
    case 0x1010:
    case 0x1013:
    case 0x1026:
    case 0x1029:
      return {1600, 1500};
    case 0x1014:
    case 0x1017:
      return {900, 900};
    case 0x1024:
      return f_cn ? SceneGeometry{2304, 2304} : SceneGeometry{2550, 2550};
    case 0x1027:
      // The G1's 920 x 550 window: its grid warp is close to a plain resize.
      return {500, 500};
    default:
      return {};
  }
}

TarnholtScene::TarnholtScene(SceneGeometry geometry) : geometry_(geometry) {}

void TarnholtScene::SetFinger(std::shared_ptr<const sim::fingerprint::Impression> impression) {
  std::lock_guard lock(mutex_);
  finger_ = std::move(impression);
}

double TarnholtScene::Field(double u, double v) {
  // A wide, smooth bump: 215 in the middle, about 150 in the corners, so
  // the host's compensation has a real unevenness to take out.
  const double du = u - 0.5;
  const double dv = v - 0.5;
  return 215.0 - 130.0 * (du * du + dv * dv);
}

ScriptedImage TarnholtScene::Render(const ImageRequest& request) const {
  ScriptedImage image;
  const bool windowed = request.window_width > 0 && request.window_height > 0;
  image.width = windowed ? request.window_width : kFallbackWidth;
  image.height = windowed ? request.window_height : kFallbackHeight;
  const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (!request.light_on) {
    image.pixels.assign(count, kDarkLevel);
    return image;
  }
  std::shared_ptr<const sim::fingerprint::Impression> finger;
  {
    std::lock_guard lock(mutex_);
    finger = finger_;
  }
  const bool mapped =
      finger != nullptr && geometry_.output_width > 0 && geometry_.output_height > 0;
  const sim::fingerprint::GrayImage* print = mapped ? &finger->image : nullptr;
  // Output position of the impression's pixel (0, 0): centred.
  const double left = mapped ? (geometry_.output_width - print->width()) / 2.0 : 0;
  const double top = mapped ? (geometry_.output_height - print->height()) / 2.0 : 0;
  image.pixels.resize(count);
  for (int y = 0; y < image.height; ++y) {
    const double v = (y + 0.5) / image.height;
    for (int x = 0; x < image.width; ++x) {
      const double u = (x + 0.5) / image.width;
      double light = Field(u, v);
      if (print != nullptr) {
        const int px = static_cast<int>(std::floor(u * geometry_.output_width - left));
        const int py = static_cast<int>(std::floor(v * geometry_.output_height - top));
        if (print->Contains(px, py) && finger->contact.Get(px, py, 0) != 0) {
          const double tone = print->at(px, py) / 255.0;
          light *= kRidgeShare + (1.0 - kRidgeShare) * tone;
        }
      }
      image.pixels[static_cast<size_t>(y) * image.width + x] =
          static_cast<uint8_t>(std::clamp(std::lround(light), 0L, 255L));
    }
  }
  return image;
}

ImageSource TarnholtScene::SourceOf(std::shared_ptr<const TarnholtScene> scene) {
  return [scene = std::move(scene)](const ImageRequest& request) { return scene->Render(request); };
}

}  // namespace sim::tarnholt
