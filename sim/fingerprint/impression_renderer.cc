#include "sim/fingerprint/impression_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sim/fingerprint/internal/mask_geometry.h"

namespace sim::fingerprint {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kPaper = 238;  // light background of an optical platen
// Half-width, in ridge-field units, of the soft edge between ridge and valley.
constexpr double kEdgeSoftness = 0.3;

struct Sampler {
  const Grid<float>& field;

  // Bilinear sample; outside the master the field is flat (no ridges).
  double At(Point p) const {
    const double fx = p.x - 0.5;
    const double fy = p.y - 0.5;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const double tx = fx - x0;
    const double ty = fy - y0;
    const double top = (1 - tx) * field.Get(x0, y0, 0) + tx * field.Get(x0 + 1, y0, 0);
    const double bottom = (1 - tx) * field.Get(x0, y0 + 1, 0) + tx * field.Get(x0 + 1, y0 + 1, 0);
    return (1 - ty) * top + ty * bottom;
  }
};

bool InContactEllipse(const MasterPrint& master, const ImpressionParams& params, Point p) {
  const FingerShape& shape = master.shape;
  const Point c = shape.centre() + params.contact_offset;
  const double rx = shape.half_width() * params.contact_scale;
  const double ry = 0.5 * (shape.top_height() + shape.bottom_height()) * params.contact_scale;
  const double u = (p.x - c.x) / rx;
  const double v = (p.y - c.y) / ry;
  return u * u + v * v <= 1.0;
}

// Ridge field seen through the impression transform, and where skin touches.
struct Sampled {
  Grid<float> ridges;
  Grid<uint8_t> contact;
};

Sampled SampleMaster(const MasterPrint& master, const ImpressionParams& params,
                     const ImpressionTransform& transform) {
  const Sampler sampler{master.ridges};
  Sampled out{Grid<float>(master.width(), master.height(), 0.0f),
              Grid<uint8_t>(master.width(), master.height(), 0)};
  for (int y = 0; y < master.height(); ++y) {
    for (int x = 0; x < master.width(); ++x) {
      const Point p = transform.Inverse({x + 0.5, y + 0.5});
      // Skin beyond the master's raster has no ridges to show.
      if (p.x < 0 || p.y < 0 || p.x >= master.width() || p.y >= master.height() ||
          !master.shape.Contains(p) || !InContactEllipse(master, params, p)) {
        continue;
      }
      out.contact.at(x, y) = 1;
      out.ridges.at(x, y) = static_cast<float>(sampler.At(p));
    }
  }
  return out;
}

// Approximate distance in pixels from each contact pixel to the nearest
// pixel without contact (two-pass chamfer, 1 and 1.4 steps).
Grid<float> DistanceToEdge(const Grid<uint8_t>& contact) {
  constexpr float kFar = 1e6f;
  constexpr float kDiagonal = 1.4f;
  Grid<float> d(contact.width(), contact.height(), 0.0f);
  for (size_t i = 0; i < d.cells().size(); ++i) d.cells()[i] = contact.cells()[i] ? kFar : 0.0f;
  auto relax = [&](int x, int y, int dx, int dy, float step) {
    const float other = d.Get(x + dx, y + dy, 0.0f);
    d.at(x, y) = std::min(d.at(x, y), other + step);
  };
  for (int y = 0; y < d.height(); ++y) {
    for (int x = 0; x < d.width(); ++x) {
      relax(x, y, -1, 0, 1.0f);
      relax(x, y, 0, -1, 1.0f);
      relax(x, y, -1, -1, kDiagonal);
      relax(x, y, 1, -1, kDiagonal);
    }
  }
  for (int y = d.height() - 1; y >= 0; --y) {
    for (int x = d.width() - 1; x >= 0; --x) {
      relax(x, y, 1, 0, 1.0f);
      relax(x, y, 0, 1, 1.0f);
      relax(x, y, 1, 1, kDiagonal);
      relax(x, y, -1, 1, kDiagonal);
    }
  }
  return d;
}

// Ink darkness in [0, 1] per pixel, 0 where the skin does not touch. The
// skin presses less towards the edge of the contact, so on noisy impressions
// ridges there thin out and break, as on real scans.
Grid<float> Ink(const Sampled& sampled, const ImpressionParams& params) {
  constexpr double kEdgeFadeWidth = 12;  // pixels
  constexpr double kEdgeFadeStrength = 0.9;
  const Grid<float> distance = DistanceToEdge(sampled.contact);
  Grid<float> ink(sampled.ridges.width(), sampled.ridges.height(), 0.0f);
  for (size_t i = 0; i < ink.cells().size(); ++i) {
    if (!sampled.contact.cells()[i]) continue;
    const double fade = std::max(0.0, 1.0 - distance.cells()[i] / kEdgeFadeWidth);
    const double threshold = -params.pressure + kEdgeFadeStrength * params.noise * fade;
    const double edge = (sampled.ridges.cells()[i] - threshold) / (2 * kEdgeSoftness) + 0.5;
    ink.cells()[i] = static_cast<float>(std::clamp(edge, 0.0, 1.0));
  }
  return ink;
}

// Dry skin leaves gaps in ridges; sweat or grease fills valleys.
// Light pressure goes with dry skin, heavy pressure with moist skin.
void AddSpots(const Grid<uint8_t>& contact, double noise, double pressure, Random& random,
              Grid<float>& ink) {
  const double dry_share = std::clamp(0.75 - pressure, 0.3, 0.95);
  const double area = static_cast<double>(ink.width()) * ink.height();
  const int spots = static_cast<int>(noise * area / 500.0);
  for (int i = 0; i < spots; ++i) {
    const int cx = static_cast<int>(random.Below(static_cast<uint32_t>(ink.width())));
    const int cy = static_cast<int>(random.Below(static_cast<uint32_t>(ink.height())));
    const double radius = random.Uniform(1.0, 1.5 + 2.0 * noise);
    const bool dry = random.Uniform() < dry_share;
    const int r = static_cast<int>(std::ceil(radius));
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        const int x = cx + dx;
        const int y = cy + dy;
        if (dx * dx + dy * dy > radius * radius || !contact.Get(x, y, 0)) continue;
        float& v = ink.at(x, y);
        v = dry ? v * 0.15f : std::max(v, 0.75f);
      }
    }
  }
}

