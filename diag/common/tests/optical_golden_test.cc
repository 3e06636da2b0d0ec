// One golden output per preset: a raw frame sequence (background, then a finger at two
// exposures) through COMPENSATE's and PREPROCESS's per-frame work, the delivered image pinned
// by its FNV-1a hash. The images were reviewed when pinned: the ridges of the finger stand out
// evenly against the flattened background; "trefflite" shows its 433 x 325 frame pasted at row
// 16 of the 315 x 354 window, with the black bands above and below and the off-frame border of
// the remap on the left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "diag/common/compensation_stage.h"
#include "diag/common/is_param_group.h"
#include "diag/common/merge_stage.h"

namespace diag {
namespace {

// An optical frame: a bright field darkening towards the edges, with ridges where the finger
// touches (an ellipse in the middle) at a contrast that grows with the exposure.
CISImage RawFrame(int width, int height, bool finger, double contrast, int index, int exposure) {
  CISImage frame(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = (x - width / 2.0) / (width / 2.0), dy = (y - height / 2.0) / (height / 2.0);
      double v = 210.0 - 60.0 * (dx * dx + dy * dy);
      const double ex = (x - width / 2.0) / (width / 4.0), ey = (y - height / 2.0) / (height / 3.0);
      if (finger && ex * ex + ey * ey < 1.0) {
        const double ridge = std::sin((x * 0.55 + y * 0.3 + 0.002 * x * y) * 0.8);
        v -= contrast * (1.0 + ridge);
      }
      frame.Row(y)[x] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
    }
  }
  frame.SetTags(index, exposure);
  return frame;
}

uint64_t Fnv1a(const CISImage& image) {
  uint64_t hash = 1469598103934665603ull;
  for (int i = 0; i < image.PixelCount(); ++i) {
    hash ^= image.Data()[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

struct Golden {
  const char* preset;
  int raw_width, raw_height;
  uint64_t hash;
};

class OpticalGoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(OpticalGoldenTest, DeliveredImageOfAFingerSequence) {
  const Golden& golden = GetParam();
  CISParamGroup compensate_group, merge_group;
  compensate_group.AddWithValue<std::string>("Preset", golden.preset);
  merge_group.AddWithValue<std::string>("Preset", golden.preset);
  CompensationStage compensation;
  MergeStage merge;
  compensation.Init(&compensate_group);
  merge.Init(&merge_group);
  struct Step {
    bool finger, adaptive, finger_on;
    double contrast;
  };
  const Step steps[] = {{false, true, false, 0}, {false, false, false, 0}, {false, false, false, 0},
                        {true, true, true, 70},  {true, false, true, 45},  {true, true, true, 72},
                        {true, false, true, 46}};
  CISImage delivered;
  int index = 0;
  for (const Step& step : steps) {
    const CISImage raw =
        RawFrame(golden.raw_width, golden.raw_height, step.finger, step.contrast, index++, 500);
    CISImage compensated;
    compensation.Run(raw, compensated);
    merge_group.AddWithValue<bool>("GLOBAL:is_adaptive_frame", step.adaptive);
    merge_group.AddWithValue<bool>("GLOBAL:is_finger_on", step.finger_on);
    merge_group.AddWithValue<bool>("GLOBAL:update_bg", index == 3);
    merge_group.AddWithValue<bool>("GLOBAL:is_not_clean", step.finger);
    merge.Run(compensated, merge_group, delivered);
  }
  EXPECT_EQ(Fnv1a(delivered), golden.hash)
      << golden.preset << ": 0x" << std::hex << Fnv1a(delivered);
}

INSTANTIATE_TEST_SUITE_P(Presets, OpticalGoldenTest,
                         ::testing::Values(Golden{"oxel2", 640, 480, 0x8caaa90a69820794ull},
                                           Golden{"treff", 896, 432, 0xe09fe3eb1c7f58ceull},
                                           Golden{"trefflite", 1240, 422, 0x789c753d29e4117cull}),
                         [](const auto& info) { return std::string(info.param.preset); });

}  // namespace
}  // namespace diag
