// The type-5 model's image geometry written backwards, for the scene: the
// model transposes the 896 x 432 raw frame to 432 x 896, cuts the centred
// crop window (its size from the EEPROM calibration block), resizes it to
// 352 x 496 and cuts the 320 x 480 output at column 16, row 8. So output
// (x, y) comes from raw column top + (y + 8) x ch / 496 and raw row
// left + (x + 16) x cw / 352, with left = (432 - cw) / 2 and
// top = (896 - ch) / 2.
#pragma once

#include "sim/vendor_device/eeprom_image.h"
#include "sim/vendor_device/output_to_raw.h"

namespace sim::type5 {

using sim::vendor_device::Point;

inline constexpr int kRawWidth = 896;
inline constexpr int kRawHeight = 432;
inline constexpr int kWorkWidth = 352;
inline constexpr int kWorkHeight = 496;
inline constexpr int kOutputWidth = 320;
inline constexpr int kOutputHeight = 480;
inline constexpr int kOutputLeft = 16;  // in the work image
inline constexpr int kOutputTop = 8;

// Crop window of the transposed frame.
struct CropSize {
  int width = 390;
  int height = 852;
  bool operator==(const CropSize&) const = default;
};

// The crop the model takes from a calibration block at EEPROM 80 (V in
// bytes 16-17, W in 18-19, big-endian): V x 352 / 320 by W x 496 / 480,
// limited to the transposed frame; V or W below 4 keeps the default.
CropSize CropFromEeprom(const sim::vendor_device::EepromImage& eeprom);

class Type5OutputToRaw final : public sim::vendor_device::OutputToRaw {
 public:
  explicit Type5OutputToRaw(CropSize crop);
  Point RawOf(Point output) const override;
  std::optional<Point> OutputOf(Point raw, std::optional<Point> hint) const override;

 private:
  double left_;
  double top_;
  double sx_;  // crop pixels per work pixel
  double sy_;
};

}  // namespace sim::type5
