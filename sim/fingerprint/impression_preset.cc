#include "sim/fingerprint/impression_preset.h"

#include <algorithm>

namespace sim::fingerprint {
namespace {

struct Range {
  double lo = 0;
  double hi = 0;
  double Draw(Random& random) const { return random.Uniform(lo, hi); }
};

// How one preset draws an impression's conditions. A skin type is drawn
// first (dry with `dry_chance`, wet with `wet_chance`, otherwise normal) and
// its severity sets dryness or wetness; normal skin keeps a trace of both.
struct PresetRecipe {
  double dry_chance;
  double wet_chance;
  Range severity;
  Range normal_skin;
  // Dry skin goes with a light touch, wet skin with a heavy one.
  double pressure_shift;
  Range noise;
  Range pores;
  Range marks;
  Range soft_outline;
  Range smudges;
  Range background;
  Range contrast_variation;
  // Chance and size of an impression where only part of the finger touches,
  // and how far off the finger's centre that part may lie (in half widths
  // and top heights).
  double partial_chance;
  Range partial_scale;
  double partial_offset;
};

constexpr PresetRecipe kRealistic{
    .dry_chance = 0.35,
    .wet_chance = 0.25,
    .severity = {0.3, 0.9},
    .normal_skin = {0.0, 0.25},
    .pressure_shift = 0.15,
    .noise = {0.15, 0.55},
    .pores = {0.2, 0.9},
    .marks = {0.5, 1.0},
    .soft_outline = {0.4, 1.0},
    .smudges = {0.0, 0.7},
    .background = {0.2, 0.8},
    .contrast_variation = {0.2, 0.8},
    .partial_chance = 0.7,
    .partial_scale = {0.7, 1.05},
    .partial_offset = 0.25,
};

constexpr PresetRecipe kDry{
    .dry_chance = 1.0,
    .wet_chance = 0.0,
    .severity = {0.65, 1.0},
    .normal_skin = {},
    .pressure_shift = 0.2,
    .noise = {0.2, 0.5},
    .pores = {0.3, 0.9},
    .marks = {0.6, 1.0},
    .soft_outline = {0.5, 1.0},
    .smudges = {0.0, 0.5},
    .background = {0.2, 0.7},
    .contrast_variation = {0.3, 0.8},
    .partial_chance = 0.8,
    .partial_scale = {0.65, 1.0},
    .partial_offset = 0.3,
};

constexpr PresetRecipe kWet{
    .dry_chance = 0.0,
    .wet_chance = 1.0,
    .severity = {0.65, 1.0},
    .normal_skin = {},
    .pressure_shift = 0.2,
    .noise = {0.2, 0.5},
    .pores = {0.0, 0.3},
    .marks = {0.3, 0.8},
    .soft_outline = {0.3, 0.8},
    .smudges = {0.2, 0.8},
    .background = {0.2, 0.7},
    .contrast_variation = {0.3, 0.8},
    .partial_chance = 0.8,
    .partial_scale = {0.65, 1.0},
    .partial_offset = 0.3,
};

constexpr PresetRecipe kPoor{
    .dry_chance = 0.55,
    .wet_chance = 0.45,
    .severity = {0.85, 1.0},
    .normal_skin = {},
    .pressure_shift = 0.3,
    .noise = {0.7, 1.0},
    .pores = {0.5, 1.0},
    .marks = {0.8, 1.0},
    .soft_outline = {0.8, 1.0},
    .smudges = {0.5, 1.0},
    .background = {0.6, 1.0},
    .contrast_variation = {0.7, 1.0},
    .partial_chance = 0.9,
    .partial_scale = {0.5, 0.85},
    .partial_offset = 0.35,
};

// Share of realistic captures that come out as badly as the poor preset's.
constexpr double kRealisticBadShare = 0.1;

void Apply(const PresetRecipe& r, const FingerShape& shape, double variation, Random& random,
           ImpressionParams& p) {
  CaptureConditions& c = p.conditions;
  const double skin = random.Uniform();
  const double severity = r.severity.Draw(random);
  if (skin < r.dry_chance) {
    c.dryness = severity;
    p.pressure -= r.pressure_shift * severity;
  } else if (skin < r.dry_chance + r.wet_chance) {
    c.wetness = severity;
    p.pressure += r.pressure_shift * severity;
  } else {
    c.dryness = r.normal_skin.Draw(random);
    c.wetness = r.normal_skin.Draw(random);
  }
  p.pressure = std::clamp(p.pressure, -1.0, 1.0);
  p.noise = r.noise.Draw(random);
  c.pores = r.pores.Draw(random);
  c.marks = r.marks.Draw(random);
  c.soft_outline = r.soft_outline.Draw(random);
  c.smudges = r.smudges.Draw(random);
  c.background = r.background.Draw(random);
  c.contrast_variation = r.contrast_variation.Draw(random);
  if (random.Uniform() < r.partial_chance * variation) {
    p.contact_scale = r.partial_scale.Draw(random);
    p.contact_offset =
        Point{shape.half_width() * random.Uniform(-r.partial_offset, r.partial_offset),
              shape.top_height() * random.Uniform(-r.partial_offset, r.partial_offset)};
  } else {
    p.contact_scale = 1.5;
    p.contact_offset = Point{};
  }
}

}  // namespace

std::string_view ImpressionPresetName(ImpressionPreset preset) {
  switch (preset) {
    case ImpressionPreset::kPristine:
      return "pristine";
    case ImpressionPreset::kClean:
      return "clean";
    case ImpressionPreset::kRealistic:
      return "realistic";
    case ImpressionPreset::kDry:
      return "dry";
    case ImpressionPreset::kWet:
      return "wet";
    case ImpressionPreset::kPoor:
      return "poor";
  }
  return "clean";
}

std::optional<ImpressionPreset> ParseImpressionPreset(std::string_view name) {
  for (ImpressionPreset preset : kImpressionPresets) {
    if (ImpressionPresetName(preset) == name) return preset;
  }
  return std::nullopt;
}

void ApplyImpressionPreset(ImpressionPreset preset, const FingerShape& shape, double variation,
                           Random& random, ImpressionParams& params) {
  switch (preset) {
    case ImpressionPreset::kPristine:
      params.noise = 0;
      params.conditions = {};
      return;
    case ImpressionPreset::kClean:
      return;
    case ImpressionPreset::kRealistic:
      // Daily use brings the odd bad capture among the ordinary ones.
      return Apply(random.Uniform() < kRealisticBadShare ? kPoor : kRealistic, shape, variation,
                   random, params);
    case ImpressionPreset::kDry:
      return Apply(kDry, shape, variation, random, params);
    case ImpressionPreset::kWet:
      return Apply(kWet, shape, variation, random, params);
    case ImpressionPreset::kPoor:
      return Apply(kPoor, shape, variation, random, params);
  }
}

}  // namespace sim::fingerprint
