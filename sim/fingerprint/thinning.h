// Thinning: reduces a binary ridge mask to one-pixel-wide skeleton lines.
//
// Zhang-Suen parallel thinning: two sub-passes per round peel boundary pixels
// that are neither line ends nor needed for connectivity, until nothing
// changes, so every ridge keeps its topology (ends and forks) on the skeleton.
#pragma once

#include <cstdint>

#include "sim/fingerprint/grid.h"

namespace sim::fingerprint {

// `mask` holds 1 on ridges and 0 elsewhere; the result likewise.
Grid<uint8_t> Thin(const Grid<uint8_t>& mask);

}  // namespace sim::fingerprint
