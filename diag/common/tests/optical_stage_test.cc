// The per-frame work of COMPENSATE, PREPROCESS and AUTOCAPTURE on their groups: settings,
// delivered geometry, the "GLOBAL:" decisions and the exposure sent to the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/common/analysis_stage.h"
#include "diag/common/compensation_stage.h"
#include "diag/common/is_param_group.h"
#include "diag/common/merge_stage.h"
#include "diag/common/tests/recording_device.h"

namespace diag {
namespace {

// The level depends only on position and `phase`, so two calls with equal arguments give equal
// frames, while another phase between 0 and 255 changes the level of each pixel. Row 1, column 3
// at phase 0 gives 37 + 273 + 3 = 313, stored as 57.
CISImage PhasedTexture(int width, int height, int phase = 0) {
  CISImage image(width, height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j)
      image.Row(i)[j] = static_cast<unsigned char>((i * 37 + j * 91 + (i * j) % 53 + phase) % 256);
  }
  return image;
}

CISImage UniformImage(int width, int height, unsigned char value) {
  CISImage image(width, height);
  image.Fill(value);
  return image;
}

void SetPreset(CISParamGroup& group, const char* preset) {
  group.AddWithValue<std::string>("Preset", preset);
}

// A missing record reads as false, so EXPECT_FALSE also passes when the flag was never written;
// EXPECT_TRUE needs a record that holds true.
bool Flag(CISParamGroup& group, const char* name) {
  const CISParam* record = group.Find<bool>(name);
  return record != nullptr && record->Value<bool>();
}

// ---- COMPENSATE

TEST(CompensationStageTest, DecenterReachesTheMapsAtInit) {
  // SetParams stores the decenter in the stage at once, but the remap takes it over only in Init.
  // The second Init gets a group without decenter values, which shows that the 10 stored earlier
  // does not carry over.
  CISParamGroup group;
  SetPreset(group, "oxel2");
  group.AddWithValue<int>("decenterX", 10);
  group.AddWithValue<int>("decenterY", -3);
  CompensationStage stage;
  stage.SetParams(&group);
  EXPECT_EQ(stage.DecenterX(), 10);
  EXPECT_EQ(stage.Remap().OffsetX(), 0) << "not before Init";
  stage.Init(&group);
  EXPECT_EQ(stage.Remap().OffsetX(), 10);
  EXPECT_EQ(stage.Remap().OffsetY(), -3);
  CISParamGroup without;
  stage.Init(&without);
  EXPECT_EQ(stage.Remap().OffsetX(), 0) << "Init starts the decenter over";
}

// The expected image comes from the stage's own remap, applied a second time to the same raw
// frame. Output row y must equal remap row 353 - y with the columns in the same order, so output
// row 0 is remap row 353. Both tags must survive the way through.
TEST(CompensationStageTest, RemappedFramesAreTurnedOverTwice) {
  CISParamGroup group;
  SetPreset(group, "oxel2");
  CompensationStage stage;
  stage.Init(&group);
  CISImage raw = PhasedTexture(640, 480);
  raw.SetTags(7, 450);
  CISImage out;
  stage.Run(raw, out);
  CISImage remapped;
  stage.Remap().ApplyCompensation(raw, remapped);
  // The size is asserted before the loop because the comparison reads 315 pixels from each of 354
  // rows.
  ASSERT_EQ(out.Width(), 315);
  ASSERT_EQ(out.Height(), 354);
  for (int y = 0; y < 354; ++y)
    ASSERT_TRUE(std::equal(out.Row(y), out.Row(y) + 315, remapped.Row(353 - y))) << y;
  EXPECT_EQ(out.TagA(), 7);
  EXPECT_EQ(out.TagB(), 450);
}

// Each preset gives a fixed output size whatever the raw size, here 640 x 480. A name the stage
// does not know passes the frame on byte for byte.
TEST(CompensationStageTest, PresetsChooseThePath) {
  const CISImage raw = PhasedTexture(640, 480);
  struct Row {
    const char* preset;
    int width, height;
    bool unchanged;
  };
  for (const Row& row : {Row{"trefflite", 433, 325, false}, Row{"treff", 352, 496, false},
                         Row{"unknown", 640, 480, true}, Row{"", 640, 480, true}}) {
    SCOPED_TRACE(row.preset);
    CISParamGroup group;
    SetPreset(group, row.preset);
    CompensationStage stage;
    stage.Init(&group);
    CISImage out;
    stage.Run(raw, out);
    EXPECT_EQ(out.Width(), row.width);
    EXPECT_EQ(out.Height(), row.height);
    if (row.unchanged) {
      EXPECT_TRUE(std::equal(out.Data(), out.Data() + out.PixelCount(), raw.Data()));
    }
  }
  // A name other than the two presets leaves the "trefflite" maps.
  CISParamGroup group;
  // The switch goes through SetParams alone: the remap width moves from the 315 of "oxel2" to 433
  // without another Init, unlike the decenter, which waits for one.
  SetPreset(group, "oxel2");
  CompensationStage stage;
  stage.Init(&group);
  SetPreset(group, "something");
  stage.SetParams(&group);
  EXPECT_EQ(stage.Remap().OutputWidth(), 433);
}

// The window's height of 300 fits the 480 rows; its width of 700 against 640 columns is alone
// enough to make the result black. The output keeps its usual width of 352 even then.
TEST(CompensationStageTest, TreffWindowFromTheGroup) {
  CISParamGroup group;
  SetPreset(group, "treff");
  group.AddWithValue<int>("EFWidth", 700);
  group.AddWithValue<int>("EFHeight", 300);
  CompensationStage stage;
  stage.Init(&group);
  CISImage out;
  stage.Run(PhasedTexture(640, 480), out);
  ASSERT_EQ(out.Width(), 352);
  EXPECT_EQ(*std::max_element(out.Data(), out.Data() + out.PixelCount()), 0)
      << "a window 60 pixels wider than the frame stays black";
}

// ---- PREPROCESS

struct MergeRun {
  int result;
  CISImage delivered;
};

// Plays the part of AUTOCAPTURE, whose decisions reach the merge through the group. Both flags are
// written anew on each call, so a finger from an earlier call does not linger when `finger_on` is
// left out.
MergeRun RunMerge(MergeStage& stage, CISParamGroup& group, const CISImage& frame, bool adaptive,
                  bool finger_on = false) {
  group.AddWithValue<bool>("GLOBAL:is_adaptive_frame", adaptive);
  group.AddWithValue<bool>("GLOBAL:is_finger_on", finger_on);
  // Starts with an empty image, so a run that delivers nothing can be told by Empty().
  MergeRun run{0, CISImage()};
  run.result = stage.Run(frame, group, run.delivered);
  return run;
}

TEST(MergeStageTest, AdaptiveFramesAreKeptNotDelivered) {
  CISParamGroup group;
  MergeStage stage;
  stage.Init(&group);
  // Raised beforehand so that the test can tell an adaptive frame, which leaves the flag alone,
  // from a normal frame, which clears it.
  group.AddWithValue<bool>("GLOBAL:capture_ok", true);
  const MergeRun adaptive = RunMerge(stage, group, PhasedTexture(352, 496, 1), true);
  EXPECT_EQ(adaptive.result, kISErrNoMoreItems);
  EXPECT_TRUE(adaptive.delivered.Empty());
  EXPECT_EQ(stage.Adaptive().Width(), 352);
  EXPECT_TRUE(stage.Previous().Empty());
  EXPECT_TRUE(Flag(group, "GLOBAL:capture_ok")) << "left as it was";
  // The first normal frame clears capture_ok and becomes the previous frame; without a
  // background the delivered image is black.
  const MergeRun first = RunMerge(stage, group, PhasedTexture(352, 496, 2), false);
  EXPECT_EQ(first.result, kISOk);
  EXPECT_FALSE(Flag(group, "GLOBAL:capture_ok"));
  EXPECT_EQ(*std::max_element(first.delivered.Data(),
                              first.delivered.Data() + first.delivered.PixelCount()),
            0);
}

// The same texture goes in each time, so the flags alone decide the outcome. The order matters:
// the first normal frame becomes the previous one that later frames are matched against, and the
// background must be taken before the last run can deliver anything but black.
TEST(MergeStageTest, BackgroundOnlyWhenCleanAndCaptureOkOnAMatch) {
  CISParamGroup group;
  MergeStage stage;
  stage.Init(&group);
  const CISImage frame = PhasedTexture(352, 496, 3);
  RunMerge(stage, group, frame, true);
  RunMerge(stage, group, frame, false);
  group.AddWithValue<bool>("GLOBAL:update_bg", true);
  group.AddWithValue<bool>("GLOBAL:is_not_clean", true);
  RunMerge(stage, group, frame, false);
  EXPECT_TRUE(stage.Background().Empty()) << "not clean: no background";
  // The refused request stays raised, so the next clean normal frame can still serve it.
  EXPECT_TRUE(Flag(group, "GLOBAL:update_bg"));
  group.AddWithValue<bool>("GLOBAL:is_not_clean", false);
  RunMerge(stage, group, frame, false);
  EXPECT_EQ(stage.Background().Width(), 352);
  EXPECT_FALSE(Flag(group, "GLOBAL:update_bg")) << "taking it clears the request";
  // This frame equals the previous one too, so a match without a finger is not enough for a
  // capture.
  EXPECT_FALSE(Flag(group, "GLOBAL:capture_ok")) << "finger off";
  const MergeRun on = RunMerge(stage, group, frame, false, true);
  EXPECT_TRUE(Flag(group, "GLOBAL:capture_ok")) << "finger on, frame matches the previous";
  EXPECT_GT(*std::max_element(on.delivered.Data(), on.delivered.Data() + on.delivered.PixelCount()),
            0);
  // A reset whitens the background.
  stage.Init(&group);
  // A lowest level of 255 means that the whole background is white. Init keeps an image here
  // rather than emptying it, unlike the new stage, whose background was empty.
  EXPECT_EQ(*std::min_element(stage.Background().Data(),
                              stage.Background().Data() + stage.Background().PixelCount()),
            255);
}

TEST(MergeStageTest, DeliveredWindowOfEachPreset) {
  struct Row {
    const char* preset;
    int frame_width, frame_height;
    int width, height;
    int first_zero_rows, last_zero_rows;
  };
  for (const Row& row :
       {Row{"oxel2", 315, 354, 315, 354, 0, 0}, Row{"treff", 352, 496, 320, 480, 0, 0},
        // 325 work rows pasted at row 16: rows 0..15 and 341..353 stay 0.
        Row{"trefflite", 433, 325, 315, 354, 16, 13}}) {
    SCOPED_TRACE(row.preset);
    CISParamGroup group;
    SetPreset(group, row.preset);
    MergeStage stage;
    stage.Init(&group);
    const CISImage frame = PhasedTexture(row.frame_width, row.frame_height, 5);
    // An even field serves as background, so the texture of the frame stands out against it and
    // each row inside the pasted area keeps some level above 0.
    CISImage background = UniformImage(row.frame_width, row.frame_height, 230);
    RunMerge(stage, group, frame, true);
    group.AddWithValue<bool>("GLOBAL:update_bg", true);
    RunMerge(stage, group, background, false);
    const MergeRun run = RunMerge(stage, group, frame, false);
    ASSERT_EQ(run.delivered.Width(), row.width);
    ASSERT_EQ(run.delivered.Height(), row.height);
    for (int y = 0; y < row.height; ++y) {
      const unsigned char* line = run.delivered.Row(y);
      const int peak = *std::max_element(line, line + row.width);
      // With both counts at 0 no row qualifies, so "oxel2" and "treff" must show something in each
      // row. For "trefflite" the lower band starts at 354 - 13 = 341, which is 16 + 325.
      const bool zero_row = y < row.first_zero_rows || y >= row.height - row.last_zero_rows;
      if (zero_row) {
        ASSERT_EQ(peak, 0) << y;
      } else {
        ASSERT_GT(peak, 0) << y;
      }
    }
  }
}

// ---- AUTOCAPTURE

// An empty sensor: bright, with its lowest level in one corner pixel only.
CISImage EmptyFrame(int index, int exposure) {
  // The dark pixel matters: content is judged against the frame's lowest level, so a field of 200
  // throughout would lie at its own minimum and count as content.
  CISImage frame = UniformImage(1240, 422, 200);
  frame.Row(0)[0] = 0;
  frame.SetTags(index, exposure);
  return frame;
}

// Content all over: a frame near its lowest level everywhere. Its level changes from frame to
// frame, as with a finger being placed (an unchanged level early in a run restarts it).
CISImage ContentFrame(int index, int exposure) {
  CISImage frame = UniformImage(1240, 422, static_cast<unsigned char>(60 + 3 * index));
  frame.SetTags(index, exposure);
  return frame;
}

// The group holds the bare address of `device`, which is declared first and so is destroyed after
// the group and the stage.
struct AnalysisFixture {
  testing::RecordingDevice device;
  CISParamGroup group;
  AnalysisStage stage;

