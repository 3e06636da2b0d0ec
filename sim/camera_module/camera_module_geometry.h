// Where each camera-module model's image pipeline takes the pixels of its
// 288 x 320 output image from in the 640 x 480 camera frame, written as
// OutputToRaw mappings with closed-form inverses, so the print renderer can
// paint an impression into the frame where the pipeline looks for it.
//
//   Type 2: keystone correction (bilinear, 1/16 pixel): output row i reads
//           frame row i (i + 6500) / 5000, output column j frame column
//           320 + (4 y + 18000) (144 - j) / 10000; the "VuZ400E" module its
//           own keystone on rows 11-307 and columns 17-270.
//   Type 4: the frame's usable picture is every second pixel of every second
//           row (half image pixel (r, c) = frame (2r, 2c + 1)); cubic
//           correction from the half image, fixed or from the calibration
//           offset stored in the module's EEPROM.
//   Type 3: the prism's maps (type3_optics.h, the calibration grid as data)
//           for the calibration points stored in the module's EEPROM, so
//           prints land where the model looks for them.
//
// Const after construction.
#pragma once

#include <memory>
#include <optional>

#include "sim/camera_module/type3_optics.h"
#include "sim/vendor_device/output_to_raw.h"

namespace sim::camera_module {

using sim::vendor_device::OutputToRaw;
using sim::vendor_device::Point;

inline constexpr int kOutputWidth = 288, kOutputHeight = 320;
inline constexpr int kFrameWidth = 640, kFrameHeight = 480;

class Type2Geometry final : public OutputToRaw {
 public:
  explicit Type2Geometry(bool vuz400e) : OutputToRaw(kOutputWidth, kOutputHeight), vuz_(vuz400e) {}
  Point RawOf(Point output) const override;
  std::optional<Point> OutputOf(Point raw, std::optional<Point> hint) const override;

 private:
  bool vuz_;
};

class Type4Geometry final : public OutputToRaw {
 public:
  // With a calibration offset the calibrated correction, else the fixed one.
  explicit Type4Geometry(std::optional<double> calibration_offset)
      : OutputToRaw(kOutputWidth, kOutputHeight), offset_(calibration_offset) {}
  Point RawOf(Point output) const override;
  std::optional<Point> OutputOf(Point raw, std::optional<Point> hint) const override;

  // Half-image point of an output point, and back.
  Point HalfOf(Point output) const;
  std::optional<Point> OutputOfHalf(Point half) const;

 private:
  std::optional<double> offset_;
};

// Type 3: output (c, i) lies at raw (X, 479 - Y) of the model's maps,
// interpolated between map entries; 260 x 340 output.
std::shared_ptr<const OutputToRaw> Type3Geometry(const Type3OpticsSettings& settings);

}  // namespace sim::camera_module
