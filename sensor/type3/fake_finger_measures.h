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

// Finger area of a mask in hundreds of pixels: the larger of the row sum
// and the sum of the column counts smoothed over 32 columns.
int MaskMass(const uint8_t* const* mask, int w, int h);

// Mean grey of the thinned valleys minus that of the thinned ridges inside
// the mask. `noisy_percent` receives the share of 17 x 13 blocks whose
// valley line wanders across its own mean (0 unless more than 50 count):
// a moulded fake shows grainy valleys with little contrast.
int ValleyRidgeContrast(const uint8_t* const* finished, const uint8_t* const* mask,
                        const uint8_t* const* binarised, int w, int h, int* noisy_percent);

// Inner 17 x 13 blocks of the grown finger area that are dark (mean below
// 100) and nearly valley-free. Grows `mask`'s finger area by eight cross
// steps in place; its outermost rows and columns become background.
int DarkBlockCount(const uint8_t* const* finished, uint8_t* const* mask,
                   const uint8_t* const* binarised, int w, int h);

// 1 when the valleys well inside the mask `finger_mask` are brighter than a
// live finger's (threshold 230, or 210 over a background of 190 or more)
// and spread by 10 or more, else 0.
int BrightValleyCheck(const uint8_t* const* finished, const uint8_t* const* binarised,
                      const uint8_t* const* finger_mask, int w, int h, int background_level);

// 1 when more than 20000 pixels outside the mask show contact in the
// 17 x 17 mean of the difference image (below 200 on generation 1, below
// 100 otherwise), else 0: a fake sheet presses beyond the finger it shows.
int CountContactOutsideMask(const uint8_t* const* difference, const uint8_t* const* mask, int w,
                            int h, int generation);

}  // namespace sensor::type3
