// Scoring a finished image with a fake-finger network, as the type-6 and type-7 sensors do on
// their image halves: the network runs over a window (at most 256 x 160, multiples of 8) centred
// on the image's dark centroid, and its confident outputs average to a score of 0..100.
//
// Stateless; several scorings may share one model (see network_evaluation.h).
#pragma once

#include <cstdint>

#include "sensor/liveness_net/network_model.h"

namespace liveness_net {

// Result of a scoring that judges the finger fake.
inline constexpr int kFakeFinger = -221;

// Threshold of a fake-finger level (clamped to 0..5) on the 0..100 score scale.
int FakeFingerThreshold(int level);

// Scores the width x height image with `model` (version 7 only; any other version scores 0) and
// judges it at `level`: -221 when the level's threshold exceeds the score, else 0. `score`, when
// given, receives trunc(score x 10). An evaluation the network refuses scores 0.
int ScoreFakeFinger(const NetworkModel& model, const uint8_t* image, int width, int height,
                    int level, int* score);

}  // namespace liveness_net