// [1 2 1] x [1 2 1] / 16 smoothing: the optics are never perfectly sharp.
Grid<float> Blur(const Grid<float>& in) {
  Grid<float> out(in.width(), in.height());
  constexpr float kWeights[3] = {1, 2, 1};
  for (int y = 0; y < in.height(); ++y) {
    for (int x = 0; x < in.width(); ++x) {
      float sum = 0;
      float weight = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (!in.Contains(x + dx, y + dy)) continue;
          const float w = kWeights[dx + 1] * kWeights[dy + 1];
          sum += w * in.at(x + dx, y + dy);
          weight += w;
        }
      }
      out.at(x, y) = sum / weight;
    }
  }
  return out;
}

GrayImage ToGray(const Grid<float>& ink, double noise, Random& random) {
  const double ink_level = noise > 0 ? random.Uniform(25.0, 60.0 + 50.0 * noise) : 30.0;
  const double grain = noise > 0 ? 3.0 + 10.0 * noise : 0.0;
  // Uneven illumination of the platen: a gentle slope across the image.
  constexpr double kMaxIlluminationSlope = 0.08;
  const double slope_x = noise * random.Uniform(-kMaxIlluminationSlope, kMaxIlluminationSlope);
  const double slope_y = noise * random.Uniform(-kMaxIlluminationSlope, kMaxIlluminationSlope);
  Grid<float> gray(ink.width(), ink.height());
  for (int y = 0; y < ink.height(); ++y) {
    for (int x = 0; x < ink.width(); ++x) {
      const double light = 1 + slope_x * (static_cast<double>(x) / ink.width() - 0.5) +
                           slope_y * (static_cast<double>(y) / ink.height() - 0.5);
      const double g = light * (kPaper - (kPaper - ink_level) * ink.at(x, y));
      gray.at(x, y) = static_cast<float>(g + (grain > 0 ? grain * random.Gaussian() : 0.0));
    }
  }
  const Grid<float> smooth = Blur(gray);
  GrayImage image(ink.width(), ink.height());
  for (size_t i = 0; i < smooth.cells().size(); ++i) {
    image.cells()[i] =
        static_cast<unsigned char>(std::clamp(std::lround(smooth.cells()[i]), 0L, 255L));
  }
  return image;
}

std::vector<Minutia> CarryMinutiae(const MasterPrint& master, const ImpressionTransform& transform,
                                   const Grid<uint8_t>& contact, double margin) {
  std::vector<Minutia> carried;
  for (const Minutia& m : master.minutiae) {
    const Point q = transform.Forward({m.x, m.y});
    if (!internal::InsideWithMargin(contact, q, margin)) continue;
    double angle = transform.ForwardAngle({m.x, m.y}, m.angle);
    if (angle < 0) angle += 2 * kPi;
    carried.push_back({q.x, q.y, angle, m.type});
  }
  return carried;
}

}  // namespace

Impression RenderImpression(const MasterPrint& master, const ImpressionParams& params,
                            Random& random) {
  const ImpressionTransform transform(params.pose, {master.width() / 2.0, master.height() / 2.0});
  Impression impression;
  impression.params = params;
  Sampled sampled = SampleMaster(master, params, transform);
  Grid<float> ink = Ink(sampled, params);
  impression.contact = std::move(sampled.contact);
  if (params.noise > 0) AddSpots(impression.contact, params.noise, params.pressure, random, ink);
  impression.image = ToGray(ink, params.noise, random);
  impression.minutiae = CarryMinutiae(master, transform, impression.contact, params.border_margin);
  return impression;
}

}  // namespace sim::fingerprint