  explicit AnalysisFixture(int sensitivity = 7) {
    group.AddWithValue<void*>("DevicePtr", static_cast<void*>(&device));
    group.AddWithValue<int>("SENSITIVITY", sensitivity);
    stage.Init(&group);
  }
  // Run can write to the frame it is given, so it gets a copy. A failed ASSERT here leaves Feed
  // only; the calling test goes on.
  void Feed(const CISImage& frame) {
    CISImage copy = frame;
    ASSERT_EQ(stage.Run(copy, group), kISOk);
  }
};

TEST(AnalysisStageTest, ProbesTwentyAndOneHundredEightyPercentWithoutAFinger) {
  AnalysisFixture f;
  EXPECT_FALSE(Flag(f.group, "GLOBAL:update_bg"));
  for (int index = 0; index < 9; ++index) {
    f.Feed(EmptyFrame(index, 500));
    if (index == 0) {
      EXPECT_TRUE(Flag(f.group, "GLOBAL:update_bg")) << "first frame after Init";
      // The test clears the request as PREPROCESS would after taking a background; otherwise the
      // check after the loop could not tell a second request from the first.
      f.group.AddWithValue<bool>("GLOBAL:update_bg", false);
    }
  }
  EXPECT_FALSE(Flag(f.group, "GLOBAL:update_bg")) << "only once per Init";
  // Adaptive frames 0, 2, 4, 6, 8: frame 0 has no three frames yet and sends exp_normalhigh.
  EXPECT_EQ(f.device.Exposures(), (std::vector<int>{500, 100, 900, 100, 900}));
  EXPECT_EQ(f.device.Codes(), std::vector<int>(5, 103));
  EXPECT_EQ(f.stage.LastExposure(), 900);
  EXPECT_FALSE(Flag(f.group, "GLOBAL:is_finger_on"));
  EXPECT_FALSE(Flag(f.group, "GLOBAL:is_not_clean"));
  f.stage.Init(&f.group);
  f.Feed(EmptyFrame(9, 500));
  EXPECT_TRUE(Flag(f.group, "GLOBAL:update_bg")) << "raised again by Init";
}

// Normal frames have the odd indexes. Sensitivity 7 has a need of 2, so the finger is on at normal
// frame 5, index 9; sensitivity 0 has a need of 5, giving normal frame 8, index 15. Twenty frames
// hold ten normal ones, enough for both, and `finger_at` stays 0 if the finger never comes on.
TEST(AnalysisStageTest, FingerOnAfterNeedPlusThreeContentFrames) {
  struct Row {
    int sensitivity;
    int first_finger_normal_frame;  // counted from 1
  };
  for (const Row row : {Row{7, 5}, Row{0, 8}}) {
    SCOPED_TRACE(row.sensitivity);
    AnalysisFixture f(row.sensitivity);
    int normal_frames = 0, finger_at = 0;
    for (int index = 0; index < 20 && finger_at == 0; ++index) {
      // The first normal frame needs an adaptive frame before it to judge.
      f.Feed(ContentFrame(index, 500));
      if (index % 2 == 1) {
        ++normal_frames;
        if (Flag(f.group, "GLOBAL:is_finger_on")) finger_at = normal_frames;
      }
    }
    EXPECT_EQ(finger_at, row.first_finger_normal_frame);
    const CISParam* judge = f.group.Find<int>("GLOBAL:cnt_for_judge");
    ASSERT_NE(judge, nullptr);
    EXPECT_EQ(judge->Value<int>(), SensitivityNeed(row.sensitivity) + 1);
  }
}

// Calls Run directly because Feed would drop the changed copy. The centre becomes 255 - 100 = 155,
// while the corner is 0 instead of 155, so the inversion does not show there.
TEST(AnalysisStageTest, OxelFramesArePassedOnAsPositives) {
  AnalysisFixture f;
  f.group.AddWithValue<std::string>("Preset", "oxel2");
  f.stage.SetParams(&f.group);
  CISImage frame = UniformImage(64, 48, 100);
  frame.SetTags(1, 500);
  ASSERT_EQ(f.stage.Run(frame, f.group), kISOk);
  EXPECT_EQ(frame.Row(24)[32], 155);
  EXPECT_EQ(frame.Row(0)[0], 0);
}

}  // namespace
}  // namespace diag

