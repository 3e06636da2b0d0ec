/*
 * Resolves a capture-mode name to its mode and sub-mode by searching a fixed table.
 */
#include "diag/tarnholt/tarnholt_capture_modes.h"

namespace diag::tarnholt {
namespace {

struct NamedMode {
  std::string_view name;
  CaptureMode mode;
};

// Two names share the pair (3, 5), so a pair cannot always be turned back into one name.
constexpr NamedMode kNamedModes[] = {
    {"PREVIEW", {.mode = 0, .sub_mode = 0}},
    {"PREVIEW_ONE_FINGER", {.mode = 0, .sub_mode = 1}},
    {"PREVIEW_FOUR_FINGER", {.mode = 3, .sub_mode = 5}},
    {"PREVIEW_TWO_FINGER", {.mode = 3, .sub_mode = 2}},
    {"PREVIEW_PALM", {.mode = 3, .sub_mode = 8}},
    {"PREVIEW_EX", {.mode = 3, .sub_mode = 5}},
    {"STILL", {.mode = 1, .sub_mode = 0}},
    {"ROLL", {.mode = 2, .sub_mode = 0}},
    {"ASET", {.mode = 4, .sub_mode = 0}},
    {"ASET_PREV", {.mode = 5, .sub_mode = 0}},
    {"ASET_PREV_ROI", {.mode = 6, .sub_mode = 0}},
    {"ROLL_EX", {.mode = 7, .sub_mode = 0}},
};

}  // namespace

// Names in the table are distinct, so the first match is the only one.
std::optional<CaptureMode> CaptureModeNamed(std::string_view name) {
  for (const NamedMode& m : kNamedModes) {
    if (m.name == name) return m.mode;
  }
  return std::nullopt;
}

}  // namespace diag::tarnholt
