#include "image_api/internal/mode_presets.h"

#include <array>
#include <utility>

namespace image_api {
namespace {

// Mode numbers are the extractor's own and differ from the scanner types:
// 1004 selects kind 4, 1005 kind 3 and 1006 kind 5.
constexpr std::array<std::pair<int, int>, 8> kModeKinds = {{
    {1001, 0},
    {1002, 1},
    {1003, 2},
    {1004, 4},
    {1005, 3},
    {1006, 5},
    {1007, 128},
    {1008, 6},
}};

}  // namespace

std::optional<int> PresetKindOfMode(int mode) {
  for (const auto& [m, kind] : kModeKinds) {
    if (m == mode) return kind;
  }
  return std::nullopt;
}

}  // namespace image_api
