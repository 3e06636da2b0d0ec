// The image tests of the type-6 model, as plain functions over 640 x 480 frames: the correction
// every raw frame gets as soon as it arrives, the three finger-presence tests, the dark-pixel
// count and the exposure rule the acquisition thread steers the working exposure with.
//
// The values the tests leave for each other (the last detection means, the few-dark-pixels flag)
// live in a DetectionState that each scanner object owns and passes in, so two scanners streaming
// at once never see each other's frames in their frozen-frame test or exposure decisions.
//
// Thread-safety: none; a DetectionState and a DetectionWork belong to one acquisition thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sensor::type6 {

inline constexpr int kFrameWidth = 640;
inline constexpr int kFrameHeight = 480;
inline constexpr int kFrameBytes = kFrameWidth * kFrameHeight;  // 307,200

// Detection blocks: 24 x 80 pixels, counted in one 80-row band.
inline constexpr int kBlockWidth = 24;
inline constexpr int kBlockHeight = 80;

// What the finger tests and the exposure rule leave behind for the next call.
struct DetectionState {
  int last_mean = 0;   // detection mean of the last finger test
  int newer_mean = 0;  // the two means the acquisition thread stored before it
  int older_mean = 0;
  bool few_dark_pixels = false;  // set by the exposure rule, read by the fusion
};

// Work area of the finger tests: the mean frame M, the mark map E and the block counts.
struct DetectionWork {
  std::vector<uint8_t> mean;
  std::vector<uint8_t> marks;
  std::vector<int32_t> counts;
  // Grows the buffers for a stride x rows frame.
  void Prepare(int stride, int rows);
};

// In place: brightens the frame towards its edges, darkens its upper half by an offset with a
// matching gain, and inverts it. `w` is the working exposure and `v` its divisor (0: none).
void FlattenFrame(uint8_t* frame, int width, int height, int w, int v);

// The three finger tests on P and Q (every caller passes one frame twice); 1 = finger. Each
// stores its detection mean in state->last_mean.
int DetectFinger(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride, int rows,
                 int threshold, DetectionState* state);
int DetectFingerInStream(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride,
                         int rows, int threshold, DetectionState* state);
int DetectFingerAtStart(const uint8_t* p, const uint8_t* q, DetectionWork& work, int stride,
                        int rows, int threshold, DetectionState* state);

// Pixels <= level on every fourth row and column from 15 to size - 16.
int CountDarkPixels(const uint8_t* frame, int width, int height, int level);

struct ExposureFrames {
  const uint8_t* a_now;
  const uint8_t* n_before;
  const uint8_t* a_before;
  int width;
  int height;
};

// Lowest and highest working exposure the acquisition may use for reference exposure r.
int ExposureLow(int r);
int ExposureHigh(int r);

// The next working exposure (see the acquisition thread): unchanged before a finger is
// confirmed, chosen from the frames' dark counts on the confirming frame, and walked down while
// frame A stays too dark.
int ComputeExposure(const ExposureFrames& frames, int reference, int working, int previous,
                    int confirmations, int needed, DetectionState* state);

}  // namespace sensor::type6
