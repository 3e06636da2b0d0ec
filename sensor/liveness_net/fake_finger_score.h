// The fake-finger score of one grey square, shared by the sensors that judge a finished image
// with the network (types 6 and 7): the network sees a crop of at most 256 x 160 around the
// square's dark centroid, fed as 1 - p / 255, and its output map is reduced to a score of 0..100,
// (MeanOfConfidentValues + 1) x 50 (OutputMapScore). A square scoring below the level's threshold
// is fake.
//
// A model that is not version 7 scores 0 (fake at every level above 0). An evaluation the
// network refuses (a model file whose layers it cannot run) scores 0 as well: a refusal must
// never read as live, and neither does an output map in which no value is a number.
//
// Thread-safety: reads the model only; several scores may run on one model at once.
#pragma once

#include <array>
#include <cstdint>

#include "sensor/liveness_net/network_model.h"
#include "sensor/result_codes.h"

namespace liveness_net {

// Score thresholds (0..100) by fake-finger level 0..5.
inline constexpr std::array<int, 6> kFakeFingerThresholds{0, 38, 48, 50, 54, 58};
inline constexpr int kMaxCropWidth = 256;
inline constexpr int kMaxCropHeight = 160;

// The threshold of `level`, clamped to 0..5.
int FakeFingerThreshold(int level);

// Scores the width x height `image`; `score_x10` (when not null) := trunc(score x 10), held
// within the int (an infinite score gives the int's end, NaN gives 0). Returns sensor::kFakeFinger
// when the level's threshold exceeds the score or the score is not finite, else 0. A null image
// or a side below 8 gives score 0.
int ScoreFakeFinger(const NetworkModel& model, const uint8_t* image, int width, int height,
                    int level, int* score_x10);

}  // namespace liveness_net
