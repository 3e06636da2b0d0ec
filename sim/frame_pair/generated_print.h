// A clean generated impression of the size a model's output image has, for
// the simulators' registry factories and demos.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/fingerprint/impression.h"

namespace sim::frame_pair {

// Empty when the generator refuses the size.
std::optional<sim::fingerprint::Impression> GeneratedPrint(int width, int height, uint64_t seed);

}  // namespace sim::frame_pair
