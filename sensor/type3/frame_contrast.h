// Per-frame tonal steps of the type-3 capture on 640 x 480 raw frames: the
// background difference image used for finger presence, the
// background-normalised contrast stretch of the finished image, and a
// finger-free background estimated from a frame that already shows a finger.
#pragma once

#include <array>
#include <cstdint>

namespace sensor::type3 {

// out := frame with everything within 29 levels of the background white,
// everything more than 70 levels darker kept, and a ramp between.
void DifferenceFrame(const uint8_t* frame, const uint8_t* background, uint8_t* out);

// In place: the frame levelled against its background and stretched.
void NormalizeToBackground(uint8_t* frame, const uint8_t* background);

// The stages of NormalizeToBackground, exposed for their own checks.
struct LevelledFrame {
  int background_mean;  // c
  std::array<int, 256> histogram;
  int smallest, largest;
};
// frame := clamp(p - g + c, 0, c) for every pixel, c the background mean.
LevelledFrame LevelAgainstBackground(uint8_t* frame, const uint8_t* background);
// The stretch table of a levelled frame: levels below the low point kept,
// low..high stretched to low..255, the high point and above 255.
std::array<uint8_t, 256> StretchTable(const LevelledFrame& levelled);

// out := smoothed 3 x 3 median of the 8 x 8 block maxima of frame; scratch :=
// the unsmoothed block map. All three are kRawBytes.
void EstimateFingerBackground(const uint8_t* frame, uint8_t* out, uint8_t* scratch);

}  // namespace sensor::type3
