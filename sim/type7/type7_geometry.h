// The type-7 model's image geometry, for the scene: the model warps the
// 1240 x 422 raw frame (read upside down) through the remap tables of the
// "trefflite" processing profile, with the scales and offsets of its EEPROM
// calibration, into a 433 x 300 image, transposes that to 300 x 433 and
// keeps rows 17 to 416: the 300 x 400 output. So output (x, y) comes from
// table row x, column y + 17, whose entries give the raw column and the raw
// row counted from the bottom.
//
// The sensor sees more than the model keeps: the scene's view (the "output"
// of this mapping) reaches kViewMargin output pixels beyond the model's
// output on every side, so a finger runs on past the output's edges as a
// real one does, and the host's detection bands, wider than the output's
// footprint, see it there. A print of kViewWidth x kViewHeight fills the
// view; the model's output shows its centre (view pixels kViewMargin on).
//
// The tables are built from the optics' data (sim/frame_pair/bent_optics.h)
// once per calibration; between their entries the mapping is bilinear, and
// beyond the table it goes on linearly, so the numeric inverse of
// OutputToRaw also settles for raw pixels the output does not show.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/vendor_device/eeprom_image.h"
#include "sim/vendor_device/output_to_raw.h"

namespace sim::type7 {

using sim::vendor_device::Point;

inline constexpr int kRawWidth = 1240;
inline constexpr int kRawHeight = 422;
inline constexpr int kOutputWidth = 300;
inline constexpr int kOutputHeight = 400;
inline constexpr int kOutputFirstRow = 17;  // of the transposed 300 x 433 image
inline constexpr int kViewMargin = 32;
inline constexpr int kViewWidth = kOutputWidth + 2 * kViewMargin;    // 364
inline constexpr int kViewHeight = kOutputHeight + 2 * kViewMargin;  // 464

// The calibration the model reads at opening: window origin at EEPROM 48,
// reference exposure - 100 at 52, image scales at 96, offsets at 160
// (signed), each 16-bit big-endian. A block whose first four bytes are all
// 0xFF is blank and gives the values below.
struct Type7Calibration {
  uint16_t origin_x = 150;
  uint16_t origin_y = 150;
  uint16_t exposure_less_100 = 280;  // reference 380
  int16_t offset_x = 0;
  int16_t offset_y = 13;
  uint16_t scale_x = 312;
  uint16_t scale_y = 312;

  int reference_exposure() const { return exposure_less_100 + 100; }
};

// What the model takes from `eeprom`, blank blocks giving the defaults.
Type7Calibration CalibrationFromEeprom(const sim::vendor_device::EepromImage& eeprom);

class Type7OutputToRaw final : public sim::vendor_device::OutputToRaw {
 public:
  // With scales the tables cannot be built from (0, say) no output pixel
  // shows any raw point: the model sees no finger either.
  explicit Type7OutputToRaw(const Type7Calibration& calibration);
  // `view`: a point of the view, the model's output moved by kViewMargin.
  Point RawOf(Point view) const override;
  std::optional<Point> OutputOf(Point raw, std::optional<Point> hint) const override;
  bool usable() const { return table_width_ > 0; }

 private:
  // The table entry pair at (row, column), clamped into the table.
  Point Entry(int row, int column) const;
  // The raw point of `view`, and its derivatives along view x and y.
  Point Sample(Point view, Point* along_x, Point* along_y) const;

  int table_width_ = 0;   // 433
  int table_height_ = 0;  // 300
  std::vector<float> x_;
  std::vector<float> y_;
};

}  // namespace sim::type7
