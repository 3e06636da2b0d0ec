// Measures the type-3 fake-finger analysis takes of a capture's images, as
// pure functions on row-pointer images of width w and height h. Masks hold
// 255 for background and 0 for finger; arithmetic is integer, divisions
// truncate.
#pragma once

#include <cstdint>

namespace sensor::type3 {

// destination := 255 - source.
void InvertMask(const uint8_t* const* source, uint8_t* const* destination, int w, int h);

// Erosion with a (2r+1)^2 window, scanned in row order: a non-zero source
// pixel whose window holds a 0 clears the whole window in destination
// (clearing pixels set earlier), otherwise it is set to 255 and counted.
int ErodeCount(const uint8_t* const* source, uint8_t* const* destination, int w, int h, int r);

// destination := 255 on the non-zero runs of at least two pixels enclosed
// by zero pixels at both ends along a row or a column, 0 elsewhere.
void MarkEnclosedRuns(const uint8_t* const* source, uint8_t* const* destination, int w, int h);

// Per mille of finger-or-hole pixels that are enclosed gaps surviving three
// erosions: a finger's mask has few, a cut-out fake with holes many.
int EnclosedRunRatio(const uint8_t* const* mask, int w, int h);

// Strength of the strongest regular darkness ridge in the smoothed column
// and row profiles; 0 for a uniform image.
int StripeStrength(const uint8_t* const* image, int w, int h);

}  // namespace sensor::type3
