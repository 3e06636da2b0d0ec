/*
 * Sets up the parameters of a smooth period field, constant or drawn for one finger, and evaluates
 * them point by point. The order of draws in ForPrint is part of the result for a seed, while
 * Period reads only stored values.
 */
#include "sim/fingerprint/ridge_period_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fingerprint/internal/mask_geometry.h"

namespace sim::fingerprint {
namespace {}  // namespace

// Gains, delta count and wave amplitudes keep their zero defaults, so Period returns base_
// everywhere.
RidgePeriodModel RidgePeriodModel::Uniform(double period) {
  RidgePeriodModel model;
  model.base_ = std::clamp(period, kMinPeriod, kMaxPeriod);
  return model;
}

RidgePeriodModel RidgePeriodModel::ForPrint(const OrientationModel& orientation,
                                            const FingerShape& shape, Random& random) {
  RidgePeriodModel model;
  model.base_ = random.Uniform(8.3, 10.3);
  model.tip_gain_ = random.Uniform(0.05, 0.12);
  double top_core = shape.centre().y - 0.15 * shape.top_height();
  // Since y grows downwards, the minimum picks the topmost core; the starting value stands when no
  // core lies above it.
  for (const Point& core : orientation.cores()) top_core = std::min(top_core, core.y);
  model.tip_y_ = top_core;
  model.tip_ramp_ = 0.35 * shape.top_height();
  model.delta_gain_ = random.Uniform(0.03, 0.08);
  model.delta_radius_ = 0.35 * shape.half_width();
  for (const Point& delta : orientation.deltas()) {
    // Deltas beyond the array's two slots are dropped.
    if (model.delta_count_ < static_cast<int>(model.deltas_.size())) {
      model.deltas_[model.delta_count_++] = delta;
    }
  }
  for (Wave& wave : model.waves_) {
    const double wavelength = random.Uniform(150.0, 320.0);
    const double direction = random.Uniform(0.0, 2 * std::numbers::pi);
    wave.amplitude = random.Uniform(0.1, 0.25);
    wave.kx = 2 * std::numbers::pi / wavelength * std::cos(direction);
    wave.ky = 2 * std::numbers::pi / wavelength * std::sin(direction);
    wave.phase = random.Uniform(0.0, 2 * std::numbers::pi);
  }
  return model;
}

double RidgePeriodModel::Period(Point p) const {
  double gain = 1.0 + tip_gain_ * internal::SmoothStep((tip_y_ - p.y) / tip_ramp_);
  for (int i = 0; i < delta_count_; ++i) {
    const double d = Distance(p, deltas_[i]) / delta_radius_;
    // With base_ 9 and delta_gain_ 0.05, a point on a delta loses 0.45 pixels; one delta_radius_
    // away the loss is about 0.27.
    gain -= delta_gain_ * std::exp(-0.5 * d * d);
  }
  double period = base_ * gain;
  for (const Wave& wave : waves_) {
    period += wave.amplitude * std::cos(wave.kx * p.x + wave.ky * p.y + wave.phase);
  }
  // The waves drawn by ForPrint add at most 0.75 pixels together; the clamp bounds the final sum,
  // which callers divide by.
  return std::clamp(period, kMinPeriod, kMaxPeriod);
}

}  // namespace sim::fingerprint
