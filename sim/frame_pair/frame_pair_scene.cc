/*
 * The constructor does the work that is the same for every frame: it lights the empty platen,
 * turns the impression into a skin-tone image and inverts the mapping for every raw pixel.
 * Rendering then multiplies platen light by skin tone for the finger's contact and offset, and
 * scales that map by exposure, gain and jitter before black offset and noise. After construction
 * only the mutex-guarded cache of the last lit map changes, so concurrent renders share nothing
 * else that is written.
 */
#include "sim/frame_pair/frame_pair_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "sim/fingerprint/random.h"
#include "sim/vendor_device/sensor_noise.h"

namespace sim::frame_pair {
namespace {

// Width of the soft rim of the touching disc while a finger comes down.
constexpr double kContactRimPx = 4;

// 0 inside [lo, hi], rising to 1 at the frame's edge on either side.
double Outside(int v, int lo, int hi, int size) {
  // With lo = 10, v = 4 gives 0.6 and v = 0 gives 1. A band that reaches the frame's edge has no
  // border on that side, and the lo > 0 test keeps its division away from zero.
  if (v < lo) return lo > 0 ? static_cast<double>(lo - v) / lo : 0;
  if (v > hi) return hi < size - 1 ? static_cast<double>(v - hi) / (size - 1 - hi) : 0;
  return 0;
}

}  // namespace

// Call this before building a scene, because the scene keeps its own copy of the settings. The
// whole material is replaced, not merged.
void UseLiveSkin(SceneSettings& s) {
  s.ridge_tone = 0.15;
  s.valley_tone = 0.8;
  s.material = {.rim_relief = 0.5, .patchiness = 0.4, .texture = 0.15};
}

void UseFlatFake(SceneSettings& s) {
  s.ridge_tone = 0.4;
  s.valley_tone = 0.7;
  s.material = {};
}

FramePairScene::FramePairScene(SceneSettings settings, sim::fingerprint::Impression impression,
                               std::shared_ptr<const OutputToRaw> mapping)
    : settings_(settings), impression_(std::move(impression)), mapping_(std::move(mapping)) {
  // A negative size would wrap to a huge count once frame_size() converts it to size_t.
  settings_.width = std::max(settings_.width, 0);
  settings_.height = std::max(settings_.height, 0);
  const int w = settings_.width;
  const int h = settings_.height;
  const size_t size = frame_size();

  // The platen: two seeded low-frequency waves across the frame, and the
  // fall-off towards the edge outside the detection bands.
  sim::fingerprint::Random random(sim::fingerprint::Random::DeriveSeed(settings_.seed, 0x5CE7E));
  // fx and fy count cycles across the image. Each pair of weights sums to 1, so the summed wave
  // stays within -1..1 and the setting it scales is its full depth.
  struct Wave {
    double fx, fy, phase, weight;
  };
  // The patches further down draw from the same generator, so adding or reordering a draw changes
  // what an existing seed produces.
  const Wave waves[2] = {
      {random.Uniform(0.3, 0.9), random.Uniform(0.3, 0.9), random.Uniform(0, 6.3), 0.6},
      {random.Uniform(-0.9, -0.3), random.Uniform(0.4, 1.2), random.Uniform(0, 6.3), 0.4}};
  const RawRect& b = settings_.bands;
  platen_.resize(size);
  for (int y = 0; y < h; ++y) {
    const double oy = Outside(y, b.top, b.bottom, h);
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / std::max(w, 1);
      const double v = static_cast<double>(y) / std::max(h, 1);
      double shade = 0;
      for (const Wave& wave : waves)
        shade +=
            wave.weight * std::cos(2 * std::numbers::pi * (wave.fx * u + wave.fy * v) + wave.phase);
      // Taking the larger of the two distances, not their sum, keeps corners from being darkened
      // twice. With border_light 0.6, t = 0.5 leaves 0.9 of the light and t = 1 leaves 0.6.
      const double t = std::max(Outside(x, b.left, b.right, w), oy);
      const double border = 1 - (1 - settings_.border_light) * t * t;
      const double cx = 2 * u - 1, cy = 2 * v - 1;
      const double vignette = 1 - settings_.vignetting * (cx * cx + cy * cy) / 2;
      platen_[static_cast<size_t>(y) * w + x] = static_cast<float>(
          settings_.platen_level * (1 + settings_.shading * shade) * border * vignette);
    }
  }

  // Where the print lands: the model's mapping inverted once, row by row.
  const auto& img = impression_.image;
  // Centres the print in the output image: 300 wide with a 256 wide print starts at 22. A print
  // larger than the image gets a negative origin and is cropped evenly.
  impression_origin_ = {(mapping_->output_width() - img.width()) / 2.0,
                        (mapping_->output_height() - img.height()) / 2.0};
  double sx = 0, sy = 0, n = 0;
  const auto& contact = impression_.contact;
  for (int y = 0; y < contact.height(); ++y)
    for (int x = 0; x < contact.width(); ++x)
      if (contact.at(x, y)) sx += x, sy += y, ++n;
  // An impression without contact falls back to the image centre, which avoids dividing by zero;
  // its radius stays 0.
  contact_centre_ = n > 0 ? Point{sx / n, sy / n} : Point{img.width() / 2.0, img.height() / 2.0};
  for (int y = 0; y < contact.height(); ++y)
    for (int x = 0; x < contact.width(); ++x)
      if (contact.at(x, y))
        contact_radius_ =
            std::max(contact_radius_, Distance({double(x), double(y)}, contact_centre_));

