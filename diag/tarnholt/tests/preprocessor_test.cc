/*
 * Runs small synthetic frames through the preprocessor and compares the output with a direct call
 * of CompensateBackground, or with a plain white or black image where no compensation applies.
 * Shaded and WithFinger make the inputs, and Pixels flattens an image for comparison. Each test
 * first hands over background, region, subsampling or warp, then calls Init, then Process. The
 * region has to be set before the subsampling, which divides the region it finds. The warp tests
 * look at the output size alone, since it tells which path a frame took.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diag/tarnholt/compensate_background.h"
#include "diag/tarnholt/tarnholt_preprocessor.h"

namespace diag::tarnholt {
namespace {

CISImage Shaded(int width, int height, int base) {
  CISImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Values stay within base - 4 and base + 6, so the bases used here never overflow a byte.
      // The periods 7 and 5 differ, so swapped rows and columns show up in a comparison.
      image.Row(y)[x] = static_cast<unsigned char>(base + (x % 7) - (y % 5));
    }
  }
  return image;
}

// A darker patch where a finger touches.
CISImage WithFinger(CISImage frame) {
  // The patch covers the middle third of the rows and the second quarter of the columns, in
  // stripes three pixels wide that alternate between 140 and 60. The frame is taken by value, so
  // the caller's image keeps its shading.
  for (int y = frame.Height() / 3; y < 2 * frame.Height() / 3; ++y) {
    for (int x = frame.Width() / 4; x < frame.Width() / 2; ++x) {
      frame.Row(y)[x] = static_cast<unsigned char>((x / 3) % 2 ? 60 : 140);
    }
  }
  return frame;
}

std::vector<unsigned char> Pixels(const CISImage& image) {
  // Reading PixelCount() bytes in one run relies on one byte per pixel and on rows without
  // padding.
  return {image.Data(), image.Data() + image.PixelCount()};
}

TEST(TarnholtPreprocessorTest, SubsamplingDividesTheRegionReceivedBefore) {
  TarnholtPreprocessor pre;
  pre.SetRegion({0, 0, 2500, 1500});
  pre.SetSubsampling(2);
  EXPECT_EQ(pre.region().right, 1250);
  EXPECT_EQ(pre.region().bottom, 750);
  // The division was done in place, so going back to 1 does not bring 2500 back; a new scale needs
  // the region set again first.
  pre.SetSubsampling(1);
  EXPECT_EQ(pre.region().right, 1250) << "1 divides nothing";
}

TEST(TarnholtPreprocessorTest, WithoutBackgroundOrWarpTheOutputIsWhiteOfTheFrameSize) {
  TarnholtPreprocessor pre;
  pre.Init();
  const CISImage frame = Shaded(40, 30, 150);
  const CISImage out = pre.Process(frame);
  ASSERT_EQ(out.Width(), 40);
  ASSERT_EQ(out.Height(), 30);
  EXPECT_EQ(Pixels(out), std::vector<unsigned char>(1200, 255));
  // The statistics describe the input, not the white output: over 40 x 30 pixels the shading
  // averages 150 + 2.875 - 2 = 150.875.
  EXPECT_NEAR(pre.mean(), 150, 3);
  int total = 0;
  for (int k = 0; k < 256; ++k) total += pre.histogram()[k];
  EXPECT_EQ(total, 1200);
}

TEST(TarnholtPreprocessorTest, WholeBackgroundCompensation) {
  const CISImage background = Shaded(48, 40, 200);
  const CISImage frame = WithFinger(Shaded(48, 40, 196));
  TarnholtPreprocessor pre;
  // With no region set, the whole background serves, and it has the frame's size here.
  pre.SetBackground(background);
  pre.Init();
  const CISImage out = pre.Process(frame);
  std::vector<unsigned char> expected(48 * 40);
  CompensateBackground(background.Data(), frame.Data(), expected.data(), 40, 48,
                       kGlobalStretchWeight, kLocalStretchWeight);
  EXPECT_EQ(Pixels(out), expected) << "rows of width bytes: height passed first";
  // The switch takes effect on the next Process without another Init.
  pre.SetBackgroundProcessing(false);
  EXPECT_EQ(Pixels(pre.Process(frame)), std::vector<unsigned char>(48 * 40, 255))
      << "processing off and no warp: white";
}

TEST(TarnholtPreprocessorTest, RegionsOfTheBackground) {
  const CISImage background = Shaded(80, 60, 200);
  const CISImage frame = WithFinger(Shaded(40, 30, 196));
  struct Case {
    _tag_is_rect region;
    int expect;  // -1: compensated against the region, else every pixel
    const char* why;
  } cases[] = {
      {{10, 20, 40, 30}, -1, "inside"},
      {{10, 20, 41, 30}, 255, "a width that differs from the frame's: white"},
      {{50, 20, 40, 30}, 0, "reaching past the background: black"},
      {{-1, 0, 40, 30}, 0, "before the background: black"},
  };
  for (const Case& c : cases) {
    TarnholtPreprocessor pre;
    pre.SetBackground(background);
    pre.SetRegion(c.region);
    pre.Init();
    const CISImage out = pre.Process(frame);
    if (c.expect >= 0) {
      EXPECT_EQ(Pixels(out), std::vector<unsigned char>(1200, static_cast<unsigned char>(c.expect)))
          << c.why;
      continue;
    }
    CISImage part;
    part.CopyRegion(background, 10, 20, 40, 30);
    std::vector<unsigned char> expected(1200);
    CompensateBackground(part.Data(), frame.Data(), expected.data(), 30, 40, kGlobalStretchWeight,
                         kLocalStretchWeight);
    EXPECT_EQ(Pixels(out), expected) << c.why;
  }
}

TEST(TarnholtPreprocessorTest, SubsampledBackgroundMatchesAPreviewFrame) {
  const CISImage background = Shaded(96, 80, 200);
  TarnholtPreprocessor pre;
  pre.SetBackground(background);
  pre.SetRegion({0, 0, 96, 80});
  pre.SetSubsampling(2);
  pre.Init();
  EXPECT_EQ(pre.working_background().Width(), 48);
  // Subsampling picks every second pixel and does not average: the source pixel is 200 + 6 - 2 =
  // 204, whereas the mean of its 2 x 2 block would be 200.5.
  EXPECT_EQ(pre.working_background().Row(1)[3], background.Row(2)[6]);
  const CISImage frame = WithFinger(Shaded(48, 40, 196));
  const CISImage out = pre.Process(frame);
  std::vector<unsigned char> expected(48 * 40);
  CompensateBackground(pre.working_background().Data(), frame.Data(), expected.data(), 40, 48,
                       kGlobalStretchWeight, kLocalStretchWeight);
  EXPECT_EQ(Pixels(out), expected);
}

// A warp built from a 4 x 4 grid that spans a 40 x 30 source, drawing a
// 20 x 15 map.
void BuildHalvingWarp(CISDeformer& warp) {
  std::vector<float> gx(16), gy(16);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The columns fall at 0, 13, 26 and 39, so the grid ends on the last source pixel, not one
      // past it. Dividing after the cast keeps the fractions of the rows, such as 29 / 3.
      gx[static_cast<size_t>(r * 4 + c)] = static_cast<float>(c * 39) / 3;
      gy[static_cast<size_t>(r * 4 + c)] = static_cast<float>(r * 29) / 3;
    }
  }
  ASSERT_TRUE(warp.BuildFromGrid(40, 30, 20, 15, gx.data(), gy.data(), 4, 4));
  ASSERT_EQ(warp.Mode(), CISDeformer::kModeRemap);
}

// A width of 20 means the warp's map was drawn, 40 that the frame kept its own size. The frame
// fits the warp's source in each table case, so only the subsampling and the slot holding the warp
// decide.
TEST(TarnholtPreprocessorTest, WarpChoiceBySubsamplingAndSourceSize) {
  CISDeformer warp;
  BuildHalvingWarp(warp);
  const CISImage frame = Shaded(40, 30, 150);
  struct Case {
    unsigned char subsampling;
    bool as_preview;
    int width;
    const char* why;
  } cases[] = {
      {1, false, 20, "full scale, the warp's source size"},
      {2, false, 40, "preview scale without a preview warp: white"},
      {2, true, 20, "preview scale, the preview warp"},
      {1, true, 40, "full scale without a warp: white"},
  };
  for (const Case& c : cases) {
    TarnholtPreprocessor pre;
    if (c.as_preview)
      pre.SetPreviewWarp(&warp);
    else
      pre.SetWarp(&warp);
    pre.SetSubsampling(c.subsampling);
    pre.Init();
    const CISImage out = pre.Process(frame);
    EXPECT_EQ(out.Width(), c.width) << c.why;
  }
  // A frame of another size than the warp's source takes no warp.
  TarnholtPreprocessor pre;
  pre.SetWarp(&warp);
  pre.Init();
  EXPECT_EQ(pre.Process(Shaded(44, 30, 150)).Width(), 44);
}

// The models that keep their warp unbuilt resize every frame to their
// output size, with or without background.
TEST(TarnholtPreprocessorTest, AnUnbuiltWarpResizesToTheOutputSize) {
  CISDeformer resize;
  ASSERT_EQ(resize.Mode(), CISDeformer::kModeCubicResize);
  const CISImage background = Shaded(48, 40, 200);
  for (const bool with_background : {false, true}) {
    TarnholtPreprocessor pre;
    pre.SetWarp(&resize);
    // The target does not keep the 48 to 40 proportion of the frame, so a resize that preserved it
    // would fail here.
    pre.SetOutputSize(32, 20);
    if (with_background) pre.SetBackground(background);
    pre.Init();
    const CISImage out = pre.Process(WithFinger(Shaded(48, 40, 196)));
    EXPECT_EQ(out.Width(), 32) << with_background;
    EXPECT_EQ(out.Height(), 20) << with_background;
  }
}

}  // namespace
}  // namespace diag::tarnholt