namespace diag {
namespace {

// Frames of any size, also changing from frame to frame (a disabled function before, another
// device), and any decenter stay in bounds; frames too small for a step pass through it.
TEST(OpticalStagesTest, FramesOfAnySizeStayInBounds) {
  // One set of stages sees all sizes in turn, so what a stage kept from one frame meets the next
  // in another size, as when 5 x 900 follows 700 x 60.
  const std::vector<std::pair<int, int>> sizes = {{0, 0},     {1, 1},    {3, 2},   {17, 40},
                                                  {433, 325}, {700, 60}, {5, 900}, {352, 496}};
  for (const char* preset : {"oxel2", "trefflite", "treff", ""}) {
    SCOPED_TRACE(preset);
    CISParamGroup compensate_group, merge_group, analysis_group;
    SetPreset(compensate_group, preset);
    compensate_group.AddWithValue<int>("decenterX", 100000);
    compensate_group.AddWithValue<int>("decenterY", -100000);
    // The window is taller than the tallest frame in the list, 900 rows, and 3 columns wide, which
    // the two smallest frames do not have.
    compensate_group.AddWithValue<int>("EFWidth", 3);
    compensate_group.AddWithValue<int>("EFHeight", 2000);
    SetPreset(merge_group, preset);
    SetPreset(analysis_group, preset);
    CompensationStage compensation;
    MergeStage merge;
    AnalysisStage analysis;
    compensation.Init(&compensate_group);
    merge.Init(&merge_group);
    analysis.Init(&analysis_group);
    int index = 0;
    {
      for (auto [w, h] : sizes) {
        CISImage frame = PhasedTexture(w, h, index);
        frame.SetTags(index, 500);
        CISImage compensated;
        compensation.Run(frame, compensated);
        // The uncompensated frame goes on to the analysis and the merge, so they meet the odd
        // sizes too and not just the fixed output sizes of the presets.
        CISImage raw = frame;
        // The analysis was set up from its own group but writes its decisions into the merge's
        // group, where the merge looks for them. Neither group has a "DevicePtr", so this also
        // runs the analysis without a device.
        ASSERT_EQ(analysis.Run(raw, merge_group), kISOk);
        merge_group.AddWithValue<bool>("GLOBAL:update_bg", true);
        merge_group.AddWithValue<bool>("GLOBAL:is_finger_on", index % 3 == 0);
        CISImage delivered;
        const int result = merge.Run(raw, merge_group, delivered);
        // Either result will do, since an adaptive frame delivers nothing; the point is that each
        // step returns for each size.
        EXPECT_TRUE(result == kISOk || result == kISErrNoMoreItems);
        ++index;
      }
    }
  }
}

}  // namespace
}  // namespace diag