  // Share of the platen's light each impression pixel returns where skin
  // touches (1 elsewhere), with a one-pixel margin of platen around it.
  skin_width_ = img.width() + 2;
  skin_height_ = img.height() + 2;
  // The material weakens the darkening (1 - tone) where skin presses less.
  skin_.assign(static_cast<size_t>(skin_width_) * skin_height_, 1.0f);
  const FingerMaterial& material = settings_.material;
  const Wave patches[2] = {
      {random.Uniform(2.0, 3.5), random.Uniform(1.0, 2.5), random.Uniform(0, 6.3), 0.5},
      {random.Uniform(-3.5, -2.0), random.Uniform(2.0, 3.5), random.Uniform(0, 6.3), 0.5}};
  // Seeded from the scene and indexed by impression pixel, not by frame, so the texture stays
  // fixed to the skin and moves with the print.
  const uint64_t texture_seed = vendor_device::NoiseHash(settings_.seed ^ 0x7E57);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // Pixels without contact keep the 1.0 of the fill, which is plain platen.
      if (!contact.Get(x, y, 0)) continue;
      const double gray = img.at(x, y) / 255.0;
      const double tone =
          settings_.ridge_tone + (settings_.valley_tone - settings_.ridge_tone) * gray;
      const double u = static_cast<double>(x) / std::max(img.width(), 1);
      const double v = static_cast<double>(y) / std::max(img.height(), 1);
      double patch = 0;
      for (const Wave& wave : patches)
        patch +=
            wave.weight * std::cos(2 * std::numbers::pi * (wave.fx * u + wave.fy * v) + wave.phase);
      const double rim =
          contact_radius_ > 0
              ? std::min(Distance({double(x), double(y)}, contact_centre_) / contact_radius_, 1.0)
              : 0;
      const double texture =
          material.texture * vendor_device::StandardNormalOfFloat(vendor_device::NoiseHash(
                                 texture_seed + static_cast<uint64_t>(y) * img.width() + x));
      // With the live-skin values, a ridge (tone 0.15) at the rim with patch 0 and no texture has
      // strength 1 - 0.5 - 0.2 = 0.3 and returns 1 - 0.85 * 0.3 = 0.745 of the light.
      const double strength = std::clamp(
          1 - material.rim_relief * rim * rim - material.patchiness * (patch + 1) / 2 + texture,
          0.0, 1.0);
      // Full strength keeps the tone exactly (the plain print of the defaults).
      skin_[static_cast<size_t>(y + 1) * skin_width_ + x + 1] =
          static_cast<float>(strength < 1 ? 1 - (1 - tone) * strength : tone);
    }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  output_x_.assign(size, nan);
  output_y_.assign(size, nan);
  // Neighbouring pixels map close together, so each answer is the hint for the next pixel. A new
  // row starts from a stored row-start point, not from the far end of the row before.
  std::optional<Point> row_start;
  for (int y = 0; y < h; ++y) {
    std::optional<Point> hint = row_start;
    for (int x = 0; x < w; ++x) {
      const std::optional<Point> p = mapping_->OutputOf({double(x), double(y)}, hint);
      if (!p) continue;
      hint = p;
      if (x == 0 || !row_start) row_start = p;
      const size_t i = static_cast<size_t>(y) * w + x;
      output_x_[i] = static_cast<float>(p->x);
      output_y_[i] = static_cast<float>(p->y);
      shown_.push_back(static_cast<uint32_t>(i));
    }
  }
}

// Runs the full constructor again. The same settings and seed reproduce the same platen, and this
// scene stays unchanged for whoever still holds it.
std::shared_ptr<const FramePairScene> FramePairScene::WithImpression(
    sim::fingerprint::Impression impression) const {
  return std::make_shared<FramePairScene>(settings_, std::move(impression), mapping_);
}

// Read before the black offset and before any negative polarity; 0 outside the frame.
double FramePairScene::PlatenLevel(int x, int y) const {
  if (x < 0 || y < 0 || x >= settings_.width || y >= settings_.height) return 0;
  return platen_[static_cast<size_t>(y) * settings_.width + x];
}

std::optional<Point> FramePairScene::OutputAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= settings_.width || y >= settings_.height) return std::nullopt;
  const size_t i = static_cast<size_t>(y) * settings_.width + x;
  if (std::isnan(output_x_[i])) return std::nullopt;
  return Point{output_x_[i], output_y_[i]};
}

