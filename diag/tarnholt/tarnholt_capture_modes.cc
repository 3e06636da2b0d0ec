#include "diag/tarnholt/tarnholt_capture_modes.h"

namespace diag::tarnholt {
namespace {

struct NamedMode {
  std::string_view name;
  CaptureMode mode;
};

constexpr NamedMode kNamedModes[] = {
    {"PREVIEW", {0, 0}},
    {"PREVIEW_ONE_FINGER", {0, 1}},
    {"PREVIEW_FOUR_FINGER", {3, 5}},
    {"PREVIEW_TWO_FINGER", {3, 2}},
    {"PREVIEW_PALM", {3, 8}},
    {"PREVIEW_EX", {3, 5}},
    {"STILL", {1, 0}},
    {"ROLL", {2, 0}},
    {"ASET", {4, 0}},
    {"ASET_PREV", {5, 0}},
    {"ASET_PREV_ROI", {6, 0}},
    {"ROLL_EX", {7, 0}},
};

}  // namespace

std::optional<CaptureMode> CaptureModeNamed(std::string_view name) {
  for (const NamedMode& m : kNamedModes) {
    if (m.name == name) return m.mode;
  }
  return std::nullopt;
}

}  // namespace diag::tarnholt
