// Whether bytes a device sent as a frame are a picture at all.
//
// A picture taken through optics changes little from one row to the next: ridges, valleys and
// the platen's shading all span several pixels. Bytes without meaning (a device, or a bus,
// talking nonsense) have nothing in common from row to row, yet their pixel-to-pixel
// differences look like edges everywhere, so a finger test that counts edges takes them for the
// finest of prints. The finger tests of the frame-pair models (types 5, 6 and 7) ask this of the
// part of a frame that claims a finger before they believe it.
//
// Example:
//   const FrameRegion band{184, 248, 80, 816};
//   if (!LooksLikePicture(frame, 896, 432, band)) return false;  // nonsense is no finger
//
// Stateless and allocation-free: the frame is read in place.
#pragma once

#include <cstdint>

namespace sensor::imaging {

// Rows [top, bottom) and columns [left, right) of a frame.
struct FrameRegion {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
};

// The correlation, in percent, of the region's rows with the rows just below them, over every
// second row and every second column of the region (clipped to the frame; a row's partner below
// must lie in the frame). 100 when either side has no variance: a blank, stuck or saturated
// region is no nonsense (the finger tests judge those on their own).
int64_t RowLikenessPercent(const uint8_t* frame, int stride, int rows, FrameRegion region);

// The row likeness a picture reaches at least. Nonsense scores 0 within a few percent (a few
// thousand samples); a print scores far above even under heavy sensor noise (ridges some nine
// pixels apart keep neighbouring rows alike), and so does the platen around it.
inline constexpr int64_t kLeastPictureRowLikenessPercent = 25;

// Whether the region's rows are alike enough to be a picture.
bool LooksLikePicture(const uint8_t* frame, int stride, int rows, FrameRegion region);

// The likeness, in percent, of a finished image's neighbouring pixels: the lesser of the
// correlation of its rows with the rows below them and of its columns with the columns to their
// right, over the whole image. 100 when the image has no variance either way (a blank image is
// judged elsewhere).
//
// A frame check looks at rows only, and nonsense can have rows alike: a stuck line (every row
// the same), rows each sent twice, noise blurred by the optics. What a model makes of such
// frames is no print in the other direction, or not at all once the model has taken its
// background away and stretched the contrast. A print keeps both: its ridges run some nine
// pixels apart whichever way they turn, so each pixel resembles its neighbours across and along.
int64_t NeighbourLikenessPercent(const uint8_t* image, int width, int height);

// How much the brightness changes of a finished image follow one direction in each block of 24 x
// 24 pixels, in percent: the blocks' orientation coherence, each weighted by its gradient energy
// (a flat platen weighs nothing), on the image smoothed over 5 x 5 pixels (a sensor's noise
// changes every way; the ridges, some nine pixels apart, stay), leaving out the outermost 12
// pixels of each side. 100 when the image has no gradients at all, or is too small to judge.
//
// Ridges run parallel within a block, so a print's changes all point across them. Nonsense that is
// smooth, noise blurred by the optics, changes every way at once: its neighbours are alike, yet
// its changes follow no direction.
int64_t RidgeFlowPercent(const uint8_t* image, int width, int height);

// What a finished print reaches at least, of each. Prints from two public data sets and generated
// ones, captured on the virtual frame-pair scanners, reach at least 71 and 30 (the 30 are the
// faintest prints of a set, barely touching; every other one reaches 37), bench/print_likeness;
// nonsense alike from row to row falls short of one or the other: a stuck line or rows twice
// reach no likeness above 35, blurred noise no ridge flow above 21 (the borders of the models'
// images left out, which once gave it up to 31 on type 6).
inline constexpr int64_t kLeastPrintLikenessPercent = 50;
inline constexpr int64_t kLeastPrintRidgeFlowPercent = 26;

// Whether a finished image can be a print: its neighbours alike both ways, and its changes
// following the ridges.
bool LooksLikePrint(const uint8_t* image, int width, int height);

}  // namespace sensor::imaging
