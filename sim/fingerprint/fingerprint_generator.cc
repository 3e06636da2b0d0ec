/*
 * Makes finger masters and impressions of them from seeds, after checking what callers supply.
 * Create vets the settings and is the public way to a generator. Master then builds the print in
 * dependency order, each later stage reading the results of earlier ones. RandomImpressionParams
 * draws how a finger might touch the sensor, and Impress checks such parameters, drawn or filled
 * in by hand, before rendering. No random state is kept in the generator: it comes from the seeds
 * or the Random passed in, so the order of draws is part of the result.
 */
#include "sim/fingerprint/fingerprint_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "sim/fingerprint/impression_renderer.h"

namespace sim::fingerprint {
namespace {

// Largest departures at full variation.
constexpr double kMaxShiftShare = 0.08;  // of the image side
constexpr double kMaxRotation = 15 * std::numbers::pi / 180;
constexpr double kMaxDragPixels = 9;
constexpr double kMaxDragRotation = 3 * std::numbers::pi / 180;
constexpr double kMaxPressure = 0.35;
constexpr double kMaxNoise = 0.6;
// Streams of a finger seed, so each stage draws independently.
constexpr uint64_t kShapeStream = 1;
constexpr uint64_t kModelStream = 2;
constexpr uint64_t kGrowthStream = 3;
constexpr uint64_t kMarksStream = 4;

// Only strictly positive ridge values become 1; a value of exactly 0 counts as valley.
Grid<uint8_t> RidgeMask(const Grid<float>& ridges) {
  Grid<uint8_t> mask(ridges.width(), ridges.height());
  for (size_t i = 0; i < ridges.cells().size(); ++i) mask.cells()[i] = ridges.cells()[i] > 0;
  return mask;
}

// Samples the outline at pixel centres, hence the 0.5, in line with the ground truth's
// coordinates.
Grid<uint8_t> ShapeMask(const FingerShape& shape, int width, int height) {
  Grid<uint8_t> mask(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) mask.at(x, y) = shape.Contains({x + 0.5, y + 0.5});
  }
  return mask;
}

// Must pass before the range checks in CheckParams: comparisons with NaN are false, so a NaN noise
// would slip through "v < 0 || v > 1".
bool AllFinite(const ImpressionParams& p) {
  const ImpressionPose& s = p.pose;
  for (double v :
       {s.rotation, s.dx, s.dy, s.distortion_centre.x, s.distortion_centre.y, s.distortion_rotation,
        s.distortion_dx, s.distortion_dy, s.inner_radius, s.outer_radius, p.pressure,
        p.contact_offset.x, p.contact_offset.y, p.contact_scale, p.noise, p.border_margin}) {
    if (!std::isfinite(v)) return false;
  }
  const CaptureConditions& c = p.conditions;
  for (double v : {c.dryness, c.wetness, c.pores, c.marks, c.soft_outline, c.smudges, c.background,
                   c.contrast_variation}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Returns the first problem found, or an empty string when the parameters can be rendered.
std::string CheckParams(const ImpressionParams& p, int width, int height) {
  if (!AllFinite(p)) return "impression parameters must be finite numbers";
  const double side = std::max(width, height);
  if (std::fabs(p.pose.dx) > side || std::fabs(p.pose.dy) > side) {
    return "translation moves the finger off the image";
  }
  if (p.pose.inner_radius < 0 || p.pose.outer_radius < p.pose.inner_radius) {
    return "distortion radii must satisfy 0 <= inner <= outer";
  }
  // Beyond this the skin would fold over itself and the transform could not
  // be inverted.
  const double drag = std::hypot(p.pose.distortion_dx, p.pose.distortion_dy) +
                      std::fabs(p.pose.distortion_rotation) * side;
  // For a 400 x 480 master the narrowest drawn ring is 120 pixels wide, which allows a drag of 60.
  // The strongest drawn drag is hypot(9, 9) + 0.052 * 480, about 38. The floor of 1.0 still lets a
  // ring of no width carry half a pixel.
  if (drag > 0.5 * std::max(p.pose.outer_radius - p.pose.inner_radius, 1.0)) {
    return "distortion too strong for its transition ring";
  }
  if (p.pressure < -1 || p.pressure > 1) return "pressure must lie in [-1, 1]";
  // Zero is excluded because the contact ellipse's radii are multiplied by this scale and would
  // vanish.
  if (p.contact_scale <= 0 || p.contact_scale > 10) return "contact scale must lie in (0, 10]";
  if (p.noise < 0 || p.noise > 1) return "noise must lie in [0, 1]";
  if (p.border_margin < 0 || p.border_margin > side) return "border margin out of range";
  const CaptureConditions& c = p.conditions;
  for (double v : {c.dryness, c.wetness, c.pores, c.marks, c.soft_outline, c.smudges, c.background,
                   c.contrast_variation}) {
    if (v < 0 || v > 1) return "capture conditions must lie in [0, 1]";
  }
  return {};
}

}  // namespace

// Does no checking of its own; Create has already vetted the settings.
FingerprintGenerator::FingerprintGenerator(const GeneratorSettings& settings)
    : settings_(settings), grower_(settings.growth) {}

Result<FingerprintGenerator> FingerprintGenerator::Create(const GeneratorSettings& settings) {
  const auto side_ok = [](int side) { return side >= kMinSide && side <= kMaxSide; };
  if (!side_ok(settings.width) || !side_ok(settings.height)) {
    return Result<FingerprintGenerator>::Error(
        "image sides must lie in [" + std::to_string(kMinSide) + ", " + std::to_string(kMaxSide) +
        "] pixels, got " + std::to_string(settings.width) + " x " +
        std::to_string(settings.height));
  }
  const GrowthSettings& g = settings.growth;
  if (g.iterations < 1 || g.iterations > kMaxIterations) {
    return Result<FingerprintGenerator>::Error("growth iterations must lie in [1, 200]");
  }
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
  // gain check below does the same.
  if (!(g.seed_spacing >= 8 && g.seed_spacing <= kMaxSide)) {
    return Result<FingerprintGenerator>::Error("seed spacing must lie in [8, 2048] pixels");
  }
  if (!(g.gain > 1 && g.gain <= 10)) {
    return Result<FingerprintGenerator>::Error("growth gain must lie in (1, 10]");
  }
  return FingerprintGenerator(settings);
}

// Cannot fail, as the sizes and growth settings were checked in Create.
MasterPrint FingerprintGenerator::Master(uint64_t seed,
                                         std::optional<FingerClass> finger_class) const {
  // With a stream per stage, an extra draw in one stage leaves the random numbers of the others
  // alone. Changing a stream number changes what a seed gives.
  Random shape_random(Random::DeriveSeed(seed, kShapeStream));
  Random model_random(Random::DeriveSeed(seed, kModelStream));
  Random growth_random(Random::DeriveSeed(seed, kGrowthStream));
  Random marks_random(Random::DeriveSeed(seed, kMarksStream));
  const int w = settings_.width;
  const int h = settings_.height;
  const FingerShape shape = FingerShape::Fitted(w, h, shape_random);
  // A given class spends no draw here, so naming the class a seed would have drawn need not give
  // the same print as leaving it empty.
  const FingerClass cls = finger_class ? *finger_class : DrawFingerClass(model_random);
  // Orientation comes before period: the period model reads it, and both draw from the same
  // stream.
  OrientationModel orientation = OrientationModel::ForClass(cls, shape, model_random);
  RidgePeriodModel period = RidgePeriodModel::ForPrint(orientation, shape, model_random);
  Grid<float> ridges = grower_.Grow(orientation, period, w, h, growth_random);
  // Has to run while ridges still holds its data, before the move into the result below.
  std::vector<Minutia> minutiae = detector_.Detect(RidgeMask(ridges), ShapeMask(shape, w, h));
  SkinMarks marks = SkinMarks::Draw(shape, marks_random);
  return MasterPrint{
      shape,           std::move(orientation), period, std::move(ridges), std::move(minutiae),
      std::move(marks)};
}

// Most values are drawn at full range and then scaled by v, so equal random states give the same
// pose at different strengths: a drawn rotation of 10 degrees becomes 5 at v = 0.5.
Result<ImpressionParams> FingerprintGenerator::RandomImpressionParams(
    const MasterPrint& master, double variation, Random& random, ImpressionPreset preset) const {
  if (!(variation >= 0 && variation <= 1)) {
    return Result<ImpressionParams>::Error("variation must lie in [0, 1]");
  }
  const double v = variation;
  // The shorter side, so the distortion ring keeps its proportion on narrow images; CheckParams
  // measures with the longer one.
  const double side = std::min(master.width(), master.height());
  ImpressionParams p;
  p.pose.rotation = v * random.Uniform(-kMaxRotation, kMaxRotation);
  p.pose.dx = v * kMaxShiftShare * master.width() * random.Uniform(-1, 1);
  p.pose.dy = v * kMaxShiftShare * master.height() * random.Uniform(-1, 1);
  const FingerShape& shape = master.shape;
  // Braces fix the evaluation order, x before y, which a function call would not. The centre and
  // radii stay random at v = 0, where the drag itself is zero.
  p.pose.distortion_centre = shape.centre() + Point{shape.half_width() * random.Uniform(-0.3, 0.3),
                                                    shape.top_height() * random.Uniform(-0.3, 0.3)};
  // On a 400-pixel side the inner radius is 48 to 88 and the ring 120 to 180 pixels wide.
  p.pose.inner_radius = side * random.Uniform(0.12, 0.22);
  p.pose.outer_radius = p.pose.inner_radius + side * random.Uniform(0.3, 0.45);
  p.pose.distortion_rotation = v * random.Uniform(-kMaxDragRotation, kMaxDragRotation);
  p.pose.distortion_dx = v * kMaxDragPixels * random.Uniform(-1, 1);
  p.pose.distortion_dy = v * kMaxDragPixels * random.Uniform(-1, 1);
  p.pressure = v * random.Uniform(-kMaxPressure, kMaxPressure);
  // At v = 0 the test stops before drawing, so contact is full. Otherwise about 60 % of
  // impressions are partial, and only those spend draws on scale and offset.
  const bool partial = v > 0 && random.Uniform() < 0.6;
  p.contact_scale = partial ? random.Uniform(0.75, 1.05) : 1.5;
  p.contact_offset = partial ? Point{shape.half_width() * random.Uniform(-0.2, 0.2),
                                     shape.top_height() * random.Uniform(-0.2, 0.2)}
                             : Point{};
  p.noise = v * random.Uniform(0.1, kMaxNoise);
  // Runs last, so the preset starts from finished base values and its own draws cannot disturb
  // those above.
  ApplyImpressionPreset(preset, shape, v, random, p);
  return p;
}

// The same master, parameters and noise seed give the same impression; problems come back as an
// error before anything is rendered.
Result<Impression> FingerprintGenerator::Impress(const MasterPrint& master,
                                                 const ImpressionParams& params,
                                                 uint64_t noise_seed) const {
  if (master.width() != settings_.width || master.height() != settings_.height) {
    return Result<Impression>::Error("master print size differs from the generator's");
  }
  if (std::string problem = CheckParams(params, master.width(), master.height());
      !problem.empty()) {
    return Result<Impression>::Error(std::move(problem));
  }
  Random random(noise_seed);
  return RenderImpression(master, params, random);
}

}  // namespace sim::fingerprint
