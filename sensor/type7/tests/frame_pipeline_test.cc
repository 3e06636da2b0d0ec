// The type-7 frame pipeline on crafted frames: the shading correction's window and values, the
// geometric correction's table-size guard, and which frames the fusion of a pair is given
// (checked against the fusion core run directly on the pipeline's own N and A images).
#include "sensor/type7/frame_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sensor/imaging/fusion_variant.h"
#include "sensor/type7/frame_geometry.h"

namespace sensor::type7 {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// CorrectShading

TEST(CorrectShadingTest, ValuesInsideAndOutsideTheWindow) {
  struct Case {
    int row, column;
    uint8_t in, out;
    const char* why;
  } cases[] = {
      {0, 0, 100, 100, "row 0 is above the window"},
      {16, 150, 30, 30, "row 16 is the last row above it"},
      {417, 150, 30, 30, "row 417 is the first row below it"},
      {432, 299, 0, 0, "the last row is below it"},
      {17, 0, 0, 0, "black at the window's first row, column 0: 1.45 x 1.3528 x 255 clamps"},
      {17, 0, 255, 255, "white stays white"},
      {300, 200, 255, 255, "white stays white anywhere"},
      {17, 0, 200, 148, "255 - trunc(1.96156 x 55)"},
      {416, 299, 250, 246, "last window row, right side polynomial: 255 - trunc(1.88813 x 5)"},
      {216, 180, 240, 238, "inside the blend of the two column polynomials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes image(size_t{kWorkSize}, 0);
    image[static_cast<size_t>(c.row) * kWorkWidth + c.column] = c.in;
    CorrectShading(image.data(), kWorkWidth, kWorkHeight);
    EXPECT_EQ(image[static_cast<size_t>(c.row) * kWorkWidth + c.column], c.out);
  }
}

TEST(CorrectShadingTest, EveryRowOutsideTheWindowIsUntouched) {
  Bytes image(size_t{kWorkSize});
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 % 251);
  const Bytes before = image;
  CorrectShading(image.data(), kWorkWidth, kWorkHeight);
  for (int row = 0; row < kWorkHeight; ++row) {
    const bool inside = row >= 17 && row <= 416;
    const bool same = std::memcmp(&image[static_cast<size_t>(row) * kWorkWidth],
                                  &before[static_cast<size_t>(row) * kWorkWidth], kWorkWidth) == 0;
    EXPECT_EQ(same, !inside) << "row " << row;
  }
}

// Heights below 401 put the window's ends outside the image; only existing rows are touched (the
// sanitizers catch a stray row, the exact-size buffers make it one).
TEST(CorrectShadingTest, ShortImagesStayInsideTheirRows) {
  for (int height : {1, 2, 300, 398, 399, 400, 401}) {
    SCOPED_TRACE(height);
    Bytes image(static_cast<size_t>(kWorkWidth) * height, 100);
    CorrectShading(image.data(), kWorkWidth, height);
    if (height == 401) {
      EXPECT_EQ(image[0], 100) << "c = 1: row 0 stays";
      EXPECT_NE(image[static_cast<size_t>(400) * kWorkWidth], 100) << "and row 400 is shaded";
    }
  }
  CorrectShading(nullptr, kWorkWidth, kWorkHeight);
  Bytes one(1, 9);
  CorrectShading(one.data(), 0, 1);
  EXPECT_EQ(one[0], 9);
}

// ---------------------------------------------------------------------------------------------
// The pipeline

// A raw frame: a smooth vertical shading with, when `period` is set, dark stripes across it that
// start at `phase`.
Bytes RawFrame(int period, int phase) {
  Bytes frame(size_t{kRawSize});
  for (int y = 0; y < kRawHeight; ++y) {
    for (int x = 0; x < kRawWidth; ++x) {
      int v = 200 + 30 * y / kRawHeight;
      if (period > 0 && (x + phase) % period < period / 2) v -= 120;
      frame[static_cast<size_t>(y) * kRawWidth + x] = static_cast<uint8_t>(v);
    }
  }
  return frame;
}

Bytes Record(const Bytes& n, const Bytes& a, bool finger) {
  Bytes record(kRecordBytes, 0);
  std::memcpy(record.data() + kRecordFrameN, n.data(), kRawSize);
  std::memcpy(record.data() + kRecordFrameA, a.data(), kRawSize);
  record[kRecordFlag] = finger ? 1 : 0;
  return record;
}

// What the pipeline should deliver, computed from its stages and the fusion core directly.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipeline_.TakeBackground(background_.data(), false));
    ASSERT_TRUE(pipeline_.BeginStream());
  }

  // The working image (300 x 433) of a raw frame.
  Bytes Working(const Bytes& raw) {
    Bytes image(size_t{kWorkSize}, kIdleLevel);
    reference_.WarpRawFrame(raw.data(), image.data());
    EXPECT_TRUE(reference_.TransposeAndShade(image.data()));
    return image;
  }

  // Rows 17..416 of the fusion of (background, first, second).
  Bytes Expected(const Bytes& first, const Bytes& second, const imaging::FusionSettings& s) {
    const Bytes g = Working(background_);
    Bytes fused(size_t{kWorkSize}, 0);
    imaging::FusionWorkspace ws;
    EXPECT_TRUE(imaging::RunFusion(
        imaging::kType7FusionVariant,
        {g.data(), first.data(), second.data(), fused.data(), kWorkWidth, kWorkHeight}, s, ws));
    return Bytes(fused.begin() + kImageTop * kWorkWidth,
                 fused.begin() + (kImageTop + kImageHeight) * kWorkWidth);
  }

  Bytes Output() const {
    return Bytes(pipeline_.output_image(), pipeline_.output_image() + kImageSize);
  }

  Bytes background_ = RawFrame(0, 0);
  Bytes striped_ = RawFrame(24, 0);
  Bytes shifted_ = RawFrame(24, 12);  // the stripes where striped_ has its gaps
  Bytes other_ = RawFrame(40, 5);
  FramePipeline pipeline_;
  FramePipeline reference_;
};

