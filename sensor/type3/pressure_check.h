// The pressure test of the generation-2 type-3 module: how far the two
// status values rose from their finger-free baseline, scaled by the finger's
// mass, against a low and a high bound.
#pragma once

namespace sensor::type3 {

// a when e < c, b when e >= d, else the rounded linear step from a to b.
int Ramp(int a, int b, int c, int d, int e);

// -1 when the rise is too small for a real press, 1 when too large (or one
// value alone passes `low`), 0 when it fits.
int PressureCheck(int dy, int dx, int mass, int low, int high);

}  // namespace sensor::type3
