// RenderImpression: takes one impression of a master print.
//
// Each impression pixel looks up its master point through the inverse of the
// impression transform. Where the skin touches, a soft threshold of the ridge
// field gives the ink: the pressure moves the threshold, so ridges widen or
// thin. Noise then adds dry spots that break ridges, wet spots that bridge
// valleys, sensor grain and a slight blur. The capture conditions add dry and
// wet skin, the finger's pores, creases and scars, a soft outline, uneven
// contrast and a stained platen. Ridges come out dark on a light background,
// as on an optical scanner. The master's minutiae are carried through the
// same transform; those outside the contact area are dropped.
#pragma once

#include "sim/fingerprint/impression.h"
#include "sim/fingerprint/master_print.h"
#include "sim/fingerprint/random.h"

namespace sim::fingerprint {

// Parameters must be finite (the generator checks them); `random` drives
// the noise only.
Impression RenderImpression(const MasterPrint& master, const ImpressionParams& params,
                            Random& random);

}  // namespace sim::fingerprint
