/*
 * Turns two calibration words into a crop window, and that window into a linear map between output
 * pixels and raw frame points that works in both directions.
 */
#include "sim/type5/type5_geometry.h"

#include <algorithm>

namespace sim::type5 {

CropSize CropFromEeprom(const sim::vendor_device::EepromImage& eeprom) {
  const auto word = [&](uint16_t a) {
    return static_cast<unsigned>(eeprom.At(a) << 8 | eeprom.At(a + 1));
  };
  const unsigned v = word(80 + 16);
  const unsigned w = word(80 + 18);
  // The floor of 4 keeps a calibrated crop, and so both scales, above zero for the divisions in
  // OutputOf. V = 355 gives 390 after integer division.
  if (v < 4 || w < 4) return {};
  return {static_cast<int>(std::min(v * 352u / 320u, unsigned{kRawHeight})),
          static_cast<int>(std::min(w * 496u / 480u, unsigned{kRawWidth}))};
}

Type5OutputToRaw::Type5OutputToRaw(CropSize crop)
    : OutputToRaw(kOutputWidth, kOutputHeight),
      left_((kRawHeight - crop.width) / 2),
      top_((kRawWidth - crop.height) / 2),
      sx_(static_cast<double>(crop.width) / kWorkWidth),
      sy_(static_cast<double>(crop.height) / kWorkHeight) {}

Point Type5OutputToRaw::RawOf(Point o) const {
  return {top_ + (o.y + kOutputTop) * sy_, left_ + (o.x + kOutputLeft) * sx_};
}

// The map is linear, so each raw point has one answer and no hint is needed.
std::optional<Point> Type5OutputToRaw::OutputOf(Point raw, std::optional<Point>) const {
  const Point p{(raw.y - left_) / sx_ - kOutputLeft, (raw.x - top_) / sy_ - kOutputTop};
  return InOutput(p) ? std::optional(p) : std::nullopt;
}

}  // namespace sim::type5
