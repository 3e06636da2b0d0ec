// Minutia detection on a repaired skeleton and the filters that delete
// unreliable candidates: every ridge ending and bifurcation in the
// foreground becomes a candidate with a direction (degrees 0..359, counter-
// clockwise as seen on the image) and a direction disorder 0..255; deleted
// candidates keep their entry with a negative angle until
// RemoveDeletedMinutiae.
#pragma once

#include <cstdint>

#include "engine/core/minutia_set.h"

namespace engine {

// Reasons a candidate is deleted (only the sign matters downstream).
inline constexpr int kRidgeTooShort = -20;
inline constexpr int kBranchTooShort = -666;
inline constexpr int kShortJunctionPair = -30;
inline constexpr int kInCluster = -15;
inline constexpr int kFacingPair = -45;
inline constexpr int kNearBorder = -25;
inline constexpr int kNoContrast = -1;

// Angle of the ending at (row, column): from the end of its traced ridge
// toward the ending, or kRidgeTooShort when the ridge is shorter than
// min_length steps.
int EndingDirection(int width, int height, uint8_t** skeleton, int row, int column, int max_steps,
                    int min_length);

// Traces the three branches of a bifurcation (restoring them); a branch
// shorter than min_length gets angle -10 and stops the tracing.
void TraceThreeBranches(int width, int height, uint8_t** skeleton, int row, int column,
                        int max_steps, int min_length, int angles[3], int last_crossing[3],
                        int lengths[3]);

// Angle of the bifurcation at (row, column), or a negative deletion code.
int BifurcationDirection(int width, int height, uint8_t** skeleton, int row, int column,
                         int max_steps, int min_length);

// 0 (directions around agree) .. 255: folded code differences to the centre
// over the window of the given radius.
int DirectionDisorder(int width, int height, uint8_t** directions, int row, int column, int radius);

// Finds the candidates (into the minutia arrays of `out`) of the skeleton inside the foreground of
// `directions`.
void DetectMinutiae(int width, int height, uint8_t** skeleton, uint8_t** directions,
                    RawFeatures& out, int max_steps, int min_ending_length, int min_branch_length,
                    int disorder_radius);

struct MinutiaFilterSettings {
  bool remove_opposed_pairs = true;
  // Copy of the input image for the contrast test, or null for none.
  uint8_t** input_copy = nullptr;
};

// Marks clusters, facing pairs, candidates near the border or background
// and (with an input copy and a clear image) candidates without contrast.
void FilterMinutiae(const MinutiaFilterSettings& settings, int width, int height,
                    uint8_t** directions, RawFeatures& candidates, int mean_weakness);

// Keeps the candidates whose angle is at least 0, in order.
void RemoveDeletedMinutiae(RawFeatures& candidates);

inline constexpr int kPatchSize = 30;

// 3 x 3 mean of the inner patch pixels; the outer rows and columns copy
// their inner neighbours. `scratch` holds size x size values.
void Mean3x3Replicate(uint8_t* patch, uint8_t* scratch, int rows, int columns);

// True when the patch (rows across the minutia's direction) shows too little
// ridge contrast. `differences` holds size x size values.
bool HasNoContrast(const uint8_t* patch, int* differences, int size);

}  // namespace engine
