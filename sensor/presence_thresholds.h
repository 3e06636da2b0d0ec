// Finger-presence thresholds by sensitivity level 0..7, shared by the
// models that measure presence on sample windows: the least number of
// windows that must show ridge contrast, and the least gray-level variance
// for a window to count. Higher sensitivity accepts fainter fingers.
#pragma once

#include <array>
#include <optional>

namespace sensor {

struct PresenceThresholds {
  int window_count;
  int variance;
};

inline constexpr std::array<PresenceThresholds, 8> kPresenceThresholds{
    {{8, 400}, {8, 350}, {7, 300}, {7, 250}, {6, 200}, {6, 150}, {5, 100}, {5, 60}}};

// Thresholds of a sensitivity level; none outside 0..7 (the model refuses it).
constexpr std::optional<PresenceThresholds> PresenceThresholdsFor(int level) {
  if (level < 0 || level >= static_cast<int>(kPresenceThresholds.size())) return std::nullopt;
  return kPresenceThresholds[static_cast<size_t>(level)];
}

}  // namespace sensor
