#include "sim/fingerprint/impression_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sim/fingerprint/internal/mask_geometry.h"
#include "sim/fingerprint/internal/smooth_noise.h"

namespace sim::fingerprint {
namespace {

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

// How much the touching outline grows per unit of pressure when the
// outline is soft: a light touch flattens less of the fingertip.
constexpr double kOutlinePressureGain = 0.3;

// Ridge field seen through the impression transform, where skin touches, and
// what the finger's marks do to the ink there (only when they show).
struct Sampled {
  Grid<float> ridges;
  Grid<uint8_t> contact;
  Grid<SkinMarks::Effect> marks;
};

// The finger outline that touches: the whole outline, or with a soft
// outline a copy scaled about its centre with the pressure.
bool TouchesOutline(const FingerShape& shape, double scale, Point p) {
  if (scale == 1.0) return shape.Contains(p);
  return shape.Contains(shape.centre() + (p - shape.centre()) * (1.0 / scale));
}

Sampled SampleMaster(const MasterPrint& master, const ImpressionParams& params,
                     const ImpressionTransform& transform) {
  const Sampler sampler{master.ridges};
  const CaptureConditions& c = params.conditions;
  const bool marks = c.marks > 0 || c.pores > 0;
  const double outline_scale =
      c.soft_outline > 0 ? std::clamp(1 + kOutlinePressureGain * params.pressure, 0.7, 1.2) : 1.0;
  Sampled out{
      Grid<float>(master.width(), master.height(), 0.0f),
      Grid<uint8_t>(master.width(), master.height(), 0),
      marks ? Grid<SkinMarks::Effect>(master.width(), master.height()) : Grid<SkinMarks::Effect>()};
  for (int y = 0; y < master.height(); ++y) {
    for (int x = 0; x < master.width(); ++x) {
      const Point p = transform.Inverse({x + 0.5, y + 0.5});
      // Skin beyond the master's raster has no ridges to show.
      if (p.x < 0 || p.y < 0 || p.x >= master.width() || p.y >= master.height() ||
          !TouchesOutline(master.shape, outline_scale, p) || !InContactEllipse(master, params, p)) {
        continue;
      }
      out.contact.at(x, y) = 1;
      out.ridges.at(x, y) = static_cast<float>(sampler.At(p));
      if (marks) out.marks.at(x, y) = master.marks.At(p, c.marks, c.pores);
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

// Dry and wet skin of one impression: where the skin is dry or wet and how
// that moves the ridge threshold (on the ridge field's [-1, 1] scale).
class SkinState {
 public:
  SkinState(const CaptureConditions& c, int width, int height, Random& random)
      : dryness_(c.dryness), wetness_(c.wetness) {
    if (dryness_ > 0) {
      dry_patches_ = internal::SmoothNoise(width, height, kSkinPatch, random);
      breakup_ = internal::SmoothNoise(width, height, kDryBreakup, random);
    }
    if (wetness_ > 0) wet_patches_ = internal::SmoothNoise(width, height, kSkinPatch, random);
  }

  bool active() const { return dryness_ > 0 || wetness_ > 0; }

  // Every part of dry or wet skin is a little so; the patches much more.
  double Dry(int x, int y) const {
    return dryness_ > 0 ? dryness_ * (0.35 + 0.65 * dry_patches_.At(x, y)) : 0.0;
  }
  double Wet(int x, int y) const {
    return wetness_ > 0 ? wetness_ * (0.3 + 0.7 * wet_patches_.At(x, y)) : 0.0;
  }

  // Dry skin thins the ridges and, where it flakes, cuts them into pieces;
  // the drier, the more gaps. Wet skin widens them until valleys close.
  double Shift(int x, int y) const {
    double shift = 0;
    if (dryness_ > 0) {
      const double dry = Dry(x, y);
      const double gap =
          internal::SmoothStep((breakup_.At(x, y) - (1 - kDryGaps * dry)) / kGapEdge);
      shift += kDryThinning * dry + kDryCut * gap;
    }
    if (wetness_ > 0) shift -= kWetWidening * Wet(x, y);
    return shift;
  }

 private:
  // Skin dries and sweats in patches a few ridges across; dry ridges flake
  // into pieces about half a ridge period long.
  static constexpr double kSkinPatch = 44;
  static constexpr double kDryBreakup = 5;
  static constexpr double kDryGaps = 0.45;
  static constexpr double kGapEdge = 0.05;
  static constexpr double kDryThinning = 0.4;
  // Above the ridge field's peak: a gap takes the whole ridge away.
  static constexpr double kDryCut = 1.5;
  static constexpr double kWetWidening = 0.6;

  double dryness_;
  double wetness_;
  internal::SmoothNoise dry_patches_;
  internal::SmoothNoise breakup_;
  internal::SmoothNoise wet_patches_;
};

// Ink darkness in [0, 1] per pixel, 0 where the skin does not touch. The
// skin presses less towards the edge of the contact, so on noisy impressions
// ridges there thin out and break, as on real scans. Dry or wet skin moves
// the ridge threshold per pixel.
Grid<float> Ink(const Sampled& sampled, const Grid<float>& distance, const SkinState& skin,
                const ImpressionParams& params) {
  constexpr double kEdgeFadeWidth = 12;  // pixels
  constexpr double kEdgeFadeStrength = 0.9;
  Grid<float> ink(sampled.ridges.width(), sampled.ridges.height(), 0.0f);
  const bool shifted = skin.active();
  for (int y = 0; y < ink.height(); ++y) {
    for (int x = 0; x < ink.width(); ++x) {
      if (!sampled.contact.at(x, y)) continue;
      const double fade = std::max(0.0, 1.0 - distance.at(x, y) / kEdgeFadeWidth);
      double threshold = -params.pressure + kEdgeFadeStrength * params.noise * fade;
      if (shifted) threshold += skin.Shift(x, y);
      const double edge = (sampled.ridges.at(x, y) - threshold) / (2 * kEdgeSoftness) + 0.5;
      ink.at(x, y) = static_cast<float>(std::clamp(edge, 0.0, 1.0));
    }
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

// Everything the conditions do to the ink of the touching skin: the
// finger's marks, sweat blobs, faint dry ridges, wandering contrast and a
// soft, ragged outline. The outline also narrows `sampled.contact` to where
// the skin still prints clearly.
void ApplyConditions(Sampled& sampled, const Grid<float>& distance, const SkinState& skin,
                     const CaptureConditions& c, Random& random, Grid<float>& ink) {
  // Sweat gathers in blobs about two ridges across; wetter skin has more.
  constexpr double kBlobSize = 20;
  constexpr double kBlobEdge = 0.08;
  constexpr double kBlobInk = 0.9;
  // Dry ridges print faint: at full dryness they keep this share of ink.
  constexpr double kDryInk = 0.5;
  // Ink strength wanders over patches of about this size, down to this share.
  constexpr double kContrastPatch = 90;
  constexpr double kContrastDrop = 0.65;
  // The soft outline fades over up to this many pixels, raggedly.
  constexpr double kSoftEdgeWidth = 18;
  constexpr double kRaggedPatch = 12;
  // Where the skin barely touches, nothing of its ridges can be trusted.
  constexpr double kLeastContact = 0.35;
  const int w = ink.width();
  const int h = ink.height();
  const internal::SmoothNoise blobs =
      c.wetness > 0 ? internal::SmoothNoise(w, h, kBlobSize, random) : internal::SmoothNoise();
  const internal::SmoothNoise strength = c.contrast_variation > 0
                                             ? internal::SmoothNoise(w, h, kContrastPatch, random)
                                             : internal::SmoothNoise();
  const internal::SmoothNoise ragged = c.soft_outline > 0
                                           ? internal::SmoothNoise(w, h, kRaggedPatch, random)
                                           : internal::SmoothNoise();
  const double edge_width = 3 + kSoftEdgeWidth * c.soft_outline;
  const double blob_level = 1 - 0.45 * c.wetness;
  const bool marks = !sampled.marks.cells().empty();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!sampled.contact.at(x, y)) continue;
      double v = ink.at(x, y);
      if (marks) {
        const SkinMarks::Effect e = sampled.marks.at(x, y);
        v = std::max(v * e.keep, static_cast<double>(e.smear));
      }
      if (!blobs.empty()) {
        const double blob = internal::SmoothStep((blobs.At(x, y) - blob_level) / kBlobEdge);
        v = std::max(v, kBlobInk * blob * (0.5 + skin.Wet(x, y)));
      }
      if (c.dryness > 0) v *= 1 - kDryInk * skin.Dry(x, y);
      if (!strength.empty()) v *= 1 - kContrastDrop * c.contrast_variation * strength.At(x, y);
      if (!ragged.empty()) {
        const double reach = distance.at(x, y) - edge_width * 0.8 * (ragged.At(x, y) - 0.5);
        const double fade = internal::SmoothStep(reach / edge_width);
        v *= fade;
        if (fade < kLeastContact) sampled.contact.at(x, y) = 0;
      }
      ink.at(x, y) = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
  }
}

// Darkening of the platen itself, under and around the finger: a mottled
// background texture and smudges left by earlier fingers (faint ridge
// stripes in soft-edged patches). Stains darken what is not yet dark.
void Stain(const CaptureConditions& c, Random& random, Grid<float>& ink) {
  constexpr double kMottlePatch = 30;
  constexpr double kGrainPatch = 2.5;
  constexpr double kMottleInk = 0.12;
  constexpr double kGrainInk = 0.06;
  constexpr int kMaxSmudges = 6;
  const int w = ink.width();
  const int h = ink.height();
  auto darken = [&ink](int x, int y, double add) {
    float& v = ink.at(x, y);
    v = static_cast<float>(v + (1 - v) * std::min(add, 1.0));
  };
  if (c.background > 0) {
    const internal::SmoothNoise mottle(w, h, kMottlePatch, random);
    const internal::SmoothNoise grain(w, h, kGrainPatch, random);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        darken(x, y, c.background * (kMottleInk * mottle.At(x, y) + kGrainInk * grain.At(x, y)));
      }
    }
  }
  const int smudges = static_cast<int>(std::lround(c.smudges * kMaxSmudges));
  for (int s = 0; s < smudges; ++s) {
    const Point centre{random.Uniform(0, w), random.Uniform(0, h)};
    const double rx = random.Uniform(15, 60);
    const double ry = random.Uniform(15, 60);
    const Point axis = DirectionVector(random.Uniform(0, std::numbers::pi));
    const Point across = DirectionVector(random.Uniform(0, std::numbers::pi));
    const double period = random.Uniform(8, 11);
    const double darkness = c.smudges * random.Uniform(0.1, 0.35);
    const int reach = static_cast<int>(std::ceil(std::max(rx, ry)));
    const int cx = static_cast<int>(centre.x);
    const int cy = static_cast<int>(centre.y);
    for (int y = std::max(0, cy - reach); y < std::min(h, cy + reach); ++y) {
      for (int x = std::max(0, cx - reach); x < std::min(w, cx + reach); ++x) {
        const Point d = Point{x + 0.5, y + 0.5} - centre;
        const double u = (d.x * axis.x + d.y * axis.y) / rx;
        const double v = (-d.x * axis.y + d.y * axis.x) / ry;
        const double r2 = u * u + v * v;
        if (r2 >= 1) continue;
        const double stripe =
            0.5 + 0.5 * std::cos(2 * std::numbers::pi * (d.x * across.x + d.y * across.y) / period);
        darken(x, y, darkness * (1 - r2) * stripe);
      }
    }
  }
}

std::vector<Minutia> CarryMinutiae(const MasterPrint& master, const ImpressionTransform& transform,
                                   const Grid<uint8_t>& contact, double margin) {
  std::vector<Minutia> carried;
  for (const Minutia& m : master.minutiae) {
    const Point q = transform.Forward({m.x, m.y});
    if (!internal::InsideWithMargin(contact, q, margin)) continue;
    double angle = transform.ForwardAngle({m.x, m.y}, m.angle);
    if (angle < 0) angle += 2 * std::numbers::pi;
    carried.push_back({q.x, q.y, angle, m.type});
  }
  return carried;
}

}  // namespace

Impression RenderImpression(const MasterPrint& master, const ImpressionParams& params,
                            Random& random) {
  const ImpressionTransform transform(params.pose, {master.width() / 2.0, master.height() / 2.0});
  const CaptureConditions& conditions = params.conditions;
  // The conditions draw from their own stream, and only when they apply, so
  // impressions without them come out as they always did.
  Random condition_random(conditions.Any() ? random.NextU64() : 0);
  Impression impression;
  impression.params = params;
  Sampled sampled = SampleMaster(master, params, transform);
  const Grid<float> distance = DistanceToEdge(sampled.contact);
  const SkinState skin(conditions, master.width(), master.height(), condition_random);
  Grid<float> ink = Ink(sampled, distance, skin, params);
  if (conditions.Any()) {
    ApplyConditions(sampled, distance, skin, conditions, condition_random, ink);
  }
  impression.contact = std::move(sampled.contact);
  if (params.noise > 0) AddSpots(impression.contact, params.noise, params.pressure, random, ink);
  if (conditions.smudges > 0 || conditions.background > 0) {
    Stain(conditions, condition_random, ink);
  }
  impression.image = ToGray(ink, params.noise, random);
  impression.minutiae = CarryMinutiae(master, transform, impression.contact, params.border_margin);
  return impression;
}

}  // namespace sim::fingerprint