// The lock is not held while the map is computed, so two threads may build the same one and the
// later store wins. A published map is never modified, and the shared pointer keeps it alive for a
// reader after the cache moves on.
std::shared_ptr<const std::vector<float>> FramePairScene::LitMap(const FingerState& finger) const {
  {
    std::lock_guard lock(cache_mutex_);
    if (cached_lit_ && cached_finger_.contact == finger.contact &&
        cached_finger_.offset == finger.offset)
      return cached_lit_;
  }
  auto lit = std::make_shared<std::vector<float>>(platen_);
  if (finger.present()) {
    // Bilinear in the skin-tone image; the outermost row and column of that
    // image are platen (1), so anything beyond it is platen too.
    const int tw = skin_width_, th = skin_height_;
    // The -1 accounts for the margin: impression pixel 0 sits at index 1 of the skin image.
    const float shift_x = static_cast<float>(impression_origin_.x + finger.offset.x) - 1;
    const float shift_y = static_cast<float>(impression_origin_.y + finger.offset.y) - 1;
    const bool pressing = finger.contact < 1;
    // With radius 80 and contact 0.5 the reach is 42: full coverage up to distance 38, half at 40,
    // none from 42. At contact 1 the whole contact area is covered, so skipping this step then
    // causes no jump.
    const double reach = finger.contact * (contact_radius_ + kContactRimPx);
    const float* skin = skin_.data();
    for (const uint32_t i : shown_) {
      const float px = output_x_[i] - shift_x;
      const float py = output_y_[i] - shift_y;
      // The strict upper bounds keep the reads at x0 + 1 and y0 + 1 inside the image. Written as a
      // negation, the test also rejects NaN.
      if (!(px >= 0 && py >= 0 && px < tw - 1 && py < th - 1)) continue;
      const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
      const float fx = px - x0, fy = py - y0;
      const float* row = skin + static_cast<size_t>(y0) * tw + x0;
      const float top = row[0] + (row[1] - row[0]) * fx;
      const float bottom = row[tw] + (row[tw + 1] - row[tw]) * fx;
      float tone = top + (bottom - top) * fy;
      if (pressing) {
        // Impression coordinates: the skin image has a one-pixel margin.
        const double d = Distance({px - 1.0, py - 1.0}, contact_centre_);
        const double coverage = std::clamp((reach - d) / kContactRimPx, 0.0, 1.0);
        tone = static_cast<float>(1 - coverage * (1 - tone));
      }
      (*lit)[i] *= tone;
    }
  }
  std::lock_guard lock(cache_mutex_);
  cached_lit_ = lit;
  cached_finger_ = finger;
  return lit;
}

// Returns false and writes nothing when the buffer is too small; bytes beyond frame_size() are
// left untouched.
bool FramePairScene::Render(const FrameConditions& c, std::span<uint8_t> raw) const {
  if (raw.size() < frame_size()) return false;
  const vendor_device::SensorNoise sensor_noise(settings_.seed, c.frame_number + 1, c.noise_slot);
  // The frame's own brightness: exposure, gain and a little jitter, so no two
  // frames of a resting finger are the same.
  const double jitter =
      1 + settings_.brightness_jitter * vendor_device::StandardNormalOfFloat(
                                            vendor_device::NoiseHash(sensor_noise.frame_seed()));
  // Negative exposure or gain counts as none, and a reference exposure of 0 gives a dark frame
  // instead of a division by zero.
  const double exposure = std::max(c.exposure, 0.0);
  const float light = static_cast<float>(settings_.reference_exposure > 0
                                             ? exposure / settings_.reference_exposure *
                                                   std::max(c.gain, 0.0) * jitter
                                             : 0);
  // At light 1, a level of 180 with offset 4 and no noise becomes 176.5, which the cast truncates
  // to 176.
  const float black = static_cast<float>(settings_.black_offset) - 0.5f;  // + 0.5 rounds
  const float sigma = static_cast<float>(settings_.noise_sigma);
  const std::shared_ptr<const std::vector<float>> lit = LitMap(c.finger);
  const float* in = lit->data();
  const size_t n = frame_size();
  const bool negative = settings_.negative_level > 0;
  const float negative_level = static_cast<float>(settings_.negative_level);
  for (size_t i = 0; i < n; ++i) {
    const float noise = sigma * sensor_noise.AtFloat(i);
    // Inverting after the skin is applied makes ridges brightest: at level 200 a platen of 180
    // reads 20, while a ridge returning 0.08 of it reads 185.6.
    const float seen = negative ? std::max(negative_level - in[i], 0.0f) : in[i];
    // Clamping must come before the cast, since converting an out-of-range float to uint8_t is
    // undefined.
    const float v = std::clamp(light * seen - black + noise, 0.0f, 255.0f);
    raw[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::vector<uint8_t> FramePairScene::Render(const FrameConditions& conditions) const {
  std::vector<uint8_t> raw(frame_size());
  Render(conditions, raw);
  return raw;
}

}  // namespace sim::frame_pair