TEST_F(PipelineTest, FirstPairIsFusedWithItsAImageWithoutACorrelationTest) {
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  EXPECT_TRUE(pipeline_.last_pair_stable());
  EXPECT_TRUE(pipeline_.last_pair_finger());
  const Bytes n = Working(striped_), a = Working(other_);
  EXPECT_EQ(Output(), Expected(n, a, FingerFusionSettings()));
  EXPECT_NE(Output(), Expected(n, n, FingerFusionSettings())) << "the case tells A from N";
}

TEST_F(PipelineTest, AMovedFingerIsFusedFromNTwice) {
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  // Stripes in the gaps of the previous N: the correlation is negative, far below 60.
  ASSERT_TRUE(pipeline_.ProcessPair(Record(shifted_, other_, true).data()));
  EXPECT_FALSE(pipeline_.last_pair_stable());
  const Bytes n = Working(shifted_);
  EXPECT_EQ(Output(), Expected(n, n, FingerFusionSettings()));
}

TEST_F(PipelineTest, AStillFingerKeepsItsAImage) {
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  EXPECT_TRUE(pipeline_.last_pair_stable());
  EXPECT_EQ(Output(), Expected(Working(striped_), Working(other_), FingerFusionSettings()));
}

TEST_F(PipelineTest, AnEmptyPairIsFusedWithEveryCoefficientZero) {
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, false).data()));
  EXPECT_FALSE(pipeline_.last_pair_finger());
  const Bytes n = Working(striped_);
  EXPECT_EQ(Output(), Expected(n, n, EmptyFusionSettings()));
  EXPECT_NE(Output(), Expected(n, n, FingerFusionSettings()));
}

TEST_F(PipelineTest, ANewStreamForgetsThePreviousPair) {
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  pipeline_.EndStream();
  EXPECT_FALSE(pipeline_.ProcessPair(Record(shifted_, other_, true).data())) << "not streaming";
  ASSERT_TRUE(pipeline_.BeginStream());
  ASSERT_TRUE(pipeline_.ProcessPair(Record(shifted_, other_, true).data()));
  EXPECT_TRUE(pipeline_.last_pair_stable()) << "first pair of the new stream";
}

TEST_F(PipelineTest, ASteadyStreamAllocatesNothing) {
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  const uint64_t after_first = pipeline_.allocation_count();
  ASSERT_TRUE(pipeline_.ProcessPair(Record(shifted_, other_, true).data()));
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, false).data()));
  EXPECT_EQ(pipeline_.allocation_count(), after_first);
}

// With tables of another size (another profile) the correction writes nothing: N and A keep
// their idle fill, and the step still yields a frame.
TEST_F(PipelineTest, TablesOfAnotherSizeLeaveTheIdleFill) {
  ASSERT_TRUE(pipeline_.processor().SelectProfile("oxel2"));
  Bytes untouched(size_t{kWorkSize}, 77);
  pipeline_.WarpRawFrame(striped_.data(), untouched.data());
  EXPECT_EQ(untouched, Bytes(size_t{kWorkSize}, 77));
  ASSERT_TRUE(pipeline_.ProcessPair(Record(striped_, other_, true).data()));
  Bytes idle(size_t{kWorkSize}, kIdleLevel);
  ASSERT_TRUE(reference_.TransposeAndShade(idle.data()));
  EXPECT_EQ(Bytes(pipeline_.image_n(), pipeline_.image_n() + kWorkSize), idle);
}

TEST_F(PipelineTest, TransposeTurnsRowsIntoColumns) {
  Bytes image(size_t{kWorkSize});
  for (int k = 0; k < kWarpHeight; ++k)
    for (int i = 0; i < kWarpWidth; ++i)
      image[static_cast<size_t>(k) * kWarpWidth + i] = (k == 5 && i == 3) ? 0 : 255;
  ASSERT_TRUE(reference_.TransposeAndShade(image.data()));
  // Row 3 is above the shading window, so the moved pixel keeps its value.
  EXPECT_EQ(image[static_cast<size_t>(3) * kWorkWidth + 5], 0);
  EXPECT_EQ(std::count(image.begin(), image.end(), uint8_t{0}), 1);
}

}  // namespace
}  // namespace sensor::type7
