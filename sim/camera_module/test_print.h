// A cheap impression for tests that need frames but not a real print: ridges
// as straight stripes of the given period across the whole output image, in
// full contact. Generating a real print costs far more than a transport test
// should spend.
#pragma once

#include "sim/fingerprint/impression.h"

namespace sim::camera_module {

sim::fingerprint::Impression StripedPrint(int width, int height, int period = 9);

}  // namespace sim::camera_module
