/*
 * Paints a fingerprint impression into raw sensor frames. The constructor inverts the
 * output-to-raw mapping once and keeps an output point per raw pixel; Render then gets a tone map
 * for the finger state, scales it by the frame's light and adds noise. Tone runs from 0 for the
 * darkest ridge to 1 for an empty sensor. The last tone map is cached under a mutex, as frames of
 * a resting finger share it.
 */
#include "sim/vendor_device/print_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/vendor_device/sensor_noise.h"

namespace sim::vendor_device {
namespace {

// Width of the soft rim of the touching disc while a finger comes down.
constexpr double kContactRimPx = 4;

// Blends the four pixels around the point: x = 2.25 weighs column 2 by 0.75 and column 3 by 0.25.
// Floor, unlike a plain cast, keeps the weights within 0 to 1 for negative coordinates too.
double Bilinear(const sim::fingerprint::GrayImage& image, double x, double y, double outside) {
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  const auto at = [&](int xx, int yy) {
    return image.Contains(xx, yy) ? static_cast<double>(image.at(xx, yy)) : outside;
  };
  const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

}  // namespace

PrintRenderer::PrintRenderer(sim::fingerprint::Impression impression,
                             std::shared_ptr<const OutputToRaw> mapping, int raw_width,
                             int raw_height, SensorResponse response, uint64_t seed)
    : impression_(std::move(impression)),
      mapping_(std::move(mapping)),
      raw_width_(std::max(raw_width, 0)),
      raw_height_(std::max(raw_height, 0)),
      response_(response),
      seed_(seed) {
  // The mapping must not be null, as it is used from here on.
  const auto& img = impression_.image;
  // Centres the impression in the output image: 160 wide in an output of 200 starts at 20. The
  // origin is negative when the impression is the larger.
  impression_origin_ = {(mapping_->output_width() - img.width()) / 2.0,
                        (mapping_->output_height() - img.height()) / 2.0};
  // Centre and reach of the touching skin, for the growing contact disc.
  double sx = 0, sy = 0, n = 0;
  const auto& contact = impression_.contact;
  for (int y = 0; y < contact.height(); ++y)
    for (int x = 0; x < contact.width(); ++x)
      if (contact.at(x, y)) sx += x, sy += y, ++n;
  // With no touching pixel the image centre stands in, which avoids a division by zero.
  contact_centre_ = n > 0 ? Point{sx / n, sy / n} : Point{img.width() / 2.0, img.height() / 2.0};
  for (int y = 0; y < contact.height(); ++y)
    for (int x = 0; x < contact.width(); ++x)
      if (contact.at(x, y))
        contact_radius_ =
            std::max(contact_radius_, Distance({double(x), double(y)}, contact_centre_));

  // Invert the mapping once, row by row, each pixel starting from its
  // neighbour's solution.
  const size_t size = frame_size();
  // NaN marks raw pixels that show no output point; OutputAt and ToneMap test for it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  output_x_.assign(size, nan);
  output_y_.assign(size, nan);
  std::optional<Point> row_start;
  for (int y = 0; y < raw_height_; ++y) {
    std::optional<Point> hint = row_start;
    for (int x = 0; x < raw_width_; ++x) {
      const std::optional<Point> p = mapping_->OutputOf({double(x), double(y)}, hint);
      // The hint survives a failed pixel, so the next one starts from the last point solved in
      // this row.
      if (!p) continue;
      hint = p;
      // Keeps a solution near the left edge for the next row to start from, since this row's last
      // hint lies at the far end.
      if (x == 0 || !row_start) row_start = p;
      const size_t i = static_cast<size_t>(y) * raw_width_ + x;
      output_x_[i] = static_cast<float>(p->x);
      output_y_[i] = static_cast<float>(p->y);
    }
  }
}

std::optional<Point> PrintRenderer::OutputAt(int raw_x, int raw_y) const {
  if (raw_x < 0 || raw_y < 0 || raw_x >= raw_width_ || raw_y >= raw_height_) return std::nullopt;
  const size_t i = static_cast<size_t>(raw_y) * raw_width_ + raw_x;
  if (std::isnan(output_x_[i])) return std::nullopt;
  return Point{output_x_[i], output_y_[i]};
}

double PrintRenderer::ToneAt(Point output, const FingerState& finger) const {
  if (!finger.present()) return 1;
  // From here on p is in the impression's own pixels, with the finger's displacement taken out.
  const Point p = output - impression_origin_ - finger.offset;
  const auto& contact = impression_.contact;
  const int cx = static_cast<int>(std::lround(p.x));
  const int cy = static_cast<int>(std::lround(p.y));
  if (!contact.Contains(cx, cy) || contact.at(cx, cy) == 0) return 1;
  double coverage = 1;
  if (finger.contact < 1) {
    // The rim is added to the radius so that the farthest skin is fully covered as contact nears
    // 1, with no jump at full contact. With radius 46 and contact 0.5 the reach is 25: coverage is
    // 1 up to distance 21, 0.5 at 23 and 0 from 25.
    const double reach = finger.contact * (contact_radius_ + kContactRimPx);
    coverage = std::clamp((reach - Distance(p, contact_centre_)) / kContactRimPx, 0.0, 1.0);
  }
  const double gray = Bilinear(impression_.image, p.x, p.y, 255) / 255.0;
  return 1 - coverage * (1 - gray);
}

std::shared_ptr<const std::vector<float>> PrintRenderer::ToneMap(const FingerState& finger) const {
  {
    std::lock_guard lock(cache_mutex_);
    // The phase is left out of the comparison because ToneAt uses just contact and offset.
    if (cached_tone_ && cached_finger_.contact == finger.contact &&
        cached_finger_.offset == finger.offset)
      return cached_tone_;
  }
  // Computed without the lock, so two threads may both build a map. Callers hold theirs by shared
  // pointer, so replacing the cached one does not disturb them.
  auto tone = std::make_shared<std::vector<float>>(frame_size(), 1.0f);
  for (size_t i = 0; i < tone->size(); ++i) {
    if (!std::isnan(output_x_[i]))
      (*tone)[i] = static_cast<float>(ToneAt({output_x_[i], output_y_[i]}, finger));
  }
  std::lock_guard lock(cache_mutex_);
  cached_tone_ = tone;
  cached_finger_ = finger;
  return tone;
}

bool PrintRenderer::Render(const FrameConditions& c, std::span<uint8_t> raw) const {
  if (raw.size() < frame_size()) return false;
  const SensorResponse& r = response_;
  // Exposure 200 against a reference of 100 with gain 1.5 gives light 3. Without a positive
  // reference the light is 0 and the frame shows black level plus noise.
  const double light = r.reference_exposure > 0 ? c.exposure / r.reference_exposure * c.gain : 0;
  const SensorNoise noise_of(seed_, c.frame_number, c.noise_slot);
  // Level above black of a tone, at this frame's light.
  const double ridge = (r.ridge_level - r.black_level) * light;
  // With black 10, ridge 60, empty 200 and light 1, tone 0 gives 60 and tone 1 gives 10 + 50 + 140
  // = 200. Black level and noise are not scaled by light.
  const double span = (r.empty_level - r.ridge_level) * light;
  const std::shared_ptr<const std::vector<float>> tone = ToneMap(c.finger);
  for (size_t i = 0; i < tone->size(); ++i) {
    const double noise = r.noise_sigma * noise_of.At(i);
    const double v = r.black_level + ridge + span * (*tone)[i] + noise;
    // Clamping makes bright pixels saturate at 255 instead of wrapping to dark.
    raw[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
  }
  return true;
}

std::vector<uint8_t> PrintRenderer::Render(const FrameConditions& conditions) const {
  std::vector<uint8_t> raw(frame_size());
  Render(conditions, raw);
  return raw;
}

}  // namespace sim::vendor_device
