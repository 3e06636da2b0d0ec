// ImpressionPreset: named capture qualities, from a perfect scan to a bad one.
//
//   pristine   no noise and no skin or platen effects: the bare ridge pattern.
//   clean      light scanner noise, a few dry and wet spots (the generator's
//              plain impressions; demonstrations use it).
//   realistic  a mix of normal, dry and wet skin with pores, creases, scars,
//              soft outlines, smudges and uneven contrast, at strengths seen
//              on optical scanners in daily use.
//   dry        dry skin throughout: thin, broken, faint ridges.
//   wet        wet skin throughout: merged ridges and dark blobs.
//   poor       everything at its worst and often only part of the finger.
//
// The preset sets skin and scanner conditions; the variation of
// FingerprintGenerator::RandomImpressionParams still sets placement,
// distortion and pressure.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "sim/fingerprint/finger_shape.h"
#include "sim/fingerprint/impression.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint {

enum class ImpressionPreset { kPristine, kClean, kRealistic, kDry, kWet, kPoor };

// From best to worst as the names above list them.
inline constexpr std::array<ImpressionPreset, 6> kImpressionPresets = {
    ImpressionPreset::kPristine, ImpressionPreset::kClean, ImpressionPreset::kRealistic,
    ImpressionPreset::kDry,      ImpressionPreset::kWet,   ImpressionPreset::kPoor};

std::string_view ImpressionPresetName(ImpressionPreset preset);
std::optional<ImpressionPreset> ParseImpressionPreset(std::string_view name);

// Replaces the noise and conditions of `params` (drawn for the clean preset)
// with draws for `preset`; light or heavy pressure comes with dry or wet skin,
// and poorer captures touch with only part of the finger more often (scaled
// by `variation`, so 0 keeps the whole finger). Leaves `params` alone for the
// clean preset and draws nothing then.
void ApplyImpressionPreset(ImpressionPreset preset, const FingerShape& shape, double variation,
                           Random& random, ImpressionParams& params);

}  // namespace sim::fingerprint
