// RidgeGrower: grows a ridge pattern that follows an orientation and a period
// model, by repeated Gabor filtering from a few seeds.
//
// Seeds are small patches of ridges stamped at jittered grid points. Each
// pass filters every pixel with the Gabor kernel of its local orientation and
// period and clips the amplified result to [-1, 1], so ridges spread outwards
// from the seeds and settle on the model. Where two growing fronts meet out of
// step, ridges end or fork: that is where the minutiae come from. A last
// unclipped pass leaves a smooth, nearly sinusoidal profile, so a threshold on
// it sets the ridge width.
//
// Holds the kernel bank; Grow() is const and may run on several threads.
#pragma once

#include "sim/fingerprint/gabor_kernel_bank.h"
#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/orientation_model.h"
#include "sim/fingerprint/random.h"
#include "sim/fingerprint/ridge_period_model.h"

namespace sim::fingerprint {

struct GrowthSettings {
  // Mean distance between seeds, in pixels; more seeds mean more minutiae.
  double seed_spacing = 56;
  // Filter passes; enough for fronts from neighbouring seeds to meet.
  int iterations = 14;
  // Amplification before clipping; above 1 so patterns grow, not fade.
  double gain = 2.2;
};

class RidgeGrower {
 public:
  explicit RidgeGrower(GrowthSettings settings = {});

  // Ridge field of a width x height print: positive on ridges, negative in
  // valleys, in [-1, 1].
  Grid<float> Grow(const OrientationModel& orientation, const RidgePeriodModel& period, int width,
                   int height, Random& random) const;

 private:
  GrowthSettings settings_;
  GaborKernelBank bank_;
};

}  // namespace sim::fingerprint
