// A print from outside (a file of another scanner, a scan of an inked card)
// as a finger pressed on a virtual scanner's platen shows it.
//
// Such prints come in whatever gray range their scanner gave them: a light
// optical scan holds its ridges at mid gray (100 to 160) on a ground of 250,
// a weak ink print barely darkens its card. A sensor shows the ridges of a
// pressed finger at its own contrast, whatever scanner took the file, so a
// virtual scanner that laid such grays on its platen as they are would show
// a faint finger no real one looks like, and its model would see no finger.
#pragma once

#include "sim/fingerprint/impression.h"

namespace sim::fingerprint {

// The file's darkest ridges count as full contact when this dark already:
// the generator's prints and those of most scanners reach it.
inline constexpr int kPressedInkLevel = 48;
// ... and its brightest grays as the bare platen when this bright.
inline constexpr int kBarePlatenLevel = 232;
// Grays closer together than this between ridges and ground hold no ridges
// to speak of (a blank page, sensor grain): stretching them would make a
// finger of noise.
inline constexpr int kLeastRidgeSpread = 24;

// The grays of `print` stretched so the darkest ridges of its touching area
// read as full ink (0) and its bright ground as the bare platen (255). The
// ink level is the 1st percentile of the grays where `print.contact` is set
// (everywhere when the contact grid is empty or of another size), the ground
// the 99th percentile of all grays. A print already at least as dark as
// kPressedInkLevel and as bright as kBarePlatenLevel is left exactly as it
// is; so is one whose grays spread less than kLeastRidgeSpread. The contact
// grid and the minutiae are kept.
Impression PressedOnPlaten(Impression print);
// The same for a bare image (every pixel counts as touching).
GrayImage PressedOnPlaten(GrayImage image);

}  // namespace sim::fingerprint
