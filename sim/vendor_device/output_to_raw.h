// OutputToRaw: the sensor's geometry as its model's image pipeline sees it:
// for a pixel of the finished (output) image, the point of the raw sensor
// frame it is taken from. The model author writes down what the pipeline
// does (a crop, every second pixel, a scale and offset read from the EEPROM,
// a remap table) and the renderer runs it backwards to paint a print into
// the raw frame, so the pipeline gets the print back where it looks for it.
//
// `OutputOf` is that inverse. The default solves RawOf(p) = raw by Newton
// steps (numeric derivatives), which suits any smooth mapping; mappings with
// a closed-form inverse override it. Coordinates are pixel indices (pixel
// centres at integers); output points outside the output image are outside.
//
// Const after construction: renderers on several threads may share one.
#pragma once

#include <functional>
#include <optional>

#include "sim/fingerprint/point.h"

namespace sim::vendor_device {

using sim::fingerprint::Point;

class OutputToRaw {
 public:
  OutputToRaw(int output_width, int output_height)
      : output_width_(output_width), output_height_(output_height) {}
  virtual ~OutputToRaw() = default;

  virtual Point RawOf(Point output) const = 0;
  // The output point shown at `raw`, empty when none is. `hint` is a nearby
  // solution to start from (a neighbouring raw pixel's), when known.
  virtual std::optional<Point> OutputOf(Point raw, std::optional<Point> hint) const;

  int output_width() const { return output_width_; }
  int output_height() const { return output_height_; }
  bool InOutput(Point p) const;

 private:
  int output_width_;
  int output_height_;
};

// raw = output * scale + offset, per axis (crops, subsampling, the
// scale-and-offset calibration of the newer sensors).
class AffineOutputToRaw final : public OutputToRaw {
 public:
  AffineOutputToRaw(int output_width, int output_height, Point scale, Point offset)
      : OutputToRaw(output_width, output_height), scale_(scale), offset_(offset) {}
  Point RawOf(Point output) const override;
  std::optional<Point> OutputOf(Point raw, std::optional<Point> hint) const override;

 private:
  Point scale_;
  Point offset_;
};

// Any mapping given as a function, inverted numerically (a model's remap
// profile, lens distortion).
class FunctionOutputToRaw final : public OutputToRaw {
 public:
  FunctionOutputToRaw(int output_width, int output_height, std::function<Point(Point)> raw_of)
      : OutputToRaw(output_width, output_height), raw_of_(std::move(raw_of)) {}
  Point RawOf(Point output) const override { return raw_of_(output); }

 private:
  std::function<Point(Point)> raw_of_;
};

}  // namespace sim::vendor_device
