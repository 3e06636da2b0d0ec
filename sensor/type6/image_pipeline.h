// The type-6 image steps that need no device: the geometric correction of one raw frame (stream
// and preview variants), the type-6 member of the frame fusion with its corner whitening, the
// exposure sweep of the preview, and the fake-finger verdict of a capture.
#pragma once

#include <cstdint>

#include "imaging/fusion_workspace.h"
#include "imaging/image_processor.h"

namespace sensor::type6 {

inline constexpr int kImageWidth = 315;
inline constexpr int kImageHeight = 354;
inline constexpr int kImageBytes = kImageWidth * kImageHeight;  // 111,510
// Image size mode 1: the 288 x 340 window from row 14, column 14.
inline constexpr int kSmallImageWidth = 288;
inline constexpr int kSmallImageHeight = 340;
inline constexpr int kSmallImageTop = 14;
inline constexpr int kSmallImageLeft = 14;

// raw (640 x 480) -> 315 x 354 through the processor's stream steps; false, with `out`
// untouched, when the processor does not produce 315 x 354.
bool ProcessFrame(sensor::imaging::CImageProcessor& processor, const uint8_t* raw, uint8_t* out);
// The same with the preview steps (radial gain, contrast normalisation, optional sharpening).
bool ProcessPreviewFrame(sensor::imaging::CImageProcessor& processor, const uint8_t* raw,
                         uint8_t* out);

struct FuseCoefficients {
  float stretch = 0;
  float detail = 0;
  float sharpen = 0;
};
// The type-6 fusion of N (first) and B (second) against the processed background into `out`
// (width x height; the caller fills it first, as an odd last column is not written), then the
// corner whitening. False when the workspace cannot grow.
bool FuseFrames(const uint8_t* background, const uint8_t* first, const uint8_t* second,
                uint8_t* out, int height, int width, const FuseCoefficients& k, int raw_b,
                sensor::imaging::FusionWorkspace& workspace);
// The corner whitening alone: the bottom corners brighten towards 240.
void WhitenCorners(uint8_t* image, int width, int height);

// The exposure sweep of the preview (option 230), per preview object; Reset at every start.
struct PreviewSweep {
  bool white_seen = false;
  bool black_seen = false;
  int steps = 0;
  void Reset() { *this = PreviewSweep{}; }
  // One processed 315 x 354 preview image; may change `status`, `done` and the reference
  // exposure.
  void Step(const uint8_t* image, int* status, int* done, int* reference_exposure);
};

// The verdict of a fake-finger capture from the two halves' scores (0..1000) and results:
// -221 when the level's threshold exceeds the mean score or a half was judged fake, else 0.
int FakeVerdict(int level, int upper_score, int lower_score, int upper_result, int lower_result);
// The fake-finger threshold of a level (clamped to 0..5), on the 0..100 score scale.
int FakeThreshold(int level);

}  // namespace sensor::type6
