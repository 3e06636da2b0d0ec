// The multi-exposure merge of the optical Quillon models: a frame has the background taken
// away, is mixed with the frame of the other exposure while a finger lies on the sensor, and
// has its local contrast stretched from 9 x 9 extremes, its textured areas lifted and its
// detail sharpened. Every statistic works at half resolution (the pixel at even row and column
// stands for its 2 x 2 block); only the blend and the sharpening touch every pixel.
//
// It resembles the image core's two-frame fusion but is its own member: the dark map's 3 %
// percentile, float texture weights, the brightness flag read part-way into the tables, and
// margins replicated differently.
//
// Stateless; work buffers live for one call.
#pragma once

#include <cstdint>
#include <vector>

namespace diag {

// Whether the centres of two frames of the same size match: the correlation, in percent, of
// rows height/4 .. height/4 + height/2 - 1 and columns width/4 .. width/4 + width/2 - 1, over
// every second pixel of that window read row by row, reaches 60. A centre without deviation
// matches. A centre of fewer than 2 pixels has nothing to correlate and does not match.
bool CompareFrames(const uint8_t* previous, const uint8_t* current, int width, int height);

// Gains of the merge's three terms.
struct MergeGains {
  float stretch;  // the percentile stretch
  float detail;   // the local detail
  float sharpen;  // the sharpening
};
inline constexpr MergeGains kFingerOnGains{.stretch = 1.0f, .detail = 0.4f, .sharpen = 0.03f};
inline constexpr MergeGains kFingerOffGains{.stretch = 0.0f, .detail = 0.0f, .sharpen = 0.0f};

// Work buffers of MergeExposures. A caller that merges every frame keeps one, so that the merge
// allocates nothing once the buffers have grown to the frame size.
struct MergeWorkspace {
  std::vector<uint8_t> bg_half, cur_half, bg_mean, cur_mean, texture, current_corrected,
      merge_corrected, current_half_corrected, merge_half_corrected, corrected_current_mean,
      corrected_merge_mean, lmin, lmax, dark, bright, flat;
  std::vector<int8_t> votes;
  std::vector<int> offset;
  std::vector<int32_t> table, bg_table, cur_table;
};

// output := the merge of `current` with `merge_frame` against `background`; all four are
// width x height bytes, row by row. With the finger off the merge frame has the background
// taken away like the current frame; with it on it is used as it is.
//
// Odd sizes: the even part is merged (rows read with the true stride) and the last column or
// row of an odd-sized frame copies its neighbour. Frames whose half resolution has no 9 x 9
// interior (under 18 in a direction) are copied unchanged to the output.
void MergeExposures(const uint8_t* background, const uint8_t* current, const uint8_t* merge_frame,
                    uint8_t* output, int height, int width, MergeGains gains, bool finger_on,
                    MergeWorkspace& workspace);
// The same with buffers for this call only.
void MergeExposures(const uint8_t* background, const uint8_t* current, const uint8_t* merge_frame,
                    uint8_t* output, int height, int width, MergeGains gains, bool finger_on);

}  // namespace diag
